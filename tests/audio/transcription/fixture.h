/*
 * Supplies what the live transcription tests share: a scripted provider, builders for results and
 * audio segments, and a fixture with a private home folder. A test scripts FakeProvider with
 * answers, and can hold its calls at a gate to examine the moment when a call has begun but not
 * ended. The provider may be called from worker threads while the test thread changes or reads it,
 * so its lists are guarded by a mutex and its two switches are atomic. The database is not opened
 * until a test asks for it.
 */
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "audio/transcription/live_transcription.h"
#include "core/runtime.h"
#include "database/manager.h"
#include "database/registered_database.h"
#include "fakes/event_shell.h"
#include "fakes/gate.h"
#include "fakes/temp_home.h"
#include "platform/credentials/memory_store.h"

namespace live_test {

namespace fs = std::filesystem;
using audio::transcription::TranscriptionError;
using audio::transcription::TranscriptResult;
using core::Json;

// A provider that answers from a script, one answer per call in order, and remembers what it was given.
// `hold()` makes calls wait until `release()`.
class FakeProvider : public audio::transcription::TranscriptionProvider {
 public:
  using Answer = std::expected<TranscriptResult, TranscriptionError>;

  // Replaces any answers not yet used; the record of earlier calls stays.
  void script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  void hold() { gate_.hold(); }
  void release() { gate_.release(); }
  // Blocks until at least `n` calls have started.
  void wait_for_calls(std::size_t n) {
    // Returns at once if enough calls have already begun. There is no time limit, so a call that
    // never comes leaves the test waiting.
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return calls_.size() >= n; });
  }
  // One entry for each call begun, in order, with the number of samples it was given.
  std::vector<std::size_t> sample_counts() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void set_loaded(bool loaded) { loaded_ = loaded; }
  void set_throwing(bool throwing) { throwing_ = throwing; }

  Answer transcribe(std::vector<float> audio, std::optional<std::string>) override {
    {
      std::lock_guard lock(mutex_);
      // Recorded and announced before the gate, so that wait_for_calls() can see a call that is
      // being held.
      calls_.push_back(audio.size());
    }
    cv_.notify_all();
    // The mutex is not held here. Otherwise a held call would block script() and sample_counts()
    // until its release.
    gate_.pass();
    std::lock_guard lock(mutex_);
    // A throwing call has been counted already, but it does not use up a scripted answer.
    if (throwing_) throw std::runtime_error("engine crashed");
    // Once the script has run out, calls succeed with empty text instead of failing.
    if (answers_.empty()) return TranscriptResult{"", {}, std::nullopt, false};
    Answer answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  bool is_model_loaded() override { return loaded_; }
  std::optional<std::string> get_current_model() override { return "fake"; }
  const char* provider_name() const override { return "Fake endpoint"; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Answer> answers_;
  std::vector<std::size_t> calls_;
  fakes::Gate gate_;
  std::atomic<bool> loaded_{true};
  std::atomic<bool> throwing_{false};
};

// Builds a final result, not a partial one, for use in a script.
inline TranscriptResult text(std::string t, std::vector<std::pair<std::string, double>> words = {},
                             std::optional<float> confidence = std::nullopt) {
  return TranscriptResult{std::move(t), std::move(words), confidence, false};
}

// A speech segment of `seconds` at `rate` with a tone loud enough for any guard.
inline audio::AudioChunk segment(std::uint64_t id, double start, double seconds = 1.0, std::uint32_t rate = 16000,
                                 std::optional<std::string> label = "You") {
  audio::AudioChunk chunk;
  // A part of a sample is dropped: 0.5 seconds at 16,000 gives 8,000 samples.
  chunk.samples.assign(static_cast<std::size_t>(seconds * rate), 0.0f);
  // A square wave of 20 samples up and 20 down. The period is counted in samples, so the pitch
  // follows the rate: 400 Hz at 16,000 and 1,200 Hz at 48,000.
  for (std::size_t i = 0; i < chunk.samples.size(); ++i) chunk.samples[i] = (i % 40 < 20) ? 0.3f : -0.3f;
  chunk.sample_rate = rate;
  chunk.timestamp = start;
  chunk.chunk_id = id;
  chunk.source_label = std::move(label);
  return chunk;
}

// Private HOME/XDG folders, a recording shell, the memory credential store and, on demand, a real
// SQLite database registered as the application state.
class LiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-live");
    // Registered under the interface type, which is how the code under test looks it up, while
    // secrets_ keeps the concrete type for the tests.
    app_.states().manage<platform::credentials::CredentialStore>(secrets_);
  }

  void TearDown() override {
    // The override outlives the fixture, so it is cleared here to keep one test's provider from
    // answering in the next.
    audio::transcription::testing::set_engine_override(nullptr);
    fakes::remove_temp_home(root_);
  }

  void open_database() { pvln::testing::register_database(app_, data_dir()); }
  fs::path data_dir() const { return root_ / "data" / "com.parvolen.app"; }
  // Call open_database() first; the pool belongs to the state that it registers.
  database::Pool& pool() { return database::app_state(app_)->db_manager.pool(); }

  fs::path root_;
  fakes::EventShell shell_;
  core::Runtime runtime_{2};
  // Declared after shell_ and runtime_ because it is built from them. Members are destroyed in
  // reverse order, so both are still there when it goes.
  app::AppHandle app_{shell_, runtime_};
  std::shared_ptr<platform::credentials::MemoryStore> secrets_ = std::make_shared<platform::credentials::MemoryStore>();
};

}  // namespace live_test
