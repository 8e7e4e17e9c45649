#include "core/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(RunProcess, PassesArgumentsLiterallyWithoutAShell) {
  auto out = core::run_process({"printf", "%s|", "a b", "it's \"q\"", "x;y", "$(echo no)", "*", ""});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text, "a b|it's \"q\"|x;y|$(echo no)|*||");
}

struct ExitCase {
  std::string_view name;
  std::vector<std::string> argv;
  int exit_code;
  std::string_view out;
  std::string_view err;
};
class RunProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunProcessExit, ReportsCodeAndStreams) {
  auto out = core::run_process(GetParam().argv);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, GetParam().exit_code);
  EXPECT_EQ(out->signal, 0);
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->stdout_text, GetParam().out);
  EXPECT_EQ(out->stderr_text, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    ChildProcess, RunProcessExit,
    ::testing::Values(
        ExitCase{"success", {"true"}, 0, "", ""}, ExitCase{"failure", {"false"}, 1, "", ""},
        ExitCase{"code_and_both_streams", {"sh", "-c", "echo out; echo err >&2; exit 7"}, 7, "out\n", "err\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto out = core::run_process({"sh", "-c", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text.size(), 3'000'000u);
  EXPECT_EQ(out->stderr_text.size(), 2'000'000u);
}

TEST(RunProcess, TimeoutTerminatesChild) {
  auto start = Clock::now();
  auto out = core::run_process({"sleep", "30"}, {}, 200ms);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_EQ(out->signal, SIGTERM);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(RunProcess, TimeoutEscalatesToKillWhenTermIsIgnored) {
  auto start = Clock::now();
  auto out = core::run_process({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"}, {}, 100ms);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->signal, SIGKILL);
  EXPECT_EQ(out->stdout_text, "ready\n");
  EXPECT_LT(Clock::now() - start, 8s);
}

TEST(RunProcess, GrandchildHoldingThePipeDoesNotHang) {
  auto start = Clock::now();
  auto out = core::run_process({"sh", "-c", "sleep 3 & echo started"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text, "started\n");
  EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST(RunProcess, WorkingDirectoryAndEnvironment) {
  core::ProcessOptions options;
  options.working_dir = "/tmp";
  options.extra_env = {{"PVLN_TEST_VALUE", "hello world; $HOME"}};
  auto out = core::run_process({"sh", "-c", "pwd; printf '%s' \"$PVLN_TEST_VALUE\""}, options);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "/tmp\nhello world; $HOME");
}

TEST(RunProcess, StartFailuresAreErrors) {
  EXPECT_FALSE(core::run_process({}));
  auto missing = core::run_process({"pvln-no-such-program-here"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("pvln-no-such-program-here"), std::string::npos);
  core::ProcessOptions options;
  options.working_dir = "/no/such/folder";
  EXPECT_FALSE(core::run_process({"true"}, options));
}

core::ProcessOptions piped() {
  core::ProcessOptions options;
  options.pipe_stdin = true;
  return options;
}

TEST(ChildProcess, StdinRoundTripThroughCat) {
  auto child = core::ChildProcess::spawn({"cat"}, piped());
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->write_stdin("hello\n"));
  EXPECT_EQ(child->read_stdout_line(5s), "hello");
  ASSERT_TRUE(child->write_stdin("two words\nthree\npartial"));
  EXPECT_EQ(child->read_stdout_line(5s), "two words");
  EXPECT_EQ(child->read_stdout_line(5s), "three");
  child->close_stdin();
  EXPECT_EQ(child->read_stdout_line(5s), "partial");
  EXPECT_EQ(child->read_stdout_line(5s), std::nullopt);
  EXPECT_EQ(child->wait_for(5s), 0);
}

TEST(ChildProcess, ReadLineTimesOut) {
  auto child = core::ChildProcess::spawn({"sleep", "5"});
  ASSERT_TRUE(child) << child.error();
  auto start = Clock::now();
  EXPECT_EQ(child->read_stdout_line(100ms), std::nullopt);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(child->try_wait(), std::nullopt);
}

TEST(ChildProcess, DestructorEndsASleepingChild) {
  int pid = -1;
  auto start = Clock::now();
  {
    auto child = core::ChildProcess::spawn({"sleep", "30"});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(process_gone(pid));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ChildProcess, TerminateEscalatesToKill) {
  auto child = core::ChildProcess::spawn({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->read_stdout_line(5s), "ready");
  child->terminate(100ms);
  EXPECT_EQ(child->try_wait(), -1);
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST(ChildProcess, WriteAfterExitFailsWithoutKillingUs) {
  auto child = core::ChildProcess::spawn({"true"}, piped());
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait_for(5s), 0);
  EXPECT_FALSE(child->write_stdin(std::string(1 << 20, 'x')));
}

TEST(ChildProcess, KeepsStderrWhileChildRuns) {
  auto child = core::ChildProcess::spawn({"sh", "-c", "head -c 200000 /dev/zero >&2; echo warn >&2; echo done"});
  ASSERT_TRUE(child) << child.error();
  // The child only reaches stdout if its stderr was drained.
  EXPECT_EQ(child->read_stdout_line(5s), "done");
  ASSERT_EQ(child->wait_for(5s), 0);
  auto end = Clock::now() + 5s;
  while (!child->stderr_text().ends_with("warn\n") && Clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(child->stderr_text().ends_with("warn\n"));
  EXPECT_LE(child->stderr_text().size(), 64u * 1024u);
}

TEST(ChildProcess, MoveTransfersOwnership) {
  auto spawned = core::ChildProcess::spawn({"sleep", "30"});
  ASSERT_TRUE(spawned) << spawned.error();
  int pid = spawned->pid();
  core::ChildProcess moved(std::move(*spawned));
  EXPECT_EQ(moved.pid(), pid);
  EXPECT_EQ(spawned->pid(), -1);
  EXPECT_EQ(spawned->try_wait(), std::nullopt);
  moved.terminate(1s);
  EXPECT_TRUE(process_gone(pid));
}

TEST(FindExecutable, LooksOnPathAndChecksPaths) {
  auto sh = core::find_executable("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_EQ(core::find_executable("/bin/sh"), std::filesystem::path("/bin/sh"));
  EXPECT_EQ(core::find_executable("pvln-no-such-program-here"), std::nullopt);
  EXPECT_EQ(core::find_executable("/etc/passwd"), std::nullopt);  // not executable
  EXPECT_EQ(core::find_executable("/usr/bin"), std::nullopt);     // a folder
  EXPECT_EQ(core::find_executable(""), std::nullopt);
}

}  // namespace
