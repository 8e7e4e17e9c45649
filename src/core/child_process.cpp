/*
 * Starts programs with posix_spawn and manages their pipes, waits and signals. start() builds the
 * child and hands its pid and the parent's pipe ends either to a ChildProcess, for long-lived
 * helpers, or to run_process(), which loops until the output is collected. Both keep the pid in an
 * Impl, whose `status` is the single record of whether the child has been reaped; signalling and
 * waiting consult it first. stdout is read by the caller's thread through a line buffer, while
 * captured stderr is drained by a thread of its own unless read_output() is to deliver it.
 */
#include "core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "core/log.h"

extern char** environ;

namespace core {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kTarget = "app_lib::core::child_process";
constexpr std::size_t kStderrKept = 64 * 1024;

std::string describe_errno(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Resets the caller's variable to -1, so closing the same descriptor variable twice does nothing
// the second time, and cleanup paths need not track what is still open.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Has no destructor: whoever opens a pipe must close both ends or hand them on.
struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    // O_CLOEXEC keeps these descriptors out of other programs started meanwhile. A stray copy of a
    // write end there would hold back end of stream. The copies that dup2 puts on the child's
    // standard streams do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void close() {
    close_fd(read);
    close_fd(write);
  }
};

// Merges through a map so that a name occurs once and `extra` wins over the inherited value.
// Entries split at the first '=' only: "A=b=c" gives name "A" and value "b=c". An entry without
// '=' is dropped.
std::vector<std::string> build_environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    merged[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& [key, value] : extra) merged[key] = value;
  std::vector<std::string> out;
  out.reserve(merged.size());
  for (const auto& [key, value] : merged) out.push_back(key + "=" + value);
  return out;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole process; block it on
