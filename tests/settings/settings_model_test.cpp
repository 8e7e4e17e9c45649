/*
 * Exercises the commands that save and read the model, key, language, vocabulary and transcription
 * settings. Most tests save through one command, read back through another and then look at the
 * table and the credential store, since a key belongs in the store while the rest of the record
 * belongs in the database. Older rows may still hold a key in a column, and that column is read
 * until a new key replaces it. Failing stores, damaged rows and refused input are set up on
 * purpose, to show that an error leaves the earlier settings in place.
 */
#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

using api::clean_vocabulary;

// --- summary model and provider keys ---

TEST_F(SettingsTest, EmptyDatabaseAnswersDefaultsForModelAndKeys) {
  // With no row the whole config is null, while a missing key reads as an empty string.
  EXPECT_EQ(ok("api_get_model_config"), Json(nullptr));
  EXPECT_EQ(ok("api_get_api_key", {{"provider", "openai"}}), Json(""));
  EXPECT_EQ(ok("api_get_summary_language"), Json("auto"));
  EXPECT_EQ(ok("api_get_custom_vocabulary"), Json::array());
}

TEST_F(SettingsTest, SavedKeyGoesToTheCredentialStoreOnly) {
  EXPECT_EQ(ok("api_save_model_config", {{"provider", "openai"},
                                         {"model", "gpt-x"},
                                         {"whisperModel", "large-v3-turbo"},
                                         {"apiKey", "sk-1"},
                                         {"ollamaEndpoint", nullptr}}),
            success("Model configuration saved successfully"));
  EXPECT_EQ(ok("api_get_api_key", {{"provider", "openai"}}), Json("sk-1"));
  // The account name in the store is made of the table and the column that would otherwise hold
  // the key.
  EXPECT_EQ(secret("settings.openaiApiKey"), "sk-1");
  // column() also gives nullopt for a missing row, so it is the config read below that proves the
  // row was written.
  EXPECT_EQ(column("SELECT openaiApiKey FROM settings WHERE id = '1'"), std::nullopt);
  const Json config = ok("api_get_model_config");
  EXPECT_EQ(config, (Json{{"provider", "openai"},
                          {"model", "gpt-x"},
                          {"whisperModel", "large-v3-turbo"},
                          {"apiKey", "sk-1"},
                          {"ollamaEndpoint", nullptr}}));
}

