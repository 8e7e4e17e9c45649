/*
 * Checks how notification settings are stored, loaded and repaired through ConsentManager, using a
 * real file in the fixture's configuration folder. Loading leaves the disk alone, while
 * get_settings_with_migration and the setters write the complete settings back. Most tests put a
 * file in place, call the manager, then compare both the returned settings and the file's text.
 * The damaged-file cases also count the files in the folder, because a damaged file has to be kept
 * as a copy before it is replaced.
 */
#include "notification_fixture.h"

namespace notifications::testing {
namespace {

// The comparison is exact, so key order, two-space indentation, one array entry per line and the
// absence of a final newline are all part of the expected format.
constexpr const char* kDefaultsFile = R"({
  "recording_notifications": true,
  "time_based_reminders": true,
  "meeting_reminders": true,
  "respect_do_not_disturb": true,
  "notification_sound": true,
  "system_permission_granted": false,
  "consent_given": false,
  "manual_dnd_mode": false,
  "notification_preferences": {
    "show_recording_started": false,
    "show_recording_stopped": false,
    "show_recording_paused": true,
    "show_recording_resumed": true,
    "show_transcription_complete": true,
    "show_meeting_reminders": true,
    "show_system_errors": true,
    "meeting_reminder_minutes": [
      15,
      5
    ]
  }
})";

class ConsentManagerTest : public NotificationTest {
 protected:
  // Creates a manager for the fixture's app and moves it out of the result. The error is read only
  // when the expectation fails, as the macro skips its message otherwise.
  ConsentManager consent() {
    auto made = ConsentManager::create(app_);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
};

TEST_F(ConsentManagerTest, FirstRunCreatesTheFolderAndMigrationWritesTheDefaultsFile) {
  // Without this check an existing folder would let the test pass even if create made nothing.
  ASSERT_FALSE(fs::exists(settings_path().parent_path()));
  auto store = consent();
  EXPECT_EQ(store.path(), settings_path());
  EXPECT_TRUE(fs::is_directory(settings_path().parent_path()));

  // A missing file is not an error: loading answers the defaults and logs that it did.
  auto loaded = store.load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, NotificationSettings{});
  EXPECT_FALSE(fs::exists(settings_path())) << "loading never creates the file";
  EXPECT_TRUE(logged("No notification settings file found, using defaults"));

  // This is the first call to write the file, and it does so even though there was nothing to
  // migrate.
  auto migrated = store.get_settings_with_migration();
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(file_text(), kDefaultsFile);
}

// The explicit list also fixes the default reminders and their order, which comparing with a
// default object alone would not reveal.
TEST_F(ConsentManagerTest, DefaultsRoundTrip) {
  auto store = consent();
  ASSERT_TRUE(store.save_settings(NotificationSettings{}));
  auto loaded = store.load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, NotificationSettings{});
  EXPECT_EQ(loaded->notification_preferences.meeting_reminder_minutes, (std::vector<std::uint64_t>{15, 5}));
}

// An empty list must be written as [] and stay empty, not spread over two lines. The newline
// directly after it, with no comma, holds because this is the last key of its object.
TEST_F(ConsentManagerTest, EmptyReminderListStaysOnItsKeyLine) {
  NotificationSettings settings;
  settings.notification_preferences.meeting_reminder_minutes.clear();
  ASSERT_TRUE(consent().save_settings(settings));
  EXPECT_NE(file_text().find("\"meeting_reminder_minutes\": []\n"), std::string::npos) << file_text();
}

// One way to damage a file: the first function makes the broken text from good settings, the
// second states what must survive. Both are plain function pointers, so the lambdas given for them
// cannot capture anything.
struct DamagedSettings {
  const char* name;
  std::string (*text)(const NotificationSettings& stored);
  NotificationSettings (*readable)(NotificationSettings stored);  // what is still read of `stored`
};

// A file that cannot be read whole keeps every setting it still holds: loading answers them, the consent
// among them, and the next write keeps them and first sets the file aside as it was.
class DamagedSettingsFile : public ConsentManagerTest, public ::testing::WithParamInterface<DamagedSettings> {};

