/*
 * Tests how the settings repository divides its data between the row with id '1' in two tables and
 * a credential store: ordinary values go into columns, keys into entries named after table and
 * column. The tests act through the repository and then look at both sides directly, with column()
 * for the database and entry() for the store. The test store can be told to fail, which shows what
 * is left when a save breaks off half-way. Parameterised suites run one body over several
 * providers or over both kinds of custom endpoint.
 */
#include "database/repositories/settings_repository.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/log.h"
#include "settings_test_support.h"

namespace {

using database::repositories::SettingsError;
using settings_testing::SettingsDb;
using settings_testing::SettingsRepository;
namespace creds = platform::credentials;
namespace cloud = database::repositories;

class Settings : public SettingsDb {};

// Saving a key does not select its provider: the key is for groq, yet the new row names openai.
// The row is made from defaults although the key itself goes to the store.
TEST_F(Settings, SaveApiKeyOnAnEmptyTableCreatesRowOneWithTheFixedDefaults) {
  auto saved = SettingsRepository::save_api_key(pool(), credentials_, "groq", "gsk-123");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(column("settings", "provider"), "openai");
  EXPECT_EQ(column("settings", "model"), "gpt-6-luna");
  EXPECT_EQ(column("settings", "whisperModel"), "large-v3");
  // column() tells two empty cases apart: "<null>" is a row whose column is NULL, "<no row>" a
  // table without the row.
  EXPECT_EQ(column("settings", "groqApiKey"), "<null>");
  EXPECT_EQ(entry("settings.groqApiKey"), "gsk-123");

  auto transcript = SettingsRepository::save_transcript_api_key(pool(), credentials_, "elevenLabs", "el-9");
  ASSERT_TRUE(transcript) << transcript.error().text();
  EXPECT_EQ(column("transcript_settings", "provider"), "parakeet");
  EXPECT_EQ(column("transcript_settings", "model"), "razed-azurar-pro-int8");
  EXPECT_EQ(column("transcript_settings", "elevenLabsApiKey"), "<null>");
  EXPECT_EQ(entry("transcript_settings.elevenLabsApiKey"), "el-9");
}

// Every operation that takes a provider refuses an unknown (or wrongly cased) one before writing anything.
struct RefusalCase {
  std::string name;
  std::string provider;
  // Operations with different parameters fit one signature this way; those that need no store
  // ignore that argument. The result comes back as text so that one comparison serves them all.
  std::function<std::string(database::Pool&, creds::CredentialStore&, const std::string&)> call;
};

// Takes a result of any value type. An accepted provider yields "<success>", which then shows up
// as a plain mismatch against the expected error text.
std::string text_of(const auto& result) { return result ? std::string("<success>") : result.error().text(); }

class UnknownProvider : public Settings, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(UnknownProvider, IsRefusedWithTheInvalidProviderTextAndNothingIsWritten) {
  const auto& c = GetParam();
  // The message repeats the name as it was given: "Claude" ends in "Invalid provider: Claude", not
  // in a lower-cased form.
  EXPECT_EQ(c.call(pool(), credentials_, c.provider),
            "encountered unexpected or invalid data: Invalid provider: " + c.provider);
  // Both tables are checked because the same body serves operations on either one.
  EXPECT_EQ(column("settings", "id"), "<no row>");
  EXPECT_EQ(column("transcript_settings", "id"), "<no row>");
  EXPECT_EQ(credentials_.size(), 0u);
  // Looking an entry up before the refusal is allowed; setting or removing one is not.
  for (const auto& call : credentials_.calls()) EXPECT_EQ(call.operation, "get");
}

// The last argument turns the case name into the test's suffix, so names must be unique and
// consist of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    Settings, UnknownProvider,
    ::testing::Values(RefusalCase{"save_api_key", "Claude",
                                  [](auto& pool, auto& store, const std::string& p) {
                                    return text_of(SettingsRepository::save_api_key(pool, store, p, "sk-x"));
                                  }},
                      RefusalCase{"get_api_key", "Claude",
                                  [](auto& pool, auto& store, const std::string& p) {
                                    return text_of(SettingsRepository::get_api_key(pool, store, p));
                                  }},
                      RefusalCase{"save_model_config", "Claude",
                                  [](auto& pool, auto&, const std::string& p) {
                                    return text_of(
                                        SettingsRepository::save_model_config(pool, p, "m", "large-v3", std::nullopt));
                                  }},
                      RefusalCase{"save_transcript_api_key", "Deepgram",
                                  [](auto& pool, auto& store, const std::string& p) {
                                    return text_of(SettingsRepository::save_transcript_api_key(pool, store, p, "dg-x"));
                                  }},
                      RefusalCase{"get_transcript_api_key", "whisper",
                                  [](auto& pool, auto& store, const std::string& p) {
                                    // The accepted name for this key is localWhisper; the shorter
                                    // form is refused like any unknown provider.
                                    return text_of(SettingsRepository::get_transcript_api_key(pool, store, p));
                                  }},
                      RefusalCase{"save_transcript_config", "Parakeet",
                                  [](auto& pool, auto&, const std::string& p) {
                                    return text_of(SettingsRepository::save_transcript_config(pool, p, "m"));
                                  }}),
    [](const auto& info) { return info.param.name; });

