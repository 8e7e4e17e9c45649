/*
 * Builds a fixed catalogue of language models and fills in the prompt text for their two prompt
 * formats. The catalogue is made anew on each call, and the lookups by name and by path both
 * search such a fresh list, so no state is kept between calls. A row's template id ties the two
 * halves together: it picks the stop tokens when the row is built, and the same id selects the
 * template when a prompt is formatted.
 */
#include "llm/builtin/models.h"

#include <cstdlib>

namespace summary::summary_engine::models {
namespace {

// Ends with a thought channel that is opened and closed at once, so generation starts behind it,
// inside the model's turn. The turn end "<turn|>" is also a stop token set in row(); change both
// together.
constexpr std::string_view kGemma4Template =
    "<|turn>system\n{system_prompt}<turn|>\n<|turn>user\n{user_prompt}<turn|>\n<|turn>model\n<|channel>thought\n"
    "<channel|>";
// This format has no system turn here: the system prompt goes in as a user turn of its own, ahead
// of the real one.
constexpr std::string_view kGemma3Template =
    "<start_of_turn>user\n{system_prompt}<end_of_turn>\n<start_of_turn>user\n{user_prompt}<end_of_turn>\n"
    "<start_of_turn>model\n";

std::string host(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A variable that is set but empty counts as unset, so the fallback applies to both.
  return value && *value ? value : fallback;
}

struct Addresses {
  std::string download_url;
  std::vector<std::string> mirror_urls;
};

ModelDef row(std::string name, std::string display_name, std::string gguf_file, std::string template_id,
             Addresses addresses, std::uint64_t size_mb, std::uint32_t context_size, std::string description) {
  // Only the stop tokens depend on the template; the other sampling values keep the defaults of
  // SamplingParams. The test knows "gemma4" and takes anything else for the older format, so a
  // third template id needs a case here as well as in format_prompt.
  SamplingParams sampling;
  sampling.stop_tokens = template_id == "gemma4" ? std::vector<std::string>{"<turn|>", "<eos>"}
                                                 : std::vector<std::string>{"<end_of_turn>"};
  return ModelDef{std::move(name),
                  std::move(display_name),
                  std::move(gguf_file),
                  std::move(template_id),
                  std::move(addresses.download_url),
                  std::move(addresses.mirror_urls),
                  std::move(sampling),
                  std::move(description),
                  size_mb,
                  context_size};
}

// The search goes on behind the inserted text, so a placeholder inside the replacement is not
// expanded again and the loop ends. The searched text must not be empty, since an empty text is
// found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::vector<ModelDef> get_available_models() {
  const std::string hub = host(kHubHostVariable, "https://huggingface.co");
  const std::string legacy = host(kLegacyHostVariable, "https://models.parvolen.app");
  // The newer rows have one address on the hub and no mirror; the legacy rows try the legacy host
  // first and name the hub as their mirror. The number after the addresses is the size in MiB, the
  // next one the context size.
  return {
      row("gemma4:e4b", "Gemma 4 E4B (Recommended)", "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "gemma4",
          {hub + "/unsloth/gemma-4-E4B-it-qat-GGUF/resolve/main/gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", {}}, 4216, 65536,
          "Recommended default. Excellent quality with 128K context, structured JSON output, and native system "
          "prompts. Requires ~5 GB RAM. Best all-rounder for meeting summaries."),
      row("gemma4:e2b", "Gemma 4 E2B (Fast)", "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "gemma4",
          {hub + "/unsloth/gemma-4-E2B-it-qat-GGUF/resolve/main/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", {}}, 2620, 32768,
          "Compact Gemma 4 variant. Runs on modest hardware with ~3 GB RAM. Fast inference with solid summary "
          "quality."),
      row("gemma4:12b", "Gemma 4 12B (Max Quality)", "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", "gemma4",
          {hub + "/unsloth/gemma-4-12B-it-qat-GGUF/resolve/main/gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", {}}, 6716, 65536,
          "Largest dense Gemma 4 that fits consumer hardware. Best summary quality, requires ~9 GB RAM \u2014 "
          "recommended only for systems with 16+ GB."),
      row("gemma3:1b", "Gemma 3 1B (Legacy Fast)", "gemma-3-1b-it-Q8_0.gguf", "gemma3",
          {legacy + "/models/gemma-3-1b-it-Q8_0.gguf",
           {hub + "/ggml-org/gemma-3-1b-it-GGUF/resolve/main/gemma-3-1b-it-Q8_0.gguf"}},
          1019, 32768,
          "Legacy ultra-light model. Runs on any hardware with ~1GB RAM. Kept for backward compat \u2014 prefer "
          "Gemma 4 E2B on new installs."),
      row("gemma3:4b", "Gemma 3 4B (Legacy Balanced)", "gemma-3-4b-it-Q4_K_M.gguf", "gemma3",
          {legacy + "/models/gemma-3-4b-it-Q4_K_M.gguf",
           {hub + "/ggml-org/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf"}},
          2374, 32768, "Legacy balanced model. Kept for backward compat \u2014 prefer Gemma 4 E4B on new installs."),
  };
}

std::optional<ModelDef> get_model_by_name(std::string_view name) {
  // The list lives only as long as this loop, so the match is returned as a copy and never as a
  // reference into it.
  for (auto& model : get_available_models())
    if (model.name == name) return model;
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> get_model_path(const std::filesystem::path& app_data_dir,
                                                                 std::string_view name) {
  auto model = get_model_by_name(name);
  if (!model) return std::unexpected("Unknown model: " + std::string(name));
  // For "gemma3:1b" this gives <data dir>/models/summary/gemma-3-1b-it-Q8_0.gguf.
  return app_data_dir / "models" / "summary" / model->gguf_file;
}

// Tests the prefix alone, so a name outside the catalogue such as "gemma3:x" counts as legacy too.
bool is_legacy(std::string_view name) { return name.starts_with("gemma3:"); }

std::expected<std::string, std::string> format_prompt(std::string_view template_id, std::string_view system_prompt,
                                                      std::string_view user_prompt) {
  std::string prompt;
  if (template_id == "gemma4") {
    prompt = kGemma4Template;
  } else if (template_id == "gemma3") {
    prompt = kGemma3Template;
  } else {
    return std::unexpected("Unknown template: " + std::string(template_id));
  }
  // The user prompt goes in after the system prompt, so a "{user_prompt}" inside the system prompt is filled
  // too, while a "{system_prompt}" inside the user prompt stays as written.
  replace_all(prompt, "{system_prompt}", system_prompt);
  replace_all(prompt, "{user_prompt}", user_prompt);
  return prompt;
}

}  // namespace summary::summary_engine::models
