#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "core/clock.h"

// Child processes are started from an argv vector, never through a shell.
//
// A long-lived helper that speaks a line protocol (a model runner, a converter):
//
//   core::ProcessOptions options;
//   options.pipe_stdin = true;
//   options.inherit_stderr = true;                     // its diagnostics go where the application's go
//   auto child = core::ChildProcess::spawn({"nice", "-n", "10", helper}, options);
//   child->write_stdin(request + "\n");
//   auto reply = child->read_line(5s, clock, &token);  // line, time-out (partial data kept), end, cancel
//   child->wait_for(3s, clock) || child->kill();       // bounded wait, then kill
//   std::move(*child).release();                       // or let it run on: it is reaped when it ends
namespace core {

struct ProcessOptions {
  std::optional<std::filesystem::path> working_dir;
  std::map<std::string, std::string> extra_env;  // added to (or replacing in) the parent's environment
  bool pipe_stdin = false;
  bool capture_stdout = true;
  bool capture_stderr = true;
  bool inherit_stderr = false;  // standard error stays the application's own (capture_stderr is ignored)
  // Standard error is read line by line with read_output() instead of being kept as a tail.
  bool stderr_lines = false;
  // The child's umask, when it is not to inherit the application's (the user's own programs, opened for them).
  std::optional<unsigned> umask;
};

enum class LineStatus { line, timed_out, end_of_stream, failed, cancelled };
struct LineRead {
  LineStatus status = LineStatus::failed;
  std::string text;  // the line without its line feed (status `line`), or the system's reason (`failed`)
};

enum class OutputStream { standard_output, standard_error };
struct OutputRead {
  enum class Kind { line, closed, timed_out, failed };
  Kind kind = Kind::failed;
  OutputStream stream = OutputStream::standard_output;
  std::string text;  // the line without its line end, or the system's reason (`failed`)
};

struct ProcessOutput {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
};

// Runs argv to completion (or until `timeout`, then SIGTERM, grace, SIGKILL) and collects its output.
std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options = {},
                                                      std::optional<std::chrono::milliseconds> timeout = {});

// A running child. Move-only; the destructor sends SIGTERM, waits up to 3 s, then SIGKILL and reaps it.
class ChildProcess {
 public:
  static std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& argv,
                                                        const ProcessOptions& options = {});
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const;
  bool write_stdin(std::string_view data);
  void close_stdin();
  // Reads one line from stdout (without the newline); nullopt at end of stream or time-out.
  std::optional<std::string> read_stdout_line(std::optional<std::chrono::milliseconds> timeout = {});
  // Reads the next line of stdout. A time-out (on `clock`) or a fired token leaves what arrived of the line
  // buffered for the next read. At the end of the stream a last line without a line feed is returned as a
  // line; the read after it reports `end_of_stream`.
  LineRead read_line(std::optional<std::chrono::milliseconds> timeout = {}, const Clock& clock = system_clock(),
                     const CancellationToken* token = nullptr);
  // With `stderr_lines`: the next line of either stream, whichever has one first; `closed` once for each
  // stream at its end (a last line without a line feed comes before it); `timed_out` when `until` has come
  // on `clock` with no line ready. Line ends ("\n", "\r\n") are removed.
  OutputRead read_output(std::chrono::steady_clock::time_point until, const Clock& clock = system_clock());
  // Both streams have been reported closed (a stream that is not piped counts as closed).
  bool output_closed() const;
  std::optional<int> try_wait();                                   // exit code if it has ended
  std::optional<int> wait();                                       // exit code once it has ended, no limit
  std::optional<int> wait_for(std::chrono::milliseconds timeout);  // exit code, nullopt on time-out
  // The same bound measured on `clock`; also answers once the child has been reaped by an earlier wait.
  std::optional<int> wait_for(std::chrono::milliseconds timeout, const Clock& clock);
  // "exit status: 3" or "signal: 9 (SIGKILL)" once the child has been reaped; empty before.
  std::string status_text() const;
  void terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));
  // Sends SIGKILL to the child's process group; false when it has already been reaped or the signal failed.
  bool kill();
  // Closes the pipes and lets the child run on without an owner: a process-wide reaper collects it when it
  // ends, so no zombie is left. The object is empty afterwards.
  void release();
  // What the child has written to standard error so far (the last 64 KiB); it is read continuously so
  // that the child never blocks on a full pipe.
  std::string stderr_text() const;

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Looks a program up on PATH (or accepts an absolute/relative path that exists and is executable).
std::optional<std::filesystem::path> find_executable(std::string_view name);

}  // namespace core