// A key an earlier version left in a column is read while no entry exists, and moves on the next save.
struct LegacyCase {
  std::string name;
  std::string table;
  std::string provider;
  // Together with the table this forms the entry name, and it cannot be derived from the provider:
  // claude uses anthropicApiKey and localWhisper uses whisperApiKey.
  std::string column;
  // SQL that inserts row '1'. Without it the UPDATE in the tests would match nothing and set no
  // old key; each table has its own required columns.
  std::string seed_row;
};

class LegacyKey : public Settings, public ::testing::WithParamInterface<LegacyCase> {
 protected:
  // Picks the repository call by table name, so the test bodies stay the same for both tables. Any
  // name other than "settings" leads to the transcript calls.
  auto get() {
    const auto& c = GetParam();
    return c.table == "settings" ? SettingsRepository::get_api_key(pool(), credentials_, c.provider)
                                 : SettingsRepository::get_transcript_api_key(pool(), credentials_, c.provider);
  }
  auto save(std::string_view key) {
    const auto& c = GetParam();
    return c.table == "settings" ? SettingsRepository::save_api_key(pool(), credentials_, c.provider, key)
                                 : SettingsRepository::save_transcript_api_key(pool(), credentials_, c.provider, key);
  }
};

TEST_P(LegacyKey, IsReadUntilASaveMovesItIntoTheEntryAndNullsTheColumn) {
  const auto& c = GetParam();
  exec(c.seed_row);
  // Set with plain SQL because the repository's own save puts the key into the store and would not
  // produce this state.
  exec("UPDATE " + c.table + " SET \"" + c.column + "\" = 'legacy-plain' WHERE id = '1'");

  auto before = get();
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(*before, "legacy-plain");

  ASSERT_TRUE(save("moved-key"));
  // The old text must be gone from the database, not merely hidden behind the new entry.
  EXPECT_EQ(column(c.table, c.column), "<null>");
  EXPECT_EQ(entry(c.table + "." + c.column), "moved-key");
  EXPECT_EQ(*get(), "moved-key");
}

TEST_P(LegacyKey, TheEntryWinsOverAnOlderColumnValue) {
  const auto& c = GetParam();
  exec(c.seed_row);
  exec("UPDATE " + c.table + " SET \"" + c.column + "\" = 'older' WHERE id = '1'");
  // Written straight to the store: a save through the repository would null the column, and there
  // would be no older value left to compete with. For claude the entry is
  // settings.anthropicApiKey.
  ASSERT_TRUE(credentials_.set(creds::kService, c.table + "." + c.column, ""));
  EXPECT_EQ(*get(), "");  // an empty entry is a key of length 0, not a missing one
}

