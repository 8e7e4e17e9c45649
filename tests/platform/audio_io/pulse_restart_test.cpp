// The connection to the sound server and the streams on it, on a PulseAudio daemon of the test's own that is
// killed and started again: device lists, change listeners and capture streams come back without a new
// connection being asked for, and the default output's stream moves with the default.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/child_process.h"
#include "fakes/sound_server.h"
#include "platform/audio_io/pulse_host.h"
#include "platform/audio_io/stream_clients.h"

namespace platform::audio_io {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kDevices = {
    "load-module module-null-sink sink_name=restart_speaker sink_properties=device.description=RestartSpeaker",
    "load-module module-null-sink sink_name=restart_headset "
    "sink_properties=\"device.description=RestartHeadset device.form_factor=headset\"",
    "load-module module-null-sink sink_name=restart_feed sink_properties=device.description=RestartFeed",
    "load-module module-remap-source source_name=restart_mic master=restart_feed.monitor "
    "source_properties=device.description=RestartMic",
    "set-default-sink restart_speaker",
    "set-default-source restart_mic",
};

// One daemon for the process: the process has one connection, made to the first server it reaches.
fakes::SoundServer* server = nullptr;
std::string failure = "no pulseaudio program";

class SoundServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!core::find_executable("pulseaudio")) return;
    server_.emplace(kDevices);
    if (!server_->start()) {
      failure = server_->failure();
      server_.reset();
      return;
    }
    ::setenv("PULSE_SERVER", server_->address().c_str(), 1);
    server = &*server_;
  }
  void TearDown() override { server = nullptr; }

 private:
  std::optional<fakes::SoundServer> server_;
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new SoundServerEnvironment);

// What a stream delivered and told, read from the test's thread.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t samples = 0;
  double energy = 0;  // sum of squares since the last reset
  std::vector<StreamError::Kind> errors;

  DataCallback data() {
    return [this](const SampleBlock& block) {
      std::lock_guard lock(mutex);
      samples += block.samples;
      for (float s : block.as<float>()) energy += double{s} * s;
      changed.notify_all();
    };
  }
  ErrorCallback error() {
    return [this](const StreamError& e) {
      std::lock_guard lock(mutex);
      errors.push_back(e.kind);
      changed.notify_all();
    };
  }
  template <class Predicate>
  bool wait(std::chrono::milliseconds limit, Predicate done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(); });
  }
  std::size_t samples_now() {
    std::lock_guard lock(mutex);
    return samples;
  }
  // The root mean square of what arrives over `span`.
  double rms_over(std::chrono::milliseconds span) {
    std::size_t before;
    {
      std::lock_guard lock(mutex);
      energy = 0;
      before = samples;
    }
    std::this_thread::sleep_for(span);
    std::lock_guard lock(mutex);
    return samples > before ? std::sqrt(energy / static_cast<double>(samples - before)) : 0.0;
  }
  std::size_t count(StreamError::Kind kind) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(errors.begin(), errors.end(), kind));
  }
};

class PulseRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server) {
      if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "no PulseAudio daemon of the test's own: " << failure;
      GTEST_SKIP() << failure;
    }
    auto host = PulseHost::connect();
    ASSERT_TRUE(host) << host.error();
    host_ = *host;
  }
  void TearDown() override {
    set_sound_server_wait(15s);
    // The next test finds the daemon running.
    if (server && !server->pactl({"info"})) server->start();
  }

  std::optional<DeviceInfo> device(const std::string& name) {
    auto list = host_->devices();
    if (!list) return std::nullopt;
    for (auto& d : *list)
      if (d.name == name) return d;
    return std::nullopt;
  }

  // Restarts the daemon and waits until the host answers again.
  void restart() {
    ASSERT_TRUE(server->start());
    for (int attempt = 0; attempt < 100 && !host_->devices(); ++attempt) std::this_thread::sleep_for(50ms);
  }

  std::shared_ptr<PulseHost> host_;
};