// The stored settings differ from the defaults, for example 30 in place of 15 and 5, so a value
// that survived can be told from one that fell back.
TEST_P(DamagedSettingsFile, KeepsWhatCanBeReadAndIsSetAsideBeforeItIsReplaced) {
  NotificationSettings stored = allowing();
  stored.manual_dnd_mode = true;
  stored.notification_preferences.meeting_reminder_minutes = {30};
  const std::string damaged = GetParam().text(stored);
  write_file(damaged);
  const NotificationSettings expected = GetParam().readable(stored);

  // Loading comes before the migration so that recovery is seen on the damaged file itself; after
  // the migration the file is whole again.
  auto store = consent();
  auto loaded = store.load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, expected);
  EXPECT_EQ(store.has_consent(), expected.consent_given);
  auto migrated = store.get_settings_with_migration();
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(*migrated, expected);
  // The replacement holds the recovered settings in the normal layout, whatever the damaged text
  // looked like.
  EXPECT_EQ(file_text(), settings_file_text(expected));

  // Collects the content of the copies by their name prefix, since the rest of the name is not
  // fixed here.
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(settings_path().parent_path()))
    if (entry.path().filename().string().starts_with("notifications.json.damaged-"))
      kept.push_back(std::string(std::istreambuf_iterator<char>(std::ifstream(entry.path()).rdbuf()), {}));
  // Exactly one copy, byte for byte the damaged text. Loading, asking for consent and migrating
  // together must not produce more.
  EXPECT_EQ(kept, std::vector<std::string>{damaged});
  ASSERT_TRUE(store.set_consent(false));
  // The two entries are the settings file and the earlier copy. By now the file reads whole, so
  // this write adds no third entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings_path().parent_path()), fs::directory_iterator()), 2)
      << "a file read whole is replaced without a copy";
}

INSTANTIATE_TEST_SUITE_P(
    ConsentManager, DamagedSettingsFile,
    ::testing::Values(DamagedSettings{"a_key_missing",
                                      [](const NotificationSettings& s) {
                                        // Removes one nested key and leaves the JSON valid, so the
                                        // damage lies in the content and not in the syntax.
                                        Json broken = to_json(s);
                                        broken["notification_preferences"].erase("show_system_errors");
                                        return broken.dump(2);
                                      },
                                      [](NotificationSettings s) {
                                        // The missing key falls back to its default, true, while
                                        // its neighbours keep their stored values.
                                        s.notification_preferences.show_system_errors = true;
                                        return s;
                                      }},
                      DamagedSettings{"a_wrong_type",
                                      [](const NotificationSettings& s) {
                                        // The text "true" stands where a boolean belongs. It must
                                        // not be converted.
                                        Json wrong = to_json(s);
                                        wrong["consent_given"] = "true";
                                        return wrong.dump();
                                      },
                                      [](NotificationSettings s) {
                                        // Consent with an unreadable value counts as not given, so
                                        // a malformed file cannot grant it.
                                        s.consent_given = false;
                                        return s;
                                      }},
                      DamagedSettings{"a_cut_tail",
                                      [](const NotificationSettings& s) {
                                        // Cuts just before the nested object, leaving an unclosed
                                        // object that ends after a comma. It relies on the
                                        // preferences being written last, so the other keys are
                                        // still in the text.
                                        const std::string text = settings_file_text(s);
                                        return text.substr(0, text.find("\"notification_preferences\""));
                                      },
                                      [](NotificationSettings s) {
                                        // The complete keys before the cut survive; the lost group
                                        // returns to its defaults as a whole.
                                        s.notification_preferences = NotificationPreferences{};
                                        return s;
                                      }},
                      DamagedSettings{
                          "a_nan",
                          [](const NotificationSettings& s) {
                            // The first "30" in the text is the reminder, as the remaining
                            // settings are booleans and their keys contain no digits. NaN is not
                            // valid JSON, so the file cannot be parsed as it stands.
                            std::string text = settings_file_text(s);
                            return text.replace(text.find("30"), 2, "NaN");
                          },
                          [](NotificationSettings s) {
                            // The list was found and only its entry is bad, so it ends up empty
                            // and does not return to 15 and 5.
                            s.notification_preferences.meeting_reminder_minutes.clear();  // its one entry was damaged
                            return s;
                          }},
                      DamagedSettings{"not_json", [](const NotificationSettings&) { return std::string("{ not json"); },
                                      [](NotificationSettings) { return NotificationSettings{}; }}),
    [](const auto& info) { return std::string(info.param.name); });