// A save must null the column only after the entry is written; in the other order a locked store
// would cost the user the one copy of the key.
TEST_P(LegacyKey, AStoreFailureLeavesTheDatabaseUntouched) {
  const auto& c = GetParam();
  exec(c.seed_row);
  exec("UPDATE " + c.table + " SET \"" + c.column + "\" = 'legacy-plain' WHERE id = '1'");
  credentials_.fail_next(creds::Errc::locked);
  auto saved = save("new-key");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "The credential store is locked.");
  EXPECT_EQ(column(c.table, c.column), "legacy-plain");

  // The failure is used up by one store call, so it is set anew before each operation. A locked
  // store makes the read fail even though the column holds a value: an entry that cannot be seen
  // might be newer than the column.
  credentials_.fail_next(creds::Errc::locked);
  auto read = get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "The credential store is locked.");

  // Without a reachable store the read does not fail: what the column still holds is the key.
  credentials_.fail_next(creds::Errc::unavailable);
  // The same read with the same column as above now succeeds, so the kind of store error decides
  // between failing and falling back.
  auto unreachable = get();
  ASSERT_TRUE(unreachable) << unreachable.error().text();
  EXPECT_EQ(unreachable->value_or("<none>"), "legacy-plain");
}

// The settings rows name ollama as provider while the keys belong to openai, claude or openrouter,
// so these cases also show that a key is found by the provider asked for, not by the one selected
// in the row.
INSTANTIATE_TEST_SUITE_P(
    Settings, LegacyKey,
    ::testing::Values(
        LegacyCase{"openai", "settings", "openai", "openaiApiKey",
                   "INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'ollama', 'm', 'w')"},
        LegacyCase{"claude", "settings", "claude", "anthropicApiKey",
                   "INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'ollama', 'm', 'w')"},
        LegacyCase{"openrouter", "settings", "openrouter", "openRouterApiKey",
                   "INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'ollama', 'm', 'w')"},
        LegacyCase{"deepgram", "transcript_settings", "deepgram", "deepgramApiKey",
                   "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'deepgram', 'nova')"},
        LegacyCase{"local_whisper", "transcript_settings", "localWhisper", "whisperApiKey",
                   "INSERT INTO transcript_settings (id, provider, model) VALUES ('1', 'deepgram', 'nova')"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Settings, ProvidersWithoutKeysAnswerNoneWithoutTouchingTheDatabase) {
  // With the pool closed any query would fail, so success below shows that the answer comes from
  // the provider name alone.
  ASSERT_TRUE(pool().close());
  for (auto provider : {"builtin-ai"}) {
    auto key = SettingsRepository::get_api_key(pool(), credentials_, provider);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_FALSE(*key);
    // The save reports success yet keeps nothing; the size check at the end of the test confirms
    // that the text was dropped.
    EXPECT_TRUE(SettingsRepository::save_api_key(pool(), credentials_, provider, "dropped"));
  }
  for (auto provider : {"parakeet", "customEndpoint"}) {
    auto key = SettingsRepository::get_transcript_api_key(pool(), credentials_, provider);
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_FALSE(*key);
    EXPECT_TRUE(SettingsRepository::save_transcript_api_key(pool(), credentials_, provider, "dropped"));
  }
  EXPECT_EQ(credentials_.size(), 0u);
}

TEST_F(Settings, CustomOpenAIKeyIsOnlySavedWithItsEndpoint) {
  auto saved = SettingsRepository::save_api_key(pool(), credentials_, "custom-openai", "sk-x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(),
            "encountered unexpected or invalid data: custom-openai provider should use save_custom_openai_config() "
            "instead of save_api_key()");
  // The star opens the outer result, which must hold a value; what is tested is the optional
  // inside. No key is an ordinary answer here, while the save above is an error.
  EXPECT_FALSE(*SettingsRepository::get_api_key(pool(), credentials_, "custom-openai"));

  // The fields are set by position: endpoint, key, model, token limit, temperature, top-p and
  // extra headers. A new field placed among them would shift the values after it.
  database::repositories::CustomOpenAIConfig config{"http://127.0.0.1:9/v1", "sk-custom", "m", {}, {}, {}, {}};
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool(), credentials_, config));
  // The general read answers for this provider as well, although only the endpoint save can write
  // its key.
  EXPECT_EQ(*SettingsRepository::get_api_key(pool(), credentials_, "custom-openai"), "sk-custom");
}

