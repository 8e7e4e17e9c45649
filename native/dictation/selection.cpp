/*
 * Gets the text selected in the captured target, either straight from its field or through a
 * posted copy shortcut, and tells later whether that selection still stands. The copy route runs
 * as start, polls, then restore, and keeps the clipboard snapshot, change count and unposted
 * shortcut in the module between those calls.
 */
#include "module.h"

namespace native_dictation {

Json microphone_state() {
  // Linux has no microphone modes and no per-process input mute.
  const auto muted = desktop().input_muted();
  return {{"preferredMode", 0}, {"activeMode", 0}, {"processMuted", -1}, {"deviceMuted", muted ? *muted : -1}};
}

Json selection() {
  Module& m = module();
  std::string text;
  if (!m.captured_secure && desktop().trusted() && target_in_front() && m.captured_field)
    text = desktop().selected_text(*m.captured_field).value_or("");
  return {{"text", text}};
}

Json copy_selection_start() {
  Module& m = module();
  auto& d = desktop();
  if (m.captured_secure || !d.trusted() || !target_in_front()) return {{"started", false}};
  auto key = d.shortcut_key("c");
  if (!key || !d.can_post()) return {{"started", false}};
  // Both are taken before the shortcut is posted; a count read afterwards could already include
  // the copy, and the polls would never see a change.
  m.copy_snapshot = d.clipboard_snapshot();
  m.copy_change = d.clipboard_change_count();
  const bool terminal = m.captured_field && d.terminal(*m.captured_field);
  // With the voice-edit shortcut's keys still down the copy would reach the target as another command: it is
  // posted by a later poll, once they are let go.
  m.copy_waiting.reset();
  if (!d.post_shortcut(m.captured_pid, *key, terminal)) m.copy_waiting = std::pair{*key, terminal};
  return {{"started", true}};
}

Json copy_selection_poll() {
  Module& m = module();
  auto& d = desktop();
  if (m.copy_waiting) {
    // A target that has left the front drops the waiting copy for good. Posted, dropped or still
    // waiting, this poll reports no change.
    if (!target_in_front() || d.post_shortcut(m.captured_pid, m.copy_waiting->first, m.copy_waiting->second))
      m.copy_waiting.reset();
    return {{"changed", false}};
  }
  if (d.clipboard_change_count() == m.copy_change) return {{"changed", false}};
  return {{"changed", true}, {"text", d.clipboard_text().value_or("")}};
}

Json copy_selection_restore(const Json& request) {
  Module& m = module();
  auto& d = desktop();
  // Puts the clipboard back only if it changed exactly once: with 7 at the start, 8 is restored,
  // while 9 means something newer was written and stays.
  if (read_bool(request, "copied") && d.clipboard_change_count() == m.copy_change + 1) {
    d.clipboard_clear();
    if (!m.copy_snapshot.empty()) d.clipboard_write(m.copy_snapshot);
  }
  m.copy_snapshot.clear();
  m.copy_waiting.reset();  // a copy never posted stays unposted: the caller has stopped looking
  return Json::object();
}

Json selection_unchanged(const Json& request) {
  Module& m = module();
  auto& d = desktop();
  if (m.captured_secure || d.secure_input() || !d.trusted() || !target_in_front()) return {{"same", false}};
  const bool via_copy = read_bool(request, "viaCopy");
  // With no field to compare, a copied selection passes on the checks above alone; one read
  // directly cannot be confirmed.
  if (!m.captured_field) return {{"same", via_copy}};
  auto current = focused_field(m.captured_pid);
  if (!current || !current->same(*m.captured_field)) return {{"same", false}};
  if (via_copy) return {{"same", true}};
  const auto selected = d.selected_text(*current);
  auto expected = request.find("expected");
  const bool has_expected = expected != request.end() && expected->is_string();
  if (!selected && !has_expected) return {{"same", true}};
  if (!selected || !has_expected) return {{"same", false}};
  return {{"same", canonically_equal(*selected, expected->get<std::string>())}};
}

}  // namespace native_dictation