// An extra key is no damage: the known settings load in full. The migration rewrites the file from
// those settings alone, which is why "theme" disappears even though no setting was changed.
TEST_F(ConsentManagerTest, UnknownKeysLoadAndAreDroppedOnTheNextSave) {
  Json extra = to_json(allowing());
  extra["theme"] = "dark";
  write_file(extra.dump(2));
  auto store = consent();
  auto loaded = store.load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, allowing());
  ASSERT_TRUE(store.get_settings_with_migration());
  EXPECT_FALSE(file_json().contains("theme"));
  EXPECT_EQ(file_text(), settings_file_text(allowing()));
}

// A large reminder passes through loading as it is, neither clamped nor dropped.
TEST_F(ConsentManagerTest, RemindersAbove1440LoadAsStored) {
  NotificationSettings stored;
  stored.notification_preferences.meeting_reminder_minutes = {2000};
  write_settings(stored);
  auto loaded = consent().load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->notification_preferences.meeting_reminder_minutes, (std::vector<std::uint64_t>{2000}));
}

// A setter loads the settings, changes its own field and writes all of them back. The two values
// set here differ from the defaults, so a setter that started from fresh defaults would lose them
// and fail the comparison.
TEST_F(ConsentManagerTest, SettersChangeOneFieldOnly) {
  NotificationSettings stored;
  stored.manual_dnd_mode = true;
  stored.notification_preferences.show_recording_started = true;
  write_settings(stored);
  auto store = consent();

  ASSERT_TRUE(store.set_consent(true));
  EXPECT_TRUE(logged("Updated notification consent: true"));
  ASSERT_TRUE(store.set_system_permission(true));
  EXPECT_TRUE(logged("Updated system notification permission: true"));
  stored.consent_given = true;
  stored.system_permission_granted = true;
  EXPECT_EQ(store.load_settings().value(), stored);
  EXPECT_TRUE(store.has_consent());

  // Switching a flag off must be stored as well, here from true to false, with the two flags set
  // before it left alone.
  ASSERT_TRUE(store.set_manual_dnd(false));
  EXPECT_TRUE(logged("Set manual DND mode: false"));
  stored.manual_dnd_mode = false;
  EXPECT_EQ(store.load_settings().value(), stored);
}

// A setter does not fail on unreadable text. Nothing can be recovered from it, so the new file is
// the defaults plus the one change.
TEST_F(ConsentManagerTest, SetterOnAnUnreadableFileStartsFromTheDefaults) {
  write_file("garbage");
  ASSERT_TRUE(consent().set_manual_dnd(true));
  NotificationSettings expected;
  expected.manual_dnd_mode = true;
  EXPECT_EQ(file_text(), settings_file_text(expected));
}

// Ten threads set the consent and ten the manual mode on one shared manager. If two setters could
// overlap between reading and writing, the later write could put back an old value of the other
// flag. Both flags only ever go to true, so the result does not depend on thread order.
TEST_F(ConsentManagerTest, OverlappingSettersKeepEveryChange) {
  write_settings(NotificationSettings{});
  auto store = consent();
  std::vector<std::thread> writers;
  for (int i = 0; i < 20; ++i)
    writers.emplace_back([&store, i] {
      // Odd numbers set the consent, even ones the manual mode. The results are discarded here
      // because the final load shows whether the changes arrived.
      if (i % 2)
        (void)store.set_consent(true);
      else
        (void)store.set_manual_dnd(true);
    });
  // All threads must be joined before the load sees the final state, and before the vector is
  // destroyed, since destroying a joinable thread terminates the program.
  for (auto& t : writers) t.join();
  auto loaded = store.load_settings();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->consent_given);
  EXPECT_TRUE(loaded->manual_dnd_mode);
}

// Covers two failures: a configuration folder that cannot be used, and no folder to be found
// because neither environment variable is set. The second has a fixed message.
TEST_F(ConsentManagerTest, CreationFailures) {
  break_config_dir();
  EXPECT_FALSE(ConsentManager::create(app_));

  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  auto none = ConsentManager::create(app_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Could not find config directory");
}

TEST_F(ConsentManagerTest, UnwritableFileFailsTheSave) {
  auto store = consent();
  // The manager is created first, so creation succeeds and the failure belongs to the write.
  fs::create_directories(settings_path());  // a folder where the file should be
  EXPECT_FALSE(store.save_settings(NotificationSettings{}));
  EXPECT_FALSE(store.set_consent(true));
  // Migration fails too: it reports the failed write instead of returning settings that were not
  // stored.
  EXPECT_FALSE(store.get_settings_with_migration());
}

}  // namespace
}  // namespace notifications::testing
