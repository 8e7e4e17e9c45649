/*
 * Tests the manager directly, without going through the commands. A table of cases covers the
 * decision whether a notification may be shown, and the remaining tests cover showing,
 * initialization, updates and statistics. Tests that need particular settings write the file
 * before they create the manager, because it starts from what is stored there. After that the file
 * and the manager's copy in memory are checked separately, since some steps change just one of
 * them.
 */
#include "notification_fixture.h"

namespace notifications::testing {
namespace {

using K = NotificationType::Kind;
using P = NotificationPriority;

// One row of the decision table: a function that alters the open settings, the notification to ask
// about and the expected answer.
struct ShowCase {
  std::string name;
  std::function<void(NotificationSettings&)> settings;
  K kind;
  P priority;
  bool shown;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShowCase. Failures then print the row's name instead of raw bytes.
void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

// Consent and permission given, every switch on unless the row changes it.
NotificationSettings open_settings() {
  NotificationSettings s;
  s.consent_given = true;
  s.system_permission_granted = true;
  auto& p = s.notification_preferences;
  p.show_recording_started = p.show_recording_stopped = p.show_recording_paused = p.show_recording_resumed = true;
  p.show_transcription_complete = p.show_meeting_reminders = p.show_system_errors = true;
  return s;
}

class ShouldShow : public NotificationTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShouldShow, Decides) {
  NotificationSettings settings = open_settings();
  // The row's change is applied and saved before the manager is created, so the manager loads
  // exactly these settings.
  GetParam().settings(settings);
  write_settings(settings);
  auto m = manager();
  ASSERT_TRUE(m);
  Notification n = Notification::make("parvolen log", "body", GetParam().kind);
  // Replaces the priority chosen by make, because the do-not-disturb rows depend on it.
  n.priority = GetParam().priority;
  EXPECT_EQ(m->should_show_notification(n), GetParam().shown);
}

void none(NotificationSettings&) {}
void no_consent(NotificationSettings& s) { s.consent_given = false; }
void no_permission(NotificationSettings& s) { s.system_permission_granted = false; }
void dnd(NotificationSettings& s) { s.manual_dnd_mode = true; }
// Consent and permission stay granted, so a refusal under these settings can only come from a
// switch.
void all_off(NotificationSettings& s) {
  auto& p = s.notification_preferences;
  p.show_recording_started = p.show_recording_stopped = p.show_recording_paused = p.show_recording_resumed = false;
  p.show_transcription_complete = p.show_meeting_reminders = p.show_system_errors = false;
}
void dnd_and_started_off(NotificationSettings& s) {
  s.manual_dnd_mode = true;
  s.notification_preferences.show_recording_started = false;
}
void respect_system_dnd(NotificationSettings& s) { s.respect_do_not_disturb = true; }

// Critical priority gets past do-not-disturb and nothing else: dnd_critical_shown is true, but
// missing consent, missing permission or a switch that is off still refuses it. The Test kind has
// no switch, so it passes all_off, yet it needs consent and permission like the others. Row names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Manager, ShouldShow,
    ::testing::Values(ShowCase{"open_started", none, K::RecordingStarted, P::Normal, true},
                      ShowCase{"no_consent", no_consent, K::RecordingStarted, P::Critical, false},
                      ShowCase{"no_permission", no_permission, K::Test, P::Critical, false},
                      ShowCase{"test_needs_consent", no_consent, K::Test, P::Normal, false},
                      ShowCase{"dnd_high_skipped", dnd, K::RecordingStarted, P::High, false},
                      ShowCase{"dnd_critical_shown", dnd, K::RecordingStarted, P::Critical, true},
                      ShowCase{"dnd_critical_switch_off", dnd_and_started_off, K::RecordingStarted, P::Critical, false},
                      ShowCase{"system_dnd_never_on", respect_system_dnd, K::RecordingStopped, P::Low, true},
                      ShowCase{"started_off", all_off, K::RecordingStarted, P::Normal, false},
                      ShowCase{"stopped_off", all_off, K::RecordingStopped, P::Normal, false},
                      ShowCase{"paused_off", all_off, K::RecordingPaused, P::Normal, false},
                      ShowCase{"resumed_off", all_off, K::RecordingResumed, P::Normal, false},
                      ShowCase{"transcription_off", all_off, K::TranscriptionComplete, P::Normal, false},
                      ShowCase{"reminder_off", all_off, K::MeetingReminder, P::Normal, false},
                      ShowCase{"system_error_off", all_off, K::SystemError, P::Normal, false},
                      ShowCase{"test_passes_switches", all_off, K::Test, P::Normal, true}),
    [](const auto& info) { return info.param.name; });

class ManagerTest : public NotificationTest {};

TEST_F(ManagerTest, DefaultsSkipEverythingButTheTestNotification) {
  auto m = manager();
  // A notification of kind Test still goes through the settings check, and default settings lack
  // consent. The skip is reported as success.
  ASSERT_TRUE(m->show_notification(Notification::make("parvolen log", "x", K::Test)));
  EXPECT_TRUE(logged("Skipping notification due to settings: parvolen log"));
  EXPECT_TRUE(shell_.shown().empty());
  EXPECT_TRUE(m->is_initialized()) << "showing initialises the manager first";

  // The dedicated test call shows its notification under the same settings that made the previous
  // call skip.
  ASSERT_TRUE(m->show_test_notification());
  ASSERT_EQ(shell_.shown().size(), 1u);
  EXPECT_EQ(shell_.shown()[0].title, "parvolen log");
  EXPECT_EQ(shell_.shown()[0].body, "This is a test notification to verify the system is working correctly");
}

TEST_F(ManagerTest, RecordingStartedSwitchOffSkipsWithoutShowing) {
  auto m = manager();
  ASSERT_TRUE(m->show_recording_started("Weekly sync"));
  EXPECT_TRUE(logged("🔔 Checking notification settings - show_recording_started: false"));
  EXPECT_TRUE(logged("🚫 Recording started notification is disabled, skipping"));
  // The switch is checked before the general decision, so the general skip message must not
  // appear. This separates the two ways of showing nothing.
  EXPECT_FALSE(logged("Skipping notification due to settings: parvolen log"));
  EXPECT_TRUE(shell_.shown().empty());
}

TEST_F(ManagerTest, RecordingStartedWithoutConsentStillChecksConsent) {
  NotificationSettings s;
  // With the switch on, the first check passes, and the general decision then stops the
  // notification for lack of consent.
  s.notification_preferences.show_recording_started = true;
  write_settings(s);
  auto m = manager();
  ASSERT_TRUE(m->show_recording_started("Weekly sync"));
  EXPECT_TRUE(logged("Skipping notification due to settings: parvolen log"));
  EXPECT_TRUE(shell_.shown().empty());
}

TEST_F(ManagerTest, RecordingNotificationsAreShownWhenAllowed) {
  write_settings(allowing());
  auto m = manager();
  ASSERT_TRUE(m->show_recording_started("Weekly sync"));
  ASSERT_TRUE(m->show_recording_stopped());
  ASSERT_EQ(shell_.shown().size(), 2u);
  EXPECT_EQ(shell_.shown()[0].body, "Recording started for meeting: Weekly sync");
  EXPECT_EQ(shell_.shown()[1].body, "Recording has been stopped and saved");
  EXPECT_FALSE(shell_.shown()[0].icon);
  EXPECT_FALSE(shell_.shown()[0].sound) << "only title and body reach the system notification";
}

TEST_F(ManagerTest, PlugInFailureIsReportedWithThePrefix) {
  write_settings(allowing());
  auto m = manager();
  shell_.fail_with("service gone");
  // A shell that refuses is an error for the caller, unlike a notification skipped because of
  // settings.
  auto shown = m->show_recording_stopped();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "Failed to show notification: service gone");
}

