/*
 * Decides which engine transcribes a recording and gets it ready. The stored provider and model
 * pick between a local Whisper engine, a local Parakeet engine and a configured HTTP endpoint.
 * validate_transcription_model_ready is the check to run first: the Parakeet path of
 * get_or_init_transcription_engine loads nothing itself and relies on a model being loaded by
 * then, while the Whisper path can load or switch one. Progress on the Whisper path goes out as
 * status events, and failures come back as texts. An override set through the testing namespace
 * bypasses the settings in both entry points.
 */
#include "audio/transcription/engine_selection.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>
#include <variant>

#include "app/app_handle.h"
#include "audio/transcription/cloud_provider.h"
#include "audio/transcription/live_transcription.h"
#include "core/log.h"
#include "database/manager.h"
#include "database/repositories/credential_store.h"
#include "database/repositories/settings_repository.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "settings/custom_transcript_endpoint.h"
#include "settings/hosted_account.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/whisper_engine.h"

namespace audio::transcription {
namespace {

constexpr const char* kTarget = "app_lib::audio::transcription::engine";
constexpr const char* kNoDatabase = "Transcription settings are not available yet: the database has not been set up";
constexpr const char* kNoEndpoint = "No custom transcription endpoint configured. Add one in Settings → Transcription.";

using database::repositories::CustomTranscriptConfig;
using database::repositories::SettingsRepository;

// Guards g_override, which is read and replaced through engine_override and set_engine_override.
std::mutex g_override_mutex;
testing::EngineChooser g_override;

// Returns a copy, so the caller runs the chooser without holding the mutex, and a chooser that
// sets a new override does not deadlock.
testing::EngineChooser engine_override() {
  std::lock_guard lock(g_override_mutex);
  return g_override;
}

// The stages sent from here are "checking", "switching", "loading" and "ready". No stage is sent
// for a failure, which reaches the caller as the returned error.
void status_event(app::AppHandle& app, const char* stage, const std::string& message) {
  app.emit("model-loading-status", core::Json{{"stage", stage}, {"message", message}});
}

TranscriptConfig default_config() { return {kDefaultProvider, kDefaultModel}; }

// Settings that cannot be read fall back to the default choice.
TranscriptConfig config_or_default(app::AppHandle& app, const char* found_line) {
  // A failed read is logged and swallowed: callers get a usable choice and cannot tell it from a
  // stored one. That is why both entry points check for the database before calling this.
  auto config = read_transcript_config(app);
  if (!config) {
    core::log::warn(kTarget, "⚠️ Failed to get transcript config: {}, defaulting to parakeet", config.error());
    return default_config();
  }
  if (!*config) {
    core::log::info(kTarget, "📝 No transcript config found, defaulting to parakeet");
    return default_config();
  }
  // found_line is a parameter, so its format is checked at run time; it needs room for exactly the
  // provider and the model, in that order.
  core::log::info(kTarget, fmt::runtime(found_line), (*config)->provider, (*config)->model);
  return **config;
}

// There are three outcomes: an error when the database or the read fails, an empty optional when
// no endpoint is stored, and otherwise the record. Callers have to test both layers before using
// it.
std::expected<std::optional<CustomTranscriptConfig>, std::string> load_endpoint(app::AppHandle& app) {
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string(kNoDatabase));
  auto config = SettingsRepository::get_custom_transcript_config(state->db_manager.pool(),
                                                                 *database::repositories::credential_store(app));
  if (!config) return std::unexpected(config.error().text());
  return std::move(*config);
}

// Shared by the two local engines. init arrives as a finished result, so the engine's
// initialization has already run when the first log line appears. ready is a callable instead,
// because it must run only after init is known to have succeeded. The four format texts each take
// one argument: the error, or the model's name on success.
std::expected<void, std::string> validate_local(const char* name, const char* init_warning, const char* init_failure,
                                                const char* success, const char* failure,
                                                std::expected<void, std::string> init,
                                                const std::function<std::expected<std::string, std::string>()>& ready) {
  core::log::info(kTarget, "🔍 Validating {} model...", name);
  if (!init) {
    core::log::warn(kTarget, fmt::runtime(init_warning), init.error());
    // The log line and the returned text are worded separately: init_warning is for the log,
    // init_failure for the caller.
    return std::unexpected(fmt::format(fmt::runtime(init_failure), init.error()));
  }
  auto model = ready();
  if (!model) {
    core::log::warn(kTarget, fmt::runtime(failure), model.error());
    // Passed on without a prefix, so ready's own text is what the caller gets.
    return std::unexpected(model.error());
  }
  core::log::info(kTarget, fmt::runtime(success), *model);
  return {};
}

bool configured_is_available(whisper_engine::WhisperEngine& engine, const std::string& name) {
  auto models = engine.discover_models();
  // A failed discovery counts as not available, which makes get_or_init_whisper keep the model it
  // has instead of unloading it.
  if (!models) return false;
  // The name alone is not enough: a model that is listed but missing, still downloading or
  // corrupted does not count.
  return std::any_of(models->begin(), models->end(), [&](const whisper_engine::ModelInfo& m) {
    return m.name == name && std::holds_alternative<whisper_engine::Available>(m.status);
  });
}

// Loads the configured Whisper model into the shared engine and returns that engine. A name that
// discovery does not list is replaced by the first available model, but a listed model that cannot
// be used is an error telling the user what to do about it. Each successful load is framed by a
// "loading" and a "ready" event.
std::expected<std::shared_ptr<whisper_engine::WhisperEngine>, std::string> load_whisper(app::AppHandle& app) {
  core::log::info(kTarget, "Initializing Whisper engine");
  if (auto made = whisper_engine::whisper_init(); !made)
    return std::unexpected(fmt::format("Failed to initialize Whisper engine: {}", made.error()));
  auto engine = whisper_engine::engine();
  if (!engine) return std::unexpected(std::string("Failed to get initialized engine"));

  // Holds when the settings cannot be read; a stored choice replaces it below.
  std::string selected = kWhisperFallbackModel;
  auto config = read_transcript_config(app);
  if (!config) {
    core::log::warn(kTarget, "Failed to get transcript config from API: {}, falling back to 'small'", config.error());
  } else if (!*config) {
    core::log::info(kTarget, "No transcript config found in API, falling back to 'small'");
  } else {
    core::log::info(kTarget, "Got transcript config from API - provider: {}, model: {}", (*config)->provider,
                    (*config)->model);
    // Loading a Whisper model under another provider's model name would make no sense, so this
    // stops. It is reached, for example, when an unknown provider falls through
    // get_or_init_transcription_engine while no Whisper model is loaded.
    if ((*config)->provider != "localWhisper")
      return std::unexpected(fmt::format(
          "Cannot initialize Whisper engine: Config uses '{}' provider. This is a bug in the transcription task "
          "initialization.",
          (*config)->provider));
    core::log::info(kTarget, "Using model from API config: {}", (*config)->model);
    selected = (*config)->model;
  }

  core::log::info(kTarget, "Selected model to load: {}", selected);
  auto models = engine->discover_models();
  if (!models) return std::unexpected(fmt::format("Failed to discover models: {}", models.error()));
  core::log::info(kTarget, "Discovered {} models", models->size());
  for (const auto& model : *models)
    core::log::info(kTarget, "Model: {} - Status: {} - Path: {}", model.name,
                    whisper_engine::status_debug(model.status), model.path.string());

  // Names are compared exactly, so a difference in case alone leads to the fallback.
  auto found = std::find_if(models->begin(), models->end(), [&](const auto& m) { return m.name == selected; });
  if (found == models->end()) {
    std::vector<std::string> names;
    for (const auto& model : *models) names.push_back(model.name);
    core::log::info(kTarget, "Model '{}' not found in discovered models. Available models: {}", selected, names);
    auto available = whisper_engine::available_entries(*models);
    if (available.empty())
      return std::unexpected(fmt::format(
          "Model '{}' is not supported and no other models are available. Please download a model from the settings.",
          selected));
    // Copied out, because the entry points into the discovered list and the name is still needed
    // for the load, the events and the log.
    const std::string fallback = available.front()->name;
    core::log::warn(kTarget, "Model '{}' not found, falling back to available model: '{}'", selected, fallback);
    status_event(app, "loading", fmt::format("Loading fallback model '{}'...", fallback));
    if (auto loaded = engine->load_model(fallback); !loaded)
      return std::unexpected(fmt::format("Failed to load fallback model '{}': {}", fallback, loaded.error()));
    core::log::info(kTarget, "✅ Fallback model '{}' loaded successfully", fallback);
    status_event(app, "ready", fmt::format("Model '{}' ready", fallback));
    // The fallback is not written back to the settings from here, so the stored choice still names
    // the other model. get_or_init_whisper allows for that mismatch.
    return engine;
  }

  // Each state that rules out loading returns its own advice: download, wait, check or delete.
  // Whatever passes these checks goes on to the load, so a new unusable state needs a branch here
  // too.
  const auto& status = found->status;
  if (std::holds_alternative<whisper_engine::Missing>(status))
    return std::unexpected(
        fmt::format("Model '{}' is not downloaded. Please download it first from the settings.", selected));
  // get_if is used where the state carries data for the message, here the percentage;
  // holds_alternative is enough for the others.
  if (auto* downloading = std::get_if<whisper_engine::Downloading>(&status))
    return std::unexpected(fmt::format("Model '{}' is currently downloading ({}%). Please wait for it to complete.",
                                       selected, downloading->progress));
  if (auto* error = std::get_if<whisper_engine::Error>(&status))
    return std::unexpected(fmt::format(
        "Model '{}' has an error: {}. Please check the model or try downloading it again.", selected, error->message));
  if (std::holds_alternative<whisper_engine::Corrupted>(status))
    return std::unexpected(
        fmt::format("Model '{}' is corrupted. Please delete it and download again from the settings.", selected));

  core::log::info(kTarget, "Loading model: {}", selected);
  // Sent before the load, which runs on this thread, so that a listener can show progress
  // meanwhile.
  status_event(app, "loading", fmt::format("Loading model '{}'...", selected));
  if (auto loaded = engine->load_model(selected); !loaded)
    return std::unexpected(fmt::format("Failed to load model '{}': {}", selected, loaded.error()));
  core::log::info(kTarget, "✅ Model '{}' loaded successfully", selected);
  status_event(app, "ready", fmt::format("Model '{}' ready", selected));
  return engine;
}

// Hands out the shared engine as it is. Both checks expect validate_transcription_model_ready to
// have run before; without a loaded model this returns an error and does not try to load one.
std::expected<TranscriptionEngine, std::string> choose_parakeet() {
  core::log::info(kTarget, "🦜 Initializing Parakeet transcription engine");
  auto engine = parakeet_engine::engine();
  if (!engine)
    return std::unexpected(std::string("Parakeet engine not initialized. This should not happen after validation."));
  if (!engine->is_model_loaded())
    return std::unexpected(
        std::string("Parakeet engine initialized but no model loaded. This should not happen after validation."));
  core::log::info(kTarget, "✅ Parakeet model '{}' already loaded", engine->get_current_model().value_or("unknown"));
  return TranscriptionEngine{engine};
}

std::expected<TranscriptionEngine, std::string> choose_endpoint(app::AppHandle& app) {
  core::log::info(kTarget, "☁️ Initializing custom cloud transcription endpoint");
  // The settings are read again on each call, so an endpoint edited since the readiness check
  // takes effect here.
  auto config = load_custom_endpoint(app);
  if (!config) return std::unexpected(config.error());
  core::log::info(kTarget, "✅ Custom endpoint ready: {} ({})", config->endpoint, config->protocol);
  // The conversion to the base pointer hands TranscriptionEngine the provider interface, not the
  // concrete class. The provider gets its own copy of the record.
  return TranscriptionEngine{
      std::shared_ptr<TranscriptionProvider>(std::make_shared<cloud_provider::CloudTranscriptionProvider>(*config))};
}

}  // namespace

