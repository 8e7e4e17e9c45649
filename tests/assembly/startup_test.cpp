// The real executable, started as a user or a tool starts it: log level, single instance, context
// failure, and the headless bridge answering commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>

#include "app/app_process.h"
#include "database/migrations.h"
#include "database/sqlite.h"

namespace {

using namespace testing_app;

// The parameter is the value of PARVOLEN_LOG. Quieter and more talkative values are both tried,
// and the expected log is the same for each.
class LevelVariable : public ::testing::TestWithParam<const char*> {};

TEST_P(LevelVariable, FirstLineIsTheStartLineAtInfoAndNoDebugLines) {
  AppEnvironment environment;
  AppProcess app(environment, {{"PARVOLEN_LOG", GetParam()}});
  ASSERT_TRUE(wait_for_url(environment)) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();
  // The process is ended before its log is read, so lines written during shutdown are examined
  // too.
  ASSERT_EQ(app.terminate(), 0) << app.log();
  const auto lines = app.log_lines();
  ASSERT_FALSE(lines.empty());
  // regex_match needs the whole line to fit: a time stamp without blanks, the level, the source
  // and the text. The version number is spelled out, so it has to be changed together with that of
  // the application.
  EXPECT_TRUE(std::regex_match(
      lines.front(), std::regex(R"(\S+ info parvolen_log: Starting application\.\.\. v0\.23\.1 \(built unknown\))")))
      << lines.front();
  for (const auto& line : lines) {
    // The blanks around the word pick out the level column, so a path or a message containing
    // "debug" as part of a longer word does not count.
    EXPECT_EQ(line.find(" debug "), std::string::npos) << line;
    EXPECT_EQ(line.find(" trace "), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(App, LevelVariable, ::testing::Values("debug", "off", "trace", "error"));

// Both processes share one environment, which is what makes the second find the first. The second
// is given an argument with a blank in it, to show that arguments arrive separately and unsplit.
TEST(SingleInstance, SecondLaunchHandsOverAndEnds) {
  AppEnvironment environment;
  AppProcess first(environment);
  ASSERT_TRUE(wait_for_url(environment)) << first.log();

  const fs::path cwd = environment.root() / "home";
  AppProcess second(environment, {}, {"--open", "two words"}, cwd);
  // Handing over is a success, so the second process ends with 0 and does so by itself.
  ASSERT_EQ(second.wait(10s), 0) << second.log();

  // The argument list starts with the path of the program, as in argv, and the working directory
  // is that of the second process.
  const std::string expected = "Second app instance requested (args: [\"" + executable() +
                               "\", \"--open\", \"two words\"], cwd: \"" + cwd.string() + "\"); restoring main window";
  EXPECT_TRUE(first.wait_for_log(expected)) << first.log();
  EXPECT_EQ(second.log().find("Application setup complete"), std::string::npos) << "the second one must not start";
  EXPECT_EQ(first.terminate(), 0);
}

TEST(Context, FailureEndsWithStatus101AndOneLine) {
  AppEnvironment environment;
  AppProcess app(environment, {{"PARVOLEN_TEST_CONTEXT_FAILURE", "1"}});
  ASSERT_EQ(app.wait(15s), 101) << app.log();
  // Counted over the whole log, since the failure must be reported once and not again by an outer
  // layer.
  int failure_lines = 0;
  for (const auto& line : app.log_lines())
    if (line.find("generated application context") != std::string::npos) ++failure_lines;
  EXPECT_EQ(failure_lines, 1) << app.log();
  EXPECT_FALSE(fs::exists(environment.url_file())) << "no window or server before the context exists";
}

// Starts a new application in a new environment for each test, so no test sees files or a database
// made by another. A failed assertion in SetUp keeps the test body from running, so base_ is set
// whenever a body runs.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<AppProcess>(environment_);
    auto url = wait_for_url(environment_);
    ASSERT_TRUE(url) << app_->log();
    base_ = *url;
  }
  // Ends the process before the fixture members are destroyed, while the environment still exists.
  void TearDown() override { app_.reset(); }

  AppEnvironment environment_;
  std::unique_ptr<AppProcess> app_;
  std::string base_;
};

struct InvokeCase {
  const char* name;
  const char* command;
  const char* args;
  const char* answer;  // the whole JSON answer of /ipc/invoke
};

TEST_F(Bridge, AnswersAndRefusalsOverTheHeadlessTransport) {
  // The cases run in order against one application. The case no_database_yet depends on none of
  // them setting up a database. Command names are matched exactly: neither case nor a trailing
  // blank is forgiven, which is why that message shows two blanks.
  const InvokeCase cases[] = {
      {"sync_command", "echo_cancellation_supported", "{}", R"({"ok":true,"value":true})"},
      {"status_record", "get_transcription_status", "{}",
       R"({"ok":true,"value":{"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0}})"},
      {"upper_case", "IS_RECORDING", "{}", R"({"ok":false,"error":"Command IS_RECORDING not found"})"},
      {"trailing_blank", "is_recording ", "{}", R"({"ok":false,"error":"Command is_recording  not found"})"},
      {"prefix", "is_record", "{}", R"({"ok":false,"error":"Command is_record not found"})"},
      {"misspelt_key", "api_get_meeting", R"({"meeting_id":"m"})",
       R"({"ok":false,"error":"invalid args `meetingId` for command `api_get_meeting`: command api_get_meeting missing required key meetingId"})"},
      {"string_for_integer", "api_get_meeting_transcripts", R"({"meetingId":"m","limit":"10","offset":0})",
       R"({"ok":false,"error":"invalid args `limit` for command `api_get_meeting_transcripts`: invalid type: string \"10\", expected i64"})"},
      {"no_database_yet", "api_get_meetings", "{}",
       R"({"ok":false,"error":"state not managed for field `state` on command `api_get_meetings`. You must call `.manage()` before using this command"})"},
      {"byte_over_255", "write_file_to_path", R"({"path":"/nonexistent/x","contents":[104,256]})",
       R"({"ok":false,"error":"invalid args `contents` for command `write_file_to_path`: invalid value: integer `256`, expected u8"})"},
      {"negative_byte", "write_file_to_path", R"({"path":"/nonexistent/x","contents":[-1]})",
       R"({"ok":false,"error":"invalid args `contents` for command `write_file_to_path`: invalid value: integer `-1`, expected u8"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are compared as parsed JSON, so the order of keys and the spacing do not matter,
    // but an extra or missing field does.
    EXPECT_EQ(invoke(base_, c.command, core::Json::parse(c.args)), core::Json::parse(c.answer));
  }
}

