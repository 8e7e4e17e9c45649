// The meeting commands through the real executable's headless bridge, called with curl as the interface
// calls them: save, list, search, rename a speaker, open the folder, delete.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_process.h"
#include "app/bridge_answers.h"
#include "app/existing_database.h"

namespace {

using namespace testing_app;
using core::Json;

// One run through a meeting's life. Each step builds on the one before: the id comes from the
// save, the later steps use it, and the deletion has to come last.
TEST(MeetingBridge, SaveListSearchRenameOpenDelete) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  // The name has a leading dash and a space, so the launch checked below must carry the path
  // whole.
  const fs::path folder = environment.root() / "-meeting folder";
  fs::create_directories(folder);
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"}});
  // An assertion and not an expectation, because every call below reads the address out of this
  // optional.
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  // The address alone is not taken as a sign that the app is ready; the first command waits for
  // this log line.
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();

  Json segments = Json::array();
  // Segment i runs from i to i + 0.5 seconds, so the last one ends at 2.5. The timestamp is built
  // for a single digit, which holds for up to ten segments.
  for (int i = 0; i < 3; ++i) {
    segments.push_back({{"id", std::to_string(i)},
                        {"text", "the lighthouse keeper spoke " + std::to_string(i)},
                        {"timestamp", "00:0" + std::to_string(i)},
                        {"audio_start_time", i},
                        {"audio_end_time", i + 0.5},
                        {"speaker", "Speaker A"},
                        {"is_partial", false}});
  }
  Json saved =
      value_of(invoke(*base, "api_save_transcript",
                      {{"meetingTitle", "Harbour call"}, {"transcripts", segments}, {"folderPath", folder.string()}}));
  const std::string id = saved.value("meeting_id", std::string());
  ASSERT_TRUE(id.starts_with("meeting-")) << saved.dump();

  Json list = value_of(invoke(*base, "api_get_meetings", Json::object()));
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["id"], id);
  // Three segments share one label, so one speaker is counted.
  EXPECT_EQ(list[0]["speaker_count"], 1);
  // The duration runs to the end of the last segment, 2 + 0.5. Adding up the three lengths would
  // give 1.5, so the pauses count.
  EXPECT_EQ(list[0]["duration_seconds"], 2.5);

  // The beginning of a word is enough for a hit. There is one hit per segment, and its id is that
  // of the meeting, so all three carry the same one.
  Json hits = value_of(invoke(*base, "api_search_transcripts", {{"query", "lighthou"}}));
  ASSERT_EQ(hits.size(), 3u) << hits.dump();
  EXPECT_EQ(hits[0]["id"], id);
  EXPECT_EQ(hits[0]["title"], "Harbour call");
  // Inside a word the word index finds nothing and the substring search answers, in the segments' order.
  Json inside = value_of(invoke(*base, "api_search_transcripts", {{"query", "ighthouse KEE"}}));
  // The query starts inside a word, runs across a space and differs in case, and still finds all
  // three segments.
  ASSERT_EQ(inside.size(), 3u) << inside.dump();
  EXPECT_EQ(inside[0]["matchContext"], "the lighthouse keeper spoke 0");
  EXPECT_EQ(inside[2]["timestamp"], "00:02");

  EXPECT_EQ(value_of(invoke(*base, "api_rename_meeting_speaker",
                            {{"meetingId", id}, {"oldLabel", "Speaker A"}, {"newLabel", " Anna "}})),
            3);
  Json meeting = value_of(invoke(*base, "api_get_meeting", {{"meetingId", id}}));
  for (const auto& segment : meeting["transcripts"]) EXPECT_EQ(segment["speaker"], "Anna");

  EXPECT_EQ(value_of(invoke(*base, "open_meeting_folder", {{"meetingId", id}})), nullptr);
  // The null answer says nothing about what was opened, so the path is checked in the log.
  EXPECT_TRUE(app.wait_for_log("Recorded launch (path): " + folder.string())) << app.log();

  EXPECT_EQ(value_of(invoke(*base, "api_delete_meeting", {{"meetingId", id}})),
            (Json{{"message", "Meeting deleted successfully"}, {"status", "success"}}));
  EXPECT_EQ(value_of(invoke(*base, "api_get_meetings", Json::object())), Json::array());
  // A second deletion is an error and not a silent success. The whole answer is compared here,
  // with its ok flag and error, so it is not passed through value_of.
  Json again = invoke(*base, "api_delete_meeting", {{"meetingId", id}});
  EXPECT_EQ(again, (Json{{"ok", false}, {"error", "Meeting not found or could not be deleted: " + id}}));

  EXPECT_EQ(app.terminate(), 0) << app.log();
}

