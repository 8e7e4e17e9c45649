// The real executable, started as a user or a tool starts it: log level, single instance, context
// failure, and the headless bridge answering commands.
#include <gtest/gtest.h>

#include <regex>

#include "app/app_process.h"

namespace {

using namespace testing_app;

class LevelVariable : public ::testing::TestWithParam<const char*> {};

TEST_P(LevelVariable, FirstLineIsTheStartLineAtInfoAndNoDebugLines) {
  AppEnvironment environment;
  AppProcess app(environment, {{"PARVOLEN_LOG", GetParam()}});
  ASSERT_TRUE(wait_for_url(environment)) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();
  ASSERT_EQ(app.terminate(), 0) << app.log();
  const auto lines = app.log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines.front(), std::regex(R"(\S+ info parvolen_log: Starting application\.\.\. v0\.23\.1 \(built unknown\))")))
      << lines.front();
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(" debug "), std::string::npos) << line;
    EXPECT_EQ(line.find(" trace "), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(App, LevelVariable, ::testing::Values("debug", "off", "trace", "error"));

TEST(SingleInstance, SecondLaunchHandsOverAndEnds) {
  AppEnvironment environment;
  AppProcess first(environment);
  ASSERT_TRUE(wait_for_url(environment)) << first.log();

  const fs::path cwd = environment.root() / "home";
  AppProcess second(environment, {}, {"--open", "two words"}, cwd);
  ASSERT_EQ(second.wait(10s), 0) << second.log();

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
  int failure_lines = 0;
  for (const auto& line : app.log_lines())
    if (line.find("generated application context") != std::string::npos) ++failure_lines;
  EXPECT_EQ(failure_lines, 1) << app.log();
  EXPECT_FALSE(fs::exists(environment.url_file())) << "no window or server before the context exists";
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<AppProcess>(environment_);
    auto url = wait_for_url(environment_);
    ASSERT_TRUE(url) << app_->log();
    base_ = *url;
  }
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
    EXPECT_EQ(invoke(base_, c.command, core::Json::parse(c.args)), core::Json::parse(c.answer));
  }
}

TEST_F(Bridge, WritesBytesThroughTheBridge) {
  const fs::path target = environment_.root() / "exports" / "deep" / "hi.txt";
  EXPECT_EQ(invoke(base_, "write_file_to_path", {{"path", target.string()}, {"contents", {104, 105}}}),
            core::Json::parse(R"({"ok":true,"value":null})"));
  std::ifstream in(target);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "hi");
}

TEST_F(Bridge, RefusesRequestsWithoutTokenOrFromElsewhere) {
  const std::string body = R"({"cmd":"echo_cancellation_supported","args":{}})";
  const std::string token = std::string("X-Parvolen-Token: ") + kToken;
  const auto port = base_.substr(base_.rfind(':') + 1);
  struct Case {
    const char* name;
    std::vector<std::string> args;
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = curl(c.args);
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), answer.status), c.statuses.end()) << answer.status;
  }
  // Nothing of the above disturbed the core.
  EXPECT_EQ(invoke(base_, "echo_cancellation_supported", core::Json::object()),
            core::Json::parse(R"({"ok":true,"value":true})"));
}

TEST_F(Bridge, FirstLaunchIsAnnouncedAndCreatesNoDatabase) {
  EXPECT_TRUE(app_->wait_for_log("Emitted first-launch-detected")) << app_->log();
  EXPECT_FALSE(fs::exists(environment_.data_dir() / "velmorin.sqlite"));
}

}  // namespace
