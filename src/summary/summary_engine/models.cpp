/*
 * Holds the fixed catalogue of built-in language models and answers lookups by name. Nothing is
 * cached: the list is built anew on each call, and callers get their own copies.
 */
#include "summary/summary_engine/models.h"

namespace summary::summary_engine::models {
namespace {

// The braces below fill ModelDef by position, and the sampling settings sit between template id
// and description, unlike in the parameter list. Keep both orders in mind when adding a field.
ModelDef row(std::string name, std::string display_name, std::string gguf_file, std::string template_id,
             std::uint64_t size_mb, std::uint32_t context_size, std::string description) {
  SamplingParams sampling;
  // The stop tokens follow from the prompt template: "gemma4" gets two, and any other id, such as
  // "gemma3", gets "<end_of_turn>". A new template family would land in that second branch unless
  // it is added here.
  sampling.stop_tokens = template_id == "gemma4" ? std::vector<std::string>{"<turn|>", "<eos>"}
                                                 : std::vector<std::string>{"<end_of_turn>"};
  return ModelDef{std::move(name),
                  std::move(display_name),
                  std::move(gguf_file),
                  std::move(template_id),
                  std::move(sampling),
                  std::move(description),
                  size_mb,
                  context_size};
}

}  // namespace

// The order matters, since ModelManager lists models in catalogue order. The first number of a row
// is the file size in MiB, from which the usable size window is judged; the second is the context
// size.
std::vector<ModelDef> get_available_models() {
  return {
      row("gemma4:e4b", "Gemma 4 E4B (Recommended)", "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "gemma4", 4216, 65536,
          "Recommended default. Excellent quality with 128K context, structured JSON output, and native system "
          "prompts. Requires ~5 GB RAM. Best all-rounder for meeting summaries."),
      row("gemma4:e2b", "Gemma 4 E2B (Fast)", "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "gemma4", 2620, 32768,
          "Compact Gemma 4 variant. Runs on modest hardware with ~3 GB RAM. Fast inference with solid summary "
          "quality."),
      row("gemma4:12b", "Gemma 4 12B (Max Quality)", "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", "gemma4", 6716, 65536,
          "Largest dense Gemma 4 that fits consumer hardware. Best summary quality, requires ~9 GB RAM \u2014 "
          "recommended only for systems with 16+ GB."),
      row("gemma3:1b", "Gemma 3 1B (Legacy Fast)", "gemma-3-1b-it-Q8_0.gguf", "gemma3", 1019, 32768,
          "Legacy ultra-light model. Runs on any hardware with ~1GB RAM. Kept for backward compat \u2014 prefer "
          "Gemma 4 E2B on new installs."),
      row("gemma3:4b", "Gemma 3 4B (Legacy Balanced)", "gemma-3-4b-it-Q4_K_M.gguf", "gemma3", 2374, 32768,
          "Legacy balanced model. Kept for backward compat \u2014 prefer Gemma 4 E4B on new installs."),
  };
}

std::optional<ModelDef> get_model_by_name(std::string_view name) {
  for (auto& model : get_available_models())
    if (model.name == name) return model;
  // The name must match exactly, including case and the part after the colon.
  return std::nullopt;
}

// Only builds the path and does not look at the disk. For "gemma3:1b" it gives
// <app_data_dir>/models/summary/gemma-3-1b-it-Q8_0.gguf, in the same folder that the startup code
// hands to ModelManager.
std::expected<std::filesystem::path, std::string> get_model_path(const std::filesystem::path& app_data_dir,
                                                                 std::string_view name) {
  auto model = get_model_by_name(name);
  if (!model) return std::unexpected("Unknown model: " + std::string(name));
  return app_data_dir / "models" / "summary" / model->gguf_file;
}

// Goes by the prefix alone, so a "gemma3:" name outside the catalogue counts as legacy too.
bool is_legacy(std::string_view name) { return name.starts_with("gemma3:"); }

}  // namespace summary::summary_engine::models