TEST_F(PulseRestart, DeviceListsAndListenersComeBackWithTheServer) {
  auto reader = PulseStreamClients::connect();
  ASSERT_TRUE(reader) << reader.error();
  std::atomic<int> host_changes{0}, reader_changes{0};
  auto host_subscription = host_->on_change([&] { ++host_changes; });
  auto reader_subscription = (*reader)->on_change([&] { ++reader_changes; });
  ASSERT_TRUE(device("RestartSpeaker"));

  server->kill();
  // Whether the loop has noticed the loss yet or the request meets it on the way, the answer names it.
  const auto gone = std::chrono::steady_clock::now();
  for (int asked = 0; asked == 0 || std::chrono::steady_clock::now() - gone < 300ms; ++asked) {
    auto away = host_->devices();
    ASSERT_FALSE(away) << "asked " << asked;
    EXPECT_TRUE(away.error().starts_with("The PulseAudio server connection was lost")) << away.error();
    auto streams = (*reader)->list();
    ASSERT_FALSE(streams) << "asked " << asked;
    EXPECT_TRUE(streams.error().starts_with("The PulseAudio server connection was lost")) << streams.error();
  }

  const int host_before = host_changes.load(), reader_before = reader_changes.load();
  ASSERT_TRUE(server->start());
  // The connection comes back by itself within about a second; its listeners hear that everything may have
  // changed.
  for (int i = 0; i < 100 && (host_changes.load() == host_before || reader_changes.load() == reader_before); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_GT(host_changes.load(), host_before);
  EXPECT_GT(reader_changes.load(), reader_before);
  EXPECT_TRUE(device("RestartSpeaker"));
  auto clients = (*reader)->list();
  ASSERT_TRUE(clients) << clients.error();
  EXPECT_EQ(clients->default_sink, "restart_speaker");

  // And it asked again for the events: a new sink is heard.
  const int after = host_changes.load();
  auto module = server->pactl({"load-module", "module-null-sink", "sink_name=restart_new"});
  ASSERT_TRUE(module);
  for (int i = 0; i < 100 && host_changes.load() == after; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GT(host_changes.load(), after);
  server->pactl({"unload-module", *module});
}

TEST_F(PulseRestart, StreamsWaitForTheServerAndGoOnWhenItIsBack) {
  auto mic = device("RestartMic");
  ASSERT_TRUE(mic);
  StreamConfig mono{48000, 1, SampleFormat::F32};
  Heard microphone, system;
  auto mic_stream = host_->build_input_stream(*mic, mono, microphone.data(), microphone.error());
  ASSERT_TRUE(mic_stream) << mic_stream.error();
  auto system_stream = host_->build_default_output_stream(mono, system.data(), system.error());
  ASSERT_TRUE(system_stream) << system_stream.error();
  ASSERT_TRUE((*mic_stream)->play());
  ASSERT_TRUE((*system_stream)->play());
  ASSERT_TRUE(microphone.wait(5s, [&] { return microphone.samples > 4800; }));
  ASSERT_TRUE(system.wait(5s, [&] { return system.samples > 4800; }));

  server->kill();
  for (Heard* heard : {&microphone, &system}) EXPECT_TRUE(heard->wait(5s, [&] { return !heard->errors.empty(); }));
  std::this_thread::sleep_for(300ms);
  const std::size_t mic_at_loss = microphone.samples_now(), system_at_loss = system.samples_now();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(microphone.samples_now(), mic_at_loss) << "nothing arrives while the server is away";
  EXPECT_EQ(system.samples_now(), system_at_loss);

  restart();
  for (auto [heard, at_loss] : {std::pair{&microphone, mic_at_loss}, std::pair{&system, system_at_loss}}) {
    EXPECT_TRUE(heard->wait(5s, [&] { return heard->samples > at_loss + 9600; })) << "no sound after the restart";
    std::lock_guard lock(heard->mutex);
    EXPECT_EQ(heard->errors, std::vector<StreamError::Kind>{StreamError::Kind::ServerInterrupted})
        << "only the interruption is told";
  }
  // Paused and played again on the new connection.
  EXPECT_TRUE((*mic_stream)->pause());
  EXPECT_TRUE((*mic_stream)->play());
}

TEST_F(PulseRestart, AStreamWhoseServerStaysAwayEndsAfterTheWait) {
  set_sound_server_wait(600ms);
  Heard system;
  auto stream = host_->build_default_output_stream({48000, 1, SampleFormat::F32}, system.data(), system.error());
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE(system.wait(5s, [&] { return system.samples > 4800; }));
  server->kill();
  EXPECT_TRUE(system.wait(
      5s, [&] { return std::count(system.errors.begin(), system.errors.end(), StreamError::Kind::ServerGone) == 1; }));
  EXPECT_EQ(system.count(StreamError::Kind::ServerInterrupted), 1u);
  const std::size_t at_end = system.samples_now();
  // Ended: a server that comes back later does not bring it back.
  restart();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(system.samples_now(), at_end);
  EXPECT_FALSE((*stream)->play());
}

// Where the daemon's capture streams are: the name of the source each client stream records from.
std::vector<std::string> client_sources() {
  std::map<std::string, std::string> names;  // index -> name
  std::istringstream sources(server->pactl({"list", "short", "sources"}).value_or(""));
  for (std::string line; std::getline(sources, line);) {
    std::istringstream fields(line);
    std::string index, name;
    fields >> index >> name;
    names[index] = name;
  }
  std::vector<std::string> out;
  std::istringstream outputs(server->pactl({"list", "short", "source-outputs"}).value_or(""));
  for (std::string line; std::getline(outputs, line);) {
    std::istringstream fields(line);
    std::string index, source, client, driver;
    fields >> index >> source >> client >> driver;
    if (driver == "protocol-native.c") out.push_back(names[source]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What the computer plays: the stream on the default output moves to the new default and carries the tone
// played into it, while a stream on a chosen output stays where it was.
TEST_F(PulseRestart, TheDefaultOutputsStreamMovesWithTheDefault) {
  auto tone_file = server->root() / "tone.wav";
  ASSERT_TRUE(core::run_process({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", tone_file.string(), "synth", "30",
                                 "sine", "440", "vol", "0.5"},
                                {}, 30s));
  auto tone = core::ChildProcess::spawn(
      {"paplay", "--server=" + server->address(), "--latency-msec=20", "--device=restart_headset", tone_file.string()});
  ASSERT_TRUE(tone);
  auto speaker = device("RestartSpeaker");
  ASSERT_TRUE(speaker);
  StreamConfig mono{48000, 1, SampleFormat::F32};
  Heard following, pinned;
  auto stream = host_->build_default_output_stream(mono, following.data(), following.error());
  ASSERT_TRUE(stream) << stream.error();
  auto chosen = host_->build_input_stream(*speaker, mono, pinned.data(), pinned.error());
  ASSERT_TRUE(chosen) << chosen.error();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE((*chosen)->play());
  ASSERT_TRUE(following.wait(5s, [&] { return following.samples > 4800; }));
  EXPECT_LT(following.rms_over(300ms), 0.01) << "the speaker plays nothing";

  ASSERT_TRUE(server->pactl({"set-default-sink", "restart_headset"}));
  double rms = 0;
  for (int i = 0; i < 20 && rms < 0.2; ++i) rms = following.rms_over(200ms);
  EXPECT_GT(rms, 0.2) << "the tone in the new default output";
  EXPECT_LT(pinned.rms_over(300ms), 0.01) << "the chosen speaker's stream stayed on it";
  EXPECT_EQ(client_sources(), (std::vector<std::string>{"restart_headset.monitor", "restart_speaker.monitor"}));

  // Back to the speaker (the server moves the player, which chose no output of its own, with the default).
  ASSERT_TRUE(server->pactl({"set-default-sink", "restart_speaker"}));
  std::vector<std::string> where;
  for (int i = 0; i < 50 && (where = client_sources()) != std::vector<std::string>(2, "restart_speaker.monitor"); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(where, std::vector<std::string>(2, "restart_speaker.monitor"));
  EXPECT_GT(following.rms_over(300ms), 0.2);
  EXPECT_EQ(following.count(StreamError::Kind::DeviceNotAvailable) + pinned.errors.size(), 0u);
}

}  // namespace
}  // namespace platform::audio_io
