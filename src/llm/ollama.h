#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

// An Ollama server: its model list (over HTTP with retries, else the `ollama list` program for a local
// server) and what is known of one model's context size, cached for five minutes.
namespace llm::ollama {

// The base address of a configured endpoint, used exactly as given; the local server when none is.
std::string base_address(const std::optional<std::string>& endpoint);

// The failure kinds of the model list, each turned into its one text.
std::string timeout_text();
std::string network_error(std::string_view detail);
std::string invalid_endpoint(std::string_view detail);
std::string server_error(std::string_view detail);
std::string no_models_found();
std::string parse_error(std::string_view detail);

struct OllamaModel {
  std::string name;
  std::string id;
  std::string size;
  std::string modified;
};
core::Json to_json(const OllamaModel& model);

// "512 B", "1.5 KB", "4.3 GB": one decimal from a kibibyte on.
std::string format_size(std::int64_t bytes);

// One GET <base>/api/tags within 3 s (on `clock`), and at most `limit` when that is shorter.
std::expected<std::vector<OllamaModel>, std::string> get_models_via_http(
    const std::optional<std::string>& endpoint, const core::Clock& clock = core::system_clock(),
    std::optional<std::chrono::milliseconds> limit = std::nullopt);
// Up to 3 attempts, 300 ms and 600 ms apart; a failure naming "Invalid endpoint" or "404" ends at once.
// The whole call ends by `deadline` when one is given (the caller reports its own time-out then).
std::expected<std::vector<OllamaModel>, std::string> get_models_via_http_with_retry(
    const std::optional<std::string>& endpoint, const core::Clock& clock = core::system_clock(),
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
// `ollama list`, parsed by columns.
std::expected<std::vector<OllamaModel>, std::string> get_models_via_cli();
// The command: HTTP within 5 s for everything; for a local server the program when HTTP fails.
std::expected<std::vector<OllamaModel>, std::string> get_ollama_models(const std::optional<std::string>& endpoint,
                                                                       const core::Clock& clock = core::system_clock());

struct ModelMetadata {
  std::string name;
  std::string parameter_size;
  std::string family;
  std::uint64_t context_size = 0;
};

// The context size the model info names under "<family>.context_length", "<family>.context_size",
// "context_length" or "context_size" (first non-negative integer); 4000 when none does.
std::uint64_t extract_context_from_model_info(const core::Json& model_info, std::string_view family);
// The number of the first "PARAMETER num_ctx <n>" line; 4000 when there is none or it does not fit.
std::uint64_t parse_num_ctx_from_modelfile(std::string_view modelfile);
// By the family table on the lower-cased text (codellama before llama); 0 when no row matches.
std::uint64_t family_context_size(std::string_view lower_text);
// What is assumed of a model the server does not know.
ModelMetadata get_fallback_metadata(std::string_view model);
// POST <base>/api/show within 5 s; a refused model gives the fallback metadata.
std::expected<ModelMetadata, std::string> fetch_model_info(std::string_view model,
                                                           const std::optional<std::string>& endpoint,
                                                           const core::Clock& clock = core::system_clock());

// Metadata by "<model>::<endpoint or default>", fresh for its time-to-live. Copies share one map.
class ModelMetadataCache {
 public:
  explicit ModelMetadataCache(std::chrono::milliseconds time_to_live, const core::Clock& clock = core::system_clock());
  std::expected<ModelMetadata, std::string> get_or_fetch(std::string_view model,
                                                         const std::optional<std::string>& endpoint) const;
  static std::string key(std::string_view model, const std::optional<std::string>& endpoint);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The Ollama module's cache (the context command); the task configuration keeps one of its own.
const ModelMetadataCache& metadata_cache();

}  // namespace llm::ollama