TEST_F(Bridge, WritesBytesThroughTheBridge) {
  // Neither "exports" nor "deep" exists yet, so the command has to create both folders on the way.
  const fs::path target = environment_.root() / "exports" / "deep" / "hi.txt";
  EXPECT_EQ(invoke(base_, "write_file_to_path", {{"path", target.string()}, {"contents", {104, 105}}}),
            core::Json::parse(R"({"ok":true,"value":null})"));
  std::ifstream in(target);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "hi");
  // The export goes where the user chose: it and the folders made for it take the user's umask, which the
  // application started with (its own files are private whatever the umask).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // New files start from 0666 and new folders from 0777, less the bits of the mask: a umask of 022
  // gives 0644 and 0755. The mask is read by setting it to 0 and putting it straight back, as
  // umask has no way to read without setting.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0666 & ~mask));
  EXPECT_EQ(fs::status(target.parent_path()).permissions() & fs::perms::all, static_cast<fs::perms>(0777 & ~mask));
  EXPECT_EQ(fs::status(target.parent_path().parent_path()).permissions() & fs::perms::all,
            static_cast<fs::perms>(0777 & ~mask));
  // A file the user opened to others keeps that when it is written again.
  fs::permissions(target, static_cast<fs::perms>(0644), fs::perm_options::replace);
  // Goes through another command than the first write, so keeping the mode holds for overwriting
  // by save_transcript. Under a umask such as 077 a newly made file would come out as 0600 and
  // show the difference.
  EXPECT_EQ(invoke(base_, "save_transcript", {{"filePath", target.string()}, {"content", "again"}}),
            core::Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0644));
}

