#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The five built-in language models: fixed knowledge, no state.
namespace summary::summary_engine::models {

struct SamplingParams {
  std::vector<std::string> stop_tokens;
  float temperature = 1.0f;
  std::int32_t top_k = 64;
  float top_p = 0.95f;
};

struct ModelDef {
  std::string name;  // "gemma4:e4b": the key every other part uses
  std::string display_name;
  std::string gguf_file;
  std::string template_id;  // "gemma4" or "gemma3"
  std::string download_url;
  std::vector<std::string> mirror_urls;  // tried after download_url, in order
  SamplingParams sampling;
  std::string description;
  std::uint64_t size_mb = 0;  // expected size in MiB
  std::uint32_t context_size = 0;
};

// The two download hosts, settings like the speech engines' hosts: PARVOLEN_LLM_HUB_HOST (the public
// model-hosting site) and PARVOLEN_LLM_LEGACY_HOST (the legacy model download host), each a base address
// with its scheme; read whenever the catalogue is built.
inline constexpr const char* kHubHostVariable = "PARVOLEN_LLM_HUB_HOST";
inline constexpr const char* kLegacyHostVariable = "PARVOLEN_LLM_LEGACY_HOST";

// The catalogue in its fixed order.
std::vector<ModelDef> get_available_models();
// Exact, case-sensitive match.
std::optional<ModelDef> get_model_by_name(std::string_view name);
// <data dir>/models/summary/<gguf_file>; "Unknown model: <name>" outside the catalogue. Does not look at the disk.
std::expected<std::filesystem::path, std::string> get_model_path(const std::filesystem::path& app_data_dir,
                                                                 std::string_view name);
// The older models, listed only while they have a file, a download or an error.
bool is_legacy(std::string_view name);

// The complete prompt for the child process in the model's prompt format ("gemma4" or "gemma3"); any other
// template id fails with "Unknown template: <id>".
std::expected<std::string, std::string> format_prompt(std::string_view template_id, std::string_view system_prompt,
                                                      std::string_view user_prompt);

}  // namespace summary::summary_engine::models
