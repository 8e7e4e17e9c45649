/*
 * Lets the user interface read, save, reset and complete the first-run onboarding record through
 * four bound commands. Completion has three routes: dictation only, hosted, and local, and the
 * local one also writes the summary and transcription model choices to the database. Each route
 * loads the current record, changes it and saves it as its last step, so an earlier failure leaves
 * the stored record as it was. The dictation check is shared state that the assembly sets from
 * outside.
 */
#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "platform/kv_store/kv_store.h"
#include "settings/onboarding.h"

namespace onboarding {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::SettingsRepository;
constexpr const char* kTarget = "app_lib::onboarding";
constexpr const char* kLocalTranscriptProvider = "parakeet";
constexpr const char* kLocalTranscriptModel = "razed-azurar-pro-int8";

// Goes through text to turn the ordered record into the plain Json that a command answers with.
Json answer(const OnboardingStatus& status) { return Json::parse(to_json(status).dump()); }

// Tells "nothing saved yet" (null) apart from a real record. The loader can't show this, as it
// gives the default record when the key is missing, so the store is asked for the key separately.
CommandResult get_onboarding_status(CommandContext& ctx) {
  const OnboardingStatus status = load_onboarding_status(ctx.app);
  auto store = platform::kv_store::open(kStoreFile);
  // A store that can't be opened is an error here, although the loader would fall back to the
  // default.
  if (!store) return std::unexpected("Failed to access store: " + store.error());
  if (!(*store)->has(kStatusKey)) return nullptr;
  return answer(status);
}

CommandResult save_onboarding_status_cmd(CommandContext& ctx) {
  // A record that can't be read stops here and nothing is written, for example with "Failed to
  // save onboarding status: missing field `version`".
  auto status = status_from_json(ctx.args.json("status"));
  if (!status) return std::unexpected("Failed to save onboarding status: " + status.error());
  if (auto saved = save_onboarding_status(ctx.app, *status); !saved)
    return std::unexpected("Failed to save onboarding status: " + saved.error());
  return nullptr;
}

CommandResult reset_onboarding_status_cmd(CommandContext& ctx) {
  if (auto reset = reset_onboarding_status(ctx.app); !reset)
    return std::unexpected("Failed to reset onboarding status: " + reset.error());
  return nullptr;
}

// A static inside a function is built on first use, so the setter works however early it is
// called.
DictationTried& dictation_tried() {
  static DictationTried tried;
  return tried;
}

CommandResult complete_dictation_only(CommandContext& ctx) {
  // The empty function is tested first, because calling an empty std::function throws.
  if (!dictation_tried() || !dictation_tried()(ctx.app))
    return std::unexpected("Try a dictation before finishing setup");
  OnboardingStatus status = load_onboarding_status(ctx.app);
  // Only this flag changes; the step, the model states and the hosted flag stay as loaded.
  status.completed = true;
  if (auto saved = save_onboarding_status(ctx.app, status); !saved) return std::unexpected(saved.error());
  return nullptr;
}

// Hosted mode needs no local model, unless one is already on the device.
std::string hosted_model_state(const std::string& state) { return state == "downloaded" ? state : "not_needed"; }

CommandResult complete_onboarding(CommandContext& ctx) {
  // Tested before "model" is read, so the dictation-only route never asks for a model.
  if (ctx.args.opt_boolean("dictationOnly").value_or(false)) return complete_dictation_only(ctx);
  const std::string& model = ctx.args.text("model");
  const bool hosted = ctx.args.opt_boolean("hosted").value_or(false);
  core::log::info(kTarget, "Completing onboarding (hosted: {}) with model: {}", hosted, model);
  if (hosted) {
    core::log::info(kTarget, "Hosted mode — keeping parvolen cloud provider config, skipping local defaults");
  } else {
    // Keeps the pool handle in a local for as long as the reference below is used.
    auto shared = database::registered_pool(ctx.app);
    auto& pool = *shared;
    if (auto saved = SettingsRepository::save_model_config(pool, "builtin-ai", model, "large-v3", std::nullopt);
        !saved) {
      core::log::error(kTarget, "Failed to save builtin-ai model config: {}", saved.error().text());
      return std::unexpected("Failed to save builtin-ai model config: " + saved.error().text());
    }
    core::log::info(kTarget, "Saved builtin-ai model config: model={}", model);
    if (auto saved = SettingsRepository::save_transcript_config(pool, kLocalTranscriptProvider, kLocalTranscriptModel);
        !saved) {
      core::log::error(kTarget, "Failed to save transcription model config: {}", saved.error().text());
      return std::unexpected("Failed to save transcription model config: " + saved.error().text());
    }
    core::log::info(kTarget, "Saved transcription model config: provider=parakeet, model={}", kLocalTranscriptModel);
  }
  OnboardingStatus status = load_onboarding_status(ctx.app);
  status.completed = true;
  // Completion sets step 4 whatever step the record had reached.
  status.current_step = 4;
  status.hosted = hosted;
  if (hosted) {
    // "not_downloaded" becomes "not_needed", while "downloaded" stays, so the record still shows a
    // model that is on the device.
    status.model_status.parakeet = hosted_model_state(status.model_status.parakeet);
    status.model_status.summary = hosted_model_state(status.model_status.summary);
  } else {
    // The order is parakeet, then summary. Both are recorded as downloaded whatever the loaded
    // record said.
    status.model_status = {"downloaded", "downloaded"};
  }
  if (auto saved = save_onboarding_status(ctx.app, status); !saved)
    return std::unexpected("Failed to save completed onboarding status: " + saved.error());
  core::log::info(kTarget, "Onboarding completed successfully with model: {}", model);
  return nullptr;
}

}  // namespace

// Replaces the earlier check. An empty function brings back the refusal in
// complete_dictation_only.
void set_dictation_tried(DictationTried tried) { dictation_tried() = std::move(tried); }

void register_onboarding_commands(app::CommandRegistry& registry) {
  // Checks only the shape: the parsed record is dropped and just the error, if there is one, is
  // passed on.
  registry.bind_record("OnboardingStatus", [](const Json& value) -> std::expected<void, std::string> {
    if (auto status = status_from_json(value); !status) return std::unexpected(status.error());
    return {};
  });
  registry.bind("get_onboarding_status", get_onboarding_status);
  registry.bind("save_onboarding_status_cmd", save_onboarding_status_cmd);
  registry.bind("reset_onboarding_status_cmd", reset_onboarding_status_cmd);
  registry.bind("complete_onboarding", complete_onboarding);
}

}  // namespace onboarding