TEST_F(Settings, ModelConfigUpsertAndRowReads) {
  EXPECT_FALSE(*SettingsRepository::get_model_config(pool()));
  ASSERT_TRUE(SettingsRepository::save_model_config(pool(), "ollama", "gemma", "large-v3-turbo",
                                                    std::string("http://127.0.0.1:11434")));
  // Saved between the two config saves, so that the second one has a foreign column it could
  // wrongly overwrite.
  ASSERT_TRUE(SettingsRepository::save_summary_language(pool(), "de"));
  auto row = SettingsRepository::get_model_config(pool());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->provider, "ollama");
  EXPECT_EQ((*row)->ollama_endpoint, "http://127.0.0.1:11434");
  // The test never sets this column; the value is the default a new row receives.
  EXPECT_EQ((*row)->last_template_id, "standard_meeting");
  EXPECT_EQ((*row)->summary_language, "de");

  ASSERT_TRUE(SettingsRepository::save_model_config(pool(), "openai", "gpt", "large-v3", std::nullopt));
  // The second save replaces its own columns even with nothing, so the old endpoint is cleared,
  // but it leaves the summary language as it was. Replacing the whole row would lose "de".
  EXPECT_EQ(column("settings", "ollamaEndpoint"), "<null>");
  EXPECT_EQ(column("settings", "summaryLanguage"), "de");
}

TEST_F(Settings, SingleColumnReadsAndWrites) {
  ASSERT_TRUE(SettingsRepository::save_last_template_id(pool(), "retro"));  // no row: nothing, no failure
  EXPECT_EQ(column("settings", "id"), "<no row>");
  EXPECT_FALSE(*SettingsRepository::get_last_template_id(pool()));
  EXPECT_FALSE(*SettingsRepository::get_transcript_provider_model(pool()));
  EXPECT_FALSE(*SettingsRepository::get_transcript_settings(pool()));

  // Unlike the template save above, this one creates the missing row, with the default provider
  // checked next.
  ASSERT_TRUE(SettingsRepository::save_custom_vocabulary(pool(), R"(["Parvolen","Velmorin"])"));
  EXPECT_EQ(column("settings", "provider"), "openai");
  EXPECT_EQ(**SettingsRepository::get_custom_vocabulary(pool()), R"(["Parvolen","Velmorin"])");
  // The same call that had no effect at the start now finds a row to update.
  ASSERT_TRUE(SettingsRepository::save_last_template_id(pool(), "retro"));
  EXPECT_EQ(**SettingsRepository::get_last_template_id(pool()), "retro");

  ASSERT_TRUE(SettingsRepository::save_transcript_config(pool(), "deepgram", "nova-3"));
  auto pair = SettingsRepository::get_transcript_provider_model(pool());
  ASSERT_TRUE(pair && *pair);
  EXPECT_EQ(**pair, (std::pair<std::string, std::string>{"deepgram", "nova-3"}));
  EXPECT_EQ((*SettingsRepository::get_transcript_settings(pool()))->model, "nova-3");
}

// --- custom endpoints ---

TEST_F(Settings, CustomOpenAIConfigStoresEveryKeyWithTheKeyNulledAndReadsTheEntry) {
  // The temperature is a float: 0.7f widened to double would print as 0.699999988, while the
  // stored text must read 0.7.
  database::repositories::CustomOpenAIConfig config{
      "https://llm.example.test/v1", "sk-endpoint", "qwen", 512, 0.7f, std::nullopt, std::nullopt};
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool(), credentials_, config));
  // Compared as text, so the order of the names matters too. Unset fields are written as null
  // rather than left out, and the key is null although one was given, since it belongs in the
  // store.
  EXPECT_EQ(column("settings", "customOpenAIConfig"),
            R"({"endpoint":"https://llm.example.test/v1","apiKey":null,"model":"qwen","maxTokens":512,)"
            R"("temperature":0.7,"topP":null,"extraHeaders":null})");
  // Here the save creates the row and so sets provider and model;
  // CustomOpenAIConfigKeepsTheProviderOfAnExistingRow shows that it leaves both alone where a row
  // exists.
  EXPECT_EQ(column("settings", "provider"), "custom-openai");
  EXPECT_EQ(column("settings", "model"), "qwen");
  EXPECT_EQ(entry("settings.customOpenAIConfig.apiKey"), "sk-endpoint");

  auto read = SettingsRepository::get_custom_openai_config(pool(), credentials_);
  ASSERT_TRUE(read && *read);
  // Equality covers the key as well, so the read has to join the stored text with the entry from
  // the store.
  EXPECT_EQ(**read, config);

  // Saved again without a key: the entry goes.
  config.api_key.reset();
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool(), credentials_, config));
  // A null key means "no key", not "unchanged": the old entry must go, or the endpoint would go on
  // using it.
  EXPECT_FALSE(entry("settings.customOpenAIConfig.apiKey"));
  EXPECT_FALSE((*SettingsRepository::get_custom_openai_config(pool(), credentials_))->api_key);
}

