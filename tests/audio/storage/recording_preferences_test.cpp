/*
 * Pins how recording preferences are loaded, validated, saved and parsed, and how backend names
 * are matched. The store tests either plant a record with store() and load it, or save one and
 * read the JSON file back from disk. Loading reports the process-wide capture backend instead of
 * the stored one, while saving sets that backend and two global switches, so state can pass from
 * one test to the next unless it is reset. The reader and backend-name tables work on plain values
 * and need neither the store nor the fixture.
 */
#include "audio/storage/recording_preferences.h"

#include <gtest/gtest.h>

#include "audio/backend_config.h"
#include "audio/recording_switches.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

using audio::storage::RecordingPreferences;
using core::Json;
namespace prefs = audio::storage::recording_preferences;

class RecordingPreferencesTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The current backend is global to the process. Without this reset, the tests expecting
    // "coreaudio" would depend on which test ran before them.
    audio::backend_config::set_current_backend(audio::AudioCaptureBackend::CoreAudio);
  }
  fs::path store_file() const { return root() / "data" / "com.parvolen.app" / "recording_preferences.json"; }
  // Writes the record straight to the store, past save_recording_preferences, so a test can plant
  // shapes with missing fields. An ASSERT that fails here ends this helper but not the test that
  // called it.
  void store(const Json& value) {
    auto s = platform::kv_store::open(prefs::kStoreFile);
    ASSERT_TRUE(s.has_value());
    (*s)->set(prefs::kStoreKey, value);
    ASSERT_TRUE((*s)->save().has_value());
  }
  fs::path videos() const { return home() / "Videos" / "parvolen-log-recordings"; }
};

TEST_F(RecordingPreferencesTest, DefaultsWithoutStoreWriteNothing) {
  const auto p = prefs::load_recording_preferences();
  EXPECT_EQ(p.save_folder, videos());
  EXPECT_TRUE(p.auto_save);
  EXPECT_EQ(p.file_format, "mp4");
  EXPECT_FALSE(p.preferred_mic_device);
  EXPECT_FALSE(p.preferred_system_device);
  EXPECT_TRUE(p.transcribe_microphone && p.transcribe_system_audio && p.auto_stop_on_silence &&
              p.offer_unscheduled_calls);
  EXPECT_FALSE(p.echo_cancellation);
  EXPECT_EQ(p.system_audio_backend, "coreaudio");
  // Loading has to stay a pure read: if it wrote its result back, the defaults of that moment
  // would count as a stored choice from then on.
  EXPECT_FALSE(fs::exists(store_file()));
}