TEST_F(ManagerTest, FreshInstallRecordsPermissionInTheFileFirst) {
  auto m = manager();
  ASSERT_TRUE(m->initialize());
  EXPECT_TRUE(logged("First launch detected, notification consent will be requested by UI"));
  EXPECT_TRUE(logged("System notification permission granted"));
  EXPECT_TRUE(file_json()["system_permission_granted"].get<bool>());
  // Initialization records the permission in the file only. The copy in memory stays false until
  // request_permission succeeds, as the end of this test shows.
  EXPECT_FALSE(m->get_settings().system_permission_granted);

  // Emptying the log first means that any record found afterwards must come from the second call.
  log_.clear();
  ASSERT_TRUE(m->initialize());
  EXPECT_TRUE(log_.records().empty()) << "a second initialise returns at once";

  auto granted = m->request_permission();
  ASSERT_TRUE(granted);
  EXPECT_TRUE(*granted);
  EXPECT_TRUE(m->get_settings().system_permission_granted);
}

TEST_F(ManagerTest, InitializeFailsWhenThePermissionCannotBeRecorded) {
  auto m = manager();
  // The path is cleared first because create_directories cannot turn an existing file into a
  // folder. A folder there makes storing the permission fail.
  fs::remove(settings_path());
  fs::create_directories(settings_path());
  EXPECT_FALSE(m->initialize());
  EXPECT_FALSE(m->is_initialized());
  // Showing initializes the manager first, so it fails too instead of reporting a skip.
  EXPECT_FALSE(m->show_notification(Notification::make("parvolen log", "x", K::Test)));
}

