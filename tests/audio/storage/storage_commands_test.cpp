/*
 * Calls the storage commands by name, with JSON arguments where they take some, and checks the
 * JSON answer or the error text that comes back. Each test starts from an empty home folder, a
 * known back end and newly registered commands, so the preferences it reads are either defaults or
 * what it stored itself. The refused calls are a table: one test body runs once per case.
 */
#include "audio/storage/storage_commands.h"

#include <gtest/gtest.h>

#include "audio/backend_config.h"
#include "fakes/command_app.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

using core::Json;

class StorageCommandsTest : public StorageTest, protected fakes::CommandApp<> {
 protected:
  void SetUp() override {
    // The base goes first: it points HOME and the XDG variables at the test's own tree and resets
    // the store cache. The back end is set anew each time because BackendCommands switches it.
    StorageTest::SetUp();
    audio::backend_config::set_current_backend(audio::AudioCaptureBackend::CoreAudio);
    audio::storage::register_storage_commands(dispatcher_);
  }
};

TEST_F(StorageCommandsTest, PreferencesRoundTripThroughCommands) {
  auto defaults = call("get_recording_preferences");
  ASSERT_TRUE(defaults.has_value()) << defaults.error();
  EXPECT_EQ((*defaults)["save_folder"], (home() / "Videos" / "parvolen-log-recordings").string());
  EXPECT_EQ(call("get_default_recordings_folder_path"), (*defaults)["save_folder"]);

  // Edits a copy of the whole record, since one without save_folder is refused (see the
  // unreadable_record case below).
  Json changed = *defaults;
  changed["echo_cancellation"] = true;
  ASSERT_EQ(call("set_recording_preferences", {{"preferences", changed}}), Json(nullptr));
  EXPECT_EQ((*call("get_recording_preferences"))["echo_cancellation"], true);

  const fs::path custom = root() / "custom";
  fs::create_directories(custom);
  auto moved = call("set_recordings_folder", {{"folder", custom.string()}});
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ((*moved)["save_folder"], custom.string());
  EXPECT_EQ((*moved)["echo_cancellation"], true);
}

// One refused call. The name becomes the test's suffix, so it must be unique and hold only
// letters, digits and underscores; the error need only occur somewhere in the answer.
struct FailureCase {
  std::string name;
  std::string command;
  Json args;
  std::string error;
};
class StorageCommandFailures : public StorageCommandsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StorageCommandFailures, AnswerTheInterfaceText) {
  auto result = call(GetParam().command, GetParam().args);
  ASSERT_FALSE(result.has_value()) << result->dump();
  EXPECT_NE(result.error().find(GetParam().error), std::string::npos) << result.error();
}

// The save_prefix text stops after the colon, leaving the reason that follows unchecked. The
// blank_backend text has two spaces: one belongs to the message, the other to the value "
// coreaudio", which is not trimmed.
INSTANTIATE_TEST_SUITE_P(
    Texts, StorageCommandFailures,
    ::testing::Values(
        FailureCase{"relative_folder",
                    "set_recordings_folder",
                    {{"folder", "rec"}},
                    "Choose an absolute recordings folder path"},
        FailureCase{"unreadable_record",
                    "set_recording_preferences",
                    {{"preferences", {{"auto_save", true}, {"file_format", "mp4"}}}},
                    "missing field `save_folder`"},
        FailureCase{"save_prefix",
                    "set_recording_preferences",
                    {{"preferences", {{"save_folder", "/proc"}, {"auto_save", true}, {"file_format", "mp4"}}}},
                    "Failed to save recording preferences: Cannot write to recordings folder /proc: "},
        FailureCase{"blank_backend", "set_audio_backend", {{"backend", " coreaudio"}}, "Invalid backend:  coreaudio"}),
    [](const auto& info) { return info.param.name; });

TEST_F(StorageCommandsTest, BackendCommands) {
  EXPECT_EQ(call("get_current_audio_backend"), Json("coreaudio"));
  EXPECT_EQ(call("get_available_audio_backends"), Json::array({"screencapturekit", "coreaudio"}));
  auto infos = call("get_audio_backend_info");
  ASSERT_TRUE(infos.has_value());
  ASSERT_EQ(infos->size(), 2u);
  EXPECT_EQ((*infos)[1],
            (Json{{"id", "coreaudio"},
                  {"name", "Core Audio"},
                  {"description", "Direct Core Audio API - Lower latency, more control over audio pipeline"}}));
  // Letter case is ignored, unlike blanks: "ScreenCaptureKit" is accepted and read back in lower
  // case.
  EXPECT_EQ(call("set_audio_backend", {{"backend", "ScreenCaptureKit"}}), Json(nullptr));
  EXPECT_EQ(call("get_current_audio_backend"), Json("screencapturekit"));
  // The defaults carry "coreaudio"; a stored record carries the back end in force.
  EXPECT_EQ((*call("get_recording_preferences"))["system_audio_backend"], "coreaudio");
}

TEST_F(StorageCommandsTest, RecoveryCommandsOnFolderWithoutCheckpoints) {
  const fs::path folder = root() / "meeting";
  fs::create_directories(folder);
  EXPECT_EQ(call("has_audio_checkpoints", {{"meetingFolder", folder.string()}}), Json(false));
  auto status = call("recover_audio_from_checkpoints", {{"meetingFolder", folder.string()}, {"sampleRate", 48000}});
  ASSERT_TRUE(status.has_value()) << status.error();
  // Finding nothing to recover is a normal answer with status "none", not an error.
  EXPECT_EQ((*status)["status"], "none");
  EXPECT_EQ((*status)["message"], "No audio checkpoints found");
  EXPECT_EQ(call("cleanup_checkpoints", {{"meetingFolder", folder.string()}}), Json(nullptr));
}

}  // namespace
}  // namespace audio_test
