// Every command of the table, called through the real executable's headless bridge with arguments its
// reader accepts: each must answer with something other than the not-found text, except the commands in
// tests/assembly/unbuilt_commands.txt, whose subsystems are not built yet. A listed name that has a body fails too,
// so the list only ever shrinks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/app_process.h"
#include "app/command_table.h"
#include "app/dispatcher.h"

namespace {

using namespace testing_app;
using core::Json;

// A value of the argument's type that the reader takes; an unbuilt body answers only after its arguments.
Json accepted_value(const app::ArgSpec& arg) {
  using T = app::ArgType;
  switch (arg.type) {
    case T::text:
      return "";
    case T::i32:
    case T::i64:
    case T::u32:
    case T::u64:
      return 0;
    case T::f32:
    case T::f64:
      return 0.0;
    case T::boolean:
      return false;
    case T::json:
      return nullptr;
    case T::record:
      return Json::object();
    case T::strings:
    case T::numbers:
    case T::bytes:
    case T::string_pairs:
    case T::json_array:
    case T::record_array:
      return Json::array();
  }
  return nullptr;
}

Json accepted_args(const app::CommandSpec& command) {
  Json args = Json::object();
  for (const auto& arg : command.args)
    if (!arg.optional) args[std::string(arg.key)] = accepted_value(arg);
  return args;
}

std::set<std::string> listed_unbuilt() {
  std::ifstream in(std::string(PVLN_SOURCE_DIR) + "/tests/assembly/unbuilt_commands.txt");
  std::set<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() != '#') names.insert(line);
  return names;
}

// The bridge's answer, or nothing when the call did not come back: an unbuilt command answers at once, so a
// call that hangs or ends the process has a body.
std::optional<Json> call(const std::string& base, const std::string& command, const Json& args) {
  const std::string address = base.substr(base.find("//") + 2);
  httplib::Client client(address.substr(0, address.find(':')), std::stoi(address.substr(address.find(':') + 1)));
  client.set_read_timeout(5, 0);
  const std::string body = core::to_compact(Json{{"cmd", command}, {"args", args}, {"window", "main"}});
  auto answer = client.Post("/ipc/invoke", {{"X-Parvolen-Token", kToken}}, body, "application/json");
  if (!answer || answer->status != 200) return std::nullopt;
  auto parsed = Json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::map<std::string, std::string> services(const AppEnvironment& environment) {
  const std::string closed = "http://127.0.0.1:9";
  return {{"PARVOLEN_CREDENTIALS", "memory"},
          {"PARVOLEN_LAUNCHER", "test"},
          {"PARVOLEN_API_HOST", "127.0.0.1:9"},
          {"PARVOLEN_PARAKEET_PRIMARY_HOST", closed},
          {"PARVOLEN_PARAKEET_HUB_HOST", closed},
          {"PARVOLEN_DIARIZATION_PRIMARY_HOST", closed},
          {"PARVOLEN_DIARIZATION_HUB_HOST", closed},
          {"PARVOLEN_DIARIZATION_RELEASES_HOST", closed},
          {"PARVOLEN_WHISPER_DOWNLOAD_BASE", closed},
          {"PARVOLEN_UPDATER_ENDPOINTS", closed + "/update.json"},
          {"PARVOLEN_FFMPEG_DOWNLOAD_URL", closed + "/ffmpeg.zip"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (environment.root() / "no-bus").string()}};
}

TEST(CommandWalk, EveryBuiltCommandAnswersThroughTheExecutable) {
  AppEnvironment environment;
  std::unique_ptr<AppProcess> app;
  std::string base;
  auto start = [&] {
    app.reset();
    fs::remove(environment.url_file());
    app = std::make_unique<AppProcess>(environment, services(environment));
    auto url = wait_for_url(environment);
    ASSERT_TRUE(url) << app->log();
    base = *url;
    // The database exists, so commands that need it reach their bodies.
    auto made = call(base, "initialize_fresh_database", Json::object());
    ASSERT_TRUE(made && (*made)["ok"] == true) << (made ? made->dump() : std::string("no answer"));
  };
  start();

  std::set<std::string> not_found;
  for (const auto& command : app::command_table()) {
    const std::string name(command.name);
    auto answer = call(base, name, accepted_args(command));
    if (!answer) {
      // Hung or ended the process: it has a body. A fresh process serves the rest.
      start();
      continue;
    }
    if ((*answer)["ok"] == false && (*answer)["error"] == app::not_found_text(name)) not_found.insert(name);
  }

  const std::set<std::string> listed = listed_unbuilt();
  for (const auto& name : not_found)
    EXPECT_TRUE(listed.contains(name)) << name << " answers \"not found\" but is not in unbuilt_commands.txt";
  for (const auto& name : listed) {
    EXPECT_TRUE(app::find_command(name)) << name << " in unbuilt_commands.txt is no command";
    EXPECT_TRUE(not_found.contains(name)) << name << " has a body now: take it off unbuilt_commands.txt";
  }
}

}  // namespace

