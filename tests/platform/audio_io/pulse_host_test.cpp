/*
 * Drives a PulseAudio server through PulseHost: lists devices, records the default sink's monitor,
 * loses a device in mid-stream, listens for changes and tries a socket that is not there. Most
 * tests change the server with pactl by loading null sinks and then look at what the host reports.
 * Samples, errors and change notices arrive through callbacks, so what these share with a test is
 * atomic or guarded by a mutex. Loaded modules and the default sink belong to the server and
 * outlast a test unless it undoes them.
 */
#include "platform/audio_io/pulse_host.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/audio_io/audio_test_files.h"
#include "platform/audio_io/stream_clients.h"

namespace platform::audio_io {
namespace {
using namespace std::chrono_literals;

// Returns what the command prints, without the line end, so a module number can go straight into
// the unload command. Empty output is how the tests notice that a module did not load.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Runs against the private daemon of scripts/with-services; elsewhere the tests skip.
class PulseHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host = PulseHost::connect();
    if (!host) {
      // With this variable set a missing server is a failure, so a run that is meant to have one
      // cannot pass by skipping.
      if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << host.error();
      GTEST_SKIP() << "no PulseAudio server: " << host.error();
    }
    host_ = *host;
    folder_ = audio_test::temp_folder("pulse");
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Looks up the description, such as "ListTestSink", not the sink_name given to pactl. A failed
  // listing and an absent device both give nullopt.
  std::optional<DeviceInfo> find(const std::string& name) {
    auto list = host_->devices();
    if (!list) return std::nullopt;
    for (auto& d : *list)
      if (d.name == name) return d;
    return std::nullopt;
  }

