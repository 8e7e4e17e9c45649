/*
 * Finds the llama-helper program, runs it as a child process and passes requests to it one at a
 * time. A caller takes a turn, has ensure_running bring up a process with the wanted model, then
 * sends a line and waits for the reply line; destroying the turn lets the next caller in. Two
 * loops per process ping it and stop it when idle. Callers, turns and loops share one State, in
 * which a generation number tells the loops of a replaced process to end. Starts and stops run
 * under the lifecycle lock, and ensure_running takes a child's exchange lock before that one.
 */
#include "llm/builtin/sidecar.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "core/child_process.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "llm/builtin/protocol.h"

namespace summary::summary_engine {
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

constexpr const char* kTarget = "app_lib::summary::summary_engine::sidecar";

// The platform part of the exact helper name "llama-helper-<triple>" when TARGET is not set.
#if defined(__aarch64__)
constexpr const char* kDefaultTriple = "aarch64-unknown-linux-gnu";
#else
constexpr const char* kDefaultTriple = "x86_64-unknown-linux-gnu";
#endif
// The development fallback: a variable naming a folder two levels below the project root.
constexpr const char* kManifestVariable = "PARVOLEN_MANIFEST_DIR";
constexpr const char* kBuildCommand = "cmake --build build --target llama-helper";

// Keeps a variable that is unset apart from one that is set but empty.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// A lookup that fails, for instance on an unreadable folder, counts as absent instead of throwing.
// Only existence is tested, not whether the file can be run.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// "<dir>/llama-helper-<triple>", else the first entry of the listing named "llama-helper…" but not "….d".
std::optional<fs::path> find_in(const fs::path& dir, const char* exact_line, const char* fuzzy_line,
                                const char* fuzzy_intro) {
  const fs::path exact = dir / ("llama-helper-" + env("TARGET").value_or(kDefaultTriple));
  if (entry_exists(exact)) {
    // The log texts arrive as parameters, so they are checked at run time; each must hold one
    // placeholder, for the path.
    core::log::info(kTarget, fmt::runtime(exact_line), exact.string());
    return exact;
  }
  // A null text only leaves out this log line; the search by prefix still runs.
  if (fuzzy_intro) core::log::info(kTarget, fmt::runtime(fuzzy_intro), dir.string());
  std::error_code ec;
  // A folder that can't be opened ends the loop at once through ec. The listing has no defined
  // order, so with several matching names any of them may be taken.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("llama-helper") && !name.ends_with(".d")) {
      core::log::info(kTarget, fmt::runtime(fuzzy_line), it->path().string());
      return it->path();
    }
  }
  return std::nullopt;
}

std::string quoted_path(const fs::path& path) { return core::Json(path.string()).dump(); }

// Paths that differ only by repeated separators, a trailing separator or "." components are the same.
bool same_path(const fs::path& a, const fs::path& b) {
  auto parts = [](const fs::path& p) {
    std::vector<std::string> out;
    bool first = true;
    // "/m//a/./x.gguf" and "/m/a/x.gguf" both give "/", "m", "a", "x.gguf". A leading "." is kept,
    // and ".." and symbolic links are not resolved, so such spellings count as different models
    // and cause a restart.
    for (const auto& part : p) {
      const std::string text = part.string();
      if (text.empty() || (!first && text == ".")) continue;
      out.push_back(text);
      first = false;
    }
    return out;
  };
  return parts(a) == parts(b);
}

