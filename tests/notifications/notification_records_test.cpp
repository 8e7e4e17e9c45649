/*
 * Checks how the recording-started notification is built and how notifications are read from JSON.
 * The reading tests start from base(), a complete document without the optional id and icon, and
 * change it, so that a rejection can be put down to that change. The table of cases settles
 * accepted or rejected; the plain tests after it check which values the reader carries over and
 * how its errors are worded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "notifications/notification.h"

namespace notifications {
namespace {

using core::Json;
using K = NotificationType::Kind;

TEST(RecordingStartedNotification, BodyFollowsTheMeetingName) {
  const auto named = Notification::recording_started("Weekly sync");
  EXPECT_EQ(named.title, "parvolen log");
  EXPECT_EQ(named.body, "Recording started for meeting: Weekly sync");
  EXPECT_EQ(named.notification_type.kind, K::RecordingStarted);
  EXPECT_EQ(named.priority, NotificationPriority::High);
  EXPECT_EQ(named.timeout, NotificationTimeout::after(5));
  EXPECT_TRUE(named.sound);
  EXPECT_FALSE(named.id);
  EXPECT_FALSE(named.icon);
  EXPECT_TRUE(named.actions.empty());

  // An empty name still counts as a name: the prefix stays, with its trailing space. Only nullopt
  // selects the sentence without a name.
  EXPECT_EQ(Notification::recording_started(std::string()).body, "Recording started for meeting: ");
  EXPECT_EQ(Notification::recording_started(std::nullopt).body,
            "Recording has started. Please inform others in the meeting that you are recording.");
}

// Each call returns a fresh value, so a case can change it without affecting another. If this
// document stopped being valid, the rejecting rows would still pass for the wrong reason; the
// "complete" row guards against that.
Json base() {
  return Json{{"title", "T"},
              {"body", "B"},
              {"notification_type", "Test"},
              {"priority", "High"},
              {"timeout", {{"Seconds", 10}}},
              {"sound", false},
              {"actions", Json::array()}};
}

// `change` takes the document by reference, so it may edit a key or replace the whole value, as
// "not_an_object" does.
struct ReadCase {
  std::string name;
  std::function<void(Json&)> change;
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class NotificationReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NotificationReading, AcceptsOrRejects) {
  Json value = base();
  GetParam().change(value);
  auto read = notification_from_json(value);
  // error() may be read only when there is no value, hence the conditional in the message.
  EXPECT_EQ(read.has_value(), GetParam().accepted) << value.dump() << " -> " << (read ? "read" : read.error());
}

// The last argument makes the row's name part of the test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Notifications, NotificationReading,
    ::testing::Values(ReadCase{"complete", [](Json&) {}, true},
                      ReadCase{"id_and_icon_null",
                               [](Json& v) {
                                 // base() leaves both keys out; here they are present and null.
                                 // Both forms must be accepted.
                                 v["id"] = nullptr;
                                 v["icon"] = nullptr;
                               },
                               true},
                      ReadCase{"unknown_key", [](Json& v) { v["colour"] = "red"; }, true},
                      ReadCase{"no_sound", [](Json& v) { v.erase("sound"); }, false},
                      ReadCase{"no_actions", [](Json& v) { v.erase("actions"); }, false},
                      ReadCase{"no_title", [](Json& v) { v.erase("title"); }, false},
                      ReadCase{"no_priority", [](Json& v) { v.erase("priority"); }, false},
                      ReadCase{"lower_case_priority", [](Json& v) { v["priority"] = "critical"; }, false},
                      ReadCase{"timeout_bare_seconds", [](Json& v) { v["timeout"] = "Seconds"; }, false},
                      ReadCase{"timeout_zero_seconds",
                               [](Json& v) {
                                 // Zero is the lowest accepted value; together with the -1 row it
                                 // fixes the bound.
                                 v["timeout"] = {{"Seconds", 0}};
                               },
                               true},
                      ReadCase{"timeout_negative",
                               [](Json& v) {
                                 v["timeout"] = {{"Seconds", -1}};
                               },
                               false},
                      ReadCase{"timeout_fraction",
                               [](Json& v) {
                                 // A fraction is refused rather than rounded to 1.
                                 v["timeout"] = {{"Seconds", 1.5}};
                               },
                               false},
                      ReadCase{"timeout_two_keys",
                               [](Json& v) {
                                 // Each key would be recognised alone; the object is refused
                                 // because a timeout must name exactly one variant.
                                 v["timeout"] = {{"Seconds", 1}, {"Never", nullptr}};
                               },
                               false},
                      ReadCase{"timeout_never", [](Json& v) { v["timeout"] = "Never"; }, true},
                      ReadCase{"system_error_bare", [](Json& v) { v["notification_type"] = "SystemError"; }, false},
                      ReadCase{"reminder_bare", [](Json& v) { v["notification_type"] = "MeetingReminder"; }, false},
                      ReadCase{"test_with_data",
                               [](Json& v) {
                                 // The reverse of the two bare rows above: a kind without data
                                 // must be a plain string, a kind with data must be an object.
                                 v["notification_type"] = {{"Test", 1}};
                               },
                               false},
                      ReadCase{"sound_as_string", [](Json& v) { v["sound"] = "yes"; }, false},
                      ReadCase{"action_complete",
                               [](Json& v) {
                                 // The outer braces make an array of one action, the next ones an
                                 // object built from three key and value pairs.
                                 v["actions"] = {{{"id", "a"}, {"title", "Open"}, {"action_type", "Reply"}}};
                               },
                               true},
                      ReadCase{"action_without_type",
                               [](Json& v) {
                                 v["actions"] = {{{"id", "a"}, {"title", "Open"}}};
                               },
                               false},
                      ReadCase{"not_an_object", [](Json& v) { v = Json::array(); }, false}),
    [](const auto& info) { return info.param.name; });

TEST(NotificationReadingValues, KindsCarryTheirData) {
  Json value = base();
  value["notification_type"] = {{"SystemError", "disk full"}};
  auto error = notification_from_json(value);
  // ASSERT rather than EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(error) << error.error();
  EXPECT_EQ(error->notification_type.kind, K::SystemError);
  EXPECT_EQ(error->notification_type.error, "disk full");
  EXPECT_EQ(error->timeout, NotificationTimeout::after(10));
  EXPECT_EQ(error->priority, NotificationPriority::High);
  EXPECT_FALSE(error->sound);

  // Assignment replaces the whole object, so the SystemError key from above is gone and the kind
  // again has a single key.
  value["notification_type"] = {{"MeetingReminder", 15}};
  value["id"] = "n1";
  auto reminder = notification_from_json(value);
  ASSERT_TRUE(reminder) << reminder.error();
  EXPECT_EQ(reminder->notification_type.reminder, 15u);
  EXPECT_EQ(reminder->id, "n1");
}

TEST(NotificationReadingValues, ErrorsNameTheProblem) {
  Json value = base();
  value.erase("sound");
  EXPECT_EQ(notification_from_json(value).error(), "missing field `sound`");
  // The document is rebuilt because it has lost `sound`. With two faults in it, the text would
  // depend on which one the reader meets first.
  value = base();
  // Differs from a valid variant only in case, so this also shows that matching is case-sensitive
  // and that the error quotes the input as received.
  value["priority"] = "critical";
  EXPECT_EQ(notification_from_json(value).error(),
            "unknown variant `critical`, expected one of `Low`, `Normal`, `High`, `Critical`");
}

}  // namespace
}  // namespace notifications