// this thread for the write and swallow the pending signal so the failure shows as EPIPE instead.
bool write_all_no_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending before the write belongs to someone else and must not be swallowed
  // below.
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  bool ok = true;
  while (!data.empty()) {
    // The pipe is in blocking mode, so this waits while it is full; a short write just moves
    // `data` forward and goes round again.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // The signal has to be consumed before the old mask returns, since unblocking it while pending
  // would deliver it. The zero time-out makes this a check rather than a wait.
  if (!ok && errno == EPIPE && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

// Reads what is available: the byte count, 0 at end of stream, -1 on error (errno tells which).
ssize_t read_available(int fd, std::string& into) {
  char buffer[16 * 1024];
  for (;;) {
    // One successful read per call, at most 16 KiB. Reading on until the pipe is empty would
    // block, because poll() has only promised that the first read will not.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Reads what is available; false at end of stream or on error.
bool read_some(int fd, std::string& into) { return read_available(fd, into) > 0; }

// How often waits on a clock other than the real one, or with a token to watch, look at both.
constexpr milliseconds kWatchSlice{5};

// Collects released children when they end, so that none is left as a zombie. Each pid is asked for with
// WNOHANG: the reaper never takes a child that someone else still waits for.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    // The thread starts with the first released child, so a process that never releases one does
    // not pay for it. It cannot enter its loop until this lock is let go.
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }
  ~Reaper() {
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that run() cannot miss it between testing `stop_` and starting to
      // wait. Children still running at this point are not waited for.
      stop_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      std::erase_if(pids_, [](pid_t pid) {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        // ECHILD means there is no such child left to collect, so the pid is dropped as well;
        // keeping it would repeat the question on every round.
        return r == pid || (r < 0 && errno == ECHILD);
      });
      wake_.wait_for(lock, milliseconds(100));
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<pid_t> pids_;
  bool stop_ = false;
  std::thread thread_;
};

// Time for one poll() call, never longer than `slice`, so callers must loop. The cast cuts
// fractions off, and the added millisecond stops a busy loop on zero: with a slice of 50, 0.4 ms
// left gives 1, 30.4 ms gives 31, 200 ms gives 50, and a deadline 5 ms past gives 0.
int poll_timeout(std::optional<SteadyClock::time_point> deadline, milliseconds slice) {
  if (!deadline) return static_cast<int>(slice.count());
  auto left = std::chrono::duration_cast<milliseconds>(*deadline - SteadyClock::now()) + milliseconds(1);
  return static_cast<int>(std::clamp(left, milliseconds(0), slice).count());
}

struct Started {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Resolves the program, opens the requested pipes, describes the child's streams, signals and
// group, then spawns. On success the caller owns the pid and the returned descriptors; a stream
// that is not piped comes back as -1. On failure the pipes are closed here.
std::expected<Started, std::string> start(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(std::string("no program given"));
  auto program = find_executable(argv[0]);
  if (!program) return std::unexpected("cannot start " + argv[0] + ": program not found");

  const bool capture_stderr = options.capture_stderr && !options.inherit_stderr;
  Pipe in, out, err;
  if ((options.pipe_stdin && !in.open()) || (options.capture_stdout && !out.open()) ||
      (capture_stderr && !err.open())) {
    // Saved first, because the close() calls may overwrite errno.
    int error = errno;
    in.close();
    out.close();
    err.close();
    return std::unexpected(describe_errno("cannot create pipes for " + argv[0], error));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // What is not piped reads from or writes to /dev/null rather than sharing the application's streams.
  auto wire = [&](int child_end, int target, bool piped, int null_flags) {
    if (piped) {
      posix_spawn_file_actions_adddup2(&actions, child_end, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
    }
  };
  wire(in.read, STDIN_FILENO, options.pipe_stdin, O_RDONLY);
  wire(out.write, STDOUT_FILENO, options.capture_stdout, O_WRONLY);
  if (!options.inherit_stderr) wire(err.write, STDERR_FILENO, capture_stderr, O_WRONLY);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec. Without this reset, a child started from a thread
  // that blocks SIGTERM, or from a process that ignores SIGPIPE, would inherit that and might not
  // react to terminate() or to a closed pipe.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group, so a time-out also reaches the programs it started and the pipes close.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  // A spawn cannot set the umask: a shell sets it and becomes the program.
  std::vector<std::string> wrapped;
  // The shell receives the program as $0 and the remaining arguments as "$@", so they are never
  // parsed as shell text. A umask of 18 (octal 022) gives `umask 0022 && exec "$0" "$@"`. Because
  // of exec the pid stays that of the program, which sees its resolved path as argv[0].
  if (options.umask) {
    wrapped = {"sh", "-c", fmt::format("umask {:04o} && exec \"$0\" \"$@\"", *options.umask & 0777), program->string()};
    wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
  }
  const std::filesystem::path shell = "/bin/sh";
  const std::filesystem::path& image = options.umask ? shell : *program;
  std::vector<char*> args;
  // These pointers refer into `wrapped` or `argv`, and those in `env` into `env_strings`; the
  // strings must stay alive and unchanged until posix_spawn returns.
  for (const auto& a : options.umask ? wrapped : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto env_strings = build_environment(options.extra_env);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, image.c_str(), &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent has to give up the child's ends. While it held out.write or err.write, reads would
  // not reach end of stream, and while it held in.read, writing to a dead child would not fail
  // with EPIPE.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  // posix_spawn returns the error number instead of setting errno. The ends closed above are -1 by
  // now, so close() only touches the remaining ones.
  if (rc != 0) {
    in.close();
    out.close();
    err.close();
    return std::unexpected(describe_errno("cannot start " + argv[0], rc));
  }
  return Started{pid, in.write, out.read, err.read};
}

}  // namespace

// Lives behind a unique_ptr, so its address stays the same when the ChildProcess is moved; the
// stderr thread relies on that. Only `stderr_tail` is shared with that thread while it runs, under
// `stderr_mutex`.
struct ChildProcess::Impl {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  bool stdout_eof = false;
  std::string line_buffer;
  // read_output(): standard error's own line buffer, and which ends have been reported.
  std::string stderr_buffer;
  bool stderr_eof = false;
  bool stdout_closed = false;
  bool stderr_closed = false;
  bool stderr_first = false;  // alternates, so a chatty stream cannot starve the other
  std::optional<int> status;  // raw waitpid status once reaped
  bool released = false;      // handed to the reaper: the destructor neither signals nor waits

  // stderr is drained on its own thread so that a chatty child never blocks on a full pipe.
  int stderr_fd = -1;
  Pipe wake;
  mutable std::mutex stderr_mutex;
  std::string stderr_tail;
  std::thread stderr_reader;

  // Runs until stderr ends, an error occurs or the destructor writes to `wake`. The lock is taken
  // after the read, so stderr_text() never has to wait for the child to write something.
  void drain_stderr() {
    std::string chunk;
    std::string pending_line;
    for (;;) {
      pollfd fds[2] = {{stderr_fd, POLLIN, 0}, {wake.read, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents) break;
      chunk.clear();
      if (!read_some(stderr_fd, chunk)) break;
      std::lock_guard lock(stderr_mutex);
      stderr_tail += chunk;
      // Drops the oldest bytes: with 65,636 bytes held, the first 100 go and 65,536 stay. The cut
      // may fall in the middle of a line.
      if (stderr_tail.size() > kStderrKept) stderr_tail.erase(0, stderr_tail.size() - kStderrKept);
    }
  }

  // The one place that calls waitpid for an owned child. The first result is kept and repeated
  // afterwards, as a second waitpid on the same pid would fail. With `block` set it always returns
  // a value; without it, nullopt means the child is still running.
  std::optional<int> reap(bool block) {
    if (status) return status;
    int raw = 0;
    for (;;) {
      pid_t r = ::waitpid(pid, &raw, block ? 0 : WNOHANG);
      if (r == pid) {
        status = raw;
        return status;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        // Someone else reaped it (e.g. SIGCHLD ignored); treat it as ended without a known code.
        status = -1;
        return status;
      }
      return std::nullopt;
    }
  }

  void signal_group(int sig) {
    if (status || pid <= 0) return;  // never signal a reaped pid: it may belong to someone else now
    // A negative pid addresses the process group, which the child leads because start() gave it
    // one. If that fails, the child alone is tried.
    if (::kill(-pid, sig) != 0) ::kill(pid, sig);
  }

  // Polls with reap(false) instead of blocking in waitpid, which has no time limit. The child is
  // asked before the clock, so one that has ended is reported even when the deadline has passed.
  std::optional<int> wait_until(const core::Clock& clock, std::chrono::steady_clock::time_point deadline) {
    auto pause = milliseconds(1);
    const bool real_time = &clock == &system_clock();
    for (;;) {
      if (auto s = reap(false)) return s;
      auto now = clock.steady_now();
      if (now >= deadline) return std::nullopt;
      // On the real clock the pauses grow 1, 2, 4, 8, 16, 20 ms and are cut to the time left.
      // Another clock may advance at its own pace, so the time left on it says nothing about how
      // long to sleep; a fixed slice is used.
      std::this_thread::sleep_for(real_time ? std::min<SteadyClock::duration>(pause, deadline - now) : kWatchSlice);
      pause = std::min(pause * 2, milliseconds(20));
    }
  }

  std::optional<int> wait_until(SteadyClock::time_point deadline) {
    auto pause = milliseconds(1);
    for (;;) {
      if (auto s = reap(false)) return s;
      auto now = SteadyClock::now();
      if (now >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::min<SteadyClock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, milliseconds(20));
    }
  }

  // Returns once the child is reaped. The wait during the grace period records the status itself,
  // so SIGKILL goes out only if the child outlasts it; that signal cannot be caught, hence the
  // wait without limit after it.
  void terminate(milliseconds grace) {
    if (status) return;
    signal_group(SIGTERM);
    if (wait_until(SteadyClock::now() + grace)) return;
    signal_group(SIGKILL);
    reap(true);
  }

  // The order matters. Closing stdin first lets a child that reads to end of input finish by
  // itself. The stderr thread keeps draining during the grace period, so the child is not stuck on
  // a full pipe, and is joined before `stderr_fd` and `wake` are closed, because it polls both.
  ~Impl() {
    close_fd(stdin_fd);
    if (!released) terminate(std::chrono::seconds(3));
    if (stderr_reader.joinable()) {
      char byte = 1;
      (void)!::write(wake.write, &byte, 1);
      stderr_reader.join();
    }
    close_fd(stdout_fd);
    close_fd(stderr_fd);
    wake.close();
  }
};

namespace {

// -1 covers both a child ended by a signal and the -1 that reap() stores for an unknown status;
// the latter must not reach the wait macros, which expect a real status.
int exit_code_of(int raw) {
  if (raw >= 0 && WIFEXITED(raw)) return WEXITSTATUS(raw);
  return -1;
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                             const ProcessOptions& options) {
  auto impl = std::make_unique<Impl>();
  if (options.capture_stderr && !impl->wake.open()) {
    return std::unexpected(describe_errno("cannot create pipes", errno));
  }
  auto started = start(argv, options);
  if (!started) return std::unexpected(started.error());
  impl->pid = started->pid;
  impl->stdin_fd = started->stdin_fd;
  impl->stdout_fd = started->stdout_fd;
  impl->stderr_fd = started->stderr_fd;
  // With `stderr_lines` no thread is started: read_output() reads the same descriptor, and two
  // readers would split the output between them.
  if (impl->stderr_fd >= 0 && !options.stderr_lines)
    impl->stderr_reader = std::thread([p = impl.get()] { p->drain_stderr(); });
  // A stream that read_output() will not deliver starts as closed; otherwise output_closed() could
  // never become true.
  impl->stdout_closed = impl->stdout_fd < 0;
  impl->stderr_closed = !options.stderr_lines || impl->stderr_fd < 0;
  return ChildProcess(std::move(impl));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
// Assigning over an object that still owns a child destroys that Impl first, so it ends the child
// and can block for the grace period.
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return impl_ ? impl_->pid : -1; }

bool ChildProcess::write_stdin(std::string_view data) {
  if (!impl_ || impl_->stdin_fd < 0) return false;
  return write_all_no_sigpipe(impl_->stdin_fd, data);
}

void ChildProcess::close_stdin() {
  if (impl_) close_fd(impl_->stdin_fd);
}

// Shares `line_buffer` with read_line() and read_output(), so part of a line left by a time-out is
// completed by the next read. Buffered lines are returned before the deadline is looked at; a zero
// time-out therefore yields only what is already buffered.
std::optional<std::string> ChildProcess::read_stdout_line(std::optional<milliseconds> timeout) {
  if (!impl_ || impl_->stdout_fd < 0) return std::nullopt;
  std::optional<SteadyClock::time_point> deadline;
  if (timeout) deadline = SteadyClock::now() + *timeout;
  auto& buffer = impl_->line_buffer;
  for (;;) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    if (impl_->stdout_eof) {
      if (buffer.empty()) return std::nullopt;
      return std::exchange(buffer, {});
    }
    if (deadline && SteadyClock::now() >= *deadline) return std::nullopt;
    pollfd fd{impl_->stdout_fd, POLLIN, 0};
    int n = ::poll(&fd, 1, deadline ? poll_timeout(deadline, milliseconds(1000)) : -1);
    if (n < 0 && errno != EINTR) return std::nullopt;
    // A read error counts as end of stream here, whereas read_line() reports it as `failed`.
    if (n > 0 && !read_some(impl_->stdout_fd, buffer)) impl_->stdout_eof = true;
  }
}

LineRead ChildProcess::read_line(std::optional<milliseconds> timeout, const Clock& clock,
                                 const CancellationToken* token) {
  if (!impl_ || impl_->stdout_fd < 0) return {LineStatus::failed, "standard output is not piped"};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = clock.steady_now() + *timeout;
  // poll() cannot notice a cancelled token or a clock other than the real one, so with either it
  // wakes every 5 ms to look at them. Otherwise it may sleep until data or the deadline.
  const bool watch = token || &clock != &system_clock();
  auto& buffer = impl_->line_buffer;
  for (;;) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return {LineStatus::line, std::move(line)};
    }
    if (impl_->stdout_eof) {
      if (buffer.empty()) return {LineStatus::end_of_stream, {}};
      return {LineStatus::line, std::exchange(buffer, {})};
    }
    // Checked after the buffer, so a complete line that has already arrived is handed out even
    // when the token has fired.
    if (token && token->is_cancelled()) return {LineStatus::cancelled, {}};
    const auto now = clock.steady_now();
    if (deadline && now >= *deadline) return {LineStatus::timed_out, {}};
    int wait_ms = -1;
    if (watch) {
      wait_ms = static_cast<int>(kWatchSlice.count());
    } else if (deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(*deadline - now) + milliseconds(1);
      wait_ms = static_cast<int>(std::clamp(left, milliseconds(0), milliseconds(1000)).count());
    }
    pollfd fd{impl_->stdout_fd, POLLIN, 0};
    int n = ::poll(&fd, 1, wait_ms);
    if (n < 0 && errno != EINTR) return {LineStatus::failed, std::strerror(errno)};
    if (n <= 0) continue;
    ssize_t got = read_available(impl_->stdout_fd, buffer);
    if (got == 0) impl_->stdout_eof = true;
    if (got < 0) return {LineStatus::failed, std::strerror(errno)};
  }
}

namespace {

// A whole line (its end removed), the rest at the end of the stream, or nothing yet.
std::optional<std::string> take_line(std::string& buffer, bool eof) {
  // With "ok\r\nne" buffered, this returns "ok" and leaves "ne", which comes out only when its
  // line feed arrives or the stream has ended.
  auto nl = buffer.find('\n');
  if (nl == std::string::npos) {
    if (!eof || buffer.empty()) return std::nullopt;
    return std::exchange(buffer, {});
  }
  std::string line = buffer.substr(0, nl);
  buffer.erase(0, nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// Hands out one event per call: buffered lines first, then the end of a stream, and only then does
// it check the time and poll. Once both streams are closed nothing is left to poll, so a further
// call just waits for `until`; check output_closed() before calling again.
OutputRead ChildProcess::read_output(std::chrono::steady_clock::time_point until, const Clock& clock) {
  using Kind = OutputRead::Kind;
  if (!impl_) return {Kind::failed, OutputStream::standard_output, "no process"};
  auto& p = *impl_;
  struct Side {
    OutputStream stream;
    int fd;
    std::string& buffer;
    bool& eof;
    bool& closed;
  };
  Side sides[2] = {{OutputStream::standard_output, p.stdout_fd, p.line_buffer, p.stdout_eof, p.stdout_closed},
                   {OutputStream::standard_error, p.stderr_fd, p.stderr_buffer, p.stderr_eof, p.stderr_closed}};
  for (;;) {
    // Flipped on every pass, so when both streams have lines waiting, successive calls take them
    // in turn.
    p.stderr_first = !p.stderr_first;
    for (int k = 0; k < 2; ++k) {
      Side& side = sides[p.stderr_first ? 1 - k : k];
      if (side.closed) continue;
      if (auto line = take_line(side.buffer, side.eof)) return {Kind::line, side.stream, std::move(*line)};
      // Reached only when the buffer is empty, so a last line without a line feed has been
      // returned by an earlier call.
      if (side.eof) {
        side.closed = true;
        return {Kind::closed, side.stream, {}};
      }
    }
    const auto now = clock.steady_now();
    if (now >= until) return {Kind::timed_out, OutputStream::standard_output, {}};
    int wait_ms = static_cast<int>(kWatchSlice.count());
    if (&clock == &system_clock()) {
      auto left = std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1);
      wait_ms = static_cast<int>(std::clamp(left, milliseconds(0), milliseconds(1000)).count());
    }
    pollfd fds[2];
    Side* polled[2];
    nfds_t count = 0;
    for (auto& side : sides) {
      // A descriptor at end of stream stays ready for poll(), which would turn the wait into a
      // busy loop.
      if (side.closed || side.eof) continue;
      polled[count] = &side;
      fds[count++] = {side.fd, POLLIN, 0};
    }
    int n = ::poll(fds, count, wait_ms);
    if (n < 0 && errno != EINTR) return {Kind::failed, OutputStream::standard_output, std::strerror(errno)};
    for (nfds_t i = 0; n > 0 && i < count; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = read_available(fds[i].fd, polled[i]->buffer);
      if (got == 0) polled[i]->eof = true;
      if (got < 0) return {Kind::failed, polled[i]->stream, std::strerror(errno)};
    }
  }
}

bool ChildProcess::output_closed() const { return !impl_ || (impl_->stdout_closed && impl_->stderr_closed); }

std::optional<int> ChildProcess::wait() {
  if (!impl_) return std::nullopt;
  // A blocking reap() always yields a value, so the dereference holds. Nothing reads stdout during
  // this wait: a child that fills a captured stdout pipe stays blocked and does not end, so read
  // the output first.
  return exit_code_of(*impl_->reap(true));
}

std::optional<int> ChildProcess::wait_for(milliseconds timeout, const Clock& clock) {
  if (!impl_) return std::nullopt;
  auto raw = impl_->wait_until(clock, clock.steady_now() + timeout);
  if (!raw) return std::nullopt;
  return exit_code_of(*raw);
}

// Uses the recorded status and does not ask the system, so one of the waits must have seen the end
// first. The -1 kept for an unknown status takes the last return.
std::string ChildProcess::status_text() const {
  if (!impl_ || !impl_->status) return {};
  const int raw = *impl_->status;
  if (raw >= 0 && WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (raw >= 0 && WIFSIGNALED(raw)) {
    const int sig = WTERMSIG(raw);
    const char* name = ::sigabbrev_np(sig);
    return "signal: " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "exit status: unknown";
}

// Only sends the signal. The child is still to be collected by a later wait or by the destructor.
bool ChildProcess::kill() {
  if (!impl_ || impl_->status || impl_->pid <= 0) return false;
  if (::kill(-impl_->pid, SIGKILL) == 0) return true;
  return ::kill(impl_->pid, SIGKILL) == 0;
}

void ChildProcess::release() {
  if (!impl_) return;
  close_fd(impl_->stdin_fd);
  close_fd(impl_->stdout_fd);
  // A child that has already ended is collected on the spot; only a running one goes to the
  // reaper. `released` must be set before the reset, or the destructor would terminate the child.
  if (!impl_->reap(false)) Reaper::instance().add(impl_->pid);
  impl_->released = true;
  impl_.reset();
}

std::optional<int> ChildProcess::try_wait() {
  if (!impl_) return std::nullopt;
  auto raw = impl_->reap(false);
  if (!raw) return std::nullopt;
  return exit_code_of(*raw);
}

std::optional<int> ChildProcess::wait_for(milliseconds timeout) {
  if (!impl_) return std::nullopt;
  auto raw = impl_->wait_until(SteadyClock::now() + timeout);
  if (!raw) return std::nullopt;
  return exit_code_of(*raw);
}

void ChildProcess::terminate(milliseconds grace) {
  if (impl_) impl_->terminate(grace);
}

std::string ChildProcess::stderr_text() const {
  if (!impl_) return {};
  std::lock_guard lock(impl_->stderr_mutex);
  return impl_->stderr_tail;
}

// One loop drains both pipes together, since reading them in turn could block the child on the
// other one, and also applies the time-out. With a limit of 2 s, SIGTERM goes out at 2 s and
// SIGKILL at 5 s if the pipes are still open and the child has not been reaped.
std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      const ProcessOptions& options,
                                                      std::optional<milliseconds> timeout) {
  auto started = start(argv, options);
  if (!started) return std::unexpected(started.error());
  ChildProcess::Impl child;  // owns the pid: any early return still ends and reaps the child
  child.pid = started->pid;
  close_fd(started->stdin_fd);  // nothing to send; the child sees end of input
  int out_fd = started->stdout_fd;
  int err_fd = started->stderr_fd;

  ProcessOutput result;
  std::optional<SteadyClock::time_point> deadline;
  if (timeout) deadline = SteadyClock::now() + *timeout;
  std::optional<SteadyClock::time_point> kill_at;    // SIGKILL after the grace period
  std::optional<SteadyClock::time_point> drain_end;  // once the child is gone, a grandchild may hold the pipes
  constexpr auto kGrace = std::chrono::seconds(3);

  while (out_fd >= 0 || err_fd >= 0) {
    auto now = SteadyClock::now();
    if (deadline && now >= *deadline && !result.timed_out) {
      result.timed_out = true;
      child.signal_group(SIGTERM);
      kill_at = now + kGrace;
    }
    if (kill_at && now >= *kill_at) {
      child.signal_group(SIGKILL);
      kill_at.reset();
    }
    // Allows 500 ms from the moment the child is seen to have ended, enough to read what is left
    // in the pipes without waiting on a descendant that keeps them open.
    if (!drain_end && child.reap(false)) drain_end = now + milliseconds(500);
    if (drain_end && now >= *drain_end) break;

    std::optional<SteadyClock::time_point> wake;
    // Picks the nearest event still to come. After the time-out the deadline is left out; being in
    // the past, it would make each poll return at once.
    for (auto t : {result.timed_out ? std::nullopt : deadline, kill_at, drain_end}) {
      if (t && (!wake || *t < *wake)) wake = t;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    int n = ::poll(fds, count, poll_timeout(wake, milliseconds(50)));
    if (n < 0 && errno != EINTR) break;
    for (nfds_t i = 0; n > 0 && i < count; ++i) {
      if (!fds[i].revents) continue;
      bool is_out = fds[i].fd == out_fd;
      // End of stream or an error closes this descriptor and sets its variable to -1, which takes
      // it out of the next poll and, when both are gone, ends the loop.
      if (!read_some(fds[i].fd, is_out ? result.stdout_text : result.stderr_text)) {
        close_fd(is_out ? out_fd : err_fd);
      }
    }
  }
  close_fd(out_fd);
  close_fd(err_fd);

  std::optional<int> raw = child.reap(false);
  // The max covers a deadline that passed while the pipes were being read: wait_until() then
  // checks once and returns. Without a time-out the wait has no limit.
  if (!raw && deadline) {
    // The pipes closed but the child lives on: it still gets its time-out.
    raw = child.wait_until(std::max(*deadline, SteadyClock::now()));
    if (!raw) {
      result.timed_out = true;
      child.terminate(kGrace);
      raw = child.reap(true);
    }
  } else if (!raw) {
    raw = child.reap(true);
  }
  result.exit_code = exit_code_of(*raw);
  // A child killed by SIGKILL gives exit_code -1 and signal 9; one that exits with 3 gives 3 and
  // 0.
  result.signal = *raw >= 0 && WIFSIGNALED(*raw) ? WTERMSIG(*raw) : 0;
  if (result.timed_out) log::debug(kTarget, "{} timed out", argv[0]);
  return result;
}

std::optional<fs::path> find_executable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto usable = [](const fs::path& p) {
    struct stat st;
    // The regular-file test is needed because directories usually pass X_OK too.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    fs::path p(name);
    return usable(p) ? std::optional(p) : std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    // An empty PATH element stands for the current directory: "/usr/bin::/bin" is searched as
    // /usr/bin, "." and /bin. The first usable match wins.
    fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
    if (usable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace core
