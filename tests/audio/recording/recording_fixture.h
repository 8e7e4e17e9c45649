/*
 * Lets a test drive the real recording commands while the audio devices, the transcription service
 * and the shell are fakes under its control. SetUp installs process-wide overrides and registers
 * the commands; the test then calls them by name through the CommandApp base and watches the
 * events its shell recorded. The provider is shared between the fixture and the engine override,
 * so a test can stall, slow or fail transcription and read the counters while workers use it.
 * TearDown first unblocks the provider and stops a recording still running, and only then removes
 * the engine override, the audio host and the folders.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture/silero_runner.h"
#include "audio/recording/recording_commands.h"
#include "audio/recording/recording_control.h"
#include "audio/transcription/live_transcription.h"
#include "audio/transcription/transcription_engine.h"
#include "core/runtime.h"
#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/gate.h"
#include "fakes/temp_home.h"
#include "platform/audio_io/virtual_host.h"
#include "platform/kv_store/kv_store.h"

namespace recording_control_test {

namespace fs = std::filesystem;
namespace aio = platform::audio_io;
using core::Json;

// A transcription service that answers each segment with a numbered sentence, optionally slowly, and can be
// held so the worker hangs.
class FakeProvider : public audio::transcription::TranscriptionProvider {
 public:
  std::expected<audio::transcription::TranscriptResult, audio::transcription::TranscriptionError> transcribe(
      std::vector<float> audio, std::optional<std::string>) override {
    {
      // The lock covers only the count and is gone before the gate, so entered() still answers
      // while a request is held there.
      std::lock_guard lock(mutex_);
      ++entered_;
    }
    gate_.pass();
    std::this_thread::sleep_for(delay_.load());
    // Checked after the gate and the delay, so a failing request can be held and slowed too. It
    // counts in entered_ but not in calls_: one failure followed by one success leaves entered()
    // at 2 and calls() at 1, and the success is sentence 1.
    if (unreachable_.load())
      return std::unexpected(audio::transcription::TranscriptionError::engine_failed("Connection refused"));
    const int n = calls_.fetch_add(1) + 1;
    audio::transcription::TranscriptResult result;
    // 16 samples make one millisecond, that is 16 kHz mono: 32000 samples read "lasting 2000 ms".
    // The division drops a remainder below 16 samples.
    result.text = "Sentence number " + std::to_string(n) + " lasting " + std::to_string(audio.size() / 16) + " ms";
    return result;
  }
  bool is_model_loaded() override { return true; }
  std::optional<std::string> get_current_model() override { return "fake"; }
  const char* provider_name() const override { return "Fake"; }

  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // Every request fails, as when the service cannot be reached.
  void set_unreachable(bool unreachable) { unreachable_ = unreachable; }
  void hold() { gate_.hold(); }
  void release() { gate_.release(); }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  int calls() const { return calls_.load(); }

 private:
  std::mutex mutex_;
  fakes::Gate gate_;
  int entered_ = 0;
  std::atomic<int> calls_{0};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  std::atomic<bool> unreachable_{false};
};

// Polls on the calling thread every 10 ms. The predicate runs at least once, even with a zero
// limit, and once more after the last sleep, so a condition met during that sleep still counts.
// The limit does not interrupt a predicate that blocks.
template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline fs::path resource(const char* name) { return fs::path(PVLN_TEST_RESOURCES_DIR) / name; }

// Private HOME/XDG folders, virtual audio devices fed from jfk.wav, the fake transcription service and the
// recording commands on a real dispatcher that runs them on the runtime, as the application does. Events reach
// the core's listeners later, on the shell's own main thread.
class RecordingTest : public ::testing::Test, protected fakes::CommandApp<fakes::EventShell> {
 protected:
  RecordingTest() : CommandApp(fakes::Tasks::runtime, 4, fakes::EventShell::Delivery::main_thread) {}

  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-recording", {"home", "data", "config", "run", "cache"});
    // Stores cached by an earlier test would belong to folders that are already removed.
    platform::kv_store::reset_cache();
    core::set_runtime(&runtime_);
    audio::capture::set_vad_model_path(resource("silero_vad_v5.onnx"));
    // Live Speaker sets neither block_frames nor realtime and so keeps the defaults of the device
    // struct, unlike the other three.
    host_ = aio::VirtualHost::make(
        {{.name = "Desk Mic", .file = resource("jfk.wav"), .block_frames = 480, .realtime = false},
         {.name = "Loop Mic", .file = resource("jfk.wav"), .block_frames = 480, .realtime = false, .loop = true},
         {.name = "Live Speaker", .input = false, .output = true, .file = resource("jfk.wav"), .loop = true},
         {.name = "Null Speaker",
          .input = false,
          .output = true,
          .file = resource("jfk.wav"),
          .block_frames = 480,
          .realtime = false}},
        "Desk Mic", "Null Speaker");
    aio::set_default_host(host_);
    provider_ = std::make_shared<FakeProvider>();
    // The lambda holds its own shared_ptr, so the provider lives as long as the override. Every
    // engine made in one test gets this same provider, and the sentence numbers run on across its
    // recordings.
    audio::transcription::testing::set_engine_override([provider = provider_](app::AppHandle&) {
      return std::expected<audio::transcription::TranscriptionEngine, std::string>(
          audio::transcription::TranscriptionEngine{provider});
    });
    audio::recording::set_stop_limits({});
    audio::recording::register_recording_commands(dispatcher_);
  }

  void TearDown() override {
    // Must come before the stop: a worker held in the gate could not finish its segment while the
    // recording shuts down.
    provider_->release();
    if (audio::recording::IS_RECORDING.load()) (void)call("stop_recording", stop_args());
    audio::recording::set_stop_limits({});
    audio::recording::set_auto_stop_starter({});
    audio::transcription::testing::set_engine_override(nullptr);
    aio::set_default_host(nullptr);
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(root_);
  }

  // Passing nullopt leaves the key out altogether instead of sending a null:
  // start_args(std::nullopt) yields only systemDeviceName and meetingName. The defaults are the
  // host's device names with " (input)" or " (output)" appended.
  static Json start_args(std::optional<std::string> mic = "Desk Mic (input)",
                         std::optional<std::string> system = "Null Speaker (output)",
                         std::optional<std::string> meeting = "Standup") {
    Json args = Json::object();
    if (mic) args["micDeviceName"] = *mic;
    if (system) args["systemDeviceName"] = *system;
    if (meeting) args["meetingName"] = *meeting;
    return args;
  }
  Json stop_args() const { return Json{{"args", Json{{"save_path", (root_ / "saves" / "rec.wav").string()}}}}; }

  // Keeps the order in which the shell returns the events and skips payloads that carry a
  // "detailed" key, so the result holds the plain progress steps only.
  std::vector<std::uint64_t> progress_values() const {
    std::vector<std::uint64_t> values;
    for (auto& event : shell_.events("recording-shutdown-progress"))
      if (!event.payload.contains("detailed")) values.push_back(event.payload["progress"].get<std::uint64_t>());
    return values;
  }

  fs::path root_;
  std::shared_ptr<aio::VirtualHost> host_;
  std::shared_ptr<FakeProvider> provider_;
};

// A file that cannot be opened gives an empty string, the same as an empty file; check for
// existence separately where that matters.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace recording_control_test
