/*
 * Drives the device monitor over scripted device lists in virtual time, checks the level
 * arithmetic on small sample blocks, and runs the level monitor against file-backed virtual
 * devices. The first fixture feeds lists from a queue and learns from the monitor's own waits when
 * the script is used up. The level tests install a virtual host as the process-wide default,
 * collect payloads from the emitter under a mutex and read them back under the same one. A host
 * has to be set before a start, and the monitor stopped before the host is taken away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/devices/device_monitor.h"
#include "audio/devices/level_monitor.h"
#include "platform/audio_io/audio_test_files.h"
#include "platform/audio_io/virtual_host.h"

namespace audio::devices {
namespace {
namespace aio = platform::audio_io;
using Kind = DeviceEvent::Kind;

// Virtual time: each check takes the next scripted device list; the waits only record their interval.
class DeviceMonitorTest : public ::testing::Test {
 protected:
  using Listing = std::expected<std::vector<AudioDevice>, std::string>;

  void script(std::vector<Listing> listings) {
    std::lock_guard lock(mutex_);
    listings_.assign(listings.begin(), listings.end());
  }

  // Plays the whole script and returns the events in order. The monitor waits before its first
  // check, so n lists give n + 1 waits; the last wait finds the queue empty, sets done_ and
  // answers true, which ends the loop before it could take the front of an empty queue.
  std::vector<DeviceEvent> run(std::shared_ptr<const AudioDevice> mic, std::shared_ptr<const AudioDevice> sys) {
    auto [monitor, events] = AudioDeviceMonitor::create(
        [this]() -> Listing {
          std::lock_guard lock(mutex_);
          auto next = listings_.front();
          listings_.pop_front();
          return next;
        },
        [this](std::chrono::seconds interval, StopSignal&) {
          std::lock_guard lock(mutex_);
          intervals_.push_back(interval.count());
          if (listings_.empty()) {
            done_ = true;
            cv_.notify_all();
            return true;
          }
          return false;
        });
    EXPECT_TRUE(monitor->start_monitoring(mic, sys));
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return done_; });
    }
    monitor->stop_monitoring();
    std::vector<DeviceEvent> out;
    while (auto e = events->try_recv()) out.push_back(*e);
    return out;
  }

  // Lists each name as an input device, even a speaker; the test that watches an output device
  // relies on the monitor matching by name.
  static std::vector<AudioDevice> with(std::initializer_list<const char*> names) {
    std::vector<AudioDevice> out;
    for (auto n : names) out.push_back({n, DeviceType::Input});
    return out;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Listing> listings_;
  std::vector<long> intervals_;
  bool done_ = false;
};

TEST_F(DeviceMonitorTest, WiredDeviceMissingFiveTimesDisconnectsAtTheSecondThenReconnects) {
  auto mic = std::make_shared<const AudioDevice>(AudioDevice{"USB Mic", DeviceType::Input});
  auto present = with({"USB Mic", "Other"});
  auto gone = with({"Other"});
  script({present, gone, gone, gone, gone, gone, present});
  auto events = run(mic, nullptr);
  std::vector<DeviceEvent> expected{{Kind::DeviceListChanged, "", DeviceMonitorType::Microphone},
                                    {Kind::DeviceListChanged, "", DeviceMonitorType::Microphone},
                                    {Kind::DeviceDisconnected, "USB Mic", DeviceMonitorType::Microphone},
                                    {Kind::DeviceListChanged, "", DeviceMonitorType::Microphone},
                                    {Kind::DeviceReconnected, "USB Mic", DeviceMonitorType::Microphone}};
  EXPECT_EQ(events, expected);
  // Two seconds before the first check and after each miss, five after a check that finds the
  // device: present gives 5, the five misses 2 each, the return 5 again.
  EXPECT_EQ(intervals_, (std::vector<long>{2, 5, 2, 2, 2, 2, 2, 5}));
}

TEST_F(DeviceMonitorTest, BluetoothNamesUseThreeMissesAndAFailedListingCountsNothing) {
  auto mic = std::make_shared<const AudioDevice>(AudioDevice{"My Wireless Headset", DeviceType::Input});
  auto present = with({"My Wireless Headset"});
  // An empty {} is a successful list without devices, so it is a miss. The sequence is present,
  // miss 1, miss 2, failure, miss 3: the disconnection needs the count to survive the failed
  // listing.
  script({present, {}, {}, std::unexpected(std::string("bus error")), {}});
  auto events = run(mic, nullptr);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, Kind::DeviceListChanged);
  EXPECT_EQ(events[1].kind, Kind::DeviceListChanged);
  EXPECT_EQ(events[2].kind, Kind::DeviceDisconnected);
}

TEST_F(DeviceMonitorTest, OneMissThenBackGivesOnlyAReconnectAndMicrophoneComesFirst) {
  auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Mic", DeviceType::Input});
  auto sys = std::make_shared<const AudioDevice>(AudioDevice{"Speaker", DeviceType::Output});
  // The middle list has other names but also two devices, and no second DeviceListChanged is
  // expected for it: a swap that keeps the number of devices goes unreported as a list change. One
  // miss stays below the disconnection threshold, yet the return is still announced.
  script({with({"Mic", "Speaker"}), with({"A", "B"}), with({"Mic", "Speaker"})});
  auto events = run(mic, sys);
  std::vector<DeviceEvent> expected{{Kind::DeviceListChanged, "", DeviceMonitorType::Microphone},
                                    {Kind::DeviceReconnected, "Mic", DeviceMonitorType::Microphone},
                                    {Kind::DeviceReconnected, "Speaker", DeviceMonitorType::SystemAudio}};
  EXPECT_EQ(events, expected);
}

TEST(DeviceMonitorStart, NeedsADeviceAndStopsWithoutHavingStarted) {
  auto [monitor, events] =
      AudioDeviceMonitor::create([] { return std::expected<std::vector<AudioDevice>, std::string>{}; });
  EXPECT_EQ(monitor->start_monitoring(nullptr, nullptr).error(), "No devices to monitor");
  monitor->stop_monitoring();
  // Real waits: the stop ends the loop during its first two-second wait.
  auto sys = std::make_shared<const AudioDevice>(AudioDevice{"Speaker", DeviceType::Output});
  ASSERT_TRUE(monitor->start_monitoring(nullptr, sys));
  EXPECT_TRUE(monitor->start_monitoring(nullptr, sys));  // already running: nothing changes
  auto start = std::chrono::steady_clock::now();
  monitor->stop_monitoring();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The stop fell in the wait before the first check, so no list was taken and no event exists.
  EXPECT_FALSE(events->try_recv());
}

struct LevelCase {
  std::vector<float> block;
  std::uint16_t channels;
  float rms;
  float peak;
  bool active;
};

class UpdateLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(UpdateLevel, MeasuresFrameMeans) {
  std::mutex lock;
  // Starts from values that no computed case expects, so a block that is too short shows as
  // untouched and the others as overwritten.
  AudioLevelData level{.rms_level = 0.25f, .peak_level = 0.25f, .is_active = true};
  update_level(GetParam().block, GetParam().channels, lock, level);
  EXPECT_NEAR(level.rms_level, GetParam().rms, 1e-5);
  EXPECT_NEAR(level.peak_level, GetParam().peak, 1e-5);
  EXPECT_EQ(level.is_active, GetParam().active);
}

// Channels are averaged per frame before measuring: {0.5, -0.5} in stereo has mean 0 and is
// inactive. In {0.4, 0.2, 0.9} the one whole frame gives 0.3 and the odd 0.9 is dropped. Zero
// channels count as mono, and levels of 3.0 are held at 1.0.
INSTANTIATE_TEST_SUITE_P(Blocks, UpdateLevel,
                         ::testing::Values(LevelCase{std::vector<float>(480, 0.5f), 1, 0.5f, 0.5f, true},
                                           LevelCase{{0.5f, -0.5f, 0.5f, -0.5f}, 2, 0, 0, false},
                                           LevelCase{{0.4f, 0.2f, 0.9f}, 2, 0.3f, 0.3f, true},
                                           LevelCase{{0.9f}, 2, 0.25f, 0.25f, true},  // too short: unchanged
                                           LevelCase{{3.0f, -3.0f}, 0, 1.0f, 1.0f, true}));

// The microphone test on file devices: events every 100 ms, one thread, the start's failure texts.
class LevelMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = audio_test::temp_folder("levels");
    auto wav = audio_test::tone(folder_, "t.wav", 5.0, 48000, 1);
    host_ = aio::VirtualHost::make({{.name = "Desk Mic", .file = wav, .loop = true},
                                    {.name = "U16 Mic", .file = wav, .loop = true, .format = aio::SampleFormat::U16},
                                    {.name = "F64 Mic", .file = wav, .format = aio::SampleFormat::F64}},
                                   "Desk Mic");
    aio::set_default_host(host_);
  }
  // Stopping comes first so that no stream is left reading the host or the wav when both go; its
  // result is ignored because a test may have stopped the monitor already.
  void TearDown() override {
    (void)level_monitor::stop_monitoring();
    aio::set_default_host(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // The emitter runs outside the test's thread, hence the lock. It holds a pointer to the fixture,
  // so the monitor has to be stopped before the fixture is destroyed.
  level_monitor::Emitter collector() {
    return [this](const core::Json& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
      return {};
    };
  }

  std::filesystem::path folder_;
  std::shared_ptr<aio::VirtualHost> host_;
  std::mutex mutex_;
  std::vector<core::Json> payloads_;
};

TEST_F(LevelMonitorTest, SendsLevelsOfTheChosenMicrophoneUntilStopped) {
  ASSERT_TRUE(level_monitor::start_monitoring(collector(), {"U16 Mic", "Desk Mic"}));
  EXPECT_TRUE(level_monitor::is_monitoring());
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  ASSERT_TRUE(level_monitor::stop_monitoring());
  EXPECT_FALSE(level_monitor::is_monitoring());
  std::lock_guard lock(mutex_);
  // 450 ms at one event per 100 ms is about four; one either way is allowed for scheduling.
  ASSERT_GE(payloads_.size(), 3u);
  ASSERT_LE(payloads_.size(), 5u);
  const auto& last = payloads_.back();
  ASSERT_EQ(last["levels"].size(), 1u);
  EXPECT_EQ(last["levels"][0]["device_name"], "U16 Mic");
  EXPECT_EQ(last["levels"][0]["device_type"], "input");
  // The RMS of a sine is its peak over the square root of two: 0.5 / 1.414 = 0.354.
  EXPECT_NEAR(last["levels"][0]["rms_level"].get<double>(), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_TRUE(last["levels"][0]["is_active"].get<bool>());
  // The bound holds for milliseconds since 1970; a value in seconds would be about a thousand
  // times too small.
  EXPECT_GT(last["timestamp"].get<std::uint64_t>(), 1'600'000'000'000u);
}

TEST_F(LevelMonitorTest, StartFailuresNameTheCauseAndLeaveNothingRunning) {
  // Names are compared with case: 'desk mic' does not match 'Desk Mic'.
  EXPECT_EQ(level_monitor::start_monitoring(collector(), {"desk mic"}).error(), "microphone 'desk mic' was not found");
  EXPECT_FALSE(level_monitor::is_monitoring());
  EXPECT_EQ(level_monitor::start_monitoring(collector(), {"F64 Mic"}).error(),
            "could not open microphone 'F64 Mic': unsupported microphone sample format: F64");
  // A host that cannot list its devices surfaces as a time-out; the host's own text is not passed
  // on.
  host_->fail_listing("bus error");
  EXPECT_EQ(level_monitor::start_monitoring(collector(), {"Desk Mic"}).error(),
            "timed out opening the microphone for level monitoring");
  EXPECT_FALSE(level_monitor::is_monitoring());
}

TEST_F(LevelMonitorTest, DefaultMicrophoneAndASecondStartReplacesTheFirst) {
  ASSERT_TRUE(level_monitor::start_monitoring(collector(), {}));
  ASSERT_TRUE(level_monitor::start_monitoring(collector(), {"U16 Mic"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(level_monitor::stop_monitoring());
  std::size_t count;
  {
    // The lock is given up before the second sleep; held on, it would block a leftover sender in
    // the emitter and the count could not grow.
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(payloads_.empty());
    EXPECT_EQ(payloads_.back()["levels"][0]["device_name"], "U16 Mic");
    count = payloads_.size();
  }
  // Stopped means stopped: no thread of either start is left sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(payloads_.size(), count);
}

// The system-audio meter: beside the microphone each payload carries the default output's level from its
// own monitor stream, or, while a recording's captured stream keeps arriving, that stream's level instead.
TEST_F(LevelMonitorTest, SystemAudioEntryRidesBesideTheMicrophone) {
  auto wav = audio_test::tone(folder_, "out.wav", 5.0, 48000, 1);
  aio::set_default_host(
      aio::VirtualHost::make({{.name = "Desk Mic", .file = wav, .loop = true},
                              {.name = "Desk Speaker", .input = false, .output = true, .file = wav, .loop = true}},
                             "Desk Mic", "Desk Speaker"));
  auto output_of = [this]() -> core::Json {
    std::lock_guard lock(mutex_);
    if (payloads_.empty() || payloads_.back()["levels"].size() != 2) return nullptr;
    return payloads_.back()["levels"][1];
  };
  auto wait_for_output = [&](const std::string& name) {
    // Polls for up to 5 s (500 times 10 ms). The level bound skips entries under the right name
    // that are still silent, and on a time-out the last entry is returned for the assertions to
    // show.
    for (int i = 0; i < 500; ++i) {
      auto entry = output_of();
      if (entry.is_object() && entry["device_name"] == name && entry["rms_level"].get<double>() > 0.1) return entry;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return output_of();
  };
  ASSERT_TRUE(level_monitor::start_monitoring(collector(), {}));
  auto own = wait_for_output("Desk Speaker");
  ASSERT_TRUE(own.is_object()) << "no system-audio entry";
  EXPECT_EQ(own["device_type"], "output");
  EXPECT_NEAR(own["rms_level"].get<double>(), 0.5 / std::sqrt(2.0), 0.02);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(payloads_.back()["levels"][0]["device_type"], "input");
  }

  std::atomic<bool> recording{true};
  std::thread capture([&recording] {
    // Each sample is 0.25, so the RMS is 0.25 as well and cannot be confused with the monitor's
    // own tone at 0.354.
    const std::vector<float> block(960, 0.25f);
    while (recording) {
      publish_system_audio_level("Meeting Speaker", block);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto recorded = wait_for_output("Meeting Speaker");
  recording = false;
  // Joined before the assertions: an ASSERT that returned early would destroy a joinable thread,
  // which terminates the process.
  capture.join();
  ASSERT_TRUE(recorded.is_object());
  EXPECT_EQ(recorded["device_name"], "Meeting Speaker");
  EXPECT_NEAR(recorded["rms_level"].get<double>(), 0.25, 1e-4);
  // A recording that stopped feeding leaves the entry to the monitor's own stream after a second.
  EXPECT_EQ(wait_for_output("Desk Speaker")["device_name"], "Desk Speaker");
  ASSERT_TRUE(level_monitor::stop_monitoring());
}

}  // namespace
}  // namespace audio::devices