// What a user or a page can name as a file: only a regular file within the limit is read, a FIFO or a
// device is refused before it could block or grow the answer without end, and a name with a NUL never
// reaches the system cut short.
TEST_F(Bridge, FileCommandsReadAndWriteOnlyWhatTheyAreSureOf) {
  const fs::path root = environment_.root();
  {
    std::ofstream(root / "empty.wav");
    // The length is given because the string would otherwise stop at the NUL. The four bytes check
    // that a zero is carried and that 0xff arrives as 255 and not as a negative number.
    std::ofstream(root / "four.wav", std::ios::binary) << std::string("hi\0\xff", 4);
    std::ofstream(root / "big.wav").close();
    // One byte over the limit, 33554433 in all. Resizing makes the file that long without writing
    // its content.
    fs::resize_file(root / "big.wav", 32 * 1024 * 1024 + 1);
  }
  // Nobody opens the other end, so a plain blocking open for reading would wait on this FIFO
  // without end.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  // The NUL is added as a string of length one, because a literal "\0" would be taken for an empty
  // C string.
  const std::string nul_name = (root / "a").string() + std::string(1, '\0') + "b.wav";
  // Here the NUL stands in the folder part, so the check has to come before any folders are
  // created for the file.
  const std::string nul_folder = (root / "c").string() + std::string(1, '\0') + "d/t.txt";
  struct Case {
    const char* name;
    const char* command;
    core::Json args;
    core::Json answer;
  } cases[] = {
      {"empty_file",
       "read_audio_file",
       {{"filePath", (root / "empty.wav").string()}},
       {{"ok", true}, {"value", core::Json::array()}}},
      {"bytes_in_order",
       "read_audio_file",
       {{"filePath", (root / "four.wav").string()}},
       {{"ok", true}, {"value", {104, 105, 0, 255}}}},
      {"missing",
       "read_audio_file",
       {{"filePath", (root / "none.wav").string()}},
       {{"ok", false}, {"error", "Failed to read audio file: No such file or directory (os error 2)"}}},
      {"folder",
       "read_audio_file",
       {{"filePath", root.string()}},
       {{"ok", false}, {"error", "Failed to read audio file: Is a directory (os error 21)"}}},
      {"fifo",
       "read_audio_file",
       {{"filePath", (root / "fifo").string()}},
       {{"ok", false}, {"error", "Failed to read audio file: not a regular file"}}},
      {"endless_device",
       "read_audio_file",
       {{"filePath", "/dev/zero"}},
       {{"ok", false}, {"error", "Failed to read audio file: not a regular file"}}},
      {"over_the_limit",
       "read_audio_file",
       {{"filePath", (root / "big.wav").string()}},
       {{"ok", false}, {"error", "Failed to read audio file: the file is larger than 32 MiB"}}},
      {"nul_read",
       "read_audio_file",
       {{"filePath", nul_name}},
       {{"ok", false}, {"error", "Failed to read audio file: file name contained an unexpected NUL byte"}}},
      {"nul_write",
       "write_file_to_path",
       {{"path", nul_name}, {"contents", {104}}},
       {{"ok", false}, {"error", "Failed to write file: file name contained an unexpected NUL byte"}}},
      {"nul_folder",
       "save_transcript",
       {{"filePath", nul_folder}, {"content", "x"}},
       {{"ok", false}, {"error", "Failed to write transcript: file name contained an unexpected NUL byte"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invoke(base_, c.command, c.args), c.answer);
  }
  // A C interface would read the name only up to the NUL and so create "a" or the folder "c".
  // Their absence shows that the refusal came before the system call.
  EXPECT_FALSE(fs::exists(root / "a")) << "no file under the name cut at the NUL";
  EXPECT_FALSE(fs::exists(root / "c")) << "no folder under the name cut at the NUL";
}

TEST_F(Bridge, RefusesRequestsWithoutTokenOrFromElsewhere) {
  const std::string body = R"({"cmd":"echo_cancellation_supported","args":{}})";
  const std::string token = std::string("X-Parvolen-Token: ") + kToken;
  // Takes the digits after the last colon of the address, which is the port.
  const auto port = base_.substr(base_.rfind(':') + 1);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The answer must be one of these. Where the token is absent or wrong either refusal is
    // accepted; the other cases allow a single status.
    std::vector<int> statuses;
  } cases[] = {
      {"no_token", {"--data-binary", body, base_ + "/ipc/invoke"}, {401, 403}},
      {"wrong_token", {"-H", "X-Parvolen-Token: nope", "--data-binary", body, base_ + "/ipc/invoke"}, {401, 403}},
      {"foreign_origin",
       {"-H", token, "-H", "Origin: http://evil.example", "--data-binary", body, base_ + "/ipc/invoke"},
       {403}},
      {"foreign_host",
       {"-H", token, "-H", "Host: evil.example:" + port, "--data-binary", body, base_ + "/ipc/invoke"},
       {403}},
      {"garbage_body", {"-H", token, "--data-binary", "{\"cmd\":", base_ + "/ipc/invoke"}, {400}},
  };
  // The two foreign cases carry the right token, and the foreign host the right port as well, so
  // the refusal can come only from the origin or the host name. The broken body passes those
  // checks and is turned down as a bad request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = curl(c.args);
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), answer.status), c.statuses.end()) << answer.status;
  }
  // Nothing of the above disturbed the core.
  EXPECT_EQ(invoke(base_, "echo_cancellation_supported", core::Json::object()),
            core::Json::parse(R"({"ok":true,"value":true})"));
}

