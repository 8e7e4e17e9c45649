#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Child processes are started from an argv vector, never through a shell.
namespace core {

struct ProcessOptions {
  std::optional<std::filesystem::path> working_dir;
  std::map<std::string, std::string> extra_env;  // added to (or replacing in) the parent's environment
  bool pipe_stdin = false;
  bool capture_stdout = true;
  bool capture_stderr = true;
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
  std::optional<int> try_wait();                                 // exit code if it has ended
  std::optional<int> wait_for(std::chrono::milliseconds timeout);  // exit code, nullopt on time-out
  void terminate(std::chrono::milliseconds grace = std::chrono::seconds(3));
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
