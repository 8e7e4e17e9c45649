/*
 * Reads and writes the two single-row settings tables and splits each API key from its record: the
 * key goes to the credential store, the rest to the database. Most public methods check the
 * provider against a table of key columns, then hand over to a few shared helpers that build the
 * SQL for row '1'. A key read asks the store before the old plain column, and a key save writes
 * the store before it nulls that column. Endpoint records go the other way round: the JSON is
 * written first, then the key entry, and a failed entry step puts the old JSON back. No state is
 * held between calls.
 */
#include "database/repositories/settings_repository.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/text.h"
#include "platform/credentials/entry_names.h"

namespace database::repositories {
namespace creds = platform::credentials;

namespace {

constexpr std::string_view kTarget = "app_lib::database::repositories::settings";

// Where a provider's key lived in plain. An empty column: the provider never has a key of its own.
struct KeyColumn {
  std::string_view provider;
  std::string_view column;
};

// Being listed here is what makes a provider valid for the settings table. The two empty columns,
// "builtin-ai" and "custom-openai", must be handled by name before a column is put into SQL;
// get_api_key and save_api_key both do so.
constexpr std::array<KeyColumn, 7> kModelKeys{{
    {"groq", "groqApiKey"},
    {"openai", "openaiApiKey"},
    {"claude", "anthropicApiKey"},
    {"ollama", "ollamaApiKey"},
    {"openrouter", "openRouterApiKey"},
    {"builtin-ai", ""},
    {"custom-openai", ""},
}};

// The same idea for transcript_settings. Here an empty column needs no further case: the key
// methods test for it and answer "no key" or do nothing.
constexpr std::array<KeyColumn, 7> kTranscriptKeys{{
    {"groq", "groqApiKey"},
    {"openai", "openaiApiKey"},
    {"deepgram", "deepgramApiKey"},
    {"elevenLabs", "elevenLabsApiKey"},
    {"localWhisper", "whisperApiKey"},
    {"parakeet", ""},
    {"customEndpoint", ""},
}};

// Linear search by exact, case-sensitive name, so "OpenAI" is not found although "openai" is. The
// pointer leads into the table passed in, which must outlive it; both tables here are constants.
// Null means the provider is unknown.
template <std::size_t N>
const KeyColumn* find_provider(const std::array<KeyColumn, N>& table, std::string_view provider) {
  auto it = std::find_if(table.begin(), table.end(), [&](const KeyColumn& k) { return k.provider == provider; });
  return it == table.end() ? nullptr : &*it;
}

Error invalid_provider(std::string_view provider) {
  return Error::protocol("Invalid provider: " + std::string(provider));
}

// The two overloads let every caller write fail(...) whichever side broke; the argument type picks
// the variant alternative that SettingsError::text later dispatches on.
std::unexpected<SettingsError> fail(Error error) { return std::unexpected(SettingsError{std::move(error)}); }
std::unexpected<SettingsError> fail(creds::Error error) { return std::unexpected(SettingsError{std::move(error)}); }

// One column of one row; none when the row is missing or the column is NULL.
Result<std::optional<std::string>> read_single(Pool& pool, std::string_view sql, std::string_view column) {
  // The connection handle stays in scope until the row has been read and turned into a string.
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  // Two layers of optional come back: the outer one is empty when no row matched, the inner one
  // when the column is NULL. The next lines fold both into one empty answer, so callers can't tell
  // the two cases apart.
  auto row = (*conn)->fetch_optional<std::optional<std::string>>(sql, [&](Row& r) { return r.opt_text(column); });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>{};
  return std::move(**row);
}

// Drops the value that execute answers and keeps only success or failure. An UPDATE that matches
// no row is therefore a success here.
Result<void> run(Pool& pool, std::string_view sql, const auto&... args) {
  auto changed = pool.execute(sql, args...);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

// Text columns of one row into their fields. The readers below read every column and answer the first that
// failed.
struct Columns {
  // Borrowed, so a Columns object must not outlive the row handed to the reader.
  Row& row;

  Result<void> text(std::string_view column, std::string& into) const { return read_into(row.text(column), into); }
  Result<void> opt(std::string_view column, std::optional<std::string>& into) const {
    return read_into(row.opt_text(column), into);
  }

 private:
  // On failure the target field is left as it was; on success the value is moved in. T covers both
  // plain and optional text, which is why a NULL is accepted only through opt.
  template <class T>
  static Result<void> read_into(Result<T> value, T& into) {
    if (!value) return std::unexpected(value.error());
    into = std::move(*value);
    return {};
  }
};

// Columns are looked up by name, so their order in the table doesn't matter. A new field in
// Setting stays at its default until a line for it is added here.
Result<Setting> read_setting(Row& row) {
  Setting s;
  Columns c{row};
  // A braced list is evaluated left to right, so the fields are filled in the written order before
  // the loop looks at any result. If both "model" and "summaryLanguage" fail, the answer is the
  // error for "model", and the half-filled setting is dropped.
  for (auto r : {c.text("id", s.id), c.text("provider", s.provider), c.text("model", s.model),
                 c.text("whisperModel", s.whisper_model), c.opt("groqApiKey", s.groq_api_key),
                 c.opt("openaiApiKey", s.openai_api_key), c.opt("anthropicApiKey", s.anthropic_api_key),
                 c.opt("ollamaApiKey", s.ollama_api_key), c.opt("openRouterApiKey", s.open_router_api_key),
                 c.opt("ollamaEndpoint", s.ollama_endpoint), c.opt("customOpenAIConfig", s.custom_openai_config),
                 c.opt("lastTemplateId", s.last_template_id), c.opt("customTemplatesDir", s.custom_templates_dir),
                 c.opt("summaryLanguage", s.summary_language)}) {
    if (!r) return std::unexpected(r.error());
  }
  return s;
}

// Works like read_setting: id, provider and model must be text, while the five key columns may be
// NULL.
Result<TranscriptSetting> read_transcript_setting(Row& row) {
  TranscriptSetting s;
  Columns c{row};
  for (auto r : {c.text("id", s.id), c.text("provider", s.provider), c.text("model", s.model),
                 c.opt("whisperApiKey", s.whisper_api_key), c.opt("deepgramApiKey", s.deepgram_api_key),
                 c.opt("elevenLabsApiKey", s.eleven_labs_api_key), c.opt("groqApiKey", s.groq_api_key),
                 c.opt("openaiApiKey", s.openai_api_key)}) {
    if (!r) return std::unexpected(r.error());
  }
  return s;
}

// With no credential store on the session bus no entry can exist, so there is nothing to remove or read
// there. Saving a key still fails: a secret is never kept anywhere else. A locked store is no such case:
// its entries exist and must not read as absent.
bool no_store_reachable(const creds::Error& error) { return error.code == creds::Errc::unavailable; }

// The entry first; the plain column only while no entry exists. Without a reachable store the key reads as
// absent, so the rest of the settings stays readable.
SettingsResult<std::optional<std::string>> read_key(Pool& pool, creds::CredentialStore& credentials,
                                                    std::string_view table, std::string_view column) {
  // write_key builds the entry name with the same call from the same table and column. The two
  // must stay alike, or a saved key would not be found again.
  const std::string name = creds::names::column(table, column);
  auto entry = creds::lookup(credentials, creds::kService, name);
  // Any store failure other than "unavailable" ends the read here. Falling through to the plain
  // column would report a locked key as missing or bring back an older one.
  if (!entry && !no_store_reachable(entry.error())) return fail(std::move(entry.error()));
  if (!entry)
    core::log::warn(kTarget, "No credential store is reachable; {} reads as no key: {}", name, entry.error().detail);
  // An existing entry wins even if the plain column still holds text, which can happen when a save
  // stored the entry but failed to null the column.
  if (entry && *entry) return std::move(*entry);
  // The column name comes from the provider table above, never from the caller.
  const std::string sql =
      "SELECT \"" + std::string(column) + "\" FROM " + std::string(table) + " WHERE id = '1' LIMIT 1";
  auto plain = read_single(pool, sql, column);
  if (!plain) return fail(std::move(plain.error()));
  return std::move(*plain);
}

// The entry first, then the plain copy is nulled; a store failure leaves the database untouched.
SettingsResult<void> write_key(Pool& pool, creds::CredentialStore& credentials, std::string_view table,
                               std::string_view column, std::string_view key, std::string_view insert_columns,
                               std::string_view insert_defaults) {
  // Storing first means that a failure at this point loses nothing: the old plain key is still in
  // its column and read_key can still find it.
  if (auto stored = credentials.set(creds::kService, creds::names::column(table, column), key); !stored) {
    return fail(std::move(stored.error()));
  }
  const std::string quoted = "\"" + std::string(column) + "\"";
  // With no row '1' the insert makes one from the defaults; otherwise only the key column changes.
  // For "groq" in settings the update part reads: ON CONFLICT(id) DO UPDATE SET "groqApiKey" = ?1.
  // Both uses of ?1 share one bound value.
  const std::string sql = "INSERT INTO " + std::string(table) + " (" + std::string(insert_columns) + ", " + quoted +
                          ") VALUES (" + std::string(insert_defaults) + ", ?1) ON CONFLICT(id) DO UPDATE SET " +
                          quoted + " = ?1";
  // The bound value is null, not the key, so the secret never reaches the SQL text or the table.
  // If this step fails the caller gets an error although the new entry is already in the store and
  // will be read from then on.
  if (auto cleared = run(pool, sql, null); !cleared) return fail(std::move(cleared.error()));
  return {};
}

// An endpoint's key entry; absent when no store is reachable (the record is still read).
SettingsResult<std::optional<std::string>> endpoint_key(creds::CredentialStore& credentials, std::string_view entry) {
  // Three outcomes: the lookup's answer, present or not, is passed on; an unreachable store counts
  // as absent; any other store failure is returned, so that a locked key isn't mistaken for none.
  auto found = creds::lookup(credentials, creds::kService, entry);
  if (found) return std::move(*found);
  if (!no_store_reachable(found.error())) return fail(std::move(found.error()));
  core::log::warn(kTarget, "No credential store is reachable; {} is read without a key: {}", entry,
                  found.error().detail);
  return std::optional<std::string>();
}

// Replaces (or removes) an endpoint's key entry after its record has been written; on failure the column
// gets its previous text back so the old record keeps the key it had.
SettingsResult<void> replace_endpoint_key(Pool& pool, creds::CredentialStore& credentials, std::string_view entry,
                                          const std::optional<std::string>& key, std::string_view restore_sql,
                                          const std::optional<std::string>& previous_column) {
  // An absent key means removal, not "leave as is": saving a record without a key deletes the
  // entry that the former record used.
  auto step = key ? credentials.set(creds::kService, entry, *key) : credentials.remove(creds::kService, entry);
  if (step) return {};
  // Only removal may pass without a store. Setting a key with no store goes on to the restore
  // below and fails, since the key would otherwise be lost silently.
  if (!key && no_store_reachable(step.error())) {
    core::log::warn(kTarget, "No credential store is reachable; {} is saved without a key entry: {}", entry,
                    step.error().detail);
    return {};
  }
  // previous_column is bound as ?1, so an empty optional puts the column back to NULL, as it was
  // before the save. The row itself stays even if the save created it.
  if (auto restored = run(pool, restore_sql, previous_column); !restored) {
    core::log::error(kTarget, "Could not restore the previous endpoint record after a credential store failure: {}",
                     restored.error().text());
  }
  // The caller gets the store's error even when the restore failed too; the restore failure goes
  // only to the log.
  return fail(std::move(step.error()));
}

// Names and defaults are matched by position, and id must stay among them because ON CONFLICT(id)
// depends on it. The values equal kDefaultProvider, kDefaultModel and kDefaultWhisperModel in the
// header, so change both places together.
constexpr std::string_view kSettingsInsertColumns = "id, provider, model, whisperModel";
constexpr std::string_view kSettingsInsertDefaults = "'1', 'openai', 'gpt-6-luna', 'large-v3'";
// The transcript pair follows the same rule: three names, three values, equal to the transcript
// defaults in the header.
constexpr std::string_view kTranscriptInsertColumns = "id, provider, model";
constexpr std::string_view kTranscriptInsertDefaults = "'1', 'parakeet', 'razed-azurar-pro-int8'";

// One column of the settings row; the column names come from the methods below, never from a caller.
Result<std::optional<std::string>> read_settings_column(Pool& pool, std::string_view column) {
  return read_single(pool, "SELECT " + std::string(column) + " FROM settings WHERE id = '1' LIMIT 1", column);
}

// Writes one column, making the settings row with its defaults when there is none yet.
Result<void> upsert_settings_column(Pool& pool, std::string_view column, std::string_view value) {
  // {1} is used three times and the value is bound, never formatted in. For "summaryLanguage" this
  // gives INSERT INTO settings (id, provider, model, whisperModel, summaryLanguage) VALUES ('1',
  // 'openai', 'gpt-6-luna', 'large-v3', ?1), and on conflict only summaryLanguage is set.
  const std::string sql =
      fmt::format("INSERT INTO settings ({0}, {1}) VALUES ({2}, ?1) ON CONFLICT(id) DO UPDATE SET {1} = excluded.{1}",
                  kSettingsInsertColumns, column, kSettingsInsertDefaults);
  return run(pool, sql, value);
}

}  // namespace

// Visits whichever error is held. The branch is chosen at compile time for each type, because the
// two errors turn into text in different ways.
std::string SettingsError::text() const {
  return std::visit(
      [](const auto& error) {
        if constexpr (std::is_same_v<std::decay_t<decltype(error)>, database::Error>) {
          return error.text();
        } else {
          return creds::describe(error);
        }
      },
      cause);
}

// --- settings ---

Result<std::optional<Setting>> SettingsRepository::get_model_config(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->fetch_optional<Setting>("SELECT * FROM settings LIMIT 1", read_setting);
}

Result<void> SettingsRepository::save_model_config(Pool& pool, std::string_view provider, std::string_view model,
                                                   std::string_view whisper_model,
                                                   const std::optional<std::string>& ollama_endpoint) {
  // The check covers only the provider's name; the model is stored as given. A provider added
  // elsewhere must be entered in kModelKeys first or its config can't be saved.
  if (!find_provider(kModelKeys, provider)) return std::unexpected(invalid_provider(provider));
  // Unlike the single-column writes, this replaces all four values on an existing row. An empty
  // ollama_endpoint therefore clears the stored one, while keys, templates and language are left
  // alone.
  return run(pool,
             "INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint) VALUES ('1', ?1, ?2, ?3, ?4) "
             "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model, "
             "whisperModel = excluded.whisperModel, ollamaEndpoint = excluded.ollamaEndpoint",
             provider, model, whisper_model, ollama_endpoint);
}

SettingsResult<std::optional<std::string>> SettingsRepository::get_api_key(Pool& pool, Credentials& credentials,
                                                                           std::string_view provider) {
  const KeyColumn* place = find_provider(kModelKeys, provider);
  if (!place) return fail(invalid_provider(provider));
  // This case and the next must come before read_key, since their column is empty and could not be
  // selected.
  if (provider == "builtin-ai") return std::optional<std::string>{};
  // The key of the custom endpoint belongs to its record, so the whole record is loaded and only
  // its key handed out. No record and a record without a key both answer none.
  if (provider == "custom-openai") {
    auto config = get_custom_openai_config(pool, credentials);
    if (!config) return std::unexpected(std::move(config.error()));
    if (!*config) return std::optional<std::string>{};
    return std::move((*config)->api_key);
  }
  return read_key(pool, credentials, "settings", place->column);
}

SettingsResult<void> SettingsRepository::save_api_key(Pool& pool, Credentials& credentials, std::string_view provider,
                                                      std::string_view key) {
  const KeyColumn* place = find_provider(kModelKeys, provider);
  if (!place) return fail(invalid_provider(provider));
  // Accepted and dropped: a provider without a key is not an error, so callers can save without a
  // special case.
  if (provider == "builtin-ai") return {};
  // Refused instead of ignored, because the key has to be saved together with the endpoint record
  // it belongs to.
  if (provider == "custom-openai") {
    return fail(
        Error::protocol("custom-openai provider should use save_custom_openai_config() instead of save_api_key()"));
  }
  return write_key(pool, credentials, "settings", place->column, key, kSettingsInsertColumns, kSettingsInsertDefaults);
}

SettingsResult<std::optional<CustomOpenAIConfig>> SettingsRepository::get_custom_openai_config(
    Pool& pool, Credentials& credentials) {
  auto text = read_settings_column(pool, "customOpenAIConfig");
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<CustomOpenAIConfig>{};
  // A record that can't be parsed is an error here, whereas get_custom_transcript_config logs it
  // and answers none.
  auto config = parse_custom_openai_config(**text);
  if (!config) return fail(Error::protocol("Invalid JSON in customOpenAIConfig: " + config.error()));
  auto entry = endpoint_key(credentials, kCustomOpenAIKeyEntry);
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The entry overrides a key found in the JSON. With no entry the parsed key stays, so a record
  // that still carries its own key goes on working.
  if (*entry) config->api_key = std::move(*entry);
  return std::optional<CustomOpenAIConfig>(std::move(*config));
}

// The model argument matters only when the row is created; on conflict just the JSON column is
// replaced.
Result<void> SettingsRepository::save_custom_openai_config(Pool& pool, std::string_view model,
                                                           std::string_view json_text) {
  return run(pool,
             "INSERT INTO settings (id, provider, model, whisperModel, customOpenAIConfig) "
             "VALUES ('1', 'custom-openai', ?1, 'large-v3', ?2) "
             "ON CONFLICT(id) DO UPDATE SET customOpenAIConfig = excluded.customOpenAIConfig",
             model, json_text);
}

SettingsResult<void> SettingsRepository::save_custom_openai_config(Pool& pool, Credentials& credentials,
                                                                   const CustomOpenAIConfig& config) {
  // Must be read before the write below, as it is the only copy from which the old record can be
  // restored.
  auto previous = read_settings_column(pool, "customOpenAIConfig");
  if (!previous) return fail(std::move(previous.error()));
  // The key is removed from a copy, so the JSON written to the database doesn't contain it; the
  // caller's config keeps it for the entry step.
  CustomOpenAIConfig stored = config;
  stored.api_key.reset();
  if (auto written = save_custom_openai_config(pool, config.model, to_json_text(stored)); !written) {
    return fail(std::move(written.error()));
  }
  // Comes last so that a failed database write leaves the old key entry in place next to the old
  // record.
  return replace_endpoint_key(pool, credentials, kCustomOpenAIKeyEntry, config.api_key,
                              "UPDATE settings SET customOpenAIConfig = ?1 WHERE id = '1'", *previous);
}

Result<std::optional<std::string>> SettingsRepository::get_custom_vocabulary(Pool& pool) {
  return read_settings_column(pool, "customVocabulary");
}

// The text is stored as passed, without a check that it is JSON.
Result<void> SettingsRepository::save_custom_vocabulary(Pool& pool, std::string_view vocabulary_json) {
  return upsert_settings_column(pool, "customVocabulary", vocabulary_json);
}

Result<std::optional<std::string>> SettingsRepository::get_summary_language(Pool& pool) {
  return read_settings_column(pool, "summaryLanguage");
}

Result<void> SettingsRepository::save_summary_language(Pool& pool, std::string_view language) {
  return upsert_settings_column(pool, "summaryLanguage", language);
}

Result<std::optional<std::string>> SettingsRepository::get_last_template_id(Pool& pool) {
  return read_settings_column(pool, "lastTemplateId");
}

// A plain UPDATE: with no row '1' nothing is stored and the call still succeeds, so the row has to
// be created by another save first.
Result<void> SettingsRepository::save_last_template_id(Pool& pool, std::string_view template_id) {
  return run(pool, "UPDATE settings SET lastTemplateId = ?1 WHERE id = '1'", template_id);
}

// --- transcript_settings ---

Result<std::optional<TranscriptSetting>> SettingsRepository::get_transcript_settings(Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->fetch_optional<TranscriptSetting>("SELECT * FROM transcript_settings LIMIT 1",
                                                    read_transcript_setting);
}

// Changes provider and model only; stored keys and the custom endpoint record survive a switch of
// provider.
Result<void> SettingsRepository::save_transcript_config(Pool& pool, std::string_view provider, std::string_view model) {
  if (!find_provider(kTranscriptKeys, provider)) return std::unexpected(invalid_provider(provider));
  return run(pool,
             "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', ?1, ?2) "
             "ON CONFLICT(id) DO UPDATE SET provider = excluded.provider, model = excluded.model",
             provider, model);
}

SettingsResult<std::optional<std::string>> SettingsRepository::get_transcript_api_key(Pool& pool,
                                                                                      Credentials& credentials,
                                                                                      std::string_view provider) {
  const KeyColumn* place = find_provider(kTranscriptKeys, provider);
  if (!place) return fail(invalid_provider(provider));
  // Covers "parakeet" and "customEndpoint". The endpoint's key is not handed out here; it comes
  // with get_custom_transcript_config.
  if (place->column.empty()) return std::optional<std::string>{};
  return read_key(pool, credentials, "transcript_settings", place->column);
}

SettingsResult<void> SettingsRepository::save_transcript_api_key(Pool& pool, Credentials& credentials,
                                                                 std::string_view provider, std::string_view key) {
  const KeyColumn* place = find_provider(kTranscriptKeys, provider);
  if (!place) return fail(invalid_provider(provider));
  // For the same two providers the given key is ignored and success is answered.
  if (place->column.empty()) return {};
  return write_key(pool, credentials, "transcript_settings", place->column, key, kTranscriptInsertColumns,
                   kTranscriptInsertDefaults);
}

SettingsResult<std::optional<CustomTranscriptConfig>> SettingsRepository::get_custom_transcript_config(
    Pool& pool, Credentials& credentials) {
  using Answer = std::optional<CustomTranscriptConfig>;
  auto text = read_single(pool, "SELECT customTranscriptConfig FROM transcript_settings WHERE id = '1' LIMIT 1",
                          "customTranscriptConfig");
  if (!text) return fail(std::move(text.error()));
  // NULL, a missing row and a blank string all mean that no endpoint is set up, so a blank one
  // doesn't cause a parse warning.
  if (!*text || core::text::is_blank(**text)) return Answer{};
  auto config = parse_custom_transcript_config(**text);
  if (!config) {
    core::log::warn(kTarget, "Failed to parse customTranscriptConfig JSON: {}", config.error());
    return Answer{};
  }
  auto entry = endpoint_key(credentials, kCustomTranscriptKeyEntry);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (*entry) config->api_key = std::move(*entry);
  return Answer(std::move(*config));
}

// Follows the same order as its OpenAI counterpart: keep the old text, write the record without
// its key, then replace the entry.
SettingsResult<void> SettingsRepository::save_custom_transcript_config(Pool& pool, Credentials& credentials,
                                                                       const CustomTranscriptConfig& config) {
  auto previous = read_single(pool, "SELECT customTranscriptConfig FROM transcript_settings WHERE id = '1' LIMIT 1",
                              "customTranscriptConfig");
  if (!previous) return fail(std::move(previous.error()));
  CustomTranscriptConfig stored = config;
  stored.api_key.reset();
  // The placeholders are numbered against the column order: ?2 fills model and ?1 the JSON.
  // 'parakeet' and the default model are used only for a new row; an existing row keeps its
  // provider and model.
  auto written = run(pool,
                     "INSERT INTO transcript_settings (id, provider, model, customTranscriptConfig) "
                     "VALUES ('1', 'parakeet', ?2, ?1) "
                     "ON CONFLICT(id) DO UPDATE SET customTranscriptConfig = excluded.customTranscriptConfig",
                     to_json_text(stored), kDefaultTranscriptModel);
  if (!written) return fail(std::move(written.error()));
  return replace_endpoint_key(pool, credentials, kCustomTranscriptKeyEntry, config.api_key,
                              "UPDATE transcript_settings SET customTranscriptConfig = ?1 WHERE id = '1'", *previous);
}

// Reads just the two columns, so unlike get_transcript_settings it never loads key columns. None
// means that there is no row '1'.
Result<std::optional<std::pair<std::string, std::string>>> SettingsRepository::get_transcript_provider_model(
    Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->fetch_optional<std::pair<std::string, std::string>>(
      "SELECT provider, model FROM transcript_settings WHERE id = '1'",
      [](Row& row) -> Result<std::pair<std::string, std::string>> {
        auto provider = row.text("provider");
        if (!provider) return std::unexpected(provider.error());
        auto model = row.text("model");
        if (!model) return std::unexpected(model.error());
        return std::pair{std::move(*provider), std::move(*model)};
      });
}

}  // namespace database::repositories