  std::shared_ptr<PulseHost> host_;
  std::filesystem::path folder_;
};

TEST_F(PulseHostTest, ListsANullSinkAndItsMonitorWithTheirKinds) {
  // The single quotes keep both properties in one shell argument. The bus is set by hand, as a
  // null sink has no hardware behind it.
  std::string module = output_of(
      "pactl load-module module-null-sink sink_name=pvln_list_test "
      "'sink_properties=\"device.description=ListTestSink device.bus=usb\"'");
  ASSERT_FALSE(module.empty());
  auto sink = find("ListTestSink");
  auto monitor = find("Monitor of ListTestSink");
  // Unloads in its destructor, so the sink goes away even when an ASSERT below returns early.
  struct Unload {
    std::string module;
    ~Unload() { output_of("pactl unload-module " + module); }
  } unload{module};
  ASSERT_TRUE(sink);
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(sink->supports_output);
  EXPECT_FALSE(sink->supports_input);
  EXPECT_TRUE(monitor->supports_input);
  EXPECT_TRUE(monitor->is_monitor);
  EXPECT_EQ(sink->properties.at("device.bus"), "usb");
  auto config = host_->default_output_config(*sink);
  ASSERT_TRUE(config);
  EXPECT_GT(config->sample_rate, 0u);
  auto muted = host_->output_muted();
  EXPECT_TRUE(muted.has_value());
}

// Speech played into the default sink comes back through its monitor, sample for sample.
TEST_F(PulseHostTest, TapCapturesSpeechPlayedIntoTheDefaultSink) {
  auto source = host_->system_audio_source();
  ASSERT_TRUE(source) << source.error();
  // The speech is made at the source's own rate, so that sample i of the file can be compared with
  // sample i + lag of the recording.
  const auto rate = source->second.sample_rate;
  auto wav = audio_test::speech(folder_, "speech.wav", static_cast<int>(rate));
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> original(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, original.data(), info.frames);
  sf_close(file);

  // Declared before the stream, so they outlive it and its callback on an early return.
  std::mutex mutex;
  std::vector<float> captured;
  auto stream = host_->build_input_stream(
      source->first, source->second,
      [&](const SampleBlock& block) {
        std::lock_guard lock(mutex);
        auto s = block.as<float>();
        captured.insert(captured.end(), s.begin(), s.end());
      },
      [](const StreamError&) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  // paplay returns when the file has been played; the pause then lets the last blocks come through
  // the monitor.
  ASSERT_TRUE(audio_test::run("paplay " + wav.string()));
  std::this_thread::sleep_for(300ms);
  stream->reset();

  std::lock_guard lock(mutex);
  if (const char* dump = std::getenv("PVLN_DUMP_CAPTURE")) {
    SF_INFO out_info{static_cast<int>(rate), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    SNDFILE* out = sf_open(dump, SFM_WRITE, &out_info);
    sf_writef_float(out, captured.data(), static_cast<sf_count_t>(captured.size()));
    sf_close(out);
  }
  ASSERT_GT(captured.size(), original.size() / 2);
  // Find the delay, then compare the overlapping samples.
  // captured[i + lag] plays original[i]; the onsets of sound give the lag roughly.
  auto correlation_at = [&](long lag) {
    // Normalised correlation of the overlap: it is near 1 for equal shapes whatever the volume,
    // and 0 when one side is silent, which also avoids a division by zero.
    double sxy = 0, sxx = 0, syy = 0;
    // With a negative lag the start moves up so that i + lag begins at 0: lag -3 starts at
    // original[3] and captured[0].
    for (long i = std::max(0L, -lag);
         i < static_cast<long>(original.size()) && i + lag < static_cast<long>(captured.size()); ++i) {
      double x = original[static_cast<std::size_t>(i)], y = captured[static_cast<std::size_t>(i + lag)];
      sxy += x * y;
      sxx += x * x;
      syy += y * y;
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
  };
  auto onset = [](const std::vector<float>& v) {
    return static_cast<long>(std::find_if(v.begin(), v.end(), [](float x) { return std::fabs(x) > 0.02f; }) -
                             v.begin());
  };
  // The estimate narrows the search. Onsets at 5000 and 200 would give 4800, and lags 4300 to 5300
  // are then tried.
  const long rough = onset(captured) - onset(original);
  double best = 0;
  for (long lag = rough - 500; lag <= rough + 500; ++lag) best = std::max(best, correlation_at(lag));
  EXPECT_GT(best, 0.9) << "onsets " << onset(captured) << " " << onset(original) << " sizes " << captured.size() << " "
                       << original.size();
}

TEST_F(PulseHostTest, UnloadingTheSinkEndsTheMonitorStreamWithTheDeviceLossText) {
  std::string module = output_of(
      "pactl load-module module-null-sink sink_name=pvln_loss_test "
      "sink_properties=device.description=LossTestSink");
  ASSERT_FALSE(module.empty());
  auto monitor = find("Monitor of LossTestSink");
  ASSERT_TRUE(monitor);
  auto config = host_->default_input_config(*monitor);
  ASSERT_TRUE(config);
  std::atomic<int> errors{0};
  std::atomic<int> after_loss{0};
  std::string text;
  std::mutex mutex;
  auto stream = host_->build_input_stream(
      *monitor, *config,
      [&](const SampleBlock&) {
        if (errors.load() > 0) ++after_loss;
      },
      [&](const StreamError& e) {
        // The text is stored before the count goes up, so a test that sees the count at 1 finds
        // the text complete.
        std::lock_guard lock(mutex);
        text = e.message;
        ++errors;
      });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  std::this_thread::sleep_for(200ms);
  output_of("pactl unload-module " + module);
  // Waits up to 200 * 10 ms = 2 seconds, but leaves as soon as an error is counted.
  for (int i = 0; i < 200 && errors.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(errors.load(), 1);
  {
    std::lock_guard lock(mutex);
    EXPECT_NE(text.find("device is no longer available"), std::string::npos);
  }
  EXPECT_FALSE(find("Monitor of LossTestSink"));
  // The stream is ended first, so the count of late blocks is final when it is read.
  stream->reset();
  EXPECT_EQ(after_loss.load(), 0);
}

// The device host and the stream-client reader ride on one connection; each still hears the server's changes.
TEST_F(PulseHostTest, TheHostAndTheStreamReaderShareOneConnectionAndBothHearChanges) {
  auto reader = PulseStreamClients::connect();
  ASSERT_TRUE(reader) << reader.error();
  // The short client list names each client by its program.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  std::istringstream clients(output_of("pactl list short clients"));
  int ours = 0;
  // The program name is matched as the last column; the tab in front makes the whole column count,
  // not just its end. The comparison adds 1 or 0.
  for (std::string line; std::getline(clients, line);) ours += line.ends_with("\t" + program);
  EXPECT_EQ(ours, 1) << program;

  // Shared with the callbacks: a change may still be on its way when the test ends.
  struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int host = 0, reader = 0;
  };
  auto heard = std::make_shared<Heard>();
  auto counting = [heard](int Heard::*count) {
    return [heard, count] {
      {
        std::lock_guard lock(heard->mutex);
        ++((*heard).*count);
      }
      heard->changed.notify_all();
    };
  };
  auto host_subscription = host_->on_change(counting(&Heard::host));
  auto reader_subscription = (*reader)->on_change(counting(&Heard::reader));
  std::string module = output_of("pactl load-module module-null-sink sink_name=pvln_shared_test");
  ASSERT_FALSE(module.empty());
  {
    std::unique_lock lock(heard->mutex);
    // The condition looks at the counters, so changes that came before the wait also count, and
    // both sides must have heard one within 5 seconds.
    EXPECT_TRUE(heard->changed.wait_for(lock, 5s, [&] { return heard->host > 0 && heard->reader > 0; }))
        << "host " << heard->host << ", reader " << heard->reader;
  }
  output_of("pactl unload-module " + module);
  auto streams = (*reader)->list();
  EXPECT_TRUE(streams.has_value()) << streams.error();
}

// What decides the echo canceller: the default sink's form factor and bus, re-read when the user switches the
// default output (null sinks have no ports, so no active port is reported for them).
TEST_F(PulseHostTest, TheDefaultSinksFactsFollowASwitchOfTheDefault) {
  const std::string previous = output_of("pactl get-default-sink");
  std::string phones = output_of(
      "pactl load-module module-null-sink sink_name=pvln_route_phones "
      "'sink_properties=\"device.description=RoutePhones device.form_factor=headphone\"'");
  std::string speakers = output_of(
      "pactl load-module module-null-sink sink_name=pvln_route_speakers "
      "'sink_properties=\"device.description=RouteSpeakers device.form_factor=speaker device.bus=usb\"'");
  // Declared before the checks below, so a half-finished set-up is undone too. The default goes
  // back first, while the loaded sinks still exist; empty names are skipped, as there is nothing
  // to undo.
  struct Restore {
    std::string previous, phones, speakers;
    ~Restore() {
      if (!previous.empty()) output_of("pactl set-default-sink " + previous);
      if (!phones.empty()) output_of("pactl unload-module " + phones);
      if (!speakers.empty()) output_of("pactl unload-module " + speakers);
    }
  } restore{previous, phones, speakers};
  ASSERT_FALSE(phones.empty());
  ASSERT_FALSE(speakers.empty());

  struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  auto heard = std::make_shared<Heard>();
  auto subscription = host_->on_change([heard] {
    {
      std::lock_guard lock(heard->mutex);
      ++heard->count;
    }
    heard->changed.notify_all();
  });
  // Switches the default and waits for a change notice before asking the host, since the notice
  // reaches the host separately from the end of the pactl command.
  auto default_after_switch = [&](const std::string& sink) -> std::optional<DeviceInfo> {
    int before;
    {
      std::lock_guard lock(heard->mutex);
      // Read before the switch, so a notice that arrives before the wait begins is not missed.
      before = heard->count;
    }
    output_of("pactl set-default-sink " + sink);
    std::unique_lock lock(heard->mutex);
    EXPECT_TRUE(heard->changed.wait_for(lock, 5s, [&] { return heard->count > before; })) << "no change for " << sink;
    // The change callback takes this mutex, so it is released before the host is asked.
    lock.unlock();
    auto device = host_->default_output_device();
    if (!device) return std::nullopt;
    return *device;
  };

  auto worn = default_after_switch("pvln_route_phones");
  ASSERT_TRUE(worn);
  EXPECT_EQ(worn->name, "RoutePhones");
  EXPECT_EQ(worn->properties.at("device.form_factor"), "headphone");
  EXPECT_FALSE(worn->active_port);
  auto room = default_after_switch("pvln_route_speakers");
  ASSERT_TRUE(room);
  EXPECT_EQ(room->name, "RouteSpeakers");
  EXPECT_EQ(room->properties.at("device.form_factor"), "speaker");
  EXPECT_EQ(room->properties.at("device.bus"), "usb");
}

TEST(PulseHostConnect, FailsWithATextWhenNoServerListens) {
  auto saved = std::getenv("PULSE_SERVER") ? std::string(std::getenv("PULSE_SERVER")) : std::string();
  setenv("PULSE_SERVER", "unix:/nonexistent/pvln/native", 1);
  auto host = PulseHost::connect();
  // Put back before the checks, so a failing one cannot leave later tests with the dead address.
  // An empty value is treated like an unset one.
  if (saved.empty())
    unsetenv("PULSE_SERVER");
  else
    setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(host);
  EXPECT_NE(host.error().find("Failed to connect to PulseAudio"), std::string::npos);
}

}  // namespace
}  // namespace platform::audio_io
