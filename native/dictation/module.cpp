/*
 * Turns a JSON request text into a JSON reply text by looking its "op" up in a table of
 * operations. dictation_call() guards the thread, parses and serializes, while call() does the
 * dispatch. The operations share one Module instance, which has no lock and relies on that thread
 * check. desktop() fills in the platform desktop on first use, and install() swaps it and resets
 * the state. The remaining helpers read typed request values and answer questions about focus and
 * secure input.
 */
#include "module.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/log.h"

namespace native_dictation {
namespace {

constexpr const char* kTarget = "native::dictation";
constexpr const char* kMainThreadReply = R"({"error":"Native dictation requires the main thread"})";
constexpr const char* kUnreadableReply = R"({"error":"Could not read native dictation request"})";

// The process's first thread is its main thread: the shell's loop runs there.
bool on_main_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

using Operation = Json (*)(const Json&);

struct Entry {
  const char* op;
  // A plain function pointer suffices because the table's lambdas capture nothing.
  Operation run;
};

// In dispatch order.
const Entry kOperations[] = {
    {"microphoneState", [](const Json&) { return microphone_state(); }},
    {"target", [](const Json&) { return target(); }},
    {"targetRetry", [](const Json& r) { return target_retry(r); }},
    {"deliver", [](const Json& r) { return deliver(r); }},
    {"deliverPoll", [](const Json&) { return deliver_poll(); }},
    {"selection", [](const Json&) { return selection(); }},
    {"copySelectionStart", [](const Json&) { return copy_selection_start(); }},
    {"copySelectionPoll", [](const Json&) { return copy_selection_poll(); }},
    {"copySelectionRestore", [](const Json& r) { return copy_selection_restore(r); }},
    {"selectionUnchanged", [](const Json& r) { return selection_unchanged(r); }},
    {"watchStop", [](const Json&) { return watch_stop(); }},
    {"watchFinish", [](const Json&) { return watch_finish(); }},
    {"watch", [](const Json&) { return watch(); }},
    {"appleAvailable", [](const Json& r) { return speech_available(r); }},
    {"speechAuthorize", [](const Json&) { return speech_authorize(); }},
    {"speechSettings", [](const Json&) { return speech_settings(); }},
    {"speechStart", [](const Json& r) { return speech_start(r); }},
    {"speechPoll", [](const Json&) { return speech_poll(); }},
    {"speechCancel", [](const Json&) { return speech_cancel(); }},
};

// strdup allocates with malloc, which is why dictation_free() uses free.
char* copy(const char* text) { return ::strdup(text); }

}  // namespace

Module& module() {
  static Module instance;
  return instance;
}

platform::input::Desktop& desktop() {
  Module& m = module();
  if (!m.desktop) m.desktop = platform::input::make_desktop();
  return *m.desktop;
}

void install(std::unique_ptr<platform::input::Desktop> d, std::unique_ptr<platform::speech::Recognizer> speech) {
  Module& m = module();
  // The task and the observer go first, while the recogniser and desktop they came from still
  // exist; the assignment below would replace those two before them.
  m.speech_task.reset();
  m.correction_observer.reset();
  // Saved across the reset, which would set it back to 0 and let callbacks of an earlier desktop
  // match again.
  const std::uint64_t epoch = m.epoch + 1;
  m = Module{};
  m.epoch = epoch;
  m.desktop = std::move(d);
  m.speech = std::move(speech);
}

char* dictation_call(const char* request) {
  if (!on_main_thread()) return copy(kMainThreadReply);
  try {
    // A null request becomes empty text, which fails to parse and gets the unreadable reply.
    Json parsed = Json::parse(request ? request : "");
    if (!parsed.is_object() && !parsed.is_array()) return copy(kUnreadableReply);
    // An array passes as an empty object, so it is answered as an unknown operation.
    if (!parsed.is_object()) parsed = Json::object();
    const Json reply = call(parsed);
    // Invalid UTF-8 in a reply, such as a window's text, is replaced instead of making dump()
    // throw.
    return copy(reply.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  } catch (const std::exception&) {
    // Also reached when an operation throws, not only when parsing fails.
    return copy(kUnreadableReply);
  }
}

void dictation_free(char* reply) { std::free(reply); }

Json call(const Json& request) {
  const std::string op = read_string(request, "op");
  for (const Entry& entry : kOperations)
    if (op == entry.op) return entry.run(request);
  return {{"error", "Unknown native dictation operation"}};
}

std::string read_string(const Json& request, const char* key) {
  auto found = request.find(key);
  return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool read_bool(const Json& request, const char* key) {
  auto found = request.find(key);
  return found != request.end() && found->is_boolean() && found->get<bool>();
}

std::int32_t read_pid(const Json& request, const char* key) {
  auto found = request.find(key);
  if (found == request.end()) return 0;
  // Must come first: is_number_integer() is true for unsigned values too. 3000000000 exceeds the
  // int32 maximum and reads as 0, the same as a missing key.
  if (found->is_number_unsigned()) {
    const auto v = found->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? static_cast<std::int32_t>(v) : 0;
  }
  if (found->is_number_integer()) {
    const auto v = found->get<std::int64_t>();
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()
               ? static_cast<std::int32_t>(v)
               : 0;
  }
  return 0;
}

// Null has several causes: no permission, secure input, no focused element or a secure one.
// secure_field() tells the secure cases apart.
platform::input::ElementPtr focused_field(std::int32_t pid) {
  auto& d = desktop();
  if (!d.trusted() || d.secure_input()) return nullptr;
  auto element = d.focused_element(pid);
  if (!element || d.secure(*element)) return nullptr;
  return element;
}

bool secure_field(std::int32_t pid) {
  auto& d = desktop();
  if (d.secure_input()) return true;
  // False here means the field could not be examined, so callers that need certainty check
  // trusted() as well.
  if (!d.trusted()) return false;
  auto element = d.focused_element(pid);
  return element && d.secure(*element);
}

bool target_in_front() {
  const std::int32_t pid = module().captured_pid;
  // 0 means no target has been captured.
  if (pid == 0) return false;
  auto front = desktop().frontmost();
  return front && front->pid == pid;
}

// The message is passed as an argument, so braces in it are not read as format fields.
void log_info(const std::string& message) { core::log::info(kTarget, "{}", message); }

}  // namespace native_dictation
