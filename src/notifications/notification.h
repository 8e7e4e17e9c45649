#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

// One notification to be shown, as the core builds it or the interface hands it in.
namespace notifications {

inline constexpr const char* kAppDisplayName = "parvolen log";

struct NotificationType {
  enum class Kind {
    RecordingStarted,
    RecordingStopped,
    RecordingPaused,
    RecordingResumed,
    TranscriptionComplete,
    MeetingReminder,
    SystemError,
    Test,
  };
  Kind kind = Kind::Test;
  std::uint64_t reminder = 0;  // MeetingReminder's data
  std::string error;           // SystemError's data

  bool operator==(const NotificationType&) const = default;
};

enum class NotificationPriority { Low, Normal, High, Critical };

struct NotificationTimeout {
  enum class Kind { Never, Seconds, Default };
  Kind kind = Kind::Default;
  std::uint64_t seconds = 0;

  static NotificationTimeout after(std::uint64_t s) { return {Kind::Seconds, s}; }
  bool operator==(const NotificationTimeout&) const = default;
};

enum class NotificationActionType { Button, Reply };

struct NotificationAction {
  std::string id;
  std::string title;
  NotificationActionType action_type = NotificationActionType::Button;

  bool operator==(const NotificationAction&) const = default;
};

struct Notification {
  std::optional<std::string> id;
  std::string title;
  std::string body;
  NotificationType notification_type;
  NotificationPriority priority = NotificationPriority::Normal;
  NotificationTimeout timeout;
  std::optional<std::string> icon;
  bool sound = true;
  std::vector<NotificationAction> actions;

  static Notification make(std::string title, std::string body, NotificationType::Kind kind);
  static Notification recording_started(std::optional<std::string> meeting_name);

  bool operator==(const Notification&) const = default;
};

// Strict reading: every required key present with its type; kinds are matched exactly; unknown keys skipped.
std::expected<Notification, std::string> notification_from_json(const core::Json& value);

}  // namespace notifications
