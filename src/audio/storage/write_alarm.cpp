/*
 * Turns a run of failed writes into one message and collects losses for the end of the recording.
 * failed and succeeded set and clear one flag per kind of write, and the step from working to
 * failing builds the sentence and calls the handler. One mutex guards the handler, the flags and
 * the losses.
 */
#include "audio/storage/write_alarm.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "audio/storage/folder_room.h"

namespace audio::storage {
namespace {

const char* subject(WriteAlarm::Write write) {
  switch (write) {
    case WriteAlarm::Write::audio:
      return "the recording's audio";
    case WriteAlarm::Write::system_audio:
      return "the system-audio track";
    case WriteAlarm::Write::transcript:
      return "the transcript file";
    case WriteAlarm::Write::details:
      return "the meeting details";
  }
  return "the recording";
}

}  // namespace

void WriteAlarm::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void WriteAlarm::failed(Write write, std::string_view error) {
  // The copy lets the handler run after the lock is released, so it may call back into this alarm
  // without deadlocking on mutex_.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The enum value is the index, so a new kind of write needs a larger failing_.
    bool& failing = failing_[static_cast<std::size_t>(write)];
    if (failing) return;
    // Set even when there is no handler, so one installed later does not hear of a failure already
    // under way.
    failing = true;
    handler = handler_;
  }
  if (handler) handler(message(write, error));
}

void WriteAlarm::succeeded(Write write) {
  std::lock_guard lock(mutex_);
  failing_[static_cast<std::size_t>(write)] = false;
}

void WriteAlarm::lost(std::string what) {
  std::lock_guard lock(mutex_);
  losses_.push_back(std::move(what));
}

std::vector<std::string> WriteAlarm::losses() const {
  std::lock_guard lock(mutex_);
  return losses_;
}

std::string WriteAlarm::message(Write write, std::string_view error) {
  const std::string reason = system_reason(error).value_or(std::string(error));
  // When no listed system text occurs in error, reason is the whole error, so kYieldReason has to
  // match all of it.
  const bool space =
      reason == std::strerror(ENOSPC) || reason == std::strerror(EDQUOT) || reason == FolderRoom::kYieldReason;
  return fmt::format("Could not save {}: {}. The recording goes on{}", subject(write), reason,
                     space ? "; free some disk space to keep the rest." : ".");
}

std::optional<std::string> WriteAlarm::system_reason(std::string_view text) {
  // The order decides which reason is returned when a text holds several.
  for (int code : {ENOSPC, EDQUOT, EFBIG, EROFS, EIO, EACCES, ENOENT}) {
    const std::string_view reason = std::strerror(code);
    if (text.find(reason) != std::string_view::npos) return std::string(reason);
  }
  return std::nullopt;
}

}  // namespace audio::storage
