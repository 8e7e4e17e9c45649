/*
 * Tests running other programs, both as one call that collects everything and as a child object
 * that is read, written and ended step by step. Small shell scripts act as the children, and their
 * output or exit code shows what reached them. Time limits run on the real clock or on a manual
 * one moved by the test, with the blocking call on a second thread. Several tests also check that
 * the pid is gone, meaning that the child was collected and not merely ended. The last group reads
 * both output streams as one sequence of events.
 */
#include "core/child_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Signal 0 sends nothing and only asks whether the pid exists. A zombie still has its pid, so
// ESRCH means the child has ended and has been reaped.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(RunProcess, PassesArgumentsLiterallyWithoutAShell) {
  // printf repeats its format for each argument, so every one is followed by a bar and the empty
  // last one shows as a bar alone. A shell in between would have split, expanded or run some of
  // them.
  auto out = core::run_process({"printf", "%s|", "a b", "it's \"q\"", "x;y", "$(echo no)", "*", ""});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text, "a b|it's \"q\"|x;y|$(echo no)|*||");
}

struct ExitCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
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
  // Zero means that no signal ended the child.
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
  // Both amounts are far larger than a pipe holds. Reading standard output to its end first would
  // leave the child stuck writing to standard error, with standard output still open, so both must
  // be drained together.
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
  // A child ended by a signal has no exit code: -1 stands in its place and the signal field tells
  // which one it was.
  EXPECT_EQ(out->exit_code, -1);
  EXPECT_EQ(out->signal, SIGTERM);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(RunProcess, TimeoutEscalatesToKillWhenTermIsIgnored) {
  auto start = Clock::now();
  // The empty trap makes the shell ignore SIGTERM, so only SIGKILL can end the loop. What it
  // printed before that is still returned.
  auto out = core::run_process({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"}, {}, 100ms);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->signal, SIGKILL);
  EXPECT_EQ(out->stdout_text, "ready\n");
  EXPECT_LT(Clock::now() - start, 8s);
}

TEST(RunProcess, GrandchildHoldingThePipeDoesNotHang) {
  auto start = Clock::now();
  // The background sleep inherits standard output and holds the pipe open for 3 seconds. Finishing
  // within 2.5 seconds shows that the call follows the shell's exit and does not wait for the end
  // of the stream.
  auto out = core::run_process({"sh", "-c", "sleep 3 & echo started"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text, "started\n");
  EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST(RunProcess, WorkingDirectoryAndEnvironment) {
  core::ProcessOptions options;
  options.working_dir = "/tmp";
  // The semicolon and $HOME must arrive as plain text, since the value goes into the environment
  // without being interpreted.
  options.extra_env = {{"PVLN_TEST_VALUE", "hello world; $HOME"}};
  auto out = core::run_process({"sh", "-c", "pwd; printf '%s' \"$PVLN_TEST_VALUE\""}, options);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "/tmp\nhello world; $HOME");
}

// A program given a umask of its own gets it, with its arguments as they were and its start failures as before.
TEST(RunProcess, AUmaskOfItsOwn) {
  // The mask can be read only by setting a new one, so it is changed for a moment and put back at
  // once.
  const mode_t inherited = ::umask(0);
  ::umask(inherited);
  // Zero is a mask like any other and must not be taken for "none given". Only nullopt leaves the
  // inherited one, printed here as four octal digits to match the shell.
  for (const auto& [umask, shown] : std::vector<std::pair<std::optional<unsigned>, std::string>>{
           {022, "0022"}, {027, "0027"}, {0, "0000"}, {std::nullopt, fmt::format("{:04o}", inherited)}}) {
    core::ProcessOptions options;
    options.umask = umask;
    // The second "sh" fills $0, so "$@" begins with "a b". The "-x" and the empty argument show
    // that setting a mask neither reinterprets nor drops arguments.
    auto out =
        core::run_process({"sh", "-c", "umask; printf '%s|' \"$@\"", "sh", "a b", "$(echo no)", "-x", ""}, options);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_text, shown + "\na b|$(echo no)|-x||");
    // With a mask set, a missing program must still be reported as a failure to start and not as a
    // child that ran and failed.
    auto missing = core::run_process({"pvln-no-such-program-here"}, options);
    EXPECT_FALSE(missing);
  }
}

TEST(RunProcess, StartFailuresAreErrors) {
  // An empty argument list names no program, and this is answered with an error too.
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
  // Three reads are served from one write, and each line comes without its newline. "partial" has
  // none, so it is handed over only when closing the input makes cat end its output; after it,
  // nullopt marks the end.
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
  // Here nullopt from the read meant a time-out and not the end of the stream: the child is still
  // running.
  EXPECT_EQ(child->try_wait(), std::nullopt);
}

TEST(ChildProcess, DestructorEndsASleepingChild) {
  int pid = -1;
  auto start = Clock::now();
  {
    auto child = core::ChildProcess::spawn({"sleep", "30"});
    ASSERT_TRUE(child) << child.error();
    // Copied out because the child object is gone when the pid is checked.
    pid = child->pid();
    ASSERT_GT(pid, 0);
  }
  EXPECT_TRUE(process_gone(pid));
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(ChildProcess, TerminateEscalatesToKill) {
  auto child = core::ChildProcess::spawn({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"});
  ASSERT_TRUE(child) << child.error();
  // The script prints "ready" after setting its trap, so once the line is read SIGTERM is sure to
  // be ignored and terminate() has to go on to SIGKILL after 100 ms.
  ASSERT_EQ(child->read_stdout_line(5s), "ready");
  child->terminate(100ms);
  EXPECT_EQ(child->try_wait(), -1);
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST(ChildProcess, WriteAfterExitFailsWithoutKillingUs) {
  auto child = core::ChildProcess::spawn({"true"}, piped());
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait_for(5s), 0);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the writing process.
  // Here it must come back as a failed write instead.
  EXPECT_FALSE(child->write_stdin(std::string(1 << 20, 'x')));
}

TEST(ChildProcess, KeepsStderrWhileChildRuns) {
  auto child = core::ChildProcess::spawn({"sh", "-c", "head -c 200000 /dev/zero >&2; echo warn >&2; echo done"});
  ASSERT_TRUE(child) << child.error();
  // The child only reaches stdout if its stderr was drained.
  EXPECT_EQ(child->read_stdout_line(5s), "done");
  ASSERT_EQ(child->wait_for(5s), 0);
  // Standard error is collected separately from the wait, so its last bytes may be stored shortly
  // after the exit is seen.
  auto end = Clock::now() + 5s;
  while (!child->stderr_text().ends_with("warn\n") && Clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(child->stderr_text().ends_with("warn\n"));
  // The child wrote 200005 bytes, but at most 65536 are kept. Since the text ends with the last
  // line, it is the oldest part that is given up.
  EXPECT_LE(child->stderr_text().size(), 64u * 1024u);
}

TEST(ChildProcess, MoveTransfersOwnership) {
  auto spawned = core::ChildProcess::spawn({"sleep", "30"});
  ASSERT_TRUE(spawned) << spawned.error();
  int pid = spawned->pid();
  core::ChildProcess moved(std::move(*spawned));
  EXPECT_EQ(moved.pid(), pid);
  // The emptied object reports no pid and no exit, so the child now has one owner, and it is the
  // new object that ends it.
  EXPECT_EQ(spawned->pid(), -1);
  EXPECT_EQ(spawned->try_wait(), std::nullopt);
  moved.terminate(1s);
  EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, TimedOutLineKeepsWhatArrivedOfIt) {
  // The child prints "abc" without a newline and then waits for input, so the first read times out
  // in the middle of a line. After "go" the rest arrives, and the next read must return "abcdef":
  // a time-out may not discard what it has buffered. "last" has no newline and is completed by the
  // end of the stream.
  auto child = core::ChildProcess::spawn({"sh", "-c", "printf abc; read go; printf 'def\\nlast'"}, piped());
  ASSERT_TRUE(child) << child.error();
  auto first = child->read_line(100ms);
  EXPECT_EQ(first.status, core::LineStatus::timed_out);
  ASSERT_TRUE(child->write_stdin("go\n"));
  auto line = child->read_line(5s);
  EXPECT_EQ(line.status, core::LineStatus::line);
  EXPECT_EQ(line.text, "abcdef");
  auto last = child->read_line(5s);
  EXPECT_EQ(last.status, core::LineStatus::line);
  EXPECT_EQ(last.text, "last");
  EXPECT_EQ(child->read_line(5s).status, core::LineStatus::end_of_stream);
}

TEST(ChildProcess, ReadTimeOutRunsOnTheGivenClock) {
  core::ManualClock clock;
  auto child = core::ChildProcess::spawn({"cat"}, piped());
  ASSERT_TRUE(child) << child.error();
  // cat prints nothing without input, so only the manual clock reaching 5 seconds can end this
  // read.
  auto reading = std::async(std::launch::async, [&] { return child->read_line(5s, clock); });
  EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
  clock.advance(5s);
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reading.get().status, core::LineStatus::timed_out);
}

TEST(ChildProcess, FiredTokenEndsAReadAtOnce) {
  core::CancellationToken token;
  auto child = core::ChildProcess::spawn({"cat"}, piped());
  ASSERT_TRUE(child) << child.error();
  // Without a time limit, the token is the only thing that can end this read.
  auto reading =
      std::async(std::launch::async, [&] { return child->read_line(std::nullopt, core::system_clock(), &token); });
  EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
  token.cancel();
  ASSERT_EQ(reading.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(reading.get().status, core::LineStatus::cancelled);
  // Cancelling ends the read and not the child: its pipes stay usable, and the next read works as
  // usual.
  ASSERT_TRUE(child->write_stdin("still there\n"));
  EXPECT_EQ(child->read_line(5s).text, "still there");
}

TEST(ChildProcess, BoundedWaitOnTheClockThenKill) {
  core::ManualClock clock;
  auto child = core::ChildProcess::spawn({"sleep", "30"});
  ASSERT_TRUE(child) << child.error();
  auto waiting = std::async(std::launch::async, [&] { return child->wait_for(3s, clock); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock.advance(3s);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  // Running out of time only ends the wait; the child lives on and has no status text until it is
  // killed and collected below.
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(child->status_text(), "");
  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait_for(5s), -1);
  EXPECT_EQ(child->status_text(), "signal: 9 (SIGKILL)");
  // The child has already been collected and its pid may be reused, so nothing is signalled and
  // the answer is false.
  EXPECT_FALSE(child->kill());
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST(ChildProcess, ReleasedChildRunsOnAndIsReapedWhenItEnds) {
  auto child = core::ChildProcess::spawn({"sh", "-c", "read line; exit 0"}, piped());
  ASSERT_TRUE(child) << child.error();
  // Read before the release, after which the object no longer knows the pid.
  const int pid = child->pid();
  child->release();
  EXPECT_EQ(child->pid(), -1);
  // Closing its input ends it; the reaper collects it, so not even a zombie keeps the pid.
  const auto end = Clock::now() + 10s;
  while (!process_gone(pid) && Clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(process_gone(pid));
}

TEST(ChildProcess, InheritedStderrReachesTheApplicationsOwn) {
  char pattern[] = "/tmp/pvln-stderr-XXXXXX";
  const int file = ::mkstemp(pattern);
  ASSERT_GE(file, 0);
  // The test's own standard error is swapped only around the spawn. The child gets its copy at
  // that moment, so putting the old one back straight away does not affect where it writes.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  core::ProcessOptions options;
  options.inherit_stderr = true;
  auto child = core::ChildProcess::spawn({"sh", "-c", "echo to-the-parent >&2"}, options);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait_for(5s), 0);
  // An inherited stream goes past the capture, so nothing is collected here.
  EXPECT_EQ(child->stderr_text(), "");
  std::string written(64, '\0');
  // The child's writes moved the file offset it shares with this descriptor, so a plain read would
  // begin at the end. pread reads from position 0 regardless.
  written.resize(static_cast<std::size_t>(::pread(file, written.data(), written.size(), 0)));
  ::close(file);
  ::unlink(pattern);
  EXPECT_EQ(written, "to-the-parent\n");
}

TEST(FindExecutable, LooksOnPathAndChecksPaths) {
  auto sh = core::find_executable("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  // A name containing a slash is checked as a path and returned unchanged, without a search of
  // PATH.
  EXPECT_EQ(core::find_executable("/bin/sh"), std::filesystem::path("/bin/sh"));
  EXPECT_EQ(core::find_executable("pvln-no-such-program-here"), std::nullopt);
  EXPECT_EQ(core::find_executable("/etc/passwd"), std::nullopt);  // not executable
  EXPECT_EQ(core::find_executable("/usr/bin"), std::nullopt);     // a folder
  EXPECT_EQ(core::find_executable(""), std::nullopt);
}

}  // namespace

namespace output {

// With this option standard error is delivered line by line through read_output, next to standard
// output.
core::ProcessOptions both_streams() {
  core::ProcessOptions options;
  options.stderr_lines = true;
  return options;
}

// Every event until both streams have closed, as "out:text", "err:text", "out:closed", "err:closed".
std::vector<std::string> drain(core::ChildProcess& child) {
  std::vector<std::string> seen;
  while (!child.output_closed()) {
    // The deadline is set anew for each event, so it limits the silence between two events and not
    // the whole run.
    auto read = child.read_output(Clock::now() + 10s);
    const std::string side = read.stream == core::OutputStream::standard_output ? "out:" : "err:";
    if (read.kind == core::OutputRead::Kind::line) seen.push_back(side + read.text);
    if (read.kind == core::OutputRead::Kind::closed) seen.push_back(side + "closed");
    // A time-out or any other result ends the loop with a marker that no expected list contains,
    // so a stuck child fails the test and does not hang it.
    if (read.kind != core::OutputRead::Kind::line && read.kind != core::OutputRead::Kind::closed) {
      seen.push_back("unexpected");
      break;
    }
  }
  return seen;
}

}  // namespace output

TEST(ChildOutput, LinesOfBothStreamsInTheirOwnOrderAndEachEndOnce) {
  // "a" ends in a carriage return and a newline, and both are removed. "last" has neither and
  // still counts as a line, delivered before its stream is reported closed.
  auto child = core::ChildProcess::spawn(
      {"sh", "-c", "printf 'a\\r\\nb\\n'; printf 'x\\n' >&2; sleep 0.05; printf 'y\\nlast' >&2"},
      output::both_streams());
  ASSERT_TRUE(child) << child.error();
  auto seen = output::drain(*child);
  std::vector<std::string> out, err;
  // The order between the two streams is not fixed, so they are split and each is compared on its
  // own.
  for (const auto& s : seen) (s.starts_with("out:") ? out : err).push_back(s);
  EXPECT_EQ(out, (std::vector<std::string>{"out:a", "out:b", "out:closed"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err:x", "err:y", "err:last", "err:closed"}));
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->status_text(), "exit status: 0");
}

TEST(ChildOutput, ASilentChildTimesOutOnTheGivenClockAndIsKilled) {
  core::ManualClock clock;
  auto child = core::ChildProcess::spawn({"sleep", "30"}, output::both_streams());
  ASSERT_TRUE(child) << child.error();
  // read_output takes a point in time and not a duration, so it must be computed from the same
  // clock that is passed along with it.
  const auto until = clock.steady_now() + 250ms;
  auto reading = std::async(std::launch::async, [&] { return child->read_output(until, clock); });
  EXPECT_EQ(reading.wait_for(50ms), std::future_status::timeout);
  clock.advance(250ms);
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reading.get().kind, core::OutputRead::Kind::timed_out);
  EXPECT_TRUE(child->kill());
  EXPECT_EQ(child->wait(), -1);
  EXPECT_EQ(child->status_text(), "signal: 9 (SIGKILL)");
  auto ends = output::drain(*child);
  // Either stream may close first after the kill; sorting makes the comparison independent of
  // that.
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(ends, (std::vector<std::string>{"err:closed", "out:closed"}));
}

TEST(ChildOutput, ExitStatusInTheSystemsWords) {
  auto child = core::ChildProcess::spawn({"sh", "-c", "exit 1"}, output::both_streams());
  ASSERT_TRUE(child) << child.error();
  output::drain(*child);
  EXPECT_EQ(child->wait(), 1);
  EXPECT_EQ(child->status_text(), "exit status: 1");
}