// The videos entry of user-dirs.dirs wins, with $HOME expanded, and the app's own subfolder is
// appended. Once HOME is unset the entry cannot be expanded either, so the result is relative to
// the current directory.
TEST_F(RecordingPreferencesTest, DefaultFolderFollowsUserDirsThenHome) {
  write_file(root() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(audio::storage::get_default_recordings_folder(), home() / "Filme" / "parvolen-log-recordings");
  unsetenv("HOME");
  EXPECT_EQ(audio::storage::get_default_recordings_folder(), fs::path(".") / "parvolen-log-recordings");
}

// The record has no system_audio_backend, so the value must come from the backend set just before,
// in its lower-case spelling. The other absent fields take their defaults, while the stored ones,
// including both false values, are kept.
TEST_F(RecordingPreferencesTest, LegacyRecordTakesDefaultsAndBackendInForce) {
  audio::backend_config::set_current_backend(audio::AudioCaptureBackend::ScreenCaptureKit);
  store(Json{{"save_folder", "/srv/rec"},
             {"auto_save", false},
             {"file_format", "mp4"},
             {"preferred_mic_device", "USB Mic"},
             {"transcribe_microphone", false}});
  const auto p = prefs::load_recording_preferences();
  EXPECT_EQ(p.save_folder, "/srv/rec");
  EXPECT_FALSE(p.auto_save);
  EXPECT_EQ(p.preferred_mic_device, "USB Mic");
  EXPECT_FALSE(p.transcribe_microphone);
  EXPECT_FALSE(p.echo_cancellation);
  EXPECT_TRUE(p.offer_unscheduled_calls);
  EXPECT_EQ(p.system_audio_backend, "screencapturekit");
}

// Both stored fields are valid, yet neither may survive: comparing the whole struct shows that
// "/srv/rec" and auto_save=false were dropped along with the unreadable record, not merged into
// the defaults.
TEST_F(RecordingPreferencesTest, RecordWithoutFileFormatIsDiscardedWhole) {
  store(Json{{"save_folder", "/srv/rec"}, {"auto_save", false}});
  const auto p = prefs::load_recording_preferences();
  EXPECT_EQ(p, RecordingPreferences::defaults());
}

// The store says "screencapturekit" but the fixture put CoreAudio in force, and the load must
// answer with the latter.
TEST_F(RecordingPreferencesTest, StoredBackendIsNotRestored) {
  store(Json{{"save_folder", "/srv/rec"},
             {"auto_save", true},
             {"file_format", "mp4"},
             {"system_audio_backend", "screencapturekit"}});
  EXPECT_EQ(prefs::load_recording_preferences().system_audio_backend, "coreaudio");
}

struct FolderCase {
  std::string name;
  // A function rather than a path, because the parameter table is built before a fixture exists,
  // and the root folder is known only inside the running test.
  std::function<fs::path(const fs::path& root)> folder;
  std::string expected_prefix;
};
class RecordingsFolderText : public RecordingPreferencesTest, public ::testing::WithParamInterface<FolderCase> {};

// A valid record is stored first so that there is a file to compare byte for byte. A refused
// folder must stop the save before anything is written.
TEST_P(RecordingsFolderText, SaveFailsAndStoreIsUnchanged) {
  store(to_json(RecordingPreferences::defaults()));
  const std::string before = read_file(store_file());
  auto p = RecordingPreferences::defaults();
  p.save_folder = GetParam().folder(root());
  auto saved = prefs::save_recording_preferences(p);
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().starts_with(GetParam().expected_prefix)) << saved.error();
  EXPECT_EQ(read_file(store_file()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RecordingsFolderText,
    ::testing::Values(FolderCase{"relative", [](const fs::path&) { return fs::path("recordings/here"); },
                                 "Choose an absolute recordings folder path"},
                      FolderCase{"unavailable", [](const fs::path& r) { return r / "unplugged-drive" / "rec"; },
                                 "Recordings folder is unavailable. Connect the drive or choose another folder: "},
                      // Even root cannot create files in /proc, so this holds in containers that run tests as root.
                      FolderCase{"read_only", [](const fs::path&) { return fs::path("/proc"); },
                                 "Cannot write to recordings folder /proc: "}),
    [](const auto& info) { return info.param.name; });

// The table above checks prefixes only; this pins the full text, with the path as its last part.
TEST_F(RecordingPreferencesTest, UnavailableTextNamesThePath) {
  const fs::path missing = root() / "gone";
  auto checked = prefs::validate_recordings_folder(missing);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(),
            "Recordings folder is unavailable. Connect the drive or choose another folder: " + missing.string());
}

TEST_F(RecordingPreferencesTest, ValidationLeavesNoTemporaryFile) {
  const fs::path folder = root() / "custom";
  fs::create_directories(folder);
  ASSERT_TRUE(prefs::validate_recordings_folder(folder).has_value());
  EXPECT_TRUE(fs::is_empty(folder));
}

// A missing custom folder may sit on a drive that is not connected, so it is reported and not
// created; only the default one is made on demand.
TEST_F(RecordingPreferencesTest, DefaultFolderIsCreatedCustomFolderIsNot) {
  ASSERT_TRUE(prefs::prepare_recordings_folder(videos()).has_value());
  EXPECT_TRUE(fs::is_directory(videos()));
  EXPECT_FALSE(prefs::prepare_recordings_folder(root() / "custom").has_value());
  EXPECT_FALSE(fs::exists(root() / "custom"));
}

TEST_F(RecordingPreferencesTest, SaveStoresRecordAndAppliesSwitches) {
  const fs::path folder = root() / "meetings";
  fs::create_directories(folder);
  auto p = RecordingPreferences::defaults();
  p.save_folder = folder.string() + "/";
  p.auto_stop_on_silence = false;
  p.offer_unscheduled_calls = false;
  // The mixed-case spelling selects the backend but is stored as it was given, not normalised to
  // lower case.
  p.system_audio_backend = "ScreenCaptureKit";
  ASSERT_TRUE(prefs::save_recording_preferences(p).has_value());
  EXPECT_FALSE(audio::auto_stop::ENABLED);
  EXPECT_FALSE(audio::meeting_apps::OFFER_ENABLED);
  EXPECT_EQ(audio::backend_config::get_current_backend(), audio::AudioCaptureBackend::ScreenCaptureKit);
  const Json stored = Json::parse(read_file(store_file()));
  EXPECT_EQ(stored["preferences"]["system_audio_backend"], "ScreenCaptureKit");
  EXPECT_FALSE(stored["preferences"]["auto_stop_on_silence"].get<bool>());
  // Both switches are globals that the fixture does not reset, so they are turned on again for the
  // tests that follow.
  audio::auto_stop::ENABLED = true;
  audio::meeting_apps::OFFER_ENABLED = true;
}

// A user whose recordings drive is away must still be able to change other settings. The second
// save therefore succeeds although the folder is gone, which validate_recordings_folder would
// refuse.
TEST_F(RecordingPreferencesTest, UnchangedFolderIsNotExaminedAndUnknownBackendIsKept) {
  const fs::path folder = root() / "was-here";
  fs::create_directories(folder);
  auto p = RecordingPreferences::defaults();
  p.save_folder = folder;
  ASSERT_TRUE(prefs::save_recording_preferences(p).has_value());
  // Removes an empty directory only, and throws if the first save left a probe file behind.
  fs::remove(folder);
  p.save_folder = folder.string() + "/";  // same folder, written with a trailing separator
  p.system_audio_backend = "pipewire";
  ASSERT_TRUE(prefs::save_recording_preferences(p).has_value());
  // "pipewire" matches no backend, so the one in force stays while the text itself is stored
  // untouched.
  EXPECT_EQ(audio::backend_config::get_current_backend(), audio::AudioCaptureBackend::CoreAudio);
  EXPECT_EQ(Json::parse(read_file(store_file()))["preferences"]["system_audio_backend"], "pipewire");
}

struct ReadCase {
  std::string name;
  Json value;
  std::string error;  // empty: the read succeeds
};
class ReadRecordingPreferences : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRecordingPreferences, GivesRecordOrReaderText) {
  auto read = audio::storage::read_recording_preferences(GetParam().value);
  if (GetParam().error.empty()) {
    // The streamed error() is evaluated only when the expectation fails, so it is not called on a
    // result that holds a value.
    EXPECT_TRUE(read.has_value()) << read.error();
  } else {
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), GetParam().error);
  }
}

