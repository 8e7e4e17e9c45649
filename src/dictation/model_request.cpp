/*
 * Runs a slow request on the blocking pool while the caller waits for whichever comes first: the
 * answer, the time limit or a change of GENERATION. Worker and waiter share a Handoff, whose mutex
 * guards the outcome and whose token wakes the waiter early.
 */
#include "dictation/model_request.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_handle.h"
#include "core/runtime.h"
#include "dictation/dictation_state.h"

namespace dictation::model_request {
namespace {

using namespace std::chrono_literals;
constexpr auto kLookEvery = 100ms;

// The request's outcome, handed from its worker to the waiting dictation.
struct Handoff {
  std::mutex mutex;
  std::optional<Outcome> outcome;
  core::CancellationToken done;
};

}  // namespace

Raced race(app::AppHandle& app, std::chrono::milliseconds limit,
           std::function<Outcome(const core::CancellationToken&)> request) {
  const std::uint64_t generation = GENERATION.load();
  const auto end = clock().steady_now() + limit;
  core::CancellationToken token;
  // Shared ownership, because after a timeout the worker may still store its outcome here when
  // race has already returned.
  auto handoff = std::make_shared<Handoff>();
  app.runtime().spawn_blocking([handoff, token, request = std::move(request)] {
    Outcome outcome = request(token);
    {
      std::lock_guard lock(handoff->mutex);
      handoff->outcome = std::move(outcome);
    }
    handoff->done.cancel();
  });
  Raced raced{Ending::timed_out, std::unexpected(std::string())};
  for (;;) {
    const auto left = end - clock().steady_now();
    // Sleeps for the shorter of 100 ms and the time left: with 30 ms to go it waits 30 ms.
    handoff->done.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::clamp<std::chrono::steady_clock::duration>(left, 0ms, kLookEvery)),
                           clock());
    // Looked at before the generation and the deadline, so an answer found in the same round wins
    // over both.
    if (std::lock_guard lock(handoff->mutex); handoff->outcome) {
      raced = {Ending::answered, std::move(*handoff->outcome)};
      break;
    }
    if (GENERATION.load() != generation) {
      raced.ending = Ending::superseded;
      break;
    }
    if (clock().steady_now() >= end) break;
  }
  // A generation still running in the built-in model, or a request still waiting for its server, stops.
  token.cancel();
  return raced;
}

}  // namespace dictation::model_request
