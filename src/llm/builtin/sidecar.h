#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "core/clock.h"

// The one llama-helper child process of the application: found on disk, started for a model file as
// `nice -n 10 <helper>`, spoken to in JSON lines, watched by a ping every 30 s, stopped after an idle time,
// and stopped on demand, at once or after the requests in flight.
namespace summary::summary_engine {

inline constexpr const char* kHelperVariable = "PARVOLEN_LOG_LLAMA_HELPER";
inline constexpr const char* kIdleTimeoutVariable = "LLAMA_IDLE_TIMEOUT";
inline constexpr std::uint64_t kDefaultIdleTimeoutSecs = 300;

// Where the background checks run: each loop ticks at once and then every `period` until its tick answers
// false. The default runs each loop on a thread of its own; tests drive the ticks by hand on a ManualClock.
class LoopScheduler {
 public:
  virtual ~LoopScheduler() = default;
  virtual void start(std::chrono::milliseconds period, std::function<bool()> tick) = 0;
};
std::shared_ptr<LoopScheduler> thread_loops(const core::Clock& clock);

// Every duration the manager waits for, on one clock.
struct SidecarTiming {
  const core::Clock* clock = &core::system_clock();
  std::chrono::milliseconds health_period{30'000};
  std::chrono::milliseconds ping_timeout{5'000};
  std::chrono::milliseconds idle_period{60'000};
  std::chrono::milliseconds exit_wait{3'000};
  std::chrono::milliseconds graceful_limit{600'000};
  std::chrono::milliseconds graceful_poll{500};
};

struct SidecarOptions {
  SidecarTiming timing;
  // Kept alive by the caller; the process-wide real-time loops when none is given.
  std::shared_ptr<LoopScheduler> loops;
  // Where the running executable lies, as the search for the helper sees it (tests).
  std::optional<std::filesystem::path> executable_dir;
};

// LLAMA_IDLE_TIMEOUT: decimal with an optional leading "+"; unset, empty, anything else or an overflow: 300.
std::uint64_t parse_idle_timeout(const char* value);

class SidecarManager {
 public:
  // Finds the executable (PARVOLEN_LOG_LLAMA_HELPER, beside the running executable, RESOURCE_DIR, the
  // development build) and reads LLAMA_IDLE_TIMEOUT.
  static std::expected<std::shared_ptr<SidecarManager>, std::string> create(SidecarOptions options = {});
  // Ends the manager value: the loops end at their next tick; the process is not stopped here (its input
  // closes when the last user lets go, and the helper ends at the end of its input).
  ~SidecarManager();

  struct Failure {
    enum class Kind { not_running, write, read, crashed, stopped, timed_out, cancelled } kind;
    std::string text;
  };

  // One caller's hold on the helper for one exchange. Turns are given in the order they were asked for, one
  // at a time, so the helper is switched to another model only between exchanges: a request for another
  // model waits until the running one has answered (or was cancelled). A held or awaited turn counts as a
  // request in flight. Dropping the turn hands it to the next caller.
  class Turn;
  // Waits for the turn. A fired token ends the wait at once ("Generation cancelled by user", kind
  // cancelled) and leaves the helper as it is.
  std::expected<Turn, Failure> take_turn(const core::CancellationToken* token = nullptr);

  // Within a turn: reuses the running process when it serves this model file and is healthy (after a ping in
  // flight has ended); otherwise stops it and starts a new one.
  std::expected<void, std::string> ensure_running(Turn& turn, const std::filesystem::path& model_path);

  // Within a turn: writes one request line to the process `ensure_running` gave the turn and reads its reply
  // line within `limit`. After a time-out, a fired token or the end of its output the process is never read
  // again; a time-out also stops it. The end of the output of a process that was stopped on purpose is
  // `stopped`, never `crashed`.
  std::expected<std::string, Failure> send_request(Turn& turn, std::string_view request,
                                                   std::chrono::milliseconds limit,
                                                   const core::CancellationToken* token = nullptr);
  std::expected<void, std::string> send_ping();

  // Shutdown request, up to 3 s for the process to end, then kill; never fails.
  void shutdown();
  // Waits for the requests in flight (at most 600 s), then shuts down.
  void shutdown_gracefully();

  const std::filesystem::path& helper_path() const;
  std::uint64_t idle_timeout_secs() const;
  bool is_running() const;
  std::uint64_t active_requests() const;
  // The process id of the running process, or -1 (tests and diagnostics).
  int pid() const;

  struct State;
  explicit SidecarManager(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

struct Child;

class SidecarManager::Turn {
 public:
  Turn(Turn&& other) noexcept;
  Turn& operator=(Turn&&) = delete;
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn();

 private:
  friend class SidecarManager;
  Turn(std::shared_ptr<State> state, std::uint64_t ticket) : state_(std::move(state)), ticket_(ticket) {}
  std::shared_ptr<State> state_;
  std::uint64_t ticket_ = 0;
  // The process this turn speaks to, and its exchange lock, held from `ensure_running` to the end.
  std::shared_ptr<Child> child_;
  std::unique_lock<std::mutex> exchange_;
};

// The crash text of a process whose output ended while a reply was awaited.
inline constexpr const char* kCrashText =
    "Summary generation process crashed unexpectedly. This can happen if the model file is corrupted or the "
    "system ran out of memory. Try: 1) Delete and re-download the model, or 2) Use a smaller model (e.g., Gemma "
    "1B).";
// What a request in flight meets when its process was stopped on purpose (the application quits, or a stop
// that waited for it gave up).
inline constexpr const char* kStoppedText = "The built-in model was stopped before it answered.";

}  // namespace summary::summary_engine