TEST_F(Settings, CustomOpenAIConfigKeepsTheProviderOfAnExistingRow) {
  exec("INSERT INTO settings (id, provider, model, whisperModel) VALUES ('1', 'ollama', 'gemma', 'w')");
  // This overload takes the model and finished JSON text and no store. The JSON names qwen while
  // the model column keeps gemma, because the custom endpoint is not the provider in use.
  ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool(), "qwen", R"({"endpoint":"e","model":"qwen"})"));
  EXPECT_EQ(column("settings", "provider"), "ollama");
  EXPECT_EQ(column("settings", "model"), "gemma");
}

TEST_F(Settings, CustomOpenAIConfigLegacyKeyAndDamagedText) {
  // Here the old key sits inside the JSON text rather than in a column of its own, and it is used
  // as long as no entry exists.
  exec(R"(INSERT INTO settings (id, provider, model, whisperModel, customOpenAIConfig) VALUES ('1', 'custom-openai',)"
       R"( 'm', 'w', '{"endpoint":"e","model":"m","apiKey":"legacy-json-key"}'))");
  EXPECT_EQ((*SettingsRepository::get_custom_openai_config(pool(), credentials_))->api_key, "legacy-json-key");

  exec("UPDATE settings SET customOpenAIConfig = 'not json' WHERE id = '1'");
  auto damaged = SettingsRepository::get_custom_openai_config(pool(), credentials_);
  ASSERT_FALSE(damaged);
  // Only the start is compared, because the parser's own description follows it.
  EXPECT_TRUE(damaged.error().text().starts_with(
      "encountered unexpected or invalid data: Invalid JSON in customOpenAIConfig: "))
      << damaged.error().text();
}

TEST_F(Settings, CustomTranscriptConfigRoundTripAndDefaults) {
  cloud::CustomTranscriptConfig config{"http://127.0.0.1:9/v1", "tr-key", std::nullopt, "deepgram",
                                       std::map<std::string, std::string>{{"X-Team", "a"}}};
  ASSERT_TRUE(SettingsRepository::save_custom_transcript_config(pool(), credentials_, config));
  // The names in this text are in snake case, unlike those of the OpenAI config, and the entry
  // name follows suit: it ends in api_key, not apiKey.
  EXPECT_EQ(column("transcript_settings", "customTranscriptConfig"),
            R"({"endpoint":"http://127.0.0.1:9/v1","api_key":null,"model":null,"protocol":"deepgram",)"
            R"("extra_headers":{"X-Team":"a"}})");
  EXPECT_EQ(column("transcript_settings", "provider"), "parakeet");
  EXPECT_EQ(entry("transcript_settings.customTranscriptConfig.api_key"), "tr-key");
  EXPECT_EQ(**SettingsRepository::get_custom_transcript_config(pool(), credentials_), config);

  // Replaces the text with the least a config may hold. The missing protocol is filled in on
  // reading; the key needs no field in the text.
  exec(R"(UPDATE transcript_settings SET customTranscriptConfig = '{"endpoint":"e"}' WHERE id = '1')");
  auto defaulted = SettingsRepository::get_custom_transcript_config(pool(), credentials_);
  ASSERT_TRUE(defaulted && *defaulted);
  EXPECT_EQ((*defaulted)->protocol, "openai");
  EXPECT_EQ((*defaulted)->api_key, "tr-key");  // the entry still applies
}