// The three fields the reader insists on; a record with just these is accepted.
const Json kMinimal = {{"save_folder", "/r"}, {"auto_save", true}, {"file_format", "mp4"}};

// A record may also come as an array with fields by position. Five elements pass because the
// fields after the third are optional, two fail because file_format is missing, and twelve fail
// because the struct has eleven. The format "x" passes: the reader checks that field's type, not
// its value.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReadRecordingPreferences,
    ::testing::Values(
        ReadCase{"minimal", kMinimal, ""},
        ReadCase{"unknown_keys_ignored",
                 Json{{"save_folder", "/r"}, {"auto_save", true}, {"file_format", "x"}, {"extra", 1}}, ""},
        ReadCase{"missing_folder", Json{{"auto_save", true}, {"file_format", "mp4"}}, "missing field `save_folder`"},
        ReadCase{"wrong_type", Json{{"save_folder", "/r"}, {"auto_save", "yes"}, {"file_format", "mp4"}},
                 "invalid type: string \"yes\", expected a boolean"},
        ReadCase{
            "null_device_ok",
            Json{{"save_folder", "/r"}, {"auto_save", true}, {"file_format", "mp4"}, {"preferred_mic_device", nullptr}},
            ""},
        ReadCase{"array_form", Json::array({"/r", true, "mp4", nullptr, "Speakers"}), ""},
        ReadCase{"array_too_short", Json::array({"/r", true}),
                 "invalid length 2, expected struct RecordingPreferences with 11 elements"},
        ReadCase{"array_too_long",
                 Json::array({"/r", true, "mp4", nullptr, nullptr, true, true, true, true, false, "coreaudio", 1}),
                 "invalid length 12, expected fewer elements in array"},
        ReadCase{"not_a_record", Json("prefs"),
                 "invalid type: string \"prefs\", expected struct RecordingPreferences"}),
    [](const auto& info) { return info.param.name; });

struct BackendCase {
  std::string name;
  std::string text;
  std::optional<audio::AudioCaptureBackend> expected;
};
class BackendFromString : public ::testing::TestWithParam<BackendCase> {};

TEST_P(BackendFromString, MatchesWholeLowerCasedName) {
  EXPECT_EQ(audio::backend_from_string(GetParam().text), GetParam().expected);
}

// U+212A, the Kelvin sign, lower-cases to a plain "k" under Unicode rules, so ASCII-only lowering
// would fail that row. An underscore between the words is accepted, a blank is not, and
// surrounding blanks are not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Backend, BackendFromString,
    ::testing::Values(BackendCase{"lower", "screencapturekit", audio::AudioCaptureBackend::ScreenCaptureKit},
                      BackendCase{"mixed_case", "ScreenCaptureKit", audio::AudioCaptureBackend::ScreenCaptureKit},
                      BackendCase{"kelvin_sign", "screencapture\u212Ait", audio::AudioCaptureBackend::ScreenCaptureKit},
                      BackendCase{"core_audio", "CORE_AUDIO", audio::AudioCaptureBackend::CoreAudio},
                      BackendCase{"coreaudio", "coreaudio", audio::AudioCaptureBackend::CoreAudio},
                      BackendCase{"blank_around", " coreaudio", std::nullopt},
                      BackendCase{"blank_inside", "core audio", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace audio_test
