#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "correction_tracker.h"
#include "platform/input/desktop.h"
#include "platform/speech/recognizer.h"

// The native dictation module: one dispatcher over nineteen operations, and the state they keep between
// calls. Everything here runs on the main thread, and nothing here waits for the user: a delivery that has to
// wait answers {"waiting": true} and goes on with each "deliverPoll" the caller sends.
namespace native_dictation {

using Json = nlohmann::json;

// Parses the request text, runs it and returns the reply text (malloc'd), as pvln_dictation_call does.
char* dictation_call(const char* request);
void dictation_free(char* reply);

// Picks the operation by "op" and returns its reply.
Json call(const Json& request);

// Replaces the desktop and the recogniser the module uses (tests; null picks the default again) and
// resets the module's state.
void install(std::unique_ptr<platform::input::Desktop> desktop, std::unique_ptr<platform::speech::Recognizer> speech);

// --- shared by the operations ---

struct Module {
  std::unique_ptr<platform::input::Desktop> desktop;
  std::unique_ptr<platform::speech::Recognizer> speech;

  std::int32_t captured_pid = 0;
  platform::input::ElementPtr captured_window;
  platform::input::ElementPtr captured_field;
  bool captured_secure = false;

  platform::input::ClipboardSnapshot copy_snapshot;
  std::int64_t copy_change = 0;
  // The copy keystroke waiting for the user to let go of keys: its key and whether it is for a terminal.
  std::optional<std::pair<std::uint32_t, bool>> copy_waiting;

  // A delivery whose paste waits for the user to let go of keys, or for the field to show the text.
  struct PendingDelivery {
    std::int32_t pid = 0;
    std::string text;
    std::uint32_t key = 0;
    bool terminal = false;
    bool selection_checked = false;
    bool restore = false;  // "keepClipboard" false: the earlier clipboard comes back after a seen paste
    platform::input::ClipboardSnapshot snapshot;
    std::int64_t change = 0;  // the clipboard's change count once the text was on it
    platform::input::ElementPtr field;
    bool waited = false;  // the keys were held at first: the target is checked again before the paste
    bool posted = false;
    std::optional<std::string> before;  // the field's text before the paste, where it can be read
    std::chrono::steady_clock::time_point deadline;
  };
  std::optional<PendingDelivery> delivery;

  std::int32_t watched_pid = 0;
  platform::input::ElementPtr watched_field;
  int watched_attempts = 0;
  std::unique_ptr<platform::input::Observation> correction_observer;
  std::optional<CorrectionTracker> correction_tracker;
  std::optional<Json> pending_correction;

  std::string speech_id;
  std::unique_ptr<platform::speech::Task> speech_task;
  std::optional<Json> speech_result;
  // Grows with every install(): deferred work of an earlier desktop sees it and does nothing.
  std::uint64_t epoch = 0;
};

Module& module();
platform::input::Desktop& desktop();

// Request values: present only with the expected type.
std::string read_string(const Json& request, const char* key);
bool read_bool(const Json& request, const char* key);
std::int32_t read_pid(const Json& request, const char* key);

platform::input::ElementPtr focused_field(std::int32_t pid);
bool secure_field(std::int32_t pid);
bool target_in_front();

Json microphone_state();
Json selection();
Json copy_selection_start();
Json copy_selection_poll();
Json copy_selection_restore(const Json& request);
Json selection_unchanged(const Json& request);
Json target();
Json target_retry(const Json& request);
Json deliver(const Json& request);
Json deliver_poll();
Json watch_stop();
Json watch_finish();
Json watch();
void begin_watch(std::int32_t pid, const platform::input::ElementPtr& field, const std::string& text);
void stop_watching();
Json speech_available(const Json& request);
Json speech_authorize();
Json speech_settings();
Json speech_start(const Json& request);
Json speech_poll();
Json speech_cancel();

void log_info(const std::string& message);

}  // namespace native_dictation
