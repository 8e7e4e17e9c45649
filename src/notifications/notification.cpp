/*
 * Parses the JSON form of a notification and builds ready-made ones for the code that posts them.
 * notification_from_json walks the object field by field and hands the parts to helpers:
 * read_type, read_timeout and read_action for structured values, read_unit for plain names,
 * read_optional_text for what may be left out. A helper returns a value or an error text, and the
 * first error ends the whole read, so a caller gets a complete Notification or a message. Nothing
 * is shared between calls.
 */
#include "notifications/notification.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "core/json_reader.h"

namespace notifications {
namespace {

namespace jr = core::json_reader;
using core::Json;

template <class T>
using Read = std::expected<T, std::string>;

// The index of the matching name is cast straight to E, so `names` must list the enumerators in
// declaration order, starting from value 0. For NotificationPriority, "High" matches at index 2
// and becomes High; "high" matches nothing, as case counts, and yields the error that lists all
// the names.
template <class E, std::size_t N>
Read<E> read_unit(const Json& value, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return std::unexpected(jr::invalid_type(value, "a variant name"));
  const auto& name = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (name == names[i]) return static_cast<E>(i);
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", name, expected));
}

// An externally tagged enumeration: a bare name for kinds without data, {"Name": data} for the others.
struct Tagged {
  std::string name;
  // Points into the Json that was read, so a Tagged must not outlive it. Null means a bare name; a
  // JSON null as data still gives a non-null pointer.
  const Json* data = nullptr;
};

Read<Tagged> read_tagged(const Json& value) {
  if (value.is_string()) return Tagged{value.get<std::string>(), nullptr};
  if (value.is_object()) {
    // With an empty object begin() would have no entry to refer to, and with two keys it would be
    // unclear which one is the tag.
    if (value.size() != 1) return std::unexpected(jr::invalid_length(value.size(), "map with a single key"));
    return Tagged{value.begin().key(), &value.begin().value()};
  }
  return std::unexpected(jr::invalid_type(value, "string or map"));
}

Read<NotificationType> read_type(const Json& value) {
  using K = NotificationType::Kind;
  // Both the lookup and the list in the error text come from this table, so a new kind needs a row
  // here or it is refused as unknown.
  static constexpr std::array<std::pair<std::string_view, K>, 8> kinds = {{
      {"RecordingStarted", K::RecordingStarted},
      {"RecordingStopped", K::RecordingStopped},
      {"RecordingPaused", K::RecordingPaused},
      {"RecordingResumed", K::RecordingResumed},
      {"TranscriptionComplete", K::TranscriptionComplete},
      {"MeetingReminder", K::MeetingReminder},
      {"SystemError", K::SystemError},
      {"Test", K::Test},
  }};
  auto tagged = read_tagged(value);
  if (!tagged) return std::unexpected(tagged.error());
  for (const auto& [name, kind] : kinds) {
    if (tagged->name != name) continue;
    // Kinds that carry data are named here and again in the branches below; the two must agree, or
    // data would be accepted and then dropped.
    const bool has_data = kind == K::MeetingReminder || kind == K::SystemError;
    // Compares what the kind needs with what arrived, before the pointer is followed. A bare
    // "MeetingReminder" fails as a unit variant where a newtype one is expected; {"Test": null}
    // fails the other way round.
    if (has_data != (tagged->data != nullptr))
      return std::unexpected(fmt::format("invalid type: {} variant `{}`, expected {} variant",
                                         has_data ? "unit" : "newtype", name, has_data ? "newtype" : "unit"));
    NotificationType type{kind};
    if (kind == K::MeetingReminder) {
      auto minutes = jr::read_u64(*tagged->data);
      if (!minutes) return std::unexpected(minutes.error());
      type.reminder = *minutes;
    } else if (kind == K::SystemError) {
      auto text = jr::read_text(*tagged->data);
      if (!text) return std::unexpected(text.error());
      type.error = std::move(*text);
    }
    return type;
  }
  std::string expected;
  for (std::size_t i = 0; i < kinds.size(); ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", kinds[i].first);
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", tagged->name, expected));
}

// {"Seconds": 30} becomes kind Seconds with 30, while "Never" and "Default" must come as bare
// names and leave `seconds` at 0.
Read<NotificationTimeout> read_timeout(const Json& value) {
  using K = NotificationTimeout::Kind;
  auto tagged = read_tagged(value);
  if (!tagged) return std::unexpected(tagged.error());
  if (tagged->name == "Seconds") {
    if (!tagged->data) return std::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
    auto seconds = jr::read_u64(*tagged->data);
    if (!seconds) return std::unexpected(seconds.error());
    return NotificationTimeout::after(*seconds);
  }
  if (tagged->name == "Never" || tagged->name == "Default") {
    if (tagged->data) return std::unexpected(std::string("invalid type: newtype variant, expected unit variant"));
    return NotificationTimeout{tagged->name == "Never" ? K::Never : K::Default};
  }
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `Never`, `Seconds`, `Default`", tagged->name));
}

// The outer layer stands for failure, the inner one for presence: an absent field is a success
// holding an empty optional, while a value that read_text refuses is an error.
Read<std::optional<std::string>> read_optional_text(const Json& object, std::string_view key) {
  const Json* value = jr::optional_field(object, key);
  if (!value) return std::optional<std::string>();
  auto text = jr::read_text(*value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Read<NotificationAction> read_action(const Json& value) {
  if (auto object = jr::read_object(value, "NotificationAction"); !object) return std::unexpected(object.error());
  NotificationAction action;
  // Pairs each key with the member it fills, so both share one path. The order also decides which
  // error is reported when several fields are bad.
  for (auto [key, target] : {std::pair{"id", &action.id}, std::pair{"title", &action.title}}) {
    auto field = jr::field(value, key);
    if (!field) return std::unexpected(field.error());
    auto text = jr::read_text(**field);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  auto type = jr::field(value, "action_type");
  if (!type) return std::unexpected(type.error());
  auto kind = read_unit<NotificationActionType>(**type, std::array<std::string_view, 2>{"Button", "Reply"});
  if (!kind) return std::unexpected(kind.error());
  action.action_type = *kind;
  return action;
}

}  // namespace

// Fields not set here keep the struct's defaults: no id or icon, priority Normal, timeout Default,
// sound on, no actions.
Notification Notification::make(std::string title, std::string body, NotificationType::Kind kind) {
  Notification n;
  n.title = std::move(title);
  n.body = std::move(body);
  n.notification_type = NotificationType{kind};
  return n;
}

Notification Notification::recording_started(std::optional<std::string> meeting_name) {
  std::string body = meeting_name
                         ? "Recording started for meeting: " + *meeting_name
                         : "Recording has started. Please inform others in the meeting that you are recording.";
  Notification n = make(kAppDisplayName, std::move(body), NotificationType::Kind::RecordingStarted);
  // High does not get past do-not-disturb: should_show_notification lets only Critical through.
  n.priority = NotificationPriority::High;
  n.timeout = NotificationTimeout::after(5);
  return n;
}

// Only id and icon may be missing; priority, timeout and sound must be given even though the
// struct has defaults for them.
std::expected<Notification, std::string> notification_from_json(const Json& value) {
  if (auto object = jr::read_object(value, "Notification"); !object) return std::unexpected(object.error());
  Notification n;
  auto id = read_optional_text(value, "id");
  if (!id) return std::unexpected(id.error());
  n.id = std::move(*id);

  for (auto [key, target] : {std::pair{"title", &n.title}, std::pair{"body", &n.body}}) {
    auto field = jr::field(value, key);
    if (!field) return std::unexpected(field.error());
    auto text = jr::read_text(**field);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }

  auto type_field = jr::field(value, "notification_type");
  if (!type_field) return std::unexpected(type_field.error());
  auto type = read_type(**type_field);
  if (!type) return std::unexpected(type.error());
  n.notification_type = std::move(*type);

  auto priority_field = jr::field(value, "priority");
  if (!priority_field) return std::unexpected(priority_field.error());
  auto priority = read_unit<NotificationPriority>(**priority_field,
                                                  std::array<std::string_view, 4>{"Low", "Normal", "High", "Critical"});
  if (!priority) return std::unexpected(priority.error());
  n.priority = *priority;

  auto timeout_field = jr::field(value, "timeout");
  if (!timeout_field) return std::unexpected(timeout_field.error());
  auto timeout = read_timeout(**timeout_field);
  if (!timeout) return std::unexpected(timeout.error());
  n.timeout = *timeout;

  auto icon = read_optional_text(value, "icon");
  if (!icon) return std::unexpected(icon.error());
  n.icon = std::move(*icon);

  auto sound_field = jr::field(value, "sound");
  if (!sound_field) return std::unexpected(sound_field.error());
  auto sound = jr::read_boolean(**sound_field);
  if (!sound) return std::unexpected(sound.error());
  n.sound = *sound;

  auto actions_field = jr::field(value, "actions");
  if (!actions_field) return std::unexpected(actions_field.error());
  if (!(*actions_field)->is_array()) return std::unexpected(jr::invalid_type(**actions_field, "a sequence"));
  // An empty array is accepted and leaves no actions; one bad item fails the whole notification,
  // even when earlier items were read.
  for (const auto& item : **actions_field) {
    auto action = read_action(item);
    if (!action) return std::unexpected(action.error());
    n.actions.push_back(std::move(*action));
  }
  return n;
}

}  // namespace notifications