namespace {

Json value_of(const std::string& base, const std::string& command, const Json& args = Json::object()) {
  auto answer = call(base, command, args);
  if (!answer) {
    ADD_FAILURE() << command << ": no answer";
    return nullptr;
  }
  EXPECT_EQ((*answer)["ok"], true) << command << ": " << answer->dump();
  return answer->value("value", Json(nullptr));
}

std::string failure_of(const std::string& base, const std::string& command, const Json& args) {
  auto answer = call(base, command, args);
  if (!answer || (*answer)["ok"] != false) {
    ADD_FAILURE() << command << ": " << (answer ? answer->dump() : std::string("no answer"));
    return {};
  }
  return (*answer)["error"].get<std::string>();
}

// The settings page's recording preferences and folder, and the recovery of a crashed meeting's audio.
TEST(StorageCommands, AnswerThroughTheExecutable) {
  AppEnvironment environment;
  AppProcess app(environment, services(environment));
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();

  const Json preferences = value_of(*base, "get_recording_preferences");
  ASSERT_TRUE(preferences.is_object()) << preferences.dump();
  EXPECT_EQ(preferences["file_format"], "mp4");
  EXPECT_TRUE(preferences["save_folder"].get<std::string>().ends_with("parvolen-log-recordings"));
  EXPECT_EQ(failure_of(*base, "set_recordings_folder", {{"folder", "relative/recordings"}}),
            "Choose an absolute recordings folder path");
  const fs::path chosen = environment.root() / "home" / "Meetings";
  fs::create_directories(chosen);
  EXPECT_EQ(value_of(*base, "set_recordings_folder", {{"folder", chosen.string()}})["save_folder"], chosen.string());
  EXPECT_EQ(value_of(*base, "get_recording_preferences")["save_folder"], chosen.string());

  // A meeting folder left by a recording that never stopped: two 1-second checkpoints.
  const fs::path meeting = chosen / "Meeting_2026-12-16_09-00";
  fs::create_directories(meeting / ".checkpoints");
  for (const char* name : {"audio_chunk_000.mp4", "audio_chunk_001.mp4"}) {
    auto made = core::run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac",
                                   "1", "-ar", "48000", "-c:a", "aac", (meeting / ".checkpoints" / name).string()},
                                  {}, 60s);
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_text : made.error());
  }
  EXPECT_EQ(value_of(*base, "has_audio_checkpoints", {{"meetingFolder", (chosen / "elsewhere").string()}}),
            Json(false));
  EXPECT_EQ(value_of(*base, "has_audio_checkpoints", {{"meetingFolder", meeting.string()}}), Json(true));
  const Json recovered =
      value_of(*base, "recover_audio_from_checkpoints", {{"meetingFolder", meeting.string()}, {"sampleRate", 48000}});
  EXPECT_EQ(recovered["status"], "success") << recovered.dump();
  EXPECT_EQ(recovered["chunk_count"], 2);
  EXPECT_EQ(recovered["audio_file_path"], (meeting / "audio.mp4").string());
  EXPECT_TRUE(fs::exists(meeting / "audio.mp4"));
  EXPECT_EQ(value_of(*base, "cleanup_checkpoints", {{"meetingFolder", meeting.string()}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(meeting / ".checkpoints"));
}

}  // namespace