TEST_F(Bridge, AnswersWhileManyStreamsAndSlowClientsAreOpen) {
  const int port = std::atoi(base_.substr(base_.rfind(':') + 1).c_str());
  // Written out by hand because RawConnection sends bytes as they are, headers and blank line
  // included.
  const std::string stream_request = "GET /ipc/events?window=main HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                     "\r\nX-Parvolen-Token: " + kToken + "\r\n\r\n";
  // Keeps the connections open until the test ends; a connection dropped early would take its load
  // off the server.
  std::vector<std::unique_ptr<RawConnection>> held;
  // Odd numbers send a whole stream request, even ones stop in the middle of the Host header. That
  // leaves 100 streams and 100 unfinished requests open together.
  for (int i = 0; i < 200; ++i) {
    held.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(held.back()->connected());
    // Half open an event stream each; half send the start of a request and then nothing.
    held.back()->send(i % 2 ? std::string_view(stream_request) : std::string_view("POST /ipc/invoke HTTP/1.1\r\nHo"));
  }
  // Visits the odd connections, the ones that asked for a stream, and makes sure each is really
  // open before the load is judged.
  for (int i = 1; i < 200; i += 2) {
    std::string opened;
    // The text is collected over several reads because the marker may arrive in pieces. An empty
    // read ends the loop, and the expectation below then reports what had come.
    for (std::string part; opened.find(": connected") == std::string::npos && !(part = held[i]->read_some()).empty();)
      opened += part;
    EXPECT_NE(opened.find(": connected"), std::string::npos) << opened;
  }
  // A short limit of 5 seconds: a server that gave each open connection a worker of its own from a
  // small pool would not answer in time.
  EXPECT_EQ(invoke(base_, "echo_cancellation_supported", core::Json::object(), 5s),
            core::Json::parse(R"({"ok":true,"value":true})"));
  const std::string body = R"({"cmd":"echo_cancellation_supported","args":{}})";
  // The load must not change the refusal either: a request without the token still gets 401.
  EXPECT_EQ(curl({"--data-binary", body, base_ + "/ipc/invoke"}).status, 401) << "the token is still needed";
}

// The folders the headless shell keeps uploads in, and the files in them.
std::vector<fs::path> left_in(const fs::path& temporary) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(temporary))
    if (entry.path().lexically_relative(temporary).string().find("pvln-uploads-") != std::string::npos)
      found.push_back(entry.path());
  return found;
}