std::expected<CustomTranscriptConfig, std::string> load_custom_endpoint(app::AppHandle& app) {
  auto stored = load_endpoint(app);
  if (!stored) return std::unexpected(fmt::format("Failed to load custom transcription endpoint: {}", stored.error()));
  if (!*stored) return std::unexpected(std::string(kNoEndpoint));
  CustomTranscriptConfig config = std::move(**stored);
  // Runs before validate, so the check sees the record as heal_hosted_auth leaves it. It works on
  // the local config, which is also what the caller receives.
  api::heal_hosted_auth(config, app);
  if (auto valid = database::repositories::validate(config); !valid) return std::unexpected(valid.error());
  return config;
}

// Fails when the database is not set up or the row cannot be read. A database without a settings
// row is not a failure: the default choice is returned, so a success from here holds a value.
std::expected<std::optional<TranscriptConfig>, std::string> read_transcript_config(app::AppHandle& app) {
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string(kNoDatabase));
  auto row = SettingsRepository::get_transcript_settings(state->db_manager.pool());
  if (!row) {
    // Logged here as an error; callers add their own warning saying what they do instead.
    core::log::error(kTarget, "Failed to get transcript config: {}", row.error().text());
    return std::unexpected(row.error().text());
  }
  if (!*row) return TranscriptConfig(default_config());
  return TranscriptConfig{(*row)->provider, (*row)->model};
}