// With no Secret Service on the session bus (no keyring installed, or none running) the settings still
// read, a provider without a key is chosen, and a key that cannot be kept switches nothing.
TEST(SettingsBridge, WorkWithoutAKeyring) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  // Points the app at a socket that does not exist, so the result does not depend on whether the
  // machine running the test has a keyring.
  AppProcess app(environment, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pvln-no-bus"}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();

  // Serves both as the arguments of the save and as the expected answer of the read, so every
  // field has to come back as it was sent, the null key included.
  const Json ollama = {{"provider", "ollama"},
                       {"model", "gemma3"},
                       {"whisperModel", "large-v3-turbo"},
                       {"apiKey", nullptr},
                       {"ollamaEndpoint", "http://127.0.0.1:11434"}};
  EXPECT_EQ(value_of(invoke(*base, "api_save_model_config", ollama))["status"], "success");
  EXPECT_EQ(value_of(invoke(*base, "api_get_model_config", Json::object())), ollama);
  // Reading a key while no store can be reached is an ordinary answer and not a failure.
  EXPECT_EQ(value_of(invoke(*base, "api_get_api_key", {{"provider", "openai"}})), "");

  const auto refused =
      invoke(*base, "api_save_model_config",
             {{"provider", "openai"}, {"model", "gpt-x"}, {"whisperModel", "w"}, {"apiKey", "sk-kept-out"}});
  // The fallback is true, so an answer without an ok field fails the test instead of passing as a
  // refusal.
  EXPECT_EQ(refused.value("ok", true), false);
  EXPECT_TRUE(refused.value("error", "")
                  .starts_with("Could not save the credential \"settings.openaiApiKey\": no "
                               "Secret Service is reachable"))
      << refused.dump();
  EXPECT_EQ(value_of(invoke(*base, "api_get_model_config", Json::object())), ollama) << "the provider was not switched";
  EXPECT_TRUE(app.wait_for_log("No credential store is reachable; settings.openaiApiKey reads as no key")) << app.log();
  // The refused key must not turn up in the log. The search comes after the wait for the
  // credential line, so the log already covers the work with the store.
  EXPECT_EQ(app.log().find("sk-kept-out"), std::string::npos);
  EXPECT_EQ(app.terminate(), 0);
}

}  // namespace

// The player's road: the audio path of the meeting's folder, then its bytes by the media address, which serves
// only files of a known meeting's folder and stops serving them once the meeting is gone.
TEST(MeetingBridge, MeetingAudioByItsPathAndMediaAddress) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  const fs::path folder = environment.root() / "Weekly sync";
  fs::create_directories(folder);
  // Three files for three rules: one that is not audio, one with an unusual name and a capital
  // extension, and one beside the meeting's folder. The last one exists, so a 404 for it comes
  // from the folder rule and not from a missing file.
  std::ofstream(folder / "notes.txt") << "not audio";
  std::ofstream(folder / "Take 2.WAV", std::ios::binary) << "RIFF-take-two";
  std::ofstream(environment.root() / "elsewhere.wav", std::ios::binary) << "RIFF-elsewhere";
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();

  // The folder path ties the folder to a stored meeting, and the media address depends on that
  // tie.
  Json saved =
      value_of(invoke(*base, "api_save_transcript",
                      {{"meetingTitle", "Weekly"},
                       {"transcripts", Json::array({{{"id", "1"}, {"text", "hello"}, {"timestamp", "00:00"}}})},
                       {"folderPath", folder.string()}}));
  const std::string id = saved.value("meeting_id", std::string());
  // Without a known name the folder's audio file is found by its extension, whatever its case.
  EXPECT_EQ(value_of(invoke(*base, "get_meeting_audio_path", {{"folderPath", folder.string()}})),
            (folder / "Take 2.WAV").string());
  // Added while the app runs and after the first question. The next answer names this file instead
  // of the other, so the folder is looked at again and a known name goes before a mere extension.
  std::ofstream(folder / "audio.m4a", std::ios::binary) << "m4a-bytes";
  const std::string audio =
      value_of(invoke(*base, "get_meeting_audio_path", {{"folderPath", folder.string()}})).get<std::string>();
  EXPECT_EQ(audio, (folder / "audio.m4a").string());
  // A folder that does not exist gives null and not an error.
  EXPECT_EQ(value_of(invoke(*base, "get_meeting_audio_path", {{"folderPath", (environment.root() / "none").string()}})),
            nullptr);

  // With -G curl sends the encoded path as the query of a GET request, which lets the space in the
  // folder's name through. The token travels as a header, and further options go in before the
  // address.
  const auto media = [&](const fs::path& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-H", std::string("X-Parvolen-Token: ") + kToken, "-G", "--data-urlencode",
                                  "path=" + file.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(*base + "/media/audio");
    return curl(args);
  };
  auto whole = media(audio);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "m4a-bytes");
  // The range counts from 0 and is open at the end: skipping the four characters m4a- leaves
  // bytes. Status 206 marks a partial answer.
  auto part = media(audio, {"-H", "Range: bytes=4-"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "bytes");
  EXPECT_EQ(media(environment.root() / "elsewhere.wav").status, 404);
  // Joining paths does not resolve the dots, so this text still begins with the meeting's folder
  // while it leads out of it. A plain comparison of beginnings would let it through.
  EXPECT_EQ(media(folder / ".." / "elsewhere.wav").status, 404);

  value_of(invoke(*base, "api_delete_meeting", {{"meetingId", id}}));
  EXPECT_EQ(media(audio).status, 404);
  EXPECT_EQ(app.terminate(), 0) << app.log();
}