TEST(Uploads, AnUploadKilledMidWayLeavesNothingAfterTheNextStart) {
  AppEnvironment environment;
  const fs::path temporary = environment.root() / "tmp";
  fs::create_directories(temporary);
  // Both starts get the same temporary folder, since the second has to find what the first left
  // there.
  const std::map<std::string, std::string> env{{"TMPDIR", temporary.string()}};
  {
    AppProcess app(environment, env);
    auto url = wait_for_url(environment);
    ASSERT_TRUE(url) << app.log();
    const int port = std::atoi(url->substr(url->rfind(':') + 1).c_str());
    RawConnection page(port);
    // 8 MiB. The request announces all 8388608 bytes but sends half of them, so the server keeps
    // waiting for the rest and the upload stays unfinished.
    const std::size_t size = 8 << 20;
    page.send("POST /ipc/upload?name=Aufnahme%20M%C3%A4rz.wav&size=" + std::to_string(size) +
              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Parvolen-Token: " + kToken +
              "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    const std::string half(size / 2, 'a');
    page.send(half);
    // Killed once half the file is on the disk.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // True once a file of exactly 4194304 bytes lies in an upload folder, which means that
    // everything sent so far has been written.
    auto partial = [&] {
      for (const auto& path : left_in(temporary))
        if (fs::is_regular_file(path) && fs::file_size(path) == half.size()) return true;
      return false;
    };
    while (!partial() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Checked again after the loop, because the loop also ends when the time is up.
    ASSERT_TRUE(partial()) << app.log();
    ::kill(app.pid(), SIGKILL);
    // SIGKILL cannot be handled, so the process had no chance to tidy up. A death by signal is
    // given as 128 plus its number, here 137.
    ASSERT_EQ(app.wait(15s), 128 + SIGKILL);
  }
  // Makes sure there is something to clear, as the check after the next start would otherwise
  // prove nothing.
  ASSERT_FALSE(left_in(temporary).empty()) << "the kill left nothing to clear";
  fs::remove(environment.url_file());  // the killed run's

  AppProcess next(environment, env);
  ASSERT_TRUE(wait_for_url(environment)) << next.log();
  // Checked without waiting: the remains have to be gone by the time the new address is known.
  EXPECT_EQ(left_in(temporary), std::vector<fs::path>{}) << next.log();
  EXPECT_TRUE(next.wait_for_log("Removed uploads a stopped run left in ")) << next.log();
  EXPECT_EQ(next.terminate(), 0);
}

TEST(Port, ABusyFixedPortIsAClearStartError) {
  AppEnvironment first_environment;
  AppProcess first(first_environment);
  auto url = wait_for_url(first_environment);
  ASSERT_TRUE(url) << first.log();
  const std::string port = url->substr(url->rfind(':') + 1);
  // A second environment is needed. In the first one the new process would find the running
  // instance, hand over to it and end with 0 before the port mattered.
  AppEnvironment environment;
  AppProcess second(environment, {{"PARVOLEN_HEADLESS_PORT", port}});
  // A busy port ends the start with status 1; the application does not move to another port by
  // itself.
  ASSERT_EQ(second.wait(15s), 1) << second.log();
  EXPECT_NE(second.log().find("Cannot start: the headless shell cannot listen on 127.0.0.1:" + port +
                              " (the port is in use)"),
            std::string::npos)
      << second.log();
  EXPECT_EQ(invoke(*url, "echo_cancellation_supported", core::Json::object()),
            core::Json::parse(R"({"ok":true,"value":true})"))
      << "the first one still answers alone";
  EXPECT_EQ(first.terminate(), 0);
}

TEST_F(Bridge, FirstLaunchIsAnnouncedAndCreatesNoDatabase) {
  EXPECT_TRUE(app_->wait_for_log("Emitted first-launch-detected")) << app_->log();
  // Starting alone must not create the file. It appears when the window asks for a fresh database
  // or an import.
  EXPECT_FALSE(fs::exists(environment_.data_dir() / "velmorin.sqlite"));
}

// Keeps the nine permission bits and drops special ones such as the sticky bit.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// The first screen calls the set-up as often as it is clicked or its effect runs: fifteen calls at once on a
// fresh data folder all succeed, the file is migrated once, and it and its log are the user's alone.
TEST_F(Bridge, FifteenOverlappingFirstRunSetUpsAllSucceedAndMigrateOnce) {
  std::vector<std::future<core::Json>> calls;
  // launch::async gives each call a thread of its own. Under the default policy the calls could be
  // put off until get() and then run one after another, with no overlap to test. The limit is 60
  // seconds because later calls may have to wait for the first.
  for (int i = 0; i < 15; ++i)
    calls.push_back(std::async(
        std::launch::async, [this] { return invoke(base_, "initialize_fresh_database", core::Json::object(), 60s); }));
  // Every call has to report success, including those that find the database already set up.
  for (auto& call : calls) EXPECT_EQ(call.get(), core::Json::parse(R"({"ok":true,"value":null})")) << app_->log();
  // Two migrations running side by side would collide on the version they both record, and the log
  // would show it even if the answers looked right.
  EXPECT_EQ(app_->log().find("UNIQUE constraint"), std::string::npos) << app_->log();

  const fs::path file = environment_.data_dir() / "velmorin.sqlite";
  // Opens the file directly, beside the running application, to read the table in which the
  // migrations are recorded.
  auto ledger = database::Connection::open(file);
  ASSERT_TRUE(ledger) << ledger.error().text();
  auto counts = ledger->fetch_all<std::pair<std::int64_t, std::int64_t>>(
      "SELECT version, COUNT(*) AS times FROM schema_migrations WHERE success = TRUE GROUP BY version",
      [](database::Row& row) -> database::Result<std::pair<std::int64_t, std::int64_t>> {
        return std::pair{*row.int64("version"), *row.int64("times")};
      });
  ASSERT_TRUE(counts) << counts.error().text();
  // The number of versions and the count of one per version belong together: the first catches a
  // migration left out, the second one recorded twice.
  ASSERT_EQ(counts->size(), database::migrations().size());
  for (const auto& [version, times] : *counts) EXPECT_EQ(times, 1) << version;
  EXPECT_EQ(invoke(base_, "api_get_meetings", core::Json::object()), core::Json::parse(R"({"ok":true,"value":[]})"));
  // The -wal and -shm files are SQLite's companions to the database and may be absent, so a file
  // is checked only where it exists.
  for (const char* name : {"velmorin.sqlite", "velmorin.sqlite-wal", "velmorin.sqlite-shm"}) {
    if (fs::exists(environment_.data_dir() / name)) {
      EXPECT_EQ(mode_of(environment_.data_dir() / name), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
  }
}

// Set-ups of different kinds overlap as a first screen clicked twice, an import picked while the fresh start
// runs: each call answers its own set-up, whichever ran first, round after round on a new data folder. An
// import of a missing file and of a file that is no database never answer a fresh start's success, and a
// fresh start never answers an import's failure.
TEST(SetUpCalls, OverlappingSetUpsOfTwoKindsEachAnswerTheirOwn) {
  const core::Json fresh_ok = core::Json::parse(R"({"ok":true,"value":null})");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    AppEnvironment environment;
    // The folder is missing too, so opening this file fails at the file system. notes.db can be
    // opened, but its content is no database. The two failures have different texts, which lets
    // the test tell the calls apart.
    const fs::path missing = environment.root() / "no-such-folder" / "velmorin.db";
    const fs::path text_file = environment.root() / "notes.db";
    std::ofstream(text_file) << "Besprechung am Montag, не база данных\n";
    AppProcess app(environment);
    auto url = wait_for_url(environment);
    ASSERT_TRUE(url) << app.log();
    struct Call {
      std::string command;
      core::Json args;
      std::future<core::Json> answer;
    };
    // The list is filled completely before the first call is sent, so the calls start close
    // together and the elements no longer move while answers are stored in them.
    std::vector<Call> calls;
    // The kinds take turns, and each round starts with another kind so each comes first in some round.
    for (int i = 0; i < 12; ++i) {
      // Twelve calls make four of each kind. Round 0 starts with a fresh set-up, round 1 with the
      // missing file, round 2 with the text file, and rounds 3 to 5 repeat that.
      switch ((i + round) % 3) {
        case 0:
          calls.push_back({"initialize_fresh_database", core::Json::object(), {}});
          break;
        case 1:
          calls.push_back({"import_and_initialize_database", {{"legacyDbPath", missing.string()}}, {}});
          break;
        default:
          calls.push_back({"import_and_initialize_database", {{"legacyDbPath", text_file.string()}}, {}});
          break;
      }
    }
    // url is captured by reference and the rest by value. If an assertion leaves the round early,
    // the futures still wait for their threads when calls is destroyed, which happens before url
    // goes.
    for (auto& call : calls)
      call.answer = std::async(std::launch::async, [&url, command = call.command, args = call.args] {
        return invoke(*url, command, args, 60s);
      });
    for (auto& call : calls) {
      const core::Json answer = call.answer.get();
      if (call.command == "initialize_fresh_database") {
        EXPECT_EQ(answer, fresh_ok) << app.log();
        continue;
      }
      // The default of true makes an answer without an "ok" field count as a failure of the test.
      ASSERT_FALSE(answer.value("ok", true)) << call.args << " answered " << answer;
      const std::string text = answer.value("error", "");
      // The wording depends on the file: a missing one is an error communicating with the
      // database, a file of text is an error returned from it. A swapped answer between the two
      // imports is caught by this.
      const bool is_missing = call.args["legacyDbPath"] == missing.string();
      EXPECT_TRUE(text.starts_with(is_missing ? "Failed to import database: error communicating with database: "
                                              : "Failed to import database: error returned from database: "))
          << call.args << ": " << text;
    }
    // Whatever the order was, the fresh set-ups succeeded, so the database exists and this is no
    // longer a first launch.
    EXPECT_EQ(invoke(*url, "check_first_launch", core::Json::object()),
              core::Json::parse(R"({"ok":true,"value":false})"));
    EXPECT_EQ(app.terminate(), 0) << app.log();
  }
}

// A database file that cannot be opened keeps the core running and untouched: the window is told what
// happened and where the file is, through the command it asks at start.
struct DamagedDatabase {
  const char* name;
  std::string contents;
};

class DamagedDatabaseAtStart : public ::testing::TestWithParam<DamagedDatabase> {};

TEST_P(DamagedDatabaseAtStart, IsReportedAndLeftAsItIs) {
  AppEnvironment environment;
  fs::create_directories(environment.data_dir());
  const fs::path file = environment.data_dir() / "velmorin.sqlite";
  // The stream is a temporary and closes with the statement, so the content is on the disk before
  // the application opens it.
  std::ofstream(file, std::ios::binary) << GetParam().contents;
  AppProcess app(environment);
  auto url = wait_for_url(environment);
  ASSERT_TRUE(url) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();

  // The start itself succeeds, and the failure is delivered through this command, where the window
  // can show it.
  const auto answer = invoke(*url, "check_first_launch", core::Json::object());
  EXPECT_FALSE(answer.value("ok", true)) << answer;
  const std::string text = answer.value("error", "");
  EXPECT_TRUE(text.starts_with("Failed to initialize database: ")) << text;
  // The message has to give the full path, so that the user can find the file to keep or replace
  // it.
  EXPECT_NE(text.find("(the file " + file.string() + " was left unchanged)"), std::string::npos) << text;
  // A set-up asked for after the failure must be refused too, or it would write over data that
  // might still be rescued.
  EXPECT_EQ(invoke(*url, "initialize_fresh_database", core::Json::object()).value("ok", true), false)
      << "a fresh database is never made over the damaged one";
  // A command that needs no database is still answered, so the failure stays confined to the
  // database.
  EXPECT_EQ(invoke(*url, "echo_cancellation_supported", core::Json::object()),
            core::Json::parse(R"({"ok":true,"value":true})"));

  // Read after the refused set-up, so the comparison covers that attempt as well as the start.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), GetParam().contents);
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

// The length 16 includes the NUL that ends the SQLite signature; without it the string would stop
// after 15 characters.
std::string sqlite_header_then(std::string tail) { return std::string("SQLite format 3\0", 16) + tail; }

// The first file has no signature at all. The second has one followed by 4080 senseless bytes,
// 4096 in total. The third breaks off after 17 bytes, in the middle of the header.
INSTANTIATE_TEST_SUITE_P(App, DamagedDatabaseAtStart,
                         ::testing::Values(DamagedDatabase{"garbage", std::string(4096, 'g')},
                                           DamagedDatabase{"damaged_header",
                                                           sqlite_header_then(std::string(4080, '\xee'))},
                                           DamagedDatabase{"truncated_header", sqlite_header_then("\x10")}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without XDG_RUNTIME_DIR the runtime folder is a fixed name in the temporary directory, which another
// account may have made first: only a folder of this user that no one else may enter is used.
struct PlantedFolder {
  const char* name;
  std::function<void(const fs::path&)> plant;  // empty: nothing there before the start
  const char* refusal;                         // empty: the start goes ahead
};

class RuntimeFolder : public ::testing::TestWithParam<PlantedFolder> {};

TEST_P(RuntimeFolder, IsMadePrivateOrRefused) {
  AppEnvironment environment;
  const fs::path temp = environment.root() / "tmp";
  fs::create_directories(temp);
  // Built from the effective user id, as the application does, so that what is planted lies
  // exactly where it will look.
  const fs::path folder = temp / ("com.parvolen.app-" + std::to_string(::geteuid()));
  if (GetParam().plant) GetParam().plant(folder);
  // An empty XDG_RUNTIME_DIR has the same effect as none, and TMPDIR keeps the fallback inside the
  // test's own environment.
  AppProcess app(environment, {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", temp.string()}});
  const std::string refusal = GetParam().refusal;
  if (!refusal.empty()) {
    // A refused folder has to end the start with 1. There is no address to wait for, so the test
    // waits for the exit.
    ASSERT_EQ(app.wait(15s), 1) << app.log();
    const auto lines = app.log_lines();
    ASSERT_FALSE(lines.empty());
    // The reason is expected in the last line of the log, with the full path of the folder.
    EXPECT_NE(lines.back().find("Cannot start: the runtime folder " + folder.string()), std::string::npos) << app.log();
    EXPECT_NE(lines.back().find(refusal), std::string::npos) << lines.back();
    EXPECT_EQ(app.log().find("Headless shell listening"), std::string::npos) << "nothing starts";
    // Where a link was planted these paths lead through it, so the checks also show that nothing
    // was put into the folder it points to.
    EXPECT_FALSE(fs::exists(folder / "headless-url"));
    EXPECT_FALSE(fs::exists(folder / "single-instance.sock"));
    return;
  }
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();
  struct stat st;
  // lstat does not follow links, so this proves a real folder at that place and not a link to one.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Holds for the folder the application made itself and for the private one it found.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The address file must be readable by its owner alone, in addition to the closed folder around
  // it.
  ASSERT_EQ(::stat((folder / "headless-url").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(folder / "single-instance.sock"));
  EXPECT_EQ(app.terminate(), 0);
}

// The mode is set in a second step because create_directories applies the umask, which would turn
// 0777 into 0755 under 022.
void make_folder(const fs::path& folder, mode_t mode) {
  fs::create_directories(folder);
  ::chmod(folder.c_str(), mode);
}

// The cases are built when the test program starts, so the user id that decides the expectation
// for another_users is read then. For a user who is not root that case expects a normal start,
// because the folder remains their own.
INSTANTIATE_TEST_SUITE_P(
    App, RuntimeFolder,
    ::testing::Values(PlantedFolder{"absent", {}, ""},
                      PlantedFolder{"own_private", [](const fs::path& f) { make_folder(f, 0700); }, ""},
                      PlantedFolder{"open_to_all", [](const fs::path& f) { make_folder(f, 0777); },
                                    "open to other users (mode 0777)"},
                      PlantedFolder{"group_readable", [](const fs::path& f) { make_folder(f, 0750); },
                                    "open to other users (mode 0750)"},
                      PlantedFolder{"another_users",
                                    [](const fs::path& f) {
                                      make_folder(f, 0700);
                                      // Only root can give a folder away; as another user the case is the one below.
                                      if (::geteuid() == 0) [[maybe_unused]]
                                        int rc = ::chown(f.c_str(), 65534, 65534);
                                    },
                                    ::geteuid() == 0 ? "belongs to another user (uid 65534)" : ""},
                      PlantedFolder{"a_link_to_elsewhere",
                                    [](const fs::path& f) {
                                      // The target is private and belongs to this user, so the
                                      // link itself is the one reason left for the refusal.
                                      make_folder(f.parent_path() / "elsewhere", 0700);
                                      fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
                                    },
                                    "a link or a file"},
                      PlantedFolder{"a_file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "a link or a file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The usual way in: another account made the fallback folder first, private, so this user cannot even open
// it. Only root can start the core as a second account here.
TEST(RuntimeFolder, AnotherAccountsPrivateFolderIsRefusedByItsOwner) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "starting the core as a second account needs root and setpriv";
  // Switches user and group to 65534 and drops the supplementary groups, so that no membership of
  // root opens a folder to the second account.
  const std::vector<std::string> as_other{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  auto reachable = as_other;
  // Asks as the second account whether it may run the program. A build folder closed to others
  // leads to a skip and not to a misleading failure.
  reachable.insert(reachable.end(), {"test", "-x", executable()});
  if (auto out = core::run_process(reachable, {}, 15s); !out || out->exit_code != 0)
    GTEST_SKIP() << "the second account cannot run " << executable();
  AppEnvironment environment;
  // Mode 0701 lets the second account pass through to the folders below without listing this one.
  fs::permissions(environment.root(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  const fs::path temp = environment.root() / "tmp", home = environment.root() / "home";
  fs::create_directories(temp);
  // Mode 1777, as the usual temporary directory has it: anyone may create entries, but the sticky
  // bit stops others from removing or renaming them.
  fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  // The name carries the id of the account that will run the application, not of root, who creates
  // the folder here.
  const fs::path folder = temp / "com.parvolen.app-65534";
  make_folder(folder, 0700);
  auto argv = as_other;
  // env -i clears the inherited environment, so XDG_RUNTIME_DIR is absent and the fallback is
  // used. What the application needs is then passed by name.
  argv.insert(argv.end(), {"env", "-i", "HOME=" + home.string(), "TMPDIR=" + temp.string(), "PARVOLEN_SHELL=headless",
                           executable()});
  auto out = core::run_process(argv, {}, 15s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 1) << out->stderr_text;
  // The owner has to be named although this account cannot open the folder, so the check must rest
  // on the folder's attributes and not on entering it.
  EXPECT_NE(
      out->stderr_text.find("Cannot start: the runtime folder " + folder.string() + " belongs to another user (uid 0)"),
      std::string::npos)
      << out->stderr_text;
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing was put into the other account's folder";
}

}  // namespace
