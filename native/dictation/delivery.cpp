#include <chrono>
#include <optional>
#include <string>

#include "module.h"

namespace native_dictation {
namespace {

constexpr std::chrono::milliseconds kRestoreDelay{800};
// How long a paste waits for the user to let go of the keys of the shortcut that asked for it.
constexpr std::chrono::milliseconds kLetGoLimit{2000};
// How long a target has to show the pasted text: a loaded desktop takes its time to ask for the clipboard.
constexpr std::chrono::milliseconds kPasteSeen{2000};

const Json kWaiting{{"waiting", true}};

Json manual_delivery(const std::string& reason) {
  log_info("Dictation paste: manual recovery (" + reason + ")");
  return {{"delivery", "manual"}, {"reason", reason}};
}

// Brings back what the user had copied, unless the clipboard changed since the text went onto it.
void restore_later(const platform::input::ClipboardSnapshot& snapshot, std::int64_t change) {
  const std::uint64_t epoch = module().epoch;
  desktop().after(kRestoreDelay, [snapshot, change, epoch] {
    if (module().epoch != epoch) return;
    auto& now = desktop();
    // Whatever was copied in the meantime stays.
    if (now.clipboard_change_count() != change) return;
    now.clipboard_clear();
    if (!snapshot.empty()) now.clipboard_write(snapshot);
  });
}

// Why the text cannot be pasted into the captured field now (the manual reply), or nothing; `current` is the
// field that has the focus.
std::optional<Json> refusal(std::int32_t pid, bool selection_checked, platform::input::ElementPtr& current) {
  Module& m = module();
  auto& d = desktop();
  auto front = d.frontmost();
  if (pid < 1 || pid == d.own_pid() || !d.running(pid) || !front || front->pid != pid || !d.trusted() ||
      secure_field(pid) || m.captured_secure)
    return manual_delivery("app changed, permission unavailable, or secure input");
  current = focused_field(pid);
  if (pid != m.captured_pid) return manual_delivery("target changed");
  if (!selection_checked) {
    if (!m.captured_field) return manual_delivery("initial input unavailable");
    if (!current) return manual_delivery("current input unavailable");
    if (!current->same(*m.captured_field)) return manual_delivery("input changed");
  }
  return std::nullopt;
}

// The delivery ends with the text left on the clipboard for the user: nothing is restored, nothing watched.
Json leave_copied(const std::string& why) {
  module().delivery.reset();
  stop_watching();
  log_info("Dictation paste: " + why + "; the text stays on the clipboard");
  return {{"delivery", "copied"}};
}

// One step of the waiting delivery: the paste once no foreign key is held, then the look at the field.
Json advance() {
  Module& m = module();
  auto& d = desktop();
  auto& p = *m.delivery;
  if (!p.posted) {
    if (d.foreign_keys_held(p.terminal)) {
      if (!p.waited) log_info("Dictation paste: waiting for the held keys to be let go");
      p.waited = true;
      if (d.now() < p.deadline) return kWaiting;
      return leave_copied("keys were still held after " + std::to_string(kLetGoLimit.count()) + " ms");
    }
    if (p.waited) {
      // While the keys were held the user may have gone to another window or field.
      platform::input::ElementPtr current;
      if (auto refused = refusal(p.pid, p.selection_checked, current)) {
        m.delivery.reset();
        stop_watching();
        return *refused;
      }
      p.field = current;
    }
    // Where the field's text can be read, a paste that leaves it as it was did not land: the target refused
    // the keystroke. Replacing a selection with the same text changes nothing either way.
    if (p.field && !p.terminal && !p.text.empty() && d.selected_text(*p.field) != p.text) p.before = d.value(*p.field);
    if (!d.post_shortcut(p.pid, p.key, p.terminal)) return kWaiting;  // a key went down again just now
    p.posted = true;
    p.deadline = d.now() + kPasteSeen;
    if (!p.before) {
      // Nothing tells whether the paste landed (a terminal, a field that cannot be read): the text stays on
      // the clipboard, whatever keepClipboard says.
      m.delivery.reset();
      return {{"delivery", "pasted"}};
    }
  }
  if (auto now = d.value(*p.field); !now || now == p.before) {
    if (d.now() < p.deadline) return kWaiting;
    return leave_copied("the input did not change");
  }
  if (p.restore) restore_later(p.snapshot, p.change);
  m.delivery.reset();
  return {{"delivery", "pasted"}};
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
  m.delivery.reset();  // a new delivery replaces one that still waited; its text is on the clipboard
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

  const bool selection_checked = read_bool(request, "selectionChecked");
  platform::input::ElementPtr current;
  if (auto refused = refusal(pid, selection_checked, current)) return *refused;
  auto key = d.shortcut_key("v");
  if (!key) return manual_delivery("no key types v in this keyboard layout");
  if (!d.can_post()) return {{"delivery", "manual"}};

  const bool terminal = current && d.terminal(*current);
  if (read_bool(request, "learn")) {
    if (!terminal)
      begin_watch(pid, current, text);
    else
      log_info("Dictation correction: terminal input does not expose editable text; use history");
  }
  auto keep = request.find("keepClipboard");
  Module::PendingDelivery pending;
  pending.pid = pid;
  pending.text = text;
  pending.key = *key;
  pending.terminal = terminal;
  pending.selection_checked = selection_checked;
  pending.restore = keep != request.end() && keep->is_boolean() && !keep->get<bool>();
  pending.snapshot = snapshot;
  pending.change = d.clipboard_change_count();
  pending.field = current;
  pending.deadline = d.now() + kLetGoLimit;
  m.delivery = std::move(pending);
  return advance();
}

Json deliver_poll() {
  if (!module().delivery) return manual_delivery("no delivery is waiting");
  return advance();
}

}  // namespace native_dictation
