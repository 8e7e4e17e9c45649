#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "core/cancellation.h"

namespace app {
class AppHandle;
}

// A language-model request on behalf of a dictation: it may take long, so the dictation waits for it only
// until a time limit or until the dictation is cancelled or superseded.
namespace dictation::model_request {

using Outcome = std::expected<std::string, std::string>;

enum class Ending { answered, timed_out, superseded };
struct Raced {
  Ending ending;
  Outcome outcome;  // the request's own, when it answered
};

// Runs `request` on the blocking pool and waits until it answers, until `limit` has passed on the
// dictation clock, or until the dictation generation read now moves on (looked at every 100 ms). The
// token handed to the request is cancelled in every case, so an abandoned request stops.
Raced race(app::AppHandle& app, std::chrono::milliseconds limit,
           std::function<Outcome(const core::CancellationToken&)> request);

}  // namespace dictation::model_request