TEST_F(ManagerTest, ReminderLimitIs1440) {
  auto m = manager();
  NotificationSettings s = allowing();
  s.notification_preferences.meeting_reminder_minutes = {1440};
  ASSERT_TRUE(m->update_settings(s));
  // An accepted update reaches both the memory and the file.
  EXPECT_EQ(m->get_settings(), s);
  EXPECT_EQ(file_text(), settings_file_text(s));

  NotificationSettings refused = s;
  // The value 5 is valid, but a single entry above 1440 refuses the whole update, wherever it
  // stands in the list.
  refused.notification_preferences.meeting_reminder_minutes = {5, 1441};
  auto rejected = m->update_settings(refused);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "Meeting reminder cannot be more than 24 hours (1440 minutes)");
  EXPECT_EQ(m->get_settings(), s);
  EXPECT_EQ(file_text(), settings_file_text(s));
}

TEST_F(ManagerTest, FailedWritesLeaveMemoryUnchanged) {
  auto m = manager();
  const NotificationSettings before = m->get_settings();
  // The manager already exists, so only later writes are hit by the folder placed at the file's
  // path.
  fs::remove(settings_path());
  fs::create_directories(settings_path());
  EXPECT_FALSE(m->set_consent(true));
  EXPECT_FALSE(m->set_manual_dnd(true));
  EXPECT_FALSE(m->request_permission());
  EXPECT_FALSE(m->update_settings(allowing()));
  // The file has to be written before memory changes count: after four failed calls the settings
  // still equal the snapshot.
  EXPECT_EQ(m->get_settings(), before);
}

TEST_F(ManagerTest, StatsFollowThePerKindSwitches) {
  NotificationSettings s;
  // The two general flags are set opposite to the per-kind switches, so the result shows which are
  // used. Recording is reported as false although recording_notifications is true, and reminders
  // as true although meeting_reminders is false.
  s.recording_notifications = true;
  s.meeting_reminders = false;
  s.manual_dnd_mode = true;
  s.notification_preferences.show_recording_started = false;
  s.notification_preferences.show_meeting_reminders = true;
  write_settings(s);
  auto m = manager();
  EXPECT_EQ(to_json(m->get_stats()), Json({{"consent_given", false},
                                           {"system_permission_granted", false},
                                           {"manual_dnd_active", true},
                                           {"system_dnd_active", false},
                                           {"recording_notifications_enabled", false},
                                           {"meeting_reminders_enabled", true}}));
  EXPECT_TRUE(m->is_dnd_active());
  // With system do-not-disturb inactive, turning manual mode off is enough to end the active
  // state.
  ASSERT_TRUE(m->set_manual_dnd(false));
  EXPECT_FALSE(m->is_dnd_active());
}

}  // namespace
}  // namespace notifications::testing
