/*
 * Serves the commands that read and save the transcription provider and model, the provider's key
 * and a custom endpoint. Each handler takes its arguments from the CommandContext, works through
 * SettingsRepository with the pool and credential store registered for the app, and returns JSON
 * or an error text. The handlers hold no state between calls, so a later read sees a saved value
 * only through the repository. A refused key or custom configuration ends the command before its
 * first write. The handlers have internal linkage and are reached through the names bound at the
 * end.
 */
#include "app/command.h"
#include "core/log.h"
#include "core/text.h"
#include "database/manager.h"
#include "database/repositories/credential_store.h"
#include "database/repositories/settings_repository.h"
#include "settings/custom_transcript_endpoint.h"
#include "settings/endpoint_key.h"
#include "settings/log_target.h"
#include "settings/settings.h"

namespace api {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::CustomTranscriptConfig;
using database::repositories::SettingsRepository;
using detail::kLogTarget;

// Stored and default settings both go through here, so the reply has the same three fields either
// way. With provider "p", model "m" and no key, apiKey is present and null rather than left out.
Json transcript_config_json(const std::string& provider, const std::string& model,
                            const std::optional<std::string>& key) {
  // Both arms are wrapped in Json so that a missing key becomes a JSON null instead of being
  // converted to a string.
  core::OrderedJson config{{"provider", provider}, {"model", model}, {"apiKey", key ? Json(*key) : Json(nullptr)}};
  return Json::parse(config.dump());
}

// The reader live transcription and recording control share with the command.
std::expected<Json, std::string> read_transcript_config(CommandContext& ctx) {
  core::log::info(kLogTarget, "api_get_transcript_config called (native)");
  auto pool = database::registered_pool(ctx.app);
  auto row = SettingsRepository::get_transcript_settings(*pool);
  if (!row) {
    core::log::error(kLogTarget, "Failed to get transcript config: {}", row.error().text());
    return std::unexpected(row.error().text());
  }
  // The result has two layers: the outer one tells whether the query worked, the inner one whether
  // a row exists. Having no row counts as success and yields the defaults, without looking up a
  // key.
  if (!*row) {
    core::log::info(kLogTarget, "No transcript config found, returning default.");
    return transcript_config_json(std::string(database::repositories::kDefaultTranscriptProvider),
                                  std::string(database::repositories::kDefaultTranscriptModel), std::nullopt);
  }
  const auto& setting = **row;
  core::log::info(kLogTarget, "Found transcript config: provider={}, model={}", setting.provider, setting.model);
  // The lookup needs the provider from the stored row, so it can't run earlier. A failed lookup
  // fails the whole read, while a provider without a key passes on an empty optional, which ends
  // as null in the reply.
  auto key = SettingsRepository::get_transcript_api_key(*pool, *database::repositories::credential_store(ctx.app),
                                                        setting.provider);
  if (!key) {
    core::log::error(kLogTarget, "Failed to get transcript API key for provider {}: {}", setting.provider,
                     key.error().text());
    return std::unexpected(key.error().text());
  }
  core::log::info(kLogTarget, "Successfully retrieved transcript config and API key.");
  return transcript_config_json(setting.provider, setting.model, *key);
}

CommandResult api_get_transcript_config(CommandContext& ctx) { return read_transcript_config(ctx); }

CommandResult api_save_transcript_config(CommandContext& ctx) {
  const std::string& provider = ctx.args.text("provider");
  const std::string& model = ctx.args.text("model");
  // Absent and empty mean the same below: the key check and the key write are skipped, and just
  // the provider and model are saved.
  const auto key = ctx.args.opt_text("apiKey");
  core::log::info(kLogTarget, "api_save_transcript_config called (native) for provider '{}'", provider);
  auto pool = database::registered_pool(ctx.app);
  // The key first, as for the language model: a refused key leaves the previous provider in place.
  if (key && !key->empty()) {
    // The check runs before any write, so a key it refuses leaves both the key and the
    // configuration as they were.
    if (auto sendable = detail::sendable_key(*key); !sendable) return std::unexpected(sendable.error());
    core::log::info(kLogTarget, "API key provided, saving for transcript provider...");
    auto stored = SettingsRepository::save_transcript_api_key(*pool, *database::repositories::credential_store(ctx.app),
                                                              provider, *key);
    if (!stored) {
      core::log::error(kLogTarget, "Failed to save transcript API key: {}", stored.error().text());
      return std::unexpected(stored.error().text());
    }
  }
  // A key given with the command is already stored at this point. An error here is reported but
  // doesn't take that write back.
  if (auto written = SettingsRepository::save_transcript_config(*pool, provider, model); !written) {
    core::log::error(kLogTarget, "Failed to save transcript config: {}", written.error().text());
    return std::unexpected(written.error().text());
  }
  core::log::info(kLogTarget, "Successfully saved transcript configuration.");
  return saved("Transcript configuration saved successfully");
}

CommandResult api_get_transcript_api_key(CommandContext& ctx) {
  const std::string& provider = ctx.args.text("provider");
  core::log::info(kLogTarget, "api_get_transcript_api_key called (native) for provider '{}'", provider);
  auto key = SettingsRepository::get_transcript_api_key(*database::registered_pool(ctx.app),
                                                        *database::repositories::credential_store(ctx.app), provider);
  if (!key) {
    core::log::error(kLogTarget, "Failed to get transcript API key for provider '{}': {}", provider,
                     key.error().text());
    return std::unexpected(key.error().text());
  }
  core::log::info(kLogTarget, "Successfully retrieved transcript API key for provider '{}'.", provider);
  // A provider without a key answers with an empty string, not an error. The configuration command
  // differs: there the same case is null.
  return key->value_or("");
}

CommandResult api_get_custom_transcript_config(CommandContext& ctx) {
  core::log::info(kLogTarget, "api_get_custom_transcript_config called");
  auto config = SettingsRepository::get_custom_transcript_config(*database::registered_pool(ctx.app),
                                                                 *database::repositories::credential_store(ctx.app));
  if (!config) return std::unexpected("Failed to get custom transcription endpoint: " + config.error().text());
  // No stored endpoint is a valid answer, sent as JSON null; a failed read has already returned an
  // error above.
  if (!*config) return nullptr;
  return Json::parse(database::repositories::to_json(**config).dump());
}

// Builds the configuration step by step, validates it as a whole and then stores it. Any step that
// fails returns before the repository is called.
CommandResult api_save_custom_transcript_config(CommandContext& ctx) {
  const std::string& endpoint = ctx.args.text("endpoint");
  const auto protocol = ctx.args.opt_text("protocol");
  core::log::info(kLogTarget, "api_save_custom_transcript_config called: endpoint='{}', protocol='{}'", endpoint,
                  protocol.value_or(""));
  CustomTranscriptConfig config;
  // Surrounding white space is dropped here, so validation, storage and the success log all see
  // the trimmed endpoint.
  config.endpoint = std::string(core::text::trim(endpoint));
  if (auto filled = detail::fill_endpoint_key(ctx, config); !filled) return std::unexpected(filled.error());
  // A missing or blank model leaves the field as CustomTranscriptConfig initialises it. The blank
  // test doesn't alter the text: a model that passes is kept exactly as sent.
  if (auto model = ctx.args.opt_text("model"); model && !core::text::is_blank(*model)) config.model = *model;
  // A missing or blank protocol, such as two spaces, becomes "openai"; other text is taken
  // unchanged and left for validate to judge.
  config.protocol = protocol && !core::text::is_blank(*protocol) ? *protocol : "openai";
  // Validation comes after the defaults are filled in, so it judges the values that will be
  // stored.
  if (auto valid = database::repositories::validate(config); !valid) return std::unexpected(valid.error());

  auto stored = SettingsRepository::save_custom_transcript_config(
      *database::registered_pool(ctx.app), *database::repositories::credential_store(ctx.app), config);
  if (!stored) {
    core::log::error(kLogTarget, "❌ Failed to save custom transcript config: {}", stored.error().text());
    return std::unexpected("Failed to save custom transcription endpoint: " + stored.error().text());
  }
  core::log::info(kLogTarget, "✅ Saved custom transcript endpoint: {} ({})", config.endpoint, config.protocol);
  return saved("Custom transcription endpoint saved successfully");
}

}  // namespace

void register_transcript_settings_commands(app::CommandRegistry& registry) {
  // These strings are what callers use to reach the handlers, so renaming one breaks its callers
  // even though the code still compiles.
  registry.bind("api_get_transcript_config", api_get_transcript_config);
  registry.bind("api_save_transcript_config", api_save_transcript_config);
  registry.bind("api_get_transcript_api_key", api_get_transcript_api_key);
  registry.bind("api_get_custom_transcript_config", api_get_custom_transcript_config);
  registry.bind("api_save_custom_transcript_config", api_save_custom_transcript_config);
}

}  // namespace api