// Checks that the configured provider could transcribe now, and returns a text for the user if
// not. For the two local engines this initializes the engine and asks it to confirm a model; for
// an endpoint it loads and validates the stored record.
std::expected<void, std::string> validate_transcription_model_ready(app::AppHandle& app) {
  // An override replaces the engine altogether, so neither the database nor a model is needed.
  if (engine_override()) return {};
  // Without the database nothing says which engine to prepare; starting blind would record untranscribed.
  if (!database::app_state(app)) return std::unexpected(std::string(kNoDatabase));
  const TranscriptConfig config = config_or_default(app, "📝 Found transcript config - provider: {}, model: {}");

  // whisper_init() is an argument and runs before validate_local is entered, while the lambda
  // waits until init has been checked. Its reference to app stays valid because it is called
  // before this function returns.
  if (config.provider == "localWhisper")
    return validate_local(
        "Whisper", "❌ Failed to initialize Whisper engine: {}", "Failed to initialize speech recognition: {}",
        "✅ Whisper model validation successful: {} is ready", "❌ Whisper model validation failed: {}",
        whisper_engine::whisper_init(), [&] { return whisper_engine::whisper_validate_model_ready_with_config(app); });
  if (config.provider == "parakeet")
    return validate_local("Parakeet", "❌ Failed to initialize Parakeet engine: {}",
                          "Failed to initialize Parakeet speech recognition: {}",
                          "✅ Parakeet model validation successful: {} is ready",
                          "❌ Parakeet model validation failed: {}", parakeet_engine::parakeet_init(),
                          [&] { return parakeet_engine::parakeet_validate_model_ready_with_config(app); });
  if (config.provider == "customEndpoint") {
    core::log::info(kTarget, "🔍 Validating custom transcription endpoint...");
    auto stored = load_endpoint(app);
    if (!stored)
      return std::unexpected(fmt::format("Failed to load custom transcription endpoint: {}", stored.error()));
    if (!*stored) return std::unexpected(std::string(kNoEndpoint));
    if (auto valid = database::repositories::validate(**stored); !valid) return std::unexpected(valid.error());
    core::log::info(kTarget, "✅ Custom transcription endpoint configured: {}", (*stored)->endpoint);
    return {};
  }
  // An unknown provider is turned away here, whereas get_or_init_transcription_engine would pass
  // it on to the Whisper path.
  core::log::warn(kTarget, "❌ Unsupported transcription provider for local recording: {}", config.provider);
  return std::unexpected(
      fmt::format("Provider '{}' is not supported for local transcription. Please select 'localWhisper' or 'parakeet'.",
                  config.provider));
}

