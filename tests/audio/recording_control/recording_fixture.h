/*
 * Provides a recording test with its own event shell, transcription provider, virtual audio host
 * and command dispatcher. A command travels from call() through the dispatcher to a runtime
 * thread, and its answer comes back through a future; the events it emits are recorded at once and
 * reach listeners afterwards on the shell's thread. Tests therefore poll with wait_until for
 * effects that depend on a listener. The provider's counters and hold switch are shared with the
 * transcription workers under a lock or as atomics. Member order in the shell and the fixture
 * matters for both start and shutdown.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/stub_shell.h"
#include "audio/capture/silero_runner.h"
#include "audio/recording_commands.h"
#include "audio/transcription/live_transcription.h"
#include "audio/transcription/transcription_engine.h"
#include "core/runtime.h"
#include "platform/audio_io/virtual_host.h"
#include "platform/kv_store/kv_store.h"

namespace recording_control_test {

namespace fs = std::filesystem;
namespace aio = platform::audio_io;
using core::Json;

struct Event {
  std::string name;
  Json payload;
};

// Records every event and delivers it to core listeners the way the desktop shells do: later, on a main
// thread of its own, so a listener may run after the emitting call has returned.
class EventShell : public app::testing::StubShell {
 public:
  // The thread starts here and uses the mutex, the condition variable and the queue at once, which
  // is why main_ is declared as the last member.
  EventShell() : main_([this] { run_main(); }) {}
  ~EventShell() override {
    {
      // Setting the flag under the queue's lock keeps the change from slipping in between the
      // thread's check and its wait, where the wake-up would be lost.
      std::lock_guard lock(queue_mutex_);
      closing_ = true;
    }
    queue_ready_.notify_all();
    // The join lasts until the queue has drained, so tasks posted before destruction still run,
    // each after its delivery delay.
    main_.join();
  }

  // Recording happens before return, delivery later. The receivers are fixed at this moment: a
  // listener added afterwards misses the event, and one removed afterwards still gets the delivery
  // already queued.
  void emit(const std::string& event, const Json& payload) override {
    std::vector<std::function<void(const Json&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, payload});
      for (const auto& [id, entry] : listeners_)
        if (entry.first == event) handlers.push_back(entry.second);
    }
    // Posted after mutex_ is released, so the two locks are never held together. Each task owns a
    // copy of the payload, since the caller's reference may be gone by the time it runs.
    for (auto& handler : handlers) post([handler, payload] { handler(payload); });
  }
  std::uint64_t listen(const std::string& event, std::function<void(const Json&)> handler) override {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are not reused. The map is ordered by id, so listeners of one event are
    // called in the order they registered.
    listeners_.emplace(++next_id_, std::make_pair(event, std::move(handler)));
    return next_id_;
  }
  // An unknown id is ignored. This does not wait for a handler that is queued or running.
  void unlisten(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
    }
    // One wake-up is enough, as only the main thread waits on this queue.
    queue_ready_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_.get_id(); }

  // Returns a copy, so a test can walk it while other threads keep emitting.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events(const std::string& name) const {
    std::vector<Event> found;
    // Goes through events(), which takes the lock itself; holding mutex_ here as well would
    // deadlock, as it is not recursive.
    for (auto& event : events())
      if (event.name == name) found.push_back(event);
    return found;
  }
  std::size_t listener_count() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
  }
  // Each delivery first waits this long, as a busy main loop would.
  void set_delivery_delay(std::chrono::milliseconds delay) { delivery_delay_ = delay; }

 private:
  void run_main() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(queue_mutex_);
        queue_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        // Reached with an empty queue only when closing. With three tasks left at shutdown, the
        // loop runs all three before it returns.
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // The lock is already released, so a slow task does not block post(), and a task may itself
      // emit or post. Tasks run one at a time in queue order, so a delay of 50 ms puts the third
      // of three queued tasks at least 150 ms out.
      std::this_thread::sleep_for(delivery_delay_.load());
      task();
    }
  }

  // Guards events_, listeners_ and next_id_; queue_mutex_ guards queue_ and closing_.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::map<std::uint64_t, std::pair<std::string, std::function<void(const Json&)>>> listeners_;
  std::uint64_t next_id_ = 0;
  std::atomic<std::chrono::milliseconds> delivery_delay_{std::chrono::milliseconds(0)};
  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  bool closing_ = false;
  std::thread main_;
};

// A transcription service that answers each segment with a numbered sentence, optionally slowly, and can be
// held so the worker hangs.
class FakeProvider : public audio::transcription::TranscriptionProvider {
 public:
  std::expected<audio::transcription::TranscriptResult, audio::transcription::TranscriptionError> transcribe(
      std::vector<float> audio, std::optional<std::string>) override {
    {
      std::unique_lock lock(mutex_);
      ++entered_;
      // Waiting gives up mutex_, so entered(), hold() and release() keep working while a request
      // is stuck. The request is counted before the wait, which lets a test see that a worker has
      // arrived.
      released_.wait(lock, [&] { return !held_; });
    }
    std::this_thread::sleep_for(delay_.load());
    // Numbers are given after the hold and the delay, so they follow the order of completion, not
    // of arrival. With one answer given and a second request held, entered() is 2 and calls() is
    // 1.
    const int n = calls_.fetch_add(1) + 1;
    audio::transcription::TranscriptResult result;
    result.text = "Sentence number " + std::to_string(n) + " lasting " + std::to_string(audio.size() / 16) + " ms";
    return result;
  }
  bool is_model_loaded() override { return true; }
  std::optional<std::string> get_current_model() override { return "fake"; }
  const char* provider_name() const override { return "Fake"; }

  void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
  // Stops requests that have not yet passed the wait; one already in its delay still finishes.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // Wakes every held request. Each checks held_ again, so a new hold() made before a request
    // wakes keeps it waiting.
    released_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  int calls() const { return calls_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  int entered_ = 0;
  std::atomic<int> calls_{0};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
};

// Returns true as soon as the predicate holds and false once the limit has passed, so the result
// has to be checked by the test. The steady clock keeps the limit unaffected by changes to the
// system time.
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
// recording commands on a real dispatcher.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-recording-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // The "saves" folder that stop_args() points into is not among those made here.
    for (const char* dir : {"home", "data", "config", "run", "cache"}) fs::create_directories(root_ / dir);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    platform::kv_store::reset_cache();
    // googletest builds a new fixture for each test, so the global pointer has to be set to this
    // one's runtime each time.
    core::set_runtime(&runtime_);
    audio::capture::set_vad_model_path(resource("silero_vad_v5.onnx"));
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
    audio::transcription::testing::set_engine_override([provider = provider_](app::AppHandle&) {
      return std::expected<audio::transcription::TranscriptionEngine, std::string>(
          audio::transcription::TranscriptionEngine{provider});
    });
    // Starts from default limits, whatever an earlier test had set.
    audio::recording_commands::set_stop_limits({});
    audio::recording_commands::register_recording_commands(dispatcher_);
  }

  void TearDown() override {
    provider_->release();
    // Only a test that left its recording running gets here. The answer is discarded, so a failed
    // stop does not fail the test.
    if (audio::recording_commands::IS_RECORDING.load()) (void)call("stop_recording", stop_args());
    audio::recording_commands::set_stop_limits({});
    audio::recording_commands::set_auto_stop_starter({});
    audio::transcription::testing::set_engine_override(nullptr);
    aio::set_default_host(nullptr);
    platform::kv_store::reset_cache();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs a command through the dispatcher on a runtime thread, as the shell does, and waits for its answer.
  app::CommandResult call(const std::string& name, Json args = Json::object()) {
    // Shared with the reply callback, so an answer that arrives after the timeout below still
    // finds a live promise.
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    platform::shell::Invoke invoke{name, std::move(args), "main",
                                   [answer](app::CommandResult result) { answer->set_value(std::move(result)); }};
    EXPECT_TRUE(dispatcher_.dispatch_command(std::move(invoke))) << name;
    // A command that hangs becomes an ordinary error result after 60 seconds instead of blocking
    // the whole test run.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return std::unexpected(std::string("no answer"));
    return future.get();
  }

  static Json start_args(std::optional<std::string> mic = "Desk Mic (input)",
                         std::optional<std::string> system = "Null Speaker (output)",
                         std::optional<std::string> meeting = "Standup") {
    Json args = Json::object();
    if (mic) args["micDeviceName"] = *mic;
    if (system) args["systemDeviceName"] = *system;
    if (meeting) args["meetingName"] = *meeting;
    return args;
  }
  // The path sits inside a nested "args" object, unlike the flat keys of start_args().
  Json stop_args() const { return Json{{"args", Json{{"save_path", (root_ / "saves" / "rec.wav").string()}}}}; }

  std::vector<std::uint64_t> progress_values() const {
    std::vector<std::uint64_t> values;
    // events() returns a copy, which the loop keeps alive, so reading the payloads needs no lock.
    for (auto& event : shell_.events("recording-shutdown-progress"))
      if (!event.payload.contains("detailed")) values.push_back(event.payload["progress"].get<std::uint64_t>());
    return values;
  }

  fs::path root_;
  // Declared before the runtime, the app handle and the dispatcher, so it is destroyed after them
  // and work that ends late can still emit.
  EventShell shell_;
  core::Runtime runtime_{4};
  app::AppHandle app_{shell_, runtime_};
  // Hands each command to a runtime thread, which leaves the test's thread free to wait in call().
  app::Dispatcher dispatcher_{app_, [this](std::function<void()> task) { runtime_.spawn_blocking(std::move(task)); }};
  std::shared_ptr<aio::VirtualHost> host_;
  std::shared_ptr<FakeProvider> provider_;
};

// Binary mode returns the bytes unchanged, which audio files need.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace recording_control_test
