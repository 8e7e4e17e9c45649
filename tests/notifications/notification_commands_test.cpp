/*
 * Runs the notification commands by name through the dispatcher, and calls the start-up and
 * recording functions directly. Results are checked in the reply, in the settings file and in the
 * list kept by the stub shell. What the tests share is the manager slot, which starts empty and is
 * filled by manual initialization, by start-up, by the auto-consent test or by a recording start.
 * Several paths answer with the same plain success, so log messages and the slot's state tell them
 * apart.
 */
#include <sys/stat.h>

#include "notification_fixture.h"

namespace notifications::testing {
namespace {

class CommandsTest : public NotificationTest {
 protected:
  // Takes the slot's lock because the start-up task may be filling the slot from a runtime thread
  // while a test polls here.
  bool filled() {
    std::shared_lock lock(slot_->lock);
    return slot_->manager != nullptr;
  }
};

TEST_F(CommandsTest, EmptySlotFailsEveryCommandThatNeedsAManager) {
  // The arguments are well formed, so the expected error can only come from the empty slot and not
  // from reading the arguments.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"get_notification_stats", Json::object()},
      {"clear_notifications", Json::object()},
      {"set_notification_consent", {{"consent", true}}},
      {"set_manual_dnd", {{"enabled", true}}},
      {"get_system_dnd_status", Json::object()},
      {"is_dnd_active", Json::object()},
      {"show_test_notification", Json::object()},
      {"show_notification", {{"notification", Json::parse(R"({"title":"T","body":"B","notification_type":"Test",
        "priority":"Normal","timeout":"Default","sound":true,"actions":[]})")}}},
      {"request_notification_permission", Json::object()},
      {"set_notification_settings", {{"settings", to_json(NotificationSettings{})}}},
      {"get_notification_settings", Json::object()},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(failure(name, args), "Notification manager not initialized") << name;
  // Readiness asks about the slot itself, so an empty one gives false instead of an error.
  EXPECT_EQ(ok("is_notification_system_ready"), Json(false));
  EXPECT_FALSE(fs::exists(settings_path())) << "nothing was changed";
}

TEST_F(CommandsTest, ManualInitializationFillsTheSlotOnce) {
  EXPECT_EQ(ok("initialize_notification_manager_manual"), Json(nullptr));
  EXPECT_TRUE(logged("Notification manager initialized successfully via manual command"));
  EXPECT_EQ(ok("is_notification_system_ready"), Json(true));
  std::shared_ptr<NotificationManager> first;
  {
    std::shared_lock lock(slot_->lock);
    first = slot_->manager;
  }
  // With the log cleared, the second call must leave only the request line. The missing success
  // line and the unchanged pointer together show that no second manager was built.
  log_.clear();
  EXPECT_EQ(ok("initialize_notification_manager_manual"), Json(nullptr));
  ASSERT_EQ(log_.records().size(), 1u);
  EXPECT_EQ(log_.records()[0].message, "Manual initialization of notification manager requested");
  std::shared_lock lock(slot_->lock);
  EXPECT_EQ(slot_->manager, first);
}

TEST_F(CommandsTest, SettingsReminderLimitAndRoundTrip) {
  ok("initialize_notification_manager_manual");
  NotificationSettings s = allowing();
  // The limit is inclusive: 1440 minutes is accepted here and 1441 is refused below.
  s.notification_preferences.meeting_reminder_minutes = {1440};
  EXPECT_EQ(ok("set_notification_settings", {{"settings", to_json(s)}}), Json(nullptr));
  // Comparing dumped text makes the order of the keys count.
  EXPECT_EQ(ok("get_notification_settings").dump(), to_json(s).dump()) << "keys in declared order";

  NotificationSettings refused = s;
  refused.notification_preferences.meeting_reminder_minutes = {1441};
  EXPECT_EQ(failure("set_notification_settings", {{"settings", to_json(refused)}}),
            "Failed to update settings: Meeting reminder cannot be more than 24 hours (1440 minutes)");
  // A refused update must change neither the manager's copy nor the file, so both still hold the
  // 1440 version.
  EXPECT_EQ(ok("get_notification_settings"), to_json(s));
  EXPECT_EQ(file_text(), settings_file_text(s));

  // An empty list has no entry that could exceed the limit, so it is accepted.
  s.notification_preferences.meeting_reminder_minutes.clear();
  EXPECT_EQ(ok("set_notification_settings", {{"settings", to_json(s)}}), Json(nullptr));
}

TEST_F(CommandsTest, SettingsArgumentIsReadStrictly) {
  ok("initialize_notification_manager_manual");
  Json missing = to_json(NotificationSettings{});
  // One absent field refuses the whole argument; it is not filled in with a default.
  missing.erase("consent_given");
  EXPECT_NE(failure("set_notification_settings", {{"settings", missing}}).find("missing field `consent_given`"),
            std::string::npos);
}

TEST_F(CommandsTest, ConsentDndStatsAndPermission) {
  ok("initialize_notification_manager_manual");
  EXPECT_EQ(ok("set_notification_consent", {{"consent", true}}), Json(nullptr));
  EXPECT_EQ(ok("set_manual_dnd", {{"enabled", true}}), Json(nullptr));
  EXPECT_EQ(ok("is_dnd_active"), Json(true));
  // The system state is reported separately: manual mode alone makes is_dnd_active true while this
  // stays false.
  EXPECT_EQ(ok("get_system_dnd_status"), Json(false));
  EXPECT_EQ(ok("request_notification_permission"), Json(true));
  // The last two values come from the default switches, since nothing in this test changes them.
  EXPECT_EQ(ok("get_notification_stats").dump(),
            R"({"consent_given":true,"system_permission_granted":true,"manual_dnd_active":true,)"
            R"("system_dnd_active":false,"recording_notifications_enabled":false,"meeting_reminders_enabled":true})");
  EXPECT_EQ(ok("clear_notifications"), Json(nullptr));
  // Clearing notifications must not reset the stored choices.
  EXPECT_TRUE(file_json()["consent_given"].get<bool>());
  EXPECT_TRUE(file_json()["manual_dnd_mode"].get<bool>());
}

TEST_F(CommandsTest, ManualDndOnAnUnreadableFileKeepsTheOtherValuesInMemory) {
  write_settings(allowing());
  ok("initialize_notification_manager_manual");
  // Damages the file after the manager has loaded it, so the file and the copy in memory go
  // separate ways.
  write_file("broken");
  EXPECT_EQ(ok("set_manual_dnd", {{"enabled", true}}), Json(nullptr));
  // The unreadable file counts as defaults, and only the do-not-disturb change is added to them.
  // Consent therefore ends up false on disk but stays true in memory, where the change is applied
  // to the loaded values.
  NotificationSettings on_disk;
  on_disk.manual_dnd_mode = true;
  EXPECT_EQ(file_text(), settings_file_text(on_disk));
  NotificationSettings in_memory = allowing();
  in_memory.manual_dnd_mode = true;
  EXPECT_EQ(ok("get_notification_settings"), to_json(in_memory));
}

TEST_F(CommandsTest, SuppressedCustomNotificationAnswersNull) {
  ok("initialize_notification_manager_manual");
  // Kinds and timeouts that carry a value are written as one-key objects, such as {"Seconds":10};
  // those without one are plain strings.
  const Json notification = Json::parse(R"({"title":"Reminder","body":"In 5 minutes",
    "notification_type":{"MeetingReminder":5},"priority":"High","timeout":{"Seconds":10},"sound":false,"actions":[]})");
  // A skipped notification and a shown one both answer null, so only the shell's list tells which
  // happened.
  EXPECT_EQ(ok("show_notification", {{"notification", notification}}), Json(nullptr));
  EXPECT_TRUE(shell_.shown().empty()) << "no consent yet";

  // Consent and system permission are separate conditions, and both must hold before the same
  // notification gets through.
  ok("set_notification_consent", {{"consent", true}});
  ok("request_notification_permission");
  EXPECT_EQ(ok("show_notification", {{"notification", notification}}), Json(nullptr));
  ASSERT_EQ(shell_.shown().size(), 1u);
  EXPECT_EQ(shell_.shown()[0].body, "In 5 minutes");

  shell_.fail_with("bus down");
  // The text appears twice because the manager adds its own prefix and the command then adds
  // another. The test command below has a different outer prefix around the same inner message.
  EXPECT_EQ(failure("show_notification", {{"notification", notification}}),
            "Failed to show notification: Failed to show notification: bus down");
  EXPECT_EQ(failure("show_test_notification"),
            "Failed to show test notification: Failed to show notification: bus down");
}

TEST_F(CommandsTest, TestWithAutoConsentBuildsGrantsAndShows) {
  // Starting from an empty slot, this single command has to build the manager, store consent and
  // show the notification.
  EXPECT_EQ(ok("test_notification_with_auto_consent"), Json(nullptr));
  EXPECT_TRUE(filled());
  ASSERT_EQ(shell_.shown().size(), 1u);
  EXPECT_TRUE(file_json()["consent_given"].get<bool>());
}

TEST_F(CommandsTest, ManagerThatCannotBeBuilt) {
  // Must run before anything creates a manager, as creation is the step meant to fail.
  break_config_dir();
  const std::string manual = failure("initialize_notification_manager_manual");
  // rfind with position 0 is a starts-with check; the rest of the message is left open.
  EXPECT_EQ(manual.rfind("Failed to initialize notification manager: ", 0), 0u) << manual;
  // The auto-consent command puts its own prefix before the complete manual error, so the two
  // messages nest.
  EXPECT_EQ(failure("test_notification_with_auto_consent"), "Failed to initialize manager: " + manual);
  EXPECT_FALSE(filled());
}

// --- start-up task and recording notifications ---

TEST_F(CommandsTest, FirstStartupGrantsConsent) {
  // The absent file is what makes this a first start. With a stored file, as in the next test,
  // consent is left as it was.
  ASSERT_FALSE(fs::exists(settings_path()));
  run_notification_startup(app_);
  ASSERT_TRUE(filled());
  EXPECT_TRUE(logged("Notification system initialized with default permissions"));
  EXPECT_EQ(ok("get_notification_stats")["consent_given"], Json(true));
  EXPECT_EQ(ok("get_notification_stats")["system_permission_granted"], Json(true));
  EXPECT_TRUE(file_json()["consent_given"].get<bool>());
}

// A later launch keeps the user's choice and leaves a file that says nothing new untouched: each write
// replaces the file, so an unchanged inode shows no write happened.
TEST_F(CommandsTest, LaterStartupKeepsAWithdrawalAndWritesNothing) {
  // Consent is withdrawn although permission is granted, a state that start-up must not mistake
  // for a first launch.
  NotificationSettings withdrawn;
  withdrawn.consent_given = false;
  withdrawn.system_permission_granted = true;
  withdrawn.manual_dnd_mode = true;
  write_settings(withdrawn);
  // Gives 0 when the file cannot be examined.
  const auto inode = [&] {
    struct stat info {};
    return ::stat(settings_path().c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto before = inode();
  run_notification_startup(app_);
  ASSERT_TRUE(filled());
  EXPECT_EQ(ok("get_notification_stats")["consent_given"], Json(false));
  EXPECT_EQ(file_text(), settings_file_text(withdrawn));
  EXPECT_EQ(inode(), before);

  EXPECT_EQ(ok("set_notification_consent", {{"consent", true}}), Json(nullptr));
  EXPECT_TRUE(file_json()["consent_given"].get<bool>());
  // Changing consent rewrites the whole file, so the do-not-disturb value has to survive the
  // rewrite.
  EXPECT_TRUE(file_json()["manual_dnd_mode"].get<bool>());
  EXPECT_NE(inode(), before);
  EXPECT_TRUE(fs::exists(settings_path()));
  for (const auto& entry : fs::directory_iterator(settings_path().parent_path()))
    EXPECT_EQ(entry.path().filename(), "notifications.json") << "no temporary file is left behind";
}

TEST_F(CommandsTest, StartedOnTheRuntimeTheTaskFillsTheSlot) {
  start_notification_startup(app_);
  // Polls up to 500 times with 10 ms pauses, about five seconds in all, and stops as soon as the
  // slot is filled.
  for (int i = 0; i < 500 && !filled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(filled());
}

TEST_F(CommandsTest, StartupFailureLeavesTheSlotEmptyAndRecordingStartFailsTheSameWay) {
  break_config_dir();
  run_notification_startup(app_);
  EXPECT_FALSE(filled());
  // The failed start-up is observed through the log and the slot, not through a returned error.
  EXPECT_TRUE(log_.contains(core::log::Level::error, "Failed to initialize notification manager: "));
  // A recording start first tries to build a manager and then turns to the fallback. Both need the
  // configuration folder, so here the caller gets an error.
  auto started = show_recording_started_notification(app_, "Weekly sync");
  EXPECT_FALSE(started) << "the fallback cannot create its consent manager either";
  EXPECT_FALSE(filled());
  EXPECT_TRUE(shell_.shown().empty());
}

TEST_F(CommandsTest, RecordingStartWhoseManagerCannotInitialiseFallsBackToTheDefaults) {
  // Unlike break_config_dir, this leaves the parent folder usable. The call still succeeds,
  // because the fallback works from the defaults, where the started switch is off, and skipping is
  // not an error.
  fs::create_directories(settings_path());  // a folder where the file should be: nothing can be stored
  ASSERT_TRUE(show_recording_started_notification(app_, "Weekly sync"));
  EXPECT_FALSE(filled());
  EXPECT_TRUE(logged("Recording started notification is disabled in settings, skipping fallback"));
  EXPECT_TRUE(shell_.shown().empty());
}

TEST_F(CommandsTest, RecordingStartBuildsTheManagerWhenTheSlotIsEmpty) {
  write_settings(allowing());
  ASSERT_TRUE(show_recording_started_notification(app_, "Weekly sync"));
  // The manager built on demand stays in the slot for later calls, whereas a recording stop leaves
  // an empty slot empty.
  EXPECT_TRUE(filled());
  ASSERT_EQ(shell_.shown().size(), 1u);
  EXPECT_EQ(shell_.shown()[0].body, "Recording started for meeting: Weekly sync");
}

TEST_F(CommandsTest, RecordingStartIsOffByDefault) {
  // Success here means skipped, not shown; the meeting name is optional.
  ASSERT_TRUE(show_recording_started_notification(app_, std::nullopt));
  ASSERT_TRUE(show_recording_stopped_notification(app_));
  EXPECT_TRUE(shell_.shown().empty());
}

TEST_F(CommandsTest, RecordingStopWithoutManagerUsesTheFallbackAndLeavesTheSlotEmpty) {
  NotificationSettings s;  // no consent, do-not-disturb on: the fallback looks only at the switch
  s.manual_dnd_mode = true;
  s.notification_preferences.show_recording_stopped = true;
  write_settings(s);
  ASSERT_TRUE(show_recording_stopped_notification(app_));
  EXPECT_FALSE(filled());
  ASSERT_EQ(shell_.shown().size(), 1u);
  EXPECT_EQ(shell_.shown()[0].title, "parvolen log");
  // The fallback has its own wording. The manager would say "Recording has been stopped and
  // saved", so this body proves which path ran.
  EXPECT_EQ(shell_.shown()[0].body, "Recording has stopped");
  EXPECT_TRUE(logged("Successfully showed fallback notification: parvolen log"));

  shell_.fail_with("bus down");
  // A shell failure in the fallback is returned to the caller, with a single prefix because no
  // command wraps it.
  auto failed = show_recording_stopped_notification(app_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to show notification: bus down");
}

TEST_F(CommandsTest, StopWithSwitchOffSkipsTheFallback) {
  // No settings file was written, so the default switch, which is off, decides.
  ASSERT_TRUE(show_recording_stopped_notification(app_));
  EXPECT_TRUE(logged("Recording stopped notification is disabled in settings, skipping fallback"));
  EXPECT_TRUE(shell_.shown().empty());
}

}  // namespace
}  // namespace notifications::testing