struct DamagedTranscriptCase {
  std::string name;
  std::string text;
  // False for blank text, which counts as "nothing configured" and must not raise a warning.
  bool warns;
};

class DamagedTranscriptConfig : public Settings, public ::testing::WithParamInterface<DamagedTranscriptCase> {};

// A damaged transcript config reads as a success with no value, whereas a damaged OpenAI config is
// an error. Callers of this read cannot tell damage from absence except by the log.
TEST_P(DamagedTranscriptConfig, ReadsAsNone) {
  // The text is pasted into a quoted SQL literal, so a case must not contain a single quote.
  exec("INSERT INTO transcript_settings (id, provider, model, customTranscriptConfig) VALUES ('1', 'parakeet', 'm', '" +
       GetParam().text + "')");
  core::log::CaptureSink sink;
  auto read = SettingsRepository::get_custom_transcript_config(pool(), credentials_);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_FALSE(*read);
  // Compares in both directions: a missing warning fails the damaged cases, and a needless one
  // fails the blank case.
  EXPECT_EQ(sink.contains(core::log::Level::warn, "Failed to parse customTranscriptConfig JSON: "), GetParam().warns);
}

// Text that parses can still be damaged: a config without an endpoint and one that names it twice
// are treated like text that is not JSON.
INSTANTIATE_TEST_SUITE_P(Settings, DamagedTranscriptConfig,
                         ::testing::Values(DamagedTranscriptCase{"not_json", "not json", true},
                                           DamagedTranscriptCase{"no_endpoint", R"({"model":"m"})", true},
                                           DamagedTranscriptCase{"duplicate_key", R"({"endpoint":"a","endpoint":"b"})",
                                                                 true},
                                           DamagedTranscriptCase{"blank", "   ", false}),
                         [](const auto& info) { return info.param.name; });

// Saving an endpoint never leaves it keyless: the database is written first, then the key entry; when the
// entry step fails the previous record (and with it its key) is back in place.
struct EndpointKind {
  std::string name;
  std::function<database::repositories::SettingsResult<void>(database::Pool&, creds::CredentialStore&, const char*,
                                                             std::optional<std::string>)>
      save;
  // This and the next function turn a failed read into an empty value, so a test can compare them
  // directly with the expected text and a failure shows as a mismatch.
  std::function<std::optional<std::string>(database::Pool&, creds::CredentialStore&)> endpoint;
  std::function<std::optional<std::string>(database::Pool&, creds::CredentialStore&)> key;
};

class EndpointSave : public Settings, public ::testing::WithParamInterface<EndpointKind> {};

TEST_P(EndpointSave, AFailingKeyStepRestoresThePreviousRecordWithItsKey) {
  const auto& kind = GetParam();
  ASSERT_TRUE(kind.save(pool(), credentials_, "http://old.test", "old-key"));

  // The two steps cover both things a save can do to the entry, setting a new key and removing the
  // old one. The keyless step uses a locked store because an unavailable one is tolerated there,
  // as WithoutAnyStoreOnlyAKeylessEndpointIsSaved shows.
  const std::pair<std::optional<std::string>, creds::Errc> steps[] = {{"new-key", creds::Errc::unavailable},
                                                                      {std::nullopt, creds::Errc::locked}};
  for (const auto& [new_key, code] : steps) {
    credentials_.fail_next(code);
    auto saved = kind.save(pool(), credentials_, "http://new.test", new_key);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), code == creds::Errc::locked ? "The credential store is locked."
                                                                : "The credential store is not available.");
    // Endpoint and key must match as a pair: the new address with the old key would send that key
    // to a different server. The second round starts from this restored state.
    EXPECT_EQ(kind.endpoint(pool(), credentials_), "http://old.test");
    EXPECT_EQ(kind.key(pool(), credentials_), "old-key");
  }
}