// Gives each loop a thread of its own. The destructor joins them all, so it must not run on one of
// these threads.
class ThreadLoops final : public LoopScheduler {
 public:
  explicit ThreadLoops(const core::Clock& clock) : clock_(clock) {}
  ~ThreadLoops() override {
    {
      // Set under the mutex so that a loop which has just tested the flag, but does not sleep yet,
      // can't miss the wake-up.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& loop : loops_) loop.thread.join();
  }

  void start(milliseconds period, std::function<bool()> tick) override {
    std::lock_guard lock(mutex_);
    // Threads of ended loops are collected here, so repeated restarts of the helper don't pile
    // them up. Joining under the mutex can't deadlock: done is set after run() has returned, when
    // the thread no longer needs the mutex.
    loops_.remove_if([](Loop& loop) {
      if (!loop.done->load()) return false;
      loop.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    loops_.push_back({std::thread([this, period, tick = std::move(tick), done]() mutable {
                        // Moved into run() so that the tick, and the state it captures, is
                        // released before the loop is marked as done.
                        run(period, std::move(tick));
                        *done = true;
                      }),
                      done});
  }

 private:
  struct Loop {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void run(milliseconds period, std::function<bool()> tick) {
    for (;;) {
      // The first tick comes at once. The period is counted from the end of a tick, so the ticks
      // of one loop never overlap.
      if (!tick()) return;
      const auto due = clock_.steady_now() + period;
      std::unique_lock lock(mutex_);
      while (!stopping_ && clock_.steady_now() < due) {
        // The condition variable can sleep until a time of the real clock only; time on another
        // clock is polled every 5 ms.
        if (&clock_ == &core::system_clock())
          wake_.wait_until(lock, due);
        else
          wake_.wait_for(lock, milliseconds(5));
      }
      if (stopping_) return;
    }
  }

  const core::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::list<Loop> loops_;
};

}  // namespace

std::shared_ptr<LoopScheduler> thread_loops(const core::Clock& clock) {
  // The real clock's loops live as long as the process: a loop may end on its own thread by dropping the last
  // user of a manager, which must never end the scheduler that runs it.
  static const auto real = std::make_shared<ThreadLoops>(core::system_clock());
  if (&clock == &core::system_clock()) return real;
  // The caller has to keep this one alive, as the State holds its scheduler through a weak
  // pointer.
  return std::make_shared<ThreadLoops>(clock);
}

// Accepts plain decimal digits with one optional "+": "+90" gives 90, while "", "-1", "90s" and a
// number too large for 64 bits give the default. "0" is a valid value.
std::uint64_t parse_idle_timeout(const char* value) {
  if (!value) return kDefaultIdleTimeoutSecs;
  std::string_view digits(value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t parsed = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  // from_chars stops at the first character that is no digit, so the end is compared to reject
  // trailing text.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return kDefaultIdleTimeoutSecs;
  return parsed;
}

// One started helper process with its pipes. Exchanges with it run one at a time; once it is unusable (its
// reply was given up on, or its output ended) nothing reads from it again.
struct Child {
  core::ChildProcess process;
  // Number of the start that made this process; the first one is 1.
  std::uint64_t generation = 0;
  // Held from a request or ping until its reply has been read, so a reply can't reach the wrong
  // asker.
  std::mutex exchange;
  // Held for writing or closing only. It is separate from the exchange lock so that a stop can
  // write its shutdown line while a request still waits for a reply.
  std::mutex input;
  bool input_open = true;  // under `input`
  std::atomic<bool> unusable{false};
  // Stopped on purpose: the end of its output is then no crash.
  std::atomic<bool> stopped{false};

  Child(core::ChildProcess p, std::uint64_t g) : process(std::move(p)), generation(g) {}
  // The last user lets it run on: its input closes and it ends by itself; it is reaped when it does.
  ~Child() { process.release(); }

  // One line and its line feed, as two writes; false with errno set when the pipe is closed.
  std::optional<std::string> write_line(std::string_view text, const char* what_failed, const char* newline_failed) {
    // Covers both writes, so a shutdown line can't land between a request and its line feed.
    std::lock_guard lock(input);
    // send_request compares this text to tell a closed input from a failed write; keep the two in
    // step.
    if (!input_open) return std::string("Sidecar not running");
    if (!process.write_stdin(text)) return fmt::format("{}: {}", what_failed, std::strerror(errno));
    if (!process.write_stdin("\n")) return fmt::format("{}: {}", newline_failed, std::strerror(errno));
    return std::nullopt;
  }
};

// Owned jointly by the manager, its turns and the loop ticks, so it stays valid for a tick that is
// still running when the manager goes.
struct SidecarManager::State {
  fs::path helper_path;
  std::uint64_t idle_timeout_secs = kDefaultIdleTimeoutSecs;
  SidecarTiming timing;
  // Not owned: a loop's tick holds the state, so owning its scheduler would keep both alive for ever.
  std::weak_ptr<LoopScheduler> loops;

  std::mutex lifecycle;  // start and stop, one at a time
  // Guards the pointer alone and is held just to copy or swap it; users keep their own reference
  // to the child.
  mutable std::mutex process_lock;
  std::shared_ptr<Child> process;
  std::shared_mutex model_lock;
  std::optional<fs::path> current_model;
  std::shared_mutex activity_lock;
  TimePoint last_activity{};
  // Also cleared when a ping fails, while the process may still exist. The next ensure_running
  // then replaces it.
  std::atomic<bool> is_running{false};
  std::atomic<bool> shutdown_requested{false};
  // Counts the waiting callers as well as the one being served, so the helper is not stopped for
  // idleness while anyone queues.
  std::atomic<std::uint64_t> active_requests{0};
  std::atomic<std::uint64_t> generation{0};

  // The turns: the caller at the front holds the helper; the others wait in the order they asked.
  std::mutex turn_lock;
  std::condition_variable turn_changed;
  std::list<std::uint64_t> turns;
  std::uint64_t next_ticket = 0;

  const core::Clock& clock() const { return *timing.clock; }

  std::shared_ptr<Child> current() const {
    std::lock_guard lock(process_lock);
    return process;
  }

  void update_activity() {
    std::unique_lock lock(activity_lock);
    last_activity = clock().steady_now();
  }

  // The caller holds lifecycle. Works without a process too: then only the model and the flags are
  // reset.
  void shutdown_locked() {
    shutdown_requested = true;
    std::shared_ptr<Child> child;
    {
      std::lock_guard lock(process_lock);
      // Taken out first, so from here on current() returns no process that is about to end.
      child = std::exchange(process, nullptr);
    }
    // Must come before the shutdown line: a reader that then meets the end of the output reports a
    // stop and not a crash.
    if (child) child->stopped = true;
    if (child && is_running) (void)child->write_line(protocol::encode_shutdown(), "", "");
    if (child) {
      // The result of the write above can be ignored because this wait settles the matter: a
      // process that doesn't end in time is killed, then waited for so that it is reaped.
      if (child->process.wait_for(timing.exit_wait, clock())) {
        core::log::info(kTarget, "Sidecar exited with status: {}", child->process.status_text());
      } else {
        core::log::warn(kTarget, "Sidecar didn't exit gracefully, killing");
        if (child->process.kill()) (void)child->process.wait_for(std::chrono::hours(1));
      }
      child->unusable = true;
      // The input is closed under its lock, so a late writer finds input_open false instead of
      // writing to a closed pipe.
      std::lock_guard lock(child->input);
      child->process.close_stdin();
      child->input_open = false;
    }
    {
      std::unique_lock lock(model_lock);
      current_model.reset();
    }
    is_running = false;
    core::log::info(kTarget, "Sidecar shutdown complete");
  }

  // Stops the process an exchange gave up on, unless it has been replaced (and so stopped) meanwhile.
  void stop_if_current(const std::shared_ptr<Child>& child) {
    // A request that timed out may get this lock after another stop and start; the comparison
    // keeps it from stopping the new process.
    std::lock_guard lock(lifecycle);
    if (current() == child) shutdown_locked();
  }

  std::expected<void, std::string> spawn_locked(const fs::path& model_path, const std::shared_ptr<State>& self);
  void start_loops(std::uint64_t gen, const std::shared_ptr<State>& self);
  bool health_tick(std::uint64_t gen);
  bool idle_tick(std::uint64_t gen);
  std::expected<void, std::string> ping(std::uint64_t gen);
};

// The caller holds lifecycle and has stopped the previous process. On failure no process, model or
// loop is set up.
std::expected<void, std::string> SidecarManager::State::spawn_locked(const fs::path& model_path,
                                                                     const std::shared_ptr<State>& self) {
  core::log::info(kTarget, "Spawning llama-helper sidecar");
  core::log::info(kTarget, "Model path: {}", model_path.string());
  core::ProcessOptions options;
  options.pipe_stdin = true;
  options.capture_stdout = true;
  options.inherit_stderr = true;
  options.extra_env = {{kIdleTimeoutVariable, std::to_string(idle_timeout_secs)}};
  // Lowers the helper's CPU priority. nice replaces itself with the helper, so the pid and the
  // pipes are the helper's own.
  auto started = core::ChildProcess::spawn({"nice", "-n", "10", helper_path.string()}, options);
  if (!started)
    return std::unexpected(
        fmt::format("Failed to spawn llama-helper at {}: {}", quoted_path(helper_path), started.error()));
  const std::uint64_t gen = ++generation;
  auto child = std::make_shared<Child>(std::move(*started), gen);
  std::shared_ptr<Child> replaced;
  {
    std::lock_guard lock(process_lock);
    replaced = std::exchange(process, child);
  }
  // Starts are serialised behind a stop, so nothing should be here; a process that is never dropped unstopped.
  if (replaced) replaced->stopped = true;
  if (replaced && replaced->process.kill()) (void)replaced->process.wait_for(std::chrono::hours(1));
  {
    std::unique_lock lock(model_lock);
    current_model = model_path;
  }
  is_running = true;
  // Cleared only after the generation was raised, so a loop of the previous process finds at least
  // one of its two reasons to end at every moment.
  shutdown_requested = false;
  // Restarts the idle time; otherwise a new process could be judged by the activity of the last
  // one.
  update_activity();
  core::log::info(kTarget, "Sidecar spawned successfully");
  start_loops(gen, self);
  return {};
}

void SidecarManager::State::start_loops(std::uint64_t gen, const std::shared_ptr<State>& self) {
  auto scheduler = loops.lock();
  // With the scheduler gone the process still serves requests, but nothing pings it or stops it
  // for idleness.
  if (!scheduler) return;
  scheduler->start(timing.health_period, [self, gen] { return self->health_tick(gen); });
  scheduler->start(timing.idle_period, [self, gen] { return self->idle_tick(gen); });
}

bool SidecarManager::State::health_tick(std::uint64_t gen) {
  // Returning false ends the loop for good; the next start creates new ones with their own number.
  if (shutdown_requested || generation != gen) {
    core::log::debug(kTarget, "Health check loop: shutdown flag set, exiting");
    core::log::debug(kTarget, "Health check loop exited");
    return false;
  }
  if (!is_running) {
    core::log::debug(kTarget, "Health check loop: sidecar unhealthy, skipping ping");
    return true;
  }
  // A request that arrives after this test is not disturbed: ensure_running waits on the exchange
  // lock until the ping is over.
  if (active_requests == 0) {
    core::log::debug(kTarget, "Health check: sending ping");
    if (auto pong = ping(gen); !pong) {
      core::log::warn(kTarget, "Health check failed: {}", pong.error());
      // The ping may have waited while a new process was started; its flag must not be cleared for
      // a failure of the old one.
      if (generation == gen) is_running = false;
    }
  }
  return true;
}

bool SidecarManager::State::idle_tick(std::uint64_t gen) {
  auto ended = [] {
    core::log::debug(kTarget, "Idle check loop: shutdown flag set, exiting");
    core::log::debug(kTarget, "Idle check loop exited");
    return false;
  };
  if (shutdown_requested || generation != gen) return ended();
  if (active_requests > 0) {
    // Idle time is thus counted from about the end of the last request, however long that ran.
    update_activity();
    return true;
  }
  // Decided and done under the start/stop lock, so a request that has just been let onto the process keeps it.
  std::lock_guard lock(lifecycle);
  // Tested again because another thread may have stopped or replaced the process while this one
  // waited for the lock.
  if (shutdown_requested || generation != gen) return ended();
  if (active_requests > 0) return true;
  std::uint64_t idle = 0;
  {
    std::shared_lock activity(activity_lock);
    idle = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock().steady_now() - last_activity).count());
  }
  core::log::debug(kTarget, "Idle check: {}s since last activity", idle);
  // Whole seconds are compared, rounded down: with a limit of 10, an idle time of 10.9 s counts as
  // 10 and the process stays; from 11 s on it is stopped.
  if (idle <= idle_timeout_secs) return true;
  core::log::info(kTarget, "Sidecar idle for {}s (timeout: {}s), shutting down", idle, idle_timeout_secs);
  shutdown_locked();
  core::log::debug(kTarget, "Idle check loop exited");
  return false;
}

std::expected<void, std::string> SidecarManager::State::ping(std::uint64_t gen) {
  auto child = current();
  if (!child || child->generation != gen) return std::unexpected(std::string("Sidecar not running"));
  std::lock_guard exchange(child->exchange);
  // Tested after the lock is held, since the exchange waited for may have made the process
  // unusable.
  if (child->unusable) return std::unexpected(std::string("Sidecar not running"));
  if (auto failed = child->write_line(protocol::encode_ping(), "Failed to write ping", "Failed to write newline"))
    return std::unexpected(*failed);
  auto read = child->process.read_line(timing.ping_timeout, clock());
  switch (read.status) {
    case core::LineStatus::line:
      return protocol::check_pong(core::unicode::trim(read.text));
    case core::LineStatus::timed_out:
      // Its late pong must never be taken for the reply of the next request.
      child->unusable = true;
      return std::unexpected(fmt::format("ping timed out after {}s", timing.ping_timeout.count() / 1000));
    case core::LineStatus::end_of_stream:
      child->unusable = true;
      if (child->stopped) return std::unexpected(std::string("Sidecar not running"));
      return std::unexpected(std::string(kCrashText));
    default:
      child->unusable = true;
      return std::unexpected("Failed to read response from stdout: " + read.text);
  }
}

// Four places are searched in order and the first hit wins: the helper variable, the executable's
// folder, RESOURCE_DIR, then the development builds. No process starts here; that is left to the
// first ensure_running.
std::expected<std::shared_ptr<SidecarManager>, std::string> SidecarManager::create(SidecarOptions options) {
  std::optional<fs::path> found;
  // A path that is empty or doesn't exist is passed over without an error, and the search goes on.
  if (auto named = env(kHelperVariable); named && !named->empty() && entry_exists(*named)) {
    core::log::info(kTarget, "Using llama-helper from PARVOLEN_LOG_LLAMA_HELPER: {}", *named);
    found = fs::path(*named);
  }
  if (!found) {
    if (const auto dir = options.executable_dir.value_or(core::paths::executable_dir()); !dir.empty()) {
      core::log::info(kTarget, "Searching for llama-helper relative to executable: {}", dir.string());
      found = find_in(dir, "Found exact match next to executable: {}", "Found fuzzy match next to executable: {}",
                      "Attempting fuzzy match in exe dir: {}");
    }
  }
  if (!found) {
    if (auto resources = env("RESOURCE_DIR")) {
      core::log::info(kTarget, "Searching for llama-helper in RESOURCE_DIR: {}", *resources);
      found = find_in(*resources, "Found exact match in RESOURCE_DIR: {}", "Found fuzzy match in RESOURCE_DIR: {}",
                      nullptr);
    } else {
      core::log::warn(kTarget, "RESOURCE_DIR environment variable not set");
    }
  }
  if (!found) {
    if (auto manifest = env(kManifestVariable)) {
      const fs::path parent = fs::path(*manifest).parent_path();
      // From "/work/app/native" the parent is "/work/app" and the root "/work". A relative "a/b"
      // has no second parent and fails with this text instead of the general one.
      if (parent.empty() || parent.parent_path().empty())
        return std::unexpected(std::string("Failed to determine project root"));
      const fs::path root = parent.parent_path();
      for (const char* candidate : {"build/bin/llama-helper", "build-cc/bin/llama-helper"}) {
        if (entry_exists(root / candidate)) {
          found = root / candidate;
          core::log::info(kTarget, "Using dev llama-helper: {}", found->string());
          break;
        }
      }
    }
  }
  if (!found)
    return std::unexpected(fmt::format(
        "llama-helper binary not found. Build with '{}' or set PARVOLEN_LOG_LLAMA_HELPER env var.", kBuildCommand));

  auto state = std::make_shared<State>();
  state->helper_path = *found;
  state->idle_timeout_secs = parse_idle_timeout(std::getenv(kIdleTimeoutVariable));
  state->timing = options.timing;
  // The State keeps only a weak pointer, so a scheduler passed in the options needs an owner
  // elsewhere for as long as the loops should run.
  state->loops = options.loops ? options.loops : thread_loops(core::system_clock());
  state->last_activity = state->clock().steady_now();
  core::log::info(kTarget, "SidecarManager initialized with idle timeout: {}s", state->idle_timeout_secs);
  core::log::info(kTarget, "Helper binary path: {}", state->helper_path.string());
  return std::make_shared<SidecarManager>(std::move(state));
}

SidecarManager::~SidecarManager() {
  // Only asks the loops to end. Their ticks hold the State, so it is freed, and the child with it,
  // once the last of them has returned.
  state_->shutdown_requested = true;
  core::log::debug(kTarget, "SidecarManager dropped");
}

std::expected<SidecarManager::Turn, SidecarManager::Failure> SidecarManager::take_turn(
    const core::CancellationToken* token) {
  auto& st = *state_;
  // Raised before queueing, so the idle check already sees a caller that is still waiting. Each
  // way out lowers it once: the cancelled path below or the destructor of the turn.
  ++st.active_requests;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(st.turn_lock);
    ticket = st.next_ticket++;
    st.turns.push_back(ticket);
  }
  // Registered before the wait: a token that has already fired runs this at once, on this thread.
  core::CancellationToken::Subscription wake;
  // turn_lock must not be held here, because the callback takes it and may run at once on this
  // thread.
  if (token)
    wake = token->on_cancel([&st] {
      // Taking the lock keeps the notification from falling between the waiter's test and its
      // sleep, where it would be lost.
      std::lock_guard lock(st.turn_lock);
      st.turn_changed.notify_all();
    });
  std::unique_lock lock(st.turn_lock);
  const auto cancelled = [token] { return token && token->is_cancelled(); };
  st.turn_changed.wait(lock, [&] { return st.turns.front() == ticket || cancelled(); });
  // A request cancelled as its turn comes never starts or switches the helper.
  if (!cancelled()) return Turn(state_, ticket);
  // The ticket may stand anywhere in the queue: with 4, 5, 6 waiting, a cancelled 5 leaves 4, 6.
  // If it stood at the front, the notification lets the next one go.
  st.turns.remove(ticket);
  st.turn_changed.notify_all();
  lock.unlock();
  --st.active_requests;
  return std::unexpected(Failure{Failure::Kind::cancelled, "Generation cancelled by user"});
}

// Leaves the source without a state, which makes its destructor do nothing, so the ticket and the
// request count are given back only once.
SidecarManager::Turn::Turn(Turn&& other) noexcept
    : state_(std::move(other.state_)),
      ticket_(other.ticket_),
      child_(std::move(other.child_)),
      exchange_(std::move(other.exchange_)) {}

SidecarManager::Turn::~Turn() {
  if (!state_) return;
  // Unlocked before the child is released, because the mutex is part of the child.
  if (exchange_.owns_lock()) exchange_.unlock();
  child_.reset();
  {
    std::lock_guard lock(state_->turn_lock);
    state_->turns.remove(ticket_);
  }
  state_->turn_changed.notify_all();
  --state_->active_requests;
}

std::expected<void, std::string> SidecarManager::ensure_running(Turn& turn, const fs::path& model_path) {
  auto& st = *state_;
  // A turn may come here more than once; locking the same exchange again on this thread without
  // this would deadlock.
  if (turn.exchange_.owns_lock()) turn.exchange_.unlock();
  turn.child_.reset();
  // Waits for a ping in flight first: its outcome decides whether the process is still fit to use.
  auto child = st.current();
  std::unique_lock<std::mutex> exchange;
  if (child) exchange = std::unique_lock(child->exchange);
  {
    std::lock_guard lock(st.lifecycle);
    std::optional<fs::path> running;
    {
      std::shared_lock model(st.model_lock);
      running = st.current_model;
    }
    // The process may have been stopped or replaced while this thread waited for the two locks.
    const bool current = child && st.current() == child;
    if (current && running && same_path(*running, model_path) && st.is_running && !child->unusable) {
      core::log::debug(kTarget, "Sidecar already running with correct model");
      st.update_activity();
      turn.child_ = std::move(child);
      // The turn keeps the exchange until it ends, so no ping gets between its requests.
      turn.exchange_ = std::move(exchange);
      return {};
    }
    if (current && running && !same_path(*running, model_path))
      core::log::info(kTarget, "Switching llama-helper from model {} to {}", running->string(), model_path.string());
    if (exchange.owns_lock()) exchange.unlock();
    st.shutdown_locked();
    // If the start fails the turn holds no child, and send_request on it answers "Sidecar not
    // running".
    if (auto spawned = st.spawn_locked(model_path, state_); !spawned) return std::unexpected(spawned.error());
    // Read while lifecycle is still held, so it is the process just started.
    child = st.current();
  }
  // Outside the start/stop lock: the new process's first ping may hold the exchange for a moment.
  turn.exchange_ = std::unique_lock(child->exchange);
  turn.child_ = std::move(child);
  return {};
}

// Needs a turn that ensure_running has prepared. One line goes out and one comes back; each
// failure to get a reply marks the child unusable, so the next ensure_running starts a fresh one.
std::expected<std::string, SidecarManager::Failure> SidecarManager::send_request(Turn& turn, std::string_view request,
                                                                                 milliseconds limit,
                                                                                 const core::CancellationToken* token) {
  using Kind = Failure::Kind;
  // An own reference keeps the child valid even if a stop removes it from the State during the
  // wait.
  const auto child = turn.child_;
  if (!child || child->unusable) {
    if (child && child->stopped) return std::unexpected(Failure{Kind::stopped, kStoppedText});
    return std::unexpected(Failure{Kind::not_running, "Sidecar not running"});
  }
  if (auto failed = child->write_line(request, "Failed to write request to stdin", "Failed to write newline")) {
    if (*failed != "Sidecar not running") return std::unexpected(Failure{Kind::write, *failed});
    if (child->stopped) return std::unexpected(Failure{Kind::stopped, kStoppedText});
    return std::unexpected(Failure{Kind::not_running, *failed});
  }

  auto read = child->process.read_line(limit, state_->clock(), token);
  switch (read.status) {
    case core::LineStatus::line:
      state_->update_activity();
      return std::string(core::unicode::trim(read.text));
    case core::LineStatus::end_of_stream:
      child->unusable = true;
      if (child->stopped) return std::unexpected(Failure{Kind::stopped, kStoppedText});
      // Only for the process still in use; a newer one keeps its flag.
      if (state_->current() == child) state_->is_running = false;
      return std::unexpected(Failure{Kind::crashed, kCrashText});
    case core::LineStatus::cancelled:
      // The reply may still arrive later and would be read as the answer to the next request. The
      // process is not stopped here but replaced by the next ensure_running.
      child->unusable = true;
      return std::unexpected(Failure{Kind::cancelled, "Generation cancelled by user"});
    case core::LineStatus::timed_out: {
      child->unusable = true;
      // Released before the stop, which can take as long as the exit wait; a ping waiting for it
      // then sees the unusable mark and returns.
      turn.exchange_.unlock();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      core::log::error(kTarget, "Request timeout after {}s, shutting down sidecar", seconds);
      state_->stop_if_current(child);
      return std::unexpected(Failure{Kind::timed_out, fmt::format("Request timed out after {}s", seconds)});
    }
    default:
      child->unusable = true;
      return std::unexpected(Failure{Kind::read, "Failed to read response from stdout: " + read.text});
  }
}

std::expected<void, std::string> SidecarManager::send_ping() {
  auto child = state_->current();
  // No process ever has number 0, but without a child ping() fails before it compares.
  return state_->ping(child ? child->generation : 0);
}

// Does not wait for requests: one that is waiting for its reply ends with the "stopped" failure.
void SidecarManager::shutdown() {
  std::lock_guard lock(state_->lifecycle);
  state_->shutdown_locked();
}

void SidecarManager::shutdown_gracefully() {
  core::log::info(kTarget, "Initiating graceful shutdown of sidecar");
  // Set ahead of the wait so that both loops end at their next tick.
  state_->shutdown_requested = true;
  const auto started = state_->clock().steady_now();
  for (;;) {
    const auto active = state_->active_requests.load();
    if (active == 0) {
      core::log::info(kTarget, "No active requests, proceeding with shutdown");
      break;
    }
    // The limit is tested between sleeps, so the wait can exceed it by about one poll interval.
    if (state_->clock().steady_now() - started > state_->timing.graceful_limit) {
      core::log::warn(kTarget, "Timed out waiting for active requests ({} active), forcing shutdown", active);
      break;
    }
    core::log::debug(kTarget, "Waiting for {} active requests to complete...", active);
    core::sleep_for(state_->clock(), state_->timing.graceful_poll);
  }
  // Runs in both cases; after the time limit it cuts off the requests still active.
  shutdown();
}

const fs::path& SidecarManager::helper_path() const { return state_->helper_path; }
std::uint64_t SidecarManager::idle_timeout_secs() const { return state_->idle_timeout_secs; }
bool SidecarManager::is_running() const { return state_->is_running; }
std::uint64_t SidecarManager::active_requests() const { return state_->active_requests; }

int SidecarManager::pid() const {
  auto child = state_->current();
  // -1 stands for no process.
  return child ? child->process.pid() : -1;
}

}  // namespace summary::summary_engine
