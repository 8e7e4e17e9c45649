/*
 * Answers the application's model-list and model-management commands by turning `ctx.args` into
 * calls on the `ollama` and `cloud` functions and their results into JSON. Handlers hold no state
 * of their own; an error from below is passed on unchanged as the command's error.
 */
#include "app/app_handle.h"
#include "app/command.h"
#include "llm/cloud_models.h"
#include "llm/ollama.h"
#include "llm/ollama_pull.h"

namespace llm {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;

template <class Model>
Json list_of(const std::vector<Model>& models) {
  // Starting from an array makes an empty model list reach the caller as `[]`, not null.
  Json out = Json::array();
  for (const auto& model : models) out.push_back(ollama::to_json(model));
  return out;
}

// Separate from `list_of` because the qualified `to_json` call looks only in the namespace it
// names.
template <class Model>
Json cloud_list(const std::vector<Model>& models) {
  Json out = Json::array();
  for (const auto& model : models) out.push_back(cloud::to_json(model));
  return out;
}

CommandResult get_ollama_models(CommandContext& ctx) {
  auto models = ollama::get_ollama_models(ctx.args.opt_text("endpoint"));
  if (!models) return std::unexpected(models.error());
  return list_of(*models);
}

CommandResult pull_ollama_model(CommandContext& ctx) {
  auto& app = ctx.app;
  // Progress goes out as app events while the pull runs; the command's own result carries only the
  // final outcome, null on success.
  auto pulled = ollama::pull_model(ctx.args.text("modelName"), ctx.args.opt_text("endpoint"),
                                   [&app](const std::string& event, const Json& payload) { app.emit(event, payload); });
  if (!pulled) return std::unexpected(pulled.error());
  return Json(nullptr);
}

CommandResult delete_ollama_model(CommandContext& ctx) {
  auto deleted = ollama::delete_model(ctx.args.text("modelName"), ctx.args.opt_text("endpoint"));
  if (!deleted) return std::unexpected(deleted.error());
  return Json(nullptr);
}

CommandResult get_ollama_model_context(CommandContext& ctx) {
  return ollama::model_context(ctx.args.text("modelName"), ctx.args.opt_text("endpoint"));
}

CommandResult get_openai_models(CommandContext& ctx) {
  // No error branch here or in the next two: without a key the provider function gets an empty
  // optional and still answers with a list.
  return cloud_list(cloud::get_openai_models(ctx.args.opt_text("apiKey")));
}
CommandResult get_groq_models(CommandContext& ctx) {
  return cloud_list(cloud::get_groq_models(ctx.args.opt_text("apiKey")));
}
CommandResult get_anthropic_models(CommandContext& ctx) {
  return cloud_list(cloud::get_anthropic_models(ctx.args.opt_text("apiKey")));
}

CommandResult get_openrouter_models(CommandContext&) {
  // Unlike the keyed providers this has no fallback list, so a failed fetch becomes the command's
  // error.
  auto models = cloud::get_openrouter_models();
  if (!models) return std::unexpected(models.error());
  return cloud_list(*models);
}

}  // namespace

// The handlers are local to this source, so a new one can't be reached until it is bound here
// under the name callers use.
void register_llm_commands(app::CommandRegistry& registry) {
  registry.bind("get_ollama_models", get_ollama_models);
  registry.bind("pull_ollama_model", pull_ollama_model);
  registry.bind("delete_ollama_model", delete_ollama_model);
  registry.bind("get_ollama_model_context", get_ollama_model_context);
  registry.bind("get_openai_models", get_openai_models);
  registry.bind("get_groq_models", get_groq_models);
  registry.bind("get_anthropic_models", get_anthropic_models);
  registry.bind("get_openrouter_models", get_openrouter_models);
}

}  // namespace llm