// With no store reachable at all, an endpoint without a key is saved and read back; one with a key is refused.
TEST_P(EndpointSave, WithoutAnyStoreOnlyAKeylessEndpointIsSaved) {
  const auto& kind = GetParam();
  // Stays in force for every store call until it is reset below, unlike fail_next.
  credentials_.fail_always(creds::Errc::unavailable);
  ASSERT_TRUE(kind.save(pool(), credentials_, "http://keyless.test", std::nullopt));
  EXPECT_EQ(kind.endpoint(pool(), credentials_), "http://keyless.test");
  EXPECT_EQ(kind.key(pool(), credentials_), std::nullopt);

  auto refused = kind.save(pool(), credentials_, "http://keyed.test", "secret-key");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The credential store is not available.");
  // The refused save had already written its address to the database, so the keyless record has to
  // have been put back.
  EXPECT_EQ(kind.endpoint(pool(), credentials_), "http://keyless.test");
  // The store answers again from here; the size then shows that neither save left an entry behind.
  credentials_.fail_always(std::nullopt);
  EXPECT_EQ(credentials_.size(), 0u);
}

TEST_P(EndpointSave, AFailingDatabaseWriteLeavesTheKeyEntryAlone) {
  const auto& kind = GetParam();
  // Creates the row before the triggers exist. The next save therefore has to update it and runs
  // into the abort.
  ASSERT_TRUE(kind.save(pool(), credentials_, "http://old.test", "old-key"));
  // Each kind of endpoint writes to its own table, so both get a trigger and one body serves both.
  exec("CREATE TRIGGER refuse_settings BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  exec(
      "CREATE TRIGGER refuse_transcript BEFORE UPDATE ON transcript_settings BEGIN SELECT RAISE(ABORT, 'disk says "
      "no'); END");
  // Forgets the calls of the first save, which did set an entry, so the check below sees the
  // failing save alone.
  credentials_.clear_calls();

  // Without a key the save would remove the entry. If it did so before writing the database, the
  // old endpoint would stay and its key would be lost.
  auto saved = kind.save(pool(), credentials_, "http://new.test", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text().find("disk says no"), std::string::npos) << saved.error().text();
  for (const auto& call : credentials_.calls()) EXPECT_EQ(call.operation, "get");
  EXPECT_EQ(kind.key(pool(), credentials_), "old-key");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EndpointSave,
    ::testing::Values(EndpointKind{"openai_compatible",
                                   [](auto& pool, auto& store, const char* endpoint, std::optional<std::string> key) {
                                     return SettingsRepository::save_custom_openai_config(
                                         pool, store,
                                         database::repositories::CustomOpenAIConfig{
                                             endpoint, key, "m", {}, {}, {}, {}});
                                   },
                                   [](auto& pool, auto& store) -> std::optional<std::string> {
                                     auto c = SettingsRepository::get_custom_openai_config(pool, store);
                                     // Tests the result first and the optional second. The
                                     // endpoint is wrapped so that both arms of the conditional
                                     // have the same type.
                                     return c && *c ? std::optional((*c)->endpoint) : std::nullopt;
                                   },
                                   [](auto& pool, auto& store) -> std::optional<std::string> {
                                     auto c = SettingsRepository::get_custom_openai_config(pool, store);
                                     // No wrapping is needed here, because the key is already
                                     // optional; a config without a key and no config at all give
                                     // the same empty answer.
                                     return c && *c ? (*c)->api_key : std::nullopt;
                                   }},
                      EndpointKind{"transcription",
                                   [](auto& pool, auto& store, const char* endpoint, std::optional<std::string> key) {
                                     return SettingsRepository::save_custom_transcript_config(
                                         pool, store, cloud::CustomTranscriptConfig{endpoint, key, {}, "openai", {}});
                                   },
                                   [](auto& pool, auto& store) -> std::optional<std::string> {
                                     auto c = SettingsRepository::get_custom_transcript_config(pool, store);
                                     return c && *c ? std::optional((*c)->endpoint) : std::nullopt;
                                   },
                                   [](auto& pool, auto& store) -> std::optional<std::string> {
                                     auto c = SettingsRepository::get_custom_transcript_config(pool, store);
                                     return c && *c ? (*c)->api_key : std::nullopt;
                                   }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
