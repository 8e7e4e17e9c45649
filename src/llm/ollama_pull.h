#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"

// Pulling and deleting the models of an Ollama server.
namespace llm::ollama {

// Where a pull's progress and outcome go: the event name and its payload.
using PullEvents = std::function<void(const std::string& event, const core::Json& payload)>;

struct PullTiming {
  const core::Clock* clock = &core::system_clock();
  // The pull gives up when no byte arrives for this long, however long it has run.
  std::chrono::milliseconds silence_limit{600'000};
};

// POST <base>/api/pull, its streamed lines turned into "ollama-model-download-progress" events whenever the
// whole percentage changes; ends with "ollama-model-download-complete" or one "ollama-model-download-error".
// A second pull of a model that is being pulled is refused at once.
std::expected<void, std::string> pull_model(const std::string& model, const std::optional<std::string>& endpoint,
                                            const PullEvents& emit, PullTiming timing = {});
// DELETE <base>/api/delete within 30 s.
std::expected<void, std::string> delete_model(const std::string& model, const std::optional<std::string>& endpoint,
                                              const core::Clock& clock = core::system_clock());
// The context size from the module's metadata cache; 4000 when it cannot be had.
std::uint64_t model_context(const std::string& model, const std::optional<std::string>& endpoint);

}  // namespace llm::ollama
