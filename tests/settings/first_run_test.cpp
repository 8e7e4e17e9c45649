/*
 * Starts the application as a child process on a data folder of its own, calls its commands over
 * the local HTTP bridge and checks the answers, the log and the files left on disk. AppEnvironment
 * holds the folder and outlives the processes, so a restart is tested by ending one AppProcess and
 * starting a second on the same environment. value() serves calls that should succeed, invoke()
 * those whose refusal is itself examined, and once_ready() those that depend on the background
 * start-up task.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/app_process.h"
#include "database/manager.h"
#include "database/sqlite.h"

namespace {

using namespace testing_app;
using core::Json;

// The real executable, its headless bridge and curl: from an empty data folder to a working configuration.
std::map<std::string, std::string> services() {
  return {{"PARVOLEN_CREDENTIALS", "memory"}, {"PARVOLEN_LAUNCHER", "test"}};
}

// Unwraps the reply of a command that is expected to succeed. A failed command marks the test as
// failed but does not stop it, since the ASSERT macros cannot be used in a function that returns a
// value.
Json value(const std::string& base, const std::string& command, const Json& args = Json::object()) {
  const Json answer = invoke(base, command, args);
  if (!answer.is_object()) {
    ADD_FAILURE() << command << ": no answer";
    return Json("no answer");
  }
  EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
  // A command that answers null yields null, while a reply without the field yields the text "no
  // value", so a comparison with Json(nullptr) cannot pass by accident.
  return answer.value("value", Json("no value"));
}

// A missing line returns npos, the largest std::size_t. On the left of EXPECT_LT that fails the
// order too, but on the right it would pass, so the check inside is what reports it.
std::size_t position(const std::string& log, const std::string& line) {
  const auto at = log.find(line);
  EXPECT_NE(at, std::string::npos) << "missing: " << line << "\n" << log;
  return at;
}

TEST(FirstRun, FreshDatabaseDefaultsAndCompletedOnboarding) {
  AppEnvironment environment;
  {
    AppProcess app(environment, services());
    auto base = wait_for_url(environment);
    ASSERT_TRUE(base) << app.log();
    // This is the last of the four lines compared below, so the copy of the log is taken once it
    // has appeared; an earlier copy could lack it.
    ASSERT_TRUE(app.wait_for_log("Setting bundled templates directory to: ")) << app.log();
    const std::string log = app.log();
    EXPECT_LT(position(log, "Application setup complete"), position(log, "Initializing notification system..."));
    EXPECT_LT(position(log, "Initializing notification system..."),
              position(log, "Initializing bundled templates directory..."));
    EXPECT_LT(position(log, "Initializing bundled templates directory..."),
              position(log, "Setting bundled templates directory to: "));

    EXPECT_EQ(value(*base, "check_first_launch"), Json(true));
    EXPECT_EQ(value(*base, "get_onboarding_status"), Json(nullptr));
    EXPECT_EQ(value(*base, "check_default_legacy_database"), Json(nullptr));
    EXPECT_EQ(invoke(*base, "complete_onboarding", {{"model", "gemma4:e4b"}})["ok"], false);
    // The event stream of the main window, read while the database is made.
    auto events =
        core::ChildProcess::spawn({"curl", "-s", "-N", "--max-time", "4", "-H",
                                   std::string("X-Parvolen-Token: ") + kToken, *base + "/ipc/events?window=main"});
    ASSERT_TRUE(events) << events.error();
    // Gives curl time to subscribe before the command that raises the event.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(value(*base, "initialize_fresh_database"), Json(nullptr));
    // curl stops itself after 4 seconds, which closes its output and ends the loop. The 5-second
    // limit of a read is longer, so a quiet stream is not cut off early.
    std::string stream;
    while (auto line = events->read_stdout_line(5s)) stream += *line + "\n";
    EXPECT_NE(stream.find("\"database-initialized\""), std::string::npos) << stream;
    // Onboarding is still unfinished here, so these values come from making the database, not from
    // complete_onboarding.
    EXPECT_EQ(value(*base, "api_get_model_config"), (Json{{"provider", "builtin-ai"},
                                                          {"model", "gemma4:e4b"},
                                                          {"whisperModel", "large-v3"},
                                                          {"apiKey", nullptr},
                                                          {"ollamaEndpoint", nullptr}}));
    EXPECT_EQ(value(*base, "api_get_transcript_config"),
              (Json{{"provider", "parakeet"}, {"model", "razed-azurar-pro-int8"}, {"apiKey", nullptr}}));
    EXPECT_EQ(value(*base, "complete_onboarding", {{"model", "gemma4:e4b"}}), Json(nullptr));
    const Json status = value(*base, "get_onboarding_status");
    EXPECT_EQ(status["completed"], true);
    EXPECT_EQ(status["current_step"], 4);
    EXPECT_EQ(value(*base, "check_first_launch"), Json(false));
    EXPECT_EQ(app.terminate(), 0) << app.log();
  }
  {
    // The next start opens the database itself and finds the finished onboarding.
    fs::remove(environment.url_file());  // the first run's address must not be taken for this one's
    AppProcess app(environment, services());
    auto base = wait_for_url(environment);
    ASSERT_TRUE(base) << app.log();
    EXPECT_EQ(value(*base, "check_first_launch"), Json(false));
    EXPECT_EQ(value(*base, "api_get_model_config")["provider"], "builtin-ai");
    EXPECT_EQ(value(*base, "get_onboarding_status")["completed"], true);
  }
}

TEST(FirstRun, ImportedDatabaseKeepsItsMeetings) {
  AppEnvironment environment;
  {
    // An earlier version's database in the data folder itself.
    const fs::path scratch = environment.root() / "scratch";
    auto manager = database::DatabaseManager::new_from_data_dir(scratch);
    ASSERT_TRUE(manager) << manager.error().text();
    manager->cleanup();
    auto raw = database::Connection::open(scratch / database::kDatabaseFileName);
    ASSERT_TRUE(raw);
    ASSERT_TRUE(
        raw->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('meeting-old', 'Kept', "
                     "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')"));
  }
  // The manager and the raw connection have gone out of scope by now. Only the main database file
  // is copied, so anything still held in a journal beside it would be left behind.
  fs::create_directories(environment.data_dir());
  fs::copy_file(environment.root() / "scratch" / database::kDatabaseFileName, environment.data_dir() / "velmorin.db");

  AppProcess app(environment, services());
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  // A legacy file in the folder does not count as a finished setup: this is still a first launch,
  // and the file is merely offered by its path.
  EXPECT_EQ(value(*base, "check_first_launch"), Json(true));
  const Json legacy = value(*base, "check_default_legacy_database");
  ASSERT_EQ(legacy, Json((environment.data_dir() / "velmorin.db").string()));
  EXPECT_EQ(value(*base, "import_and_initialize_database", {{"legacyDbPath", legacy}}), Json(nullptr));
  EXPECT_EQ(value(*base, "api_get_meeting", {{"meetingId", "meeting-old"}})["title"], "Kept");
  EXPECT_EQ(value(*base, "api_get_model_config"), Json(nullptr));  // the import writes no defaults
  EXPECT_EQ(value(*base, "complete_onboarding", {{"model", "gemma4:e4b"}}), Json(nullptr));
  // Here the defaults arrive with the completion of onboarding, as the null read before it shows.
  EXPECT_EQ(value(*base, "api_get_model_config")["provider"], "builtin-ai");
  EXPECT_EQ(value(*base, "check_first_launch"), Json(false));
}

TEST(FirstRun, ALegacyFileThatIsNoDatabaseStillLetsTheFirstRunFinish) {
  AppEnvironment environment;
  fs::create_directories(environment.data_dir());
  const fs::path legacy = environment.data_dir() / "velmorin.db";
  const std::string bytes = "notes of an earlier version, not a database\n";
  std::ofstream(legacy) << bytes;

  AppProcess app(environment, services());
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  // The path is offered although the content is no database; the error comes with the import.
  EXPECT_EQ(value(*base, "check_default_legacy_database"), Json(legacy.string()));
  const Json import = invoke(*base, "import_and_initialize_database", {{"legacyDbPath", legacy.string()}});
  EXPECT_EQ(import, (Json{{"ok", false},
                          {"error",
                           "Failed to import database: error returned from database: (code: 26) file is "
                           "not a database"}}));
  EXPECT_EQ(value(*base, "initialize_fresh_database"), Json(nullptr));
  EXPECT_EQ(value(*base, "complete_onboarding", {{"model", "gemma4:e4b"}}), Json(nullptr));
  EXPECT_EQ(value(*base, "get_onboarding_status")["completed"], true);
  EXPECT_EQ(value(*base, "check_first_launch"), Json(false));
  EXPECT_TRUE(app.wait_for_log("was not used")) << app.log();
  std::ifstream kept(legacy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes);
}

// No session bus at all, so no Secret Service: endpoints without a key are kept, a key is never written anywhere.
TEST(FirstRun, EndpointsWithoutAnyCredentialStore) {
  AppEnvironment environment;
  // The socket path lies inside the test's own folder, where nothing creates it, so a connection
  // to the bus fails whatever the desktop session offers.
  AppProcess app(environment, {{"PARVOLEN_LAUNCHER", "test"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (environment.root() / "no-bus").string()}});
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_EQ(value(*base, "initialize_fresh_database"), Json(nullptr));

  const std::string secret = "sk-never-in-a-file-7f3a";
  EXPECT_EQ(value(*base, "api_save_custom_openai_config", {{"endpoint", "http://127.0.0.1:9/v1"}, {"model", "local"}}),
            (Json{{"status", "success"}, {"message", "Custom OpenAI configuration saved successfully"}}));
  EXPECT_EQ(value(*base, "api_get_custom_openai_config")["endpoint"], "http://127.0.0.1:9/v1");
  EXPECT_EQ(value(*base, "api_save_custom_transcript_config", {{"endpoint", "http://127.0.0.1:9/asr"}})["status"],
            "success");
  EXPECT_EQ(value(*base, "api_get_custom_transcript_config")["endpoint"], "http://127.0.0.1:9/asr");

  // Endpoint and key are saved together or not at all: the refused call names /v2, and the read
  // after it still gives /v1.
  const Json keyed = invoke(*base, "api_save_custom_openai_config",
                            {{"endpoint", "http://127.0.0.1:9/v2"}, {"model", "local"}, {"apiKey", secret}});
  EXPECT_EQ(keyed["ok"], false) << keyed.dump();
  EXPECT_NE(keyed.value("error", "").find("no Secret Service is reachable"), std::string::npos) << keyed.dump();
  EXPECT_EQ(value(*base, "api_get_custom_openai_config")["endpoint"], "http://127.0.0.1:9/v1");
  EXPECT_EQ(invoke(*base, "api_save_custom_transcript_config",
                   {{"endpoint", "http://127.0.0.1:9/asr2"}, {"apiKey", secret}})["ok"],
            false);
  EXPECT_EQ(app.terminate(), 0) << app.log();

  // The process has ended, so files written at shutdown are searched as well. The scan covers the
  // whole root, not just the data folder, and looks for the key as plain bytes.
  for (const auto& entry : fs::recursive_directory_iterator(environment.root())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
  }
}

// The start-up task fills the notification manager in the background: commands that need it wait for it.
Json once_ready(const std::string& base, const std::string& command, const Json& args = Json::object()) {
  Json answer;
  // At most 500 tries with 20 ms after each, some 10 seconds plus the time of the calls. A success
  // has no "error" field, so the default "" ends the loop; a different error ends it too and is
  // reported by the check that follows.
  for (int i = 0; i < 500; ++i) {
    answer = invoke(base, command, args);
    if (answer.value("error", "") != "Notification manager not initialized") break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
  return answer.value("value", Json(nullptr));
}

TEST(Restart, AWithdrawnNotificationConsentStands) {
  AppEnvironment environment;
  {
    AppProcess app(environment, services());
    auto base = wait_for_url(environment);
    ASSERT_TRUE(base) << app.log();
    EXPECT_EQ(once_ready(*base, "get_notification_stats")["consent_given"], true) << "granted at the first launch";
    EXPECT_EQ(once_ready(*base, "set_notification_consent", {{"consent", false}}), Json(nullptr));
    EXPECT_EQ(app.terminate(), 0) << app.log();
  }
  fs::remove(environment.url_file());
  AppProcess app(environment, services());
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  // The start sets up default permissions, and a first launch grants consent. Waiting for this
  // line makes the check see the state after that step, when a stored refusal could have been
  // overwritten.
  ASSERT_TRUE(app.wait_for_log("Notification system initialized with default permissions")) << app.log();
  EXPECT_EQ(once_ready(*base, "get_notification_stats")["consent_given"], false) << app.log();
}

// A database that cannot be opened no longer ends the process: the setup goes on, and the first-launch
// check answers the failure to the window.
TEST(FirstRun, UnopenableDatabaseLeavesTheCoreRunning) {
  AppEnvironment environment;
  fs::create_directories(environment.data_dir());
  // 4096 bytes of 'x' have no SQLite header, so the file exists under the database's name but
  // cannot be opened as one.
  std::ofstream(environment.data_dir() / "velmorin.sqlite") << std::string(4096, 'x');
  AppProcess app(environment, services());
  // The log is what shows that the setup got past the failed open; no command is called in this
  // test.
  ASSERT_TRUE(app.wait_for_log("Application setup complete", 30s)) << app.log();
  EXPECT_FALSE(app.wait(500ms)) << "the core stays up";
  EXPECT_EQ(app.terminate(), 0) << app.log();
  std::ifstream in(environment.data_dir() / "velmorin.sqlite");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), std::string(4096, 'x'))
      << "the file is left as it was";
}

}  // namespace