TEST_F(SettingsTest, EmptyKeyLeavesTheStoredKeyAndLegacyColumnIsStillRead) {
  // Creates the row first: the UPDATE in the next step would match nothing in an empty table and
  // still succeed.
  ok("api_save_model_config", {{"provider", "groq"}, {"model", "m"}, {"whisperModel", "w"}});
  exec("UPDATE settings SET groqApiKey = 'legacy-groq' WHERE id = '1'");
  EXPECT_EQ(ok("api_get_api_key", {{"provider", "groq"}}), Json("legacy-groq"));
  // An empty key means "leave it as it is", so a form that sends the field blank does not wipe the
  // key.
  ok("api_save_model_config", {{"provider", "groq"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", ""}});
  EXPECT_EQ(ok("api_get_api_key", {{"provider", "groq"}}), Json("legacy-groq"));
  ok("api_save_model_config", {{"provider", "groq"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", "new"}});
  EXPECT_EQ(ok("api_get_api_key", {{"provider", "groq"}}), Json("new"));
  // The new key went to the store and the old column was cleared; otherwise a plain-text copy
  // would stay in the file.
  EXPECT_EQ(column("SELECT groqApiKey FROM settings WHERE id = '1'"), std::nullopt);
}

TEST_F(SettingsTest, KeysOfCustomAndBuiltinProvidersAreNotStored) {
  ok("api_save_model_config", {{"provider", "custom-openai"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", "k"}});
  ok("api_save_model_config", {{"provider", "builtin-ai"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", "k"}});
  // Both saves succeed but their key is dropped, so the store stays empty.
  EXPECT_EQ(secrets_->size(), 0u);
  EXPECT_EQ(ok("api_get_api_key", {{"provider", "builtin-ai"}}), Json(""));
}

TEST_F(SettingsTest, ProviderNamesAreExact) {
  // The lookup is case-sensitive: "openai" is known and "OpenAI" is an error, not a provider
  // without a key.
  EXPECT_EQ(failure("api_get_api_key", {{"provider", "OpenAI"}}),
            "encountered unexpected or invalid data: Invalid provider: OpenAI");
}

TEST_F(SettingsTest, CredentialStoreFailureFailsTheKeySave) {
  secrets_->fail_always(platform::credentials::Errc::locked);
  EXPECT_FALSE(failure("api_save_model_config",
                       {{"provider", "openai"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", "sk"}})
                   .empty());
  secrets_->fail_always(std::nullopt);
  // A store that refuses the key must not make the command fall back to writing it into the
  // database.
  EXPECT_EQ(column("SELECT openaiApiKey FROM settings WHERE id = '1'"), std::nullopt);
}

// What the settings do while the keyring cannot be used: without a store the rest still reads and a key
// reads as absent; a locked or silent store is an error, never an empty key; a refused save changes
// neither the provider nor the key.
struct KeyringCase {
  const char* name;
  platform::credentials::Errc code;
  // True where a missing store reads as "no key"; false where reads must fail, because a key may
  // exist that cannot be reached.
  bool reads_without_key;
};

class KeyringOut : public SettingsTest, public ::testing::WithParamInterface<KeyringCase> {};

TEST_P(KeyringOut, ReadsAndSavesHoldTogether) {
  using platform::credentials::Errc;
  // Holds the same fields as the reply of api_get_model_config, so one value serves as the
  // arguments of the save and as the expected answer.
  const Json before{{"provider", "openai"},
                    {"model", "gpt-x"},
                    {"whisperModel", "w"},
                    {"apiKey", "sk-old"},
                    {"ollamaEndpoint", nullptr}};
  ok("api_save_model_config", before);
  ok("api_save_transcript_config", {{"provider", "deepgram"}, {"model", "nova"}, {"apiKey", "dg-old"}});
  // Set only after both saves, so that old keys are in the store when it stops answering.
  secrets_->fail_always(GetParam().code);

  if (GetParam().reads_without_key) {
    Json keyless = before;
    // The config reports the absent key as null, whereas the key commands report it as an empty
    // string.
    keyless["apiKey"] = nullptr;
    EXPECT_EQ(ok("api_get_model_config"), keyless);
    EXPECT_EQ(ok("api_get_api_key", {{"provider", "openai"}}), Json(""));
    EXPECT_EQ(ok("api_get_transcript_api_key", {{"provider", "deepgram"}}), Json(""));
    // A provider without a key can still be chosen.
    EXPECT_EQ(ok("api_save_model_config",
                 {{"provider", "ollama"}, {"model", "gemma"}, {"whisperModel", "w"}, {"ollamaEndpoint", nullptr}}),
              success("Model configuration saved successfully"));
    EXPECT_EQ(ok("api_get_model_config")["provider"], "ollama");
    // The save of ollama did switch the provider. The store is let back in just long enough to
    // restore the first config, so that the refused saves below start from the same state in every
    // case.
    secrets_->fail_always(std::nullopt);
    ok("api_save_model_config", before);
    secrets_->fail_always(GetParam().code);
  } else {
    // An empty key here would look like "none set" and could lead the user to overwrite a key that
    // is still there.
    EXPECT_FALSE(failure("api_get_model_config").empty());
    EXPECT_FALSE(failure("api_get_api_key", {{"provider", "openai"}}).empty());
    EXPECT_FALSE(failure("api_get_transcript_api_key", {{"provider", "deepgram"}}).empty());
  }

  // These saves carry a key, so they need the store in all three cases, even where reading gets by
  // without it.
  EXPECT_FALSE(failure("api_save_model_config",
                       {{"provider", "groq"}, {"model", "llama"}, {"whisperModel", "w2"}, {"apiKey", "gq"}})
                   .empty());
  EXPECT_FALSE(failure("api_save_transcript_config", {{"provider", "openai"}, {"model", "whisper-1"}, {"apiKey", "oa"}})
                   .empty());

  // The store answers again, so the checks below see what was really kept and not the failure
  // itself.
  secrets_->fail_always(std::nullopt);
  EXPECT_EQ(ok("api_get_model_config"), before) << "the refused save switched nothing";
  EXPECT_EQ(ok("api_get_transcript_config")["provider"], "deepgram");
  EXPECT_EQ(ok("api_get_transcript_api_key", {{"provider", "deepgram"}}), Json("dg-old"));
  // Neither half of the refused save remains: the provider is the old one and no groq key was left
  // behind.
  EXPECT_EQ(secret("settings.groqApiKey"), std::nullopt);
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Settings, KeyringOut,
                         ::testing::Values(KeyringCase{"no_store", platform::credentials::Errc::unavailable, true},
                                           KeyringCase{"locked", platform::credentials::Errc::locked, false},
                                           KeyringCase{"silent", platform::credentials::Errc::timed_out, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- summary language and vocabulary ---

TEST_F(SettingsTest, SummaryLanguageIsStoredUnchanged) {
  EXPECT_EQ(ok("api_save_summary_language", {{"language", "de"}}), success("Summary language saved successfully"));
  EXPECT_EQ(ok("api_get_summary_language"), Json("de"));
  ok("api_save_summary_language", {{"language", ""}});
  // An empty language is a stored value and reads back as such; "auto" is the answer only when
  // nothing was saved.
  EXPECT_EQ(ok("api_get_summary_language"), Json(""));
}

TEST_F(SettingsTest, VocabularyIsCleanedStoredAndBiased) {
  const Json kept = ok("api_save_custom_vocabulary", {{"terms", {"  ACME  ", "acme", "", "   ", "Q3 Roadmap"}}});
  // Terms are trimmed, blank ones are dropped and duplicates are found without regard to case. The
  // first spelling wins, so "  ACME  " becomes "ACME" and "acme" goes.
  EXPECT_EQ(kept, Json({"ACME", "Q3 Roadmap"}));
  EXPECT_EQ(column("SELECT customVocabulary FROM settings WHERE id = '1'"), R"(["ACME","Q3 Roadmap"])");
  EXPECT_EQ(ok("api_get_custom_vocabulary"), kept);
  EXPECT_EQ(api::vocabulary_bias_text(kept.get<std::vector<std::string>>()), "ACME, Q3 Roadmap");
  // No terms gives no text at all, not an empty string.
  EXPECT_EQ(api::vocabulary_bias_text({}), std::nullopt);
  EXPECT_EQ(ok("api_save_custom_vocabulary", {{"terms", Json::array()}}), Json::array());
  // Clearing the list stores an empty array and not NULL.
  EXPECT_EQ(column("SELECT customVocabulary FROM settings WHERE id = '1'"), "[]");
}

TEST_F(SettingsTest, DamagedVocabularyReadsEmpty) {
  ok("api_save_custom_vocabulary", {{"terms", {"x"}}});
  // Three kinds of damage: text that is not JSON, an array of the wrong element type and JSON that
  // is not an array. Each reads as an empty list, so a bad row does not make the command fail.
  for (const char* stored : {"not json", "[1]", "{\"a\":1}"}) {
    exec(std::string("UPDATE settings SET customVocabulary = '") + stored + "' WHERE id = '1'");
    EXPECT_EQ(ok("api_get_custom_vocabulary"), Json::array()) << stored;
  }
}

TEST(VocabularyCleaning, Limits) {
  std::vector<std::string> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back("term" + std::to_string(i));
  const auto fifty = clean_vocabulary(sixty);
  ASSERT_EQ(fifty.size(), 50u);
  // The limit is 50 terms and the first ones stay, term0 to term49.
  EXPECT_EQ(fifty.back(), "term49");

  std::vector<std::string> duplicates(20, "Same");
  for (int i = 0; i < 40; ++i) duplicates.push_back("other" + std::to_string(i));
  // The limit counts kept terms, not input. The 60 entries shrink to one "Same" and 40 others,
  // which is 41; cutting the input at 50 before removing duplicates would give 31.
  EXPECT_EQ(clean_vocabulary(duplicates).size(), 41u);

  const std::string long_term(45, 'a');
  EXPECT_EQ(clean_vocabulary({long_term}), std::vector<std::string>{std::string(40, 'a')});

  std::string umlauts;
  for (int i = 0; i < 40; ++i) umlauts += "ä";
  // Length is counted in characters, not bytes: 40 umlauts take 80 bytes in UTF-8 and stay whole,
  // and just the 41st character is cut.
  EXPECT_EQ(clean_vocabulary({umlauts + "ö"}), std::vector<std::string>{umlauts});
  // The cut comes before the comparison; lower-casing is full Unicode.
  EXPECT_EQ(clean_vocabulary({long_term + "x", long_term + "y"}).size(), 1u);
  // The last term is wrapped in a no-break space and an em space, so trimming has to know Unicode
  // white space and not only the ASCII kind.
  EXPECT_EQ(clean_vocabulary({"ÄRGER", "ärger", "\u00a0Straße\u2003"}), (std::vector<std::string>{"ÄRGER", "Straße"}));
}

// --- transcription settings ---

TEST_F(SettingsTest, TranscriptConfigDefaultsWithoutWriting) {
  EXPECT_EQ(ok("api_get_transcript_config"),
            (Json{{"provider", "parakeet"}, {"model", "razed-azurar-pro-int8"}, {"apiKey", nullptr}}));
  // The defaults are made up for the answer; reading them must not create a row.
  EXPECT_EQ(column("SELECT COUNT(*) FROM transcript_settings"), "0");
}

TEST_F(SettingsTest, TranscriptKeysAreKeptApartFromModelKeys) {
  EXPECT_EQ(ok("api_save_transcript_config", {{"provider", "groq"}, {"model", "whisper-l"}, {"apiKey", "t-groq"}}),
            success("Transcript configuration saved successfully"));
  // The same provider gets a second key for another purpose. If both were filed under one account
  // name, this save would overwrite "t-groq".
  ok("api_save_model_config", {{"provider", "groq"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", "m-groq"}});
  EXPECT_EQ(ok("api_get_transcript_api_key", {{"provider", "groq"}}), Json("t-groq"));
  EXPECT_EQ(ok("api_get_api_key", {{"provider", "groq"}}), Json("m-groq"));
  EXPECT_EQ(ok("api_get_transcript_config"),
            (Json{{"provider", "groq"}, {"model", "whisper-l"}, {"apiKey", "t-groq"}}));
  // The custom endpoint is a valid provider name here but answers with no key, while a wrongly
  // cased name is an error.
  EXPECT_EQ(ok("api_get_transcript_api_key", {{"provider", "customEndpoint"}}), Json(""));
  EXPECT_EQ(failure("api_get_transcript_api_key", {{"provider", "Deepgram"}}),
            "encountered unexpected or invalid data: Invalid provider: Deepgram");
}

TEST_F(SettingsTest, LegacyDeepgramColumnIsReadUntilANewKey) {
  ok("api_save_transcript_config", {{"provider", "deepgram"}, {"model", "nova"}});
  exec("UPDATE transcript_settings SET deepgramApiKey = 'old' WHERE id = '1'");
  // The same rule as for the model keys: an empty key keeps the old column, and a new one moves to
  // the store and clears it.
  ok("api_save_transcript_config", {{"provider", "deepgram"}, {"model", "nova"}, {"apiKey", ""}});
  EXPECT_EQ(ok("api_get_transcript_api_key", {{"provider", "deepgram"}}), Json("old"));
  ok("api_save_transcript_config", {{"provider", "deepgram"}, {"model", "nova"}, {"apiKey", "new"}});
  EXPECT_EQ(secret("transcript_settings.deepgramApiKey"), "new");
  EXPECT_EQ(column("SELECT deepgramApiKey FROM transcript_settings WHERE id = '1'"), std::nullopt);
}

TEST_F(SettingsTest, ParakeetKeyIsIgnored) {
  ok("api_save_transcript_config", {{"provider", "parakeet"}, {"model", "m"}, {"apiKey", "k"}});
  EXPECT_EQ(secrets_->size(), 0u);
}

// --- custom transcription endpoint ---

struct EndpointCase {
  Json args;
  std::string failure;
};

class CustomTranscriptValidation : public SettingsTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(CustomTranscriptValidation, RefusesWithoutStoring) {
  EXPECT_EQ(failure("api_save_custom_transcript_config", GetParam().args), GetParam().failure);
  // Null means that no record exists, so the check ran before anything was written.
  EXPECT_EQ(ok("api_get_custom_transcript_config"), Json(nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CustomTranscriptValidation,
    ::testing::Values(EndpointCase{{{"endpoint", "   "}}, "Endpoint URL is required"},
                      EndpointCase{{{"endpoint", "ftp://x"}}, "Endpoint must start with http:// or https://"},
                      EndpointCase{{{"endpoint", "HTTP://x"}}, "Endpoint must start with http:// or https://"},
                      EndpointCase{{{"endpoint", "http://x"}, {"protocol", "Deepgram"}},
                                   "Unknown protocol 'Deepgram'. Use 'openai' or 'deepgram'."},
                      EndpointCase{{{"endpoint", "http://x"}, {"protocol", " deepgram"}},
                                   "Unknown protocol ' deepgram'. Use 'openai' or 'deepgram'."},
                      EndpointCase{{{"endpoint", "https://api.parvolen.com/v4/inference/v1"}},
                                   "parvolen cloud requires a connected parvolen account. Connect your API key in "
                                   "Settings → parvolen first."}));

TEST_F(SettingsTest, CustomTranscriptEndpointKeepsItsKeyInTheStore) {
  EXPECT_EQ(ok("api_save_custom_transcript_config",
               {{"endpoint", "  http://127.0.0.1:9/v1  "}, {"apiKey", "tk"}, {"model", "whisper-1"}}),
            success("Custom transcription endpoint saved successfully"));
  const Json read = ok("api_get_custom_transcript_config");
  // The endpoint is stored without the blanks around it, and a missing protocol becomes "openai".
  EXPECT_EQ(read["endpoint"], "http://127.0.0.1:9/v1");
  EXPECT_EQ(read["api_key"], "tk");
  EXPECT_EQ(read["protocol"], "openai");
  const auto stored = column("SELECT customTranscriptConfig FROM transcript_settings WHERE id = '1'");
  ASSERT_TRUE(stored);
  // The record in the table keeps the field but with null in it. Reading the config puts the key
  // from the store back in its place.
  EXPECT_EQ(Json::parse(*stored)["api_key"], nullptr);
  EXPECT_EQ(secret("transcript_settings.customTranscriptConfig.api_key"), "tk");

  // A blank key removes the stored one. This differs from the provider commands above, where an
  // empty key leaves the old one alone.
  ok("api_save_custom_transcript_config", {{"endpoint", "http://127.0.0.1:9/v1"}, {"apiKey", "   "}});
  EXPECT_EQ(secret("transcript_settings.customTranscriptConfig.api_key"), std::nullopt);
  EXPECT_EQ(ok("api_get_custom_transcript_config")["api_key"], nullptr);
}

TEST(CustomTranscriptRecord, ExtraHeadersSkipBlankNames) {
  database::repositories::CustomTranscriptConfig config;
  config.extra_headers = std::map<std::string, std::string>{{"X-One", "1"}, {"  ", "skipped"}};
  core::http::Request request;
  request.headers.push_back({"X-One", "0"});
  database::repositories::apply_extra_headers(config, request);
  // The extra header is added behind the existing one of the same name and does not replace it, so
  // two remain; the blank name adds nothing.
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[1].name, "X-One");
  EXPECT_EQ(request.headers[1].value, "1");
}

}  // namespace
}  // namespace settings_test

namespace settings_test {
namespace {

// A key goes out in a header of every call: one that HTTP does not allow would fail each of them, so every
// command that saves a key refuses it, stores nothing and switches nothing.
TEST_F(SettingsTest, KeysThatCannotGoInAHeaderAreRefusedWhereverTheyAreSaved) {
  // Both sections start on providers that were saved without a key, so an unwanted switch or a
  // stray key would show in the checks after the loops.
  ok("api_save_model_config", {{"provider", "ollama"}, {"model", "m"}, {"whisperModel", "w"}});
  ok("api_save_transcript_config", {{"provider", "localWhisper"}, {"model", "base"}});
  const struct {
    const char* command;
    Json args;
  } saves[] = {
      {"api_save_model_config", {{"provider", "openai"}, {"model", "m"}, {"whisperModel", "w"}}},
      {"api_save_model_config", {{"provider", "claude"}, {"model", "m"}, {"whisperModel", "w"}}},
      {"api_save_transcript_config", {{"provider", "deepgram"}, {"model", "nova-2"}}},
      {"api_save_transcript_config", {{"provider", "openai"}, {"model", "whisper-1"}}},
      {"api_save_custom_openai_config", {{"endpoint", "http://127.0.0.1:9/v1"}, {"model", "m"}}},
      {"api_save_custom_transcript_config", {{"endpoint", "http://127.0.0.1:9/v1"}}},
  };
  // The length of 6 is needed for the key with the NUL byte: built from the literal alone, the
  // string would end at the NUL and be the harmless "sk".
  const std::string refused[] = {"sk-abc\n", "sk-abc\r\nX-Other: 1", std::string("sk\0abc", 6), "sk\x7f", "\rsk",
                                 "sk\x1b[0m"};
  for (const auto& save : saves) {
    for (const auto& key : refused) {
      // Printed as JSON, a line break in the key appears as an escape and the trace stays on one
      // line.
      SCOPED_TRACE(std::string(save.command) + " " + Json(key).dump());
      // Works on a copy, so each of the 36 combinations starts from the arguments in the table.
      Json args = save.args;
      args["apiKey"] = key;
      EXPECT_EQ(failure(save.command, args), "API keys cannot hold line breaks or other control characters");
    }
  }
  // One accepted key out of all combinations would make this count differ from zero.
  EXPECT_EQ(secrets_->size(), 0u);
  EXPECT_EQ(ok("api_get_model_config")["provider"], "ollama");
  EXPECT_EQ(ok("api_get_transcript_config")["provider"], "localWhisper");
  EXPECT_EQ(ok("api_get_custom_openai_config"), Json(nullptr));
  EXPECT_EQ(ok("api_get_custom_transcript_config"), Json(nullptr));
  // Whatever HTTP can carry is saved as it came.
  for (const std::string key : {"sk-proj_AbC.123", "key with\ttab", "schlüssel-ä"}) {
    // A tab is a control character too, but HTTP allows it inside a header value, and the umlauts
    // travel as bytes above 0x7F. The check must let both through.
    ok("api_save_model_config", {{"provider", "openai"}, {"model", "m"}, {"whisperModel", "w"}, {"apiKey", key}});
    EXPECT_EQ(ok("api_get_api_key", {{"provider", "openai"}}), Json(key));
  }
}

}  // namespace
}  // namespace settings_test
