/*
 * Reads and writes the user's settings through the database and the credential store, and opens
 * links, as eight bound commands. Handlers take their arguments from the context, call
 * SettingsRepository, and log a failure before returning its text. Saving the model choice or the
 * vocabulary also fires a hook once the write has succeeded, so that running subsystems follow the
 * stored value. Provider keys are handled together with the credential store, apart from the plain
 * settings.
 */
#include "app/app_handle.h"
#include "app/command.h"
#include "core/log.h"
#include "core/runtime.h"
#include "database/manager.h"
#include "database/repositories/credential_store.h"
#include "database/repositories/settings_repository.h"
#include "settings/endpoint_key.h"
#include "settings/log_target.h"
#include "settings/settings.h"
#include "settings/settings_hooks.h"

namespace api {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::SettingsRepository;
using detail::kLogTarget;

// For log lines only; answers to the caller use a JSON null for a missing value.
std::string or_none(const std::optional<std::string>& value) { return value.value_or("None"); }

// Joins the stored model row with the key of its provider. The answer is null when no row exists,
// and an error when either lookup fails.
CommandResult api_get_model_config(CommandContext& ctx) {
  core::log::info(kLogTarget, "api_get_model_config called (native)");
  auto pool = database::registered_pool(ctx.app);
  auto row = SettingsRepository::get_model_config(*pool);
  if (!row) {
    core::log::error(kLogTarget, "❌ Failed to get model config from database: {}", row.error().text());
    return std::unexpected(row.error().text());
  }
  // The result has two layers: the outer one says whether the query worked, the inner one whether
  // a row was found. That is why the row is reached with two dereferences.
  if (!*row) {
    core::log::warn(
        kLogTarget,
        "⚠️ No model config found in database - database may be empty or settings table not initialized");
    return nullptr;
  }
  const auto& setting = **row;
  core::log::info(kLogTarget,
                  "✅ Found model config in database: provider={}, model={}, whisperModel={}, ollamaEndpoint={}",
                  setting.provider, setting.model, setting.whisper_model, or_none(setting.ollama_endpoint));
  auto key =
      SettingsRepository::get_api_key(*pool, *database::repositories::credential_store(ctx.app), setting.provider);
  // A failed key lookup fails the whole command, even though the model row was read. A key that is
  // simply absent is no failure and becomes null in "apiKey".
  if (!key) {
    core::log::error(kLogTarget, "Failed to get API key for provider {}: {}", setting.provider, key.error().text());
    return std::unexpected(key.error().text());
  }
  core::log::info(kLogTarget, "Successfully retrieved model config and API key.");
  core::OrderedJson config{
      {"provider", setting.provider},
      {"model", setting.model},
      {"whisperModel", setting.whisper_model},
      {"apiKey", *key ? Json(**key) : Json(nullptr)},
      {"ollamaEndpoint", setting.ollama_endpoint ? Json(*setting.ollama_endpoint) : Json(nullptr)}};
  return Json::parse(config.dump());
}

// Saves the key if there is one to save, then the model row, then tells the hook. Each step runs
// only if the one before it succeeded.
CommandResult api_save_model_config(CommandContext& ctx) {
  const std::string& provider = ctx.args.text("provider");
  const std::string& model = ctx.args.text("model");
  const std::string& whisper_model = ctx.args.text("whisperModel");
  // A missing or empty key, or the provider "custom-openai", means that no key is written here.
  // The rest of the choice is still saved, and this command leaves a key stored earlier alone.
  const auto api_key = ctx.args.opt_text("apiKey");
  const auto endpoint = ctx.args.opt_text("ollamaEndpoint");
  core::log::info(
      kLogTarget,
      "💾 api_save_model_config called (native): provider='{}', model='{}', whisperModel='{}', ollamaEndpoint={}",
      provider, model, whisper_model, or_none(endpoint));
  auto pool = database::registered_pool(ctx.app);
  // The key goes first: when the credential store refuses it, the provider is not switched either, so a
  // failed save leaves the previous choice whole.
  if (api_key && !api_key->empty() && provider != "custom-openai") {
    // Checked before the first write, so a key that is turned down changes neither the credential
    // store nor the database.
    if (auto sendable = detail::sendable_key(*api_key); !sendable) return std::unexpected(sendable.error());
    core::log::info(kLogTarget, "🔑 API key provided, saving...");
    auto stored =
        SettingsRepository::save_api_key(*pool, *database::repositories::credential_store(ctx.app), provider, *api_key);
    if (!stored) {
      core::log::error(kLogTarget, "❌ Failed to save API key: {}", stored.error().text());
      return std::unexpected(stored.error().text());
    }
  }
  if (auto written = SettingsRepository::save_model_config(*pool, provider, model, whisper_model, endpoint); !written) {
    core::log::error(kLogTarget, "❌ Failed to save model config to database: {}", written.error().text());
    return std::unexpected(written.error().text());
  }
  // Comes after the write, so a failed save never disturbs the running model. Without a hook it
  // does nothing.
  api::model_config_saved(ctx.app.runtime());
  core::log::info(kLogTarget, "✅ Successfully saved model configuration to database");
  return saved("Model configuration saved successfully");
}

CommandResult api_get_api_key(CommandContext& ctx) {
  const std::string& provider = ctx.args.text("provider");
  core::log::info(kLogTarget, "api_get_api_key called (native) for provider '{}'", provider);
  auto key = SettingsRepository::get_api_key(*database::registered_pool(ctx.app),
                                             *database::repositories::credential_store(ctx.app), provider);
  if (!key) {
    core::log::error(kLogTarget, "Failed to get API key for provider '{}': {}", provider, key.error().text());
    return std::unexpected(key.error().text());
  }
  core::log::info(kLogTarget, "Successfully retrieved API key for provider '{}'.", provider);
  // A provider without a key gives an empty string, unlike api_get_model_config, which answers
  // null.
  return key->value_or("");
}

CommandResult api_get_summary_language(CommandContext& ctx) {
  core::log::info(kLogTarget, "api_get_summary_language called (native)");
  auto language = SettingsRepository::get_summary_language(*database::registered_pool(ctx.app));
  if (!language) {
    core::log::error(kLogTarget, "Failed to get summary language: {}", language.error().text());
    return std::unexpected(language.error().text());
  }
  // The outer layer was checked above; this tests whether a language was ever stored.
  if (*language) {
    core::log::info(kLogTarget, "Summary language retrieved: {}", **language);
    return **language;
  }
  core::log::info(kLogTarget, "No summary language found, returning default 'auto'");
  // The default is only returned, not written, so the database still shows that no choice was
  // made.
  return "auto";
}

// Passes the language on as given; this command doesn't compare it with a list of known values.
CommandResult api_save_summary_language(CommandContext& ctx) {
  const std::string& language = ctx.args.text("language");
  core::log::info(kLogTarget, "api_save_summary_language called with language: {}", language);
  if (auto written = SettingsRepository::save_summary_language(*database::registered_pool(ctx.app), language);
      !written) {
    core::log::error(kLogTarget, "Failed to save summary language: {}", written.error().text());
    return std::unexpected(written.error().text());
  }
  core::log::info(kLogTarget, "Summary language saved successfully: {}", language);
  return saved("Summary language saved successfully");
}

// Unusable stored text counts as an empty vocabulary, so only a failed database read is an error
// to the caller.
CommandResult api_get_custom_vocabulary(CommandContext& ctx) {
  auto stored = SettingsRepository::get_custom_vocabulary(*database::registered_pool(ctx.app));
  if (!stored) {
    core::log::error(kLogTarget, "Failed to get custom vocabulary: {}", stored.error().text());
    return std::unexpected(stored.error().text());
  }
  if (!*stored) return Json::array();
  // The last argument turns exceptions off: malformed text gives a discarded value, which is not
  // an array and so ends in the empty list below.
  Json parsed = Json::parse(**stored, nullptr, false);
  if (!parsed.is_array()) return Json::array();
  for (const auto& term : parsed)
    if (!term.is_string()) return Json::array();
  return parsed;
}

CommandResult api_save_custom_vocabulary(CommandContext& ctx) {
  // Everything below uses this cleaned list, so the stored text, the engine's bias and the answer
  // agree.
  const auto kept = clean_vocabulary(ctx.args.strings("terms"));
  // Invalid UTF-8 is replaced rather than thrown on, since an exception would leave the command
  // without an answer of its own.
  const std::string text = Json(kept).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (auto written = SettingsRepository::save_custom_vocabulary(*database::registered_pool(ctx.app), text); !written) {
    core::log::error(kLogTarget, "Failed to save custom vocabulary: {}", written.error().text());
    return std::unexpected(written.error().text());
  }
  // Runs only after the record is stored. An empty list passes no text, which tells the hook to
  // clear the bias.
  vocabulary_saved(vocabulary_bias_text(kept));
  core::log::info(kLogTarget, "Custom vocabulary saved: {} terms", kept.size());
  // Returns the kept terms rather than the ones sent, so the caller can show what was trimmed, cut
  // or dropped.
  return Json(kept);
}

// Fits the shared link opener to the command signature: success has no value and becomes null.
CommandResult open_external_url_command(CommandContext& ctx) {
  if (auto opened = open_external_url(ctx.app, ctx.args.text("url")); !opened) return std::unexpected(opened.error());
  return nullptr;
}

}  // namespace

void register_settings_commands(app::CommandRegistry& registry) {
  registry.bind("api_get_model_config", api_get_model_config);
  registry.bind("api_save_model_config", api_save_model_config);
  registry.bind("api_get_api_key", api_get_api_key);
  registry.bind("api_get_summary_language", api_get_summary_language);
  registry.bind("api_save_summary_language", api_save_summary_language);
  registry.bind("api_get_custom_vocabulary", api_get_custom_vocabulary);
  registry.bind("api_save_custom_vocabulary", api_save_custom_vocabulary);
  // The wrapper is bound under the plain name, because the function of that name takes other
  // parameters than a command handler.
  registry.bind("open_external_url", open_external_url_command);
}

}  // namespace api
