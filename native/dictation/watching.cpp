/*
 * Follows a text field after begin_watch and yields at most one before/after correction per watch.
 * Value changes seen by the observer and calls of watch both lead to observe_field, which feeds
 * the tracker; finish_watching stores the tracker's pair in pending_correction and ends the watch.
 * take_correction then hands the pair out once.
 */
#include "module.h"

namespace native_dictation {
namespace {

constexpr int kFieldAttempts = 51;

Json take_correction() {
  Module& m = module();
  Json out = m.pending_correction.value_or(Json::object());
  m.pending_correction.reset();
  return out;
}

// A second call finds no tracker and pid 0, so it neither logs nor touches a pair already stored.
void finish_watching(const std::string& reason) {
  Module& m = module();
  if (m.correction_tracker) {
    if (auto pair = m.correction_tracker->finish()) {
      m.pending_correction = Json{{"before", pair->first}, {"after", pair->second}};
      log_info("Dictation correction: captured (" + reason + ")");
      stop_watching();
      return;
    }
  }
  if (m.watched_pid != 0) log_info("Dictation correction: finished without an observed edit (" + reason + ")");
  stop_watching();
}

void observe_field();

void observe_changes(const platform::input::ElementPtr& element, std::int32_t pid) {
  Module& m = module();
  if (m.correction_observer) return;
  const std::uint64_t epoch = m.epoch;
  m.correction_observer = desktop().observe_value(element, pid, [epoch] {
    if (module().epoch == epoch) observe_field();
  });
}

// One look at the watched field.
void observe_field() {
  Module& m = module();
  auto& d = desktop();
  if (m.watched_pid == 0) return;
  // Only skips this look; watch ends the whole watch under the same condition.
  if (d.secure_input() || !d.trusted()) return;
  auto front = d.frontmost();
  if (!front || front->pid != m.watched_pid) return finish_watching("app changed");
  if (m.watched_field) {
    auto current = focused_field(m.watched_pid);
    if (current && current->same(*m.watched_field)) {
      auto value = d.value(*current);
      // An unreadable value is not taken as an edit, so the watch goes on.
      if (!value) return;
      if (m.correction_tracker && m.correction_tracker->observe(*value)) finish_watching("submitted");
      return;
    }
  }
  finish_watching("field changed");
}

}  // namespace

// Leaves pending_correction alone, since finish_watching stores the pair just before calling this.
void stop_watching() {
  Module& m = module();
  m.correction_observer.reset();
  m.correction_tracker.reset();
  m.watched_field.reset();
  m.watched_pid = 0;
  m.watched_attempts = 0;
}

void begin_watch(std::int32_t pid, const platform::input::ElementPtr& field, const std::string& text) {
  Module& m = module();
  auto& d = desktop();
  stop_watching();
  m.pending_correction.reset();
  m.watched_pid = pid;
  m.watched_field = field;
  std::optional<std::string> previous;
  std::optional<platform::input::TextRange> selection;
  if (field) {
    previous = d.value(*field);
    auto range = d.selected_range(*field);
    if (range && range->location >= 0 && range->length >= 0) selection = range;
  }
  m.correction_tracker.emplace(text, previous, selection);
  if (field && previous) {
    observe_changes(field, pid);
  } else {
    // A field whose text cannot be read gives no baseline, so it is dropped and watch looks for
    // the focused field anew.
    m.watched_field.reset();
    d.prepare(pid);
  }
  log_info(std::string("Dictation correction: watching (baseline prepared: ") + (previous && selection ? "yes" : "no") +
           ")");
}

Json watch_stop() {
  stop_watching();
  module().pending_correction.reset();
  return Json::object();
}

Json watch_finish() {
  // Without a field, observe_field would end the watch as "field changed" before the reason below
  // is used.
  if (module().watched_field) observe_field();
  finish_watching("finished editing");
  return take_correction();
}

Json watch() {
  Module& m = module();
  auto& d = desktop();
  // Must come before the pid check: the observer may have stored a pair and set the pid to 0, and
  // answering done would hold the pair back.
  if (m.pending_correction) return take_correction();
  if (m.watched_pid == 0) return {{"done", true}};
  if (d.secure_input() || !d.trusted()) {
    stop_watching();
    return {{"done", true}};
  }
  if (!m.watched_field) {
    // Counts only calls made without a field; the 51st ends the watch.
    ++m.watched_attempts;
    m.watched_field = focused_field(m.watched_pid);
    if (m.watched_field) observe_changes(m.watched_field, m.watched_pid);
    if (m.watched_attempts >= kFieldAttempts) finish_watching("field unavailable");
    if (!m.watched_field) return take_correction();
  }
  observe_field();
  return take_correction();
}

}  // namespace native_dictation