// Returns the shared Whisper engine with a suitable model, reusing the loaded one where possible.
// Without an engine or a loaded model it goes straight to load_whisper. Otherwise the loaded model
// stays, unless the settings name a different Whisper model that is available; only then is it
// unloaded and replaced.
std::expected<std::shared_ptr<whisper_engine::WhisperEngine>, std::string> get_or_init_whisper(app::AppHandle& app) {
  auto engine = whisper_engine::engine();
  status_event(app, "checking", "Checking transcription model...");
  if (engine && !engine->is_model_loaded()) {
    core::log::info(kTarget, "🔄 Whisper engine exists but no model loaded, will load model from config");
  } else if (engine) {
    const std::string current = engine->get_current_model().value_or("unknown");
    // Stays empty when the settings cannot be read, name another provider or hold an empty model
    // name. Each of these means there is nothing to switch to, so the loaded model is kept.
    std::optional<std::string> configured;
    auto config = read_transcript_config(app);
    if (!config) {
      core::log::warn(kTarget, "⚠️ Failed to get transcript config: {}", config.error());
    } else if (!*config) {
      core::log::info(kTarget, "📝 No transcript config found in database");
    } else {
      core::log::info(kTarget, "📝 Saved transcript config - provider: {}, model: {}", (*config)->provider,
                      (*config)->model);
      if ((*config)->provider == "localWhisper" && !(*config)->model.empty()) configured = (*config)->model;
    }
    if (!configured) {
      core::log::info(kTarget, "✅ No specific model configured, using currently loaded model: '{}'", current);
      status_event(app, "ready", fmt::format("Model '{}' ready", current));
      return engine;
    }
    if (*configured == current) {
      core::log::info(kTarget, "✅ Loaded model '{}' matches saved config, reusing", current);
      status_event(app, "ready", fmt::format("Model '{}' ready", current));
      return engine;
    }
    // The readiness check at the start loaded another model because the configured one cannot be loaded;
    // the recording transcribes with that choice instead of unloading it and transcribing nothing.
    if (!configured_is_available(*engine, *configured)) {
      core::log::warn(kTarget, "⚠️ Configured model '{}' is not available, keeping '{}' chosen at the start",
                      *configured, current);
      status_event(app, "ready", fmt::format("Model '{}' ready", current));
      return engine;
    }
    core::log::info(kTarget, "🔄 Loaded model '{}' doesn't match saved config '{}', reloading correct model...", current,
                    *configured);
    // With "small" loaded and an available "medium" configured, a listener gets "checking",
    // "switching", "loading" and then "ready".
    status_event(app, "switching", fmt::format("Switching model from '{}' to '{}'...", current, *configured));
    // The old model goes before the new one is loaded. If load_whisper then fails, its error is
    // returned and the old model is not brought back.
    engine->unload_model();
    core::log::info(kTarget, "📉 Unloaded incorrect model '{}'", current);
  }
  // Reads the settings again for itself, so the model it loads comes from that read and not from
  // configured.
  return load_whisper(app);
}

// Gives the engine for a recording, in a fixed order: an override first, then the database check,
// then the provider. Parakeet and the endpoint are matched by name, and everything else takes the
// Whisper path.
std::expected<TranscriptionEngine, std::string> get_or_init_transcription_engine(app::AppHandle& app) {
  if (auto chooser = engine_override()) return chooser(app);
  // Without this check config_or_default would answer a missing database with the default
  // provider, and the real cause would be lost.
  if (!database::app_state(app)) return std::unexpected(std::string(kNoDatabase));
  const TranscriptConfig config = config_or_default(app, "📝 Transcript config - provider: {}, model: {}");
  if (config.provider == "parakeet") return choose_parakeet();
  if (config.provider == "customEndpoint") return choose_endpoint(app);
  core::log::info(kTarget, "🎤 Initializing Whisper transcription engine");
  // May take long, as it can load a model before it returns.
  auto whisper = get_or_init_whisper(app);
  if (!whisper) return std::unexpected(whisper.error());
  return TranscriptionEngine{*whisper};
}

namespace testing {
// The override lasts until the next call; an empty chooser removes it, since both entry points
// test it before use.
void set_engine_override(EngineChooser chooser) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(chooser);
}
}  // namespace testing

}  // namespace audio::transcription
