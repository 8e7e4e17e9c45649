#include <chrono>
#include <optional>
#include <string>

#include "module.h"

namespace native_dictation {
namespace {

constexpr std::chrono::milliseconds kRestoreDelay{800};
// How long a target has to show the pasted text: a loaded desktop takes its time to ask for the clipboard.
constexpr std::chrono::milliseconds kPasteSeen{2000};

Json manual_delivery(const std::string& reason) {
  log_info("Dictation paste: manual recovery (" + reason + ")");
  return {{"delivery", "manual"}, {"reason", reason}};
}

void restore_later(const platform::input::ClipboardSnapshot& snapshot) {
  auto& d = desktop();
  const std::int64_t change = d.clipboard_change_count();
  const std::uint64_t epoch = module().epoch;
  d.after(kRestoreDelay, [snapshot, change, epoch] {
    if (module().epoch != epoch) return;
    auto& now = desktop();
    // Whatever was copied in the meantime stays.
    if (now.clipboard_change_count() != change) return;
    now.clipboard_clear();
    if (!snapshot.empty()) now.clipboard_write(snapshot);
  });
}

}  // namespace

Json target() {
  Module& m = module();
  auto& d = desktop();
  stop_watching();
  m.pending_correction.reset();
  auto front = d.frontmost();
  if (!front) return Json::object();
  m.captured_pid = front->pid;
  m.captured_window = d.focused_window(front->pid);
  if (d.trusted()) d.prepare(front->pid);
  m.captured_secure = secure_field(front->pid);
  m.captured_field = focused_field(front->pid);
  const bool retry = !m.captured_field && !m.captured_secure && m.captured_window && d.trusted();
  return {{"id", front->pid}, {"name", front->name}, {"bundle", front->bundle}, {"retryFocus", retry}};
}

Json target_retry(const Json& request) {
  Module& m = module();
  auto& d = desktop();
  const std::int32_t pid = read_pid(request, "id");
  if (pid == 0 || pid != m.captured_pid || m.captured_field || m.captured_secure || !target_in_front() ||
      !m.captured_window)
    return {{"retryFocus", false}};
  auto window = d.focused_window(pid);
  if (!window || !window->same(*m.captured_window)) return {{"retryFocus", false}};
  m.captured_secure = secure_field(pid);
  m.captured_field = focused_field(pid);
  return {{"retryFocus", !m.captured_field && !m.captured_secure}};
}

Json deliver(const Json& request) {
  Module& m = module();
  auto& d = desktop();
  const std::string text = read_string(request, "text");
  const std::int32_t pid = read_pid(request, "id");

  const auto snapshot = d.clipboard_snapshot();
  d.clipboard_clear();
  if (!d.clipboard_set_text(text)) {
    // The clipboard is not left empty: what the user had copied goes back.
    if (!snapshot.empty()) d.clipboard_write(snapshot);
    return {{"error", "Could not copy your text. It is still available in dictation history."}};
  }
  if (!read_bool(request, "insert")) return {{"delivery", "copied"}};

  auto front = d.frontmost();
  if (pid < 1 || pid == d.own_pid() || !d.running(pid) || !front || front->pid != pid || !d.trusted() ||
      secure_field(pid) || m.captured_secure)
    return manual_delivery("app changed, permission unavailable, or secure input");
  auto current = focused_field(pid);
  if (pid != m.captured_pid) return manual_delivery("target changed");
  if (!read_bool(request, "selectionChecked")) {
    if (!m.captured_field) return manual_delivery("initial input unavailable");
    if (!current) return manual_delivery("current input unavailable");
    if (!current->same(*m.captured_field)) return manual_delivery("input changed");
  }
  auto key = d.shortcut_key("v");
  if (!key) return manual_delivery("no key types v in this keyboard layout");
  if (!d.can_post()) return {{"delivery", "manual"}};

  const bool terminal = current && d.terminal(*current);
  // Where the field's text can be read, a paste that leaves it as it was did not land: the target
  // refused the keystroke. Replacing a selection with the same text changes nothing either way.
  std::optional<std::string> before;
  if (current && !terminal && !text.empty() && d.selected_text(*current) != text) before = d.value(*current);
  if (read_bool(request, "learn")) {
    if (!terminal)
      begin_watch(pid, current, text);
    else
      log_info("Dictation correction: terminal input does not expose editable text; use history");
  }
  d.post_shortcut(pid, *key, terminal);
  if (before && !d.wait_for(kPasteSeen, [&] { return d.value(*current) != before; })) {
    stop_watching();  // nothing arrived to be corrected
    log_info("Dictation paste: the input did not change; the text stays on the clipboard");
    return {{"delivery", "copied"}};
  }

  auto keep = request.find("keepClipboard");
  if (keep != request.end() && keep->is_boolean() && !keep->get<bool>()) restore_later(snapshot);
  return {{"delivery", "pasted"}};
}

}  // namespace native_dictation
