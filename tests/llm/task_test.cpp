/*
 * Checks how a provider name, the stored settings and the credentials are turned into one task
 * configuration, and how a text is cut to a token budget. The configuration tests share a fixture
 * that writes settings and keys through the repository, then calls the resolver and compares the
 * key, endpoint and budget it returns. Account access is replaced by functions that read the
 * fixture's own members, so a test can change the account between two resolutions. A fake server
 * stands in for Ollama, which makes the number of requests countable. The truncation tests need no
 * fixture: they compare the whole output with head, marker and tail.
 */
#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/log.h"
#include "core/runtime.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "fakes/llm_server.h"
#include "fakes/temp_home.h"
#include "llm/llm_task.h"
#include "platform/credentials/memory_store.h"

namespace {

namespace fs = std::filesystem;
using database::repositories::SettingsRepository;
using llm::LLMProvider;

struct ParseCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores and must
  // be unique in the suite.
  std::string_view name;
  std::string text;
  // Empty means the text must be refused.
  std::optional<LLMProvider> provider;
};
class ProviderName : public ::testing::TestWithParam<ParseCase> {};

// A refusal repeats the text exactly as given: " openai" comes back in the error with its leading
// space.
TEST_P(ProviderName, IsLowerCasedAndComparedExactly) {
  auto parsed = llm::provider_from_str(GetParam().text);
  if (GetParam().provider) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *GetParam().provider);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "Unsupported LLM provider: " + GetParam().text);
  }
}

// Case is ignored but nothing else is forgiven: spaces are not trimmed, and a hyphen counts.
// "local-llama" and "localllama" both work because both are accepted names, while "open-ai" is
// not.
INSTANTIATE_TEST_SUITE_P(Llm, ProviderName,
                         ::testing::Values(ParseCase{"mixed_case", "OpenAi", LLMProvider::OpenAI},
                                           ParseCase{"ollama_capitals", "OLLAMA", LLMProvider::Ollama},
                                           ParseCase{"builtin_capitals", "BUILTIN-AI", LLMProvider::BuiltInAI},
                                           ParseCase{"local_llama", "local-llama", LLMProvider::BuiltInAI},
                                           ParseCase{"localllama", "localllama", LLMProvider::BuiltInAI},
                                           ParseCase{"custom", "custom-openai", LLMProvider::CustomOpenAI},
                                           ParseCase{"claude", "claude", LLMProvider::Claude},
                                           ParseCase{"hyphenated", "open-ai", std::nullopt},
                                           ParseCase{"leading_space", " openai", std::nullopt},
                                           ParseCase{"empty", "", std::nullopt},
                                           ParseCase{"anthropic_is_no_name", "anthropic", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProviderNames, DisplayAndVariantNames) {
  EXPECT_EQ(llm::provider_name(LLMProvider::BuiltInAI), "Built-in AI");
  EXPECT_EQ(llm::provider_name(LLMProvider::CustomOpenAI), "Custom OpenAI");
  EXPECT_EQ(llm::provider_debug_name(LLMProvider::BuiltInAI), "BuiltInAI");
}

// A fresh settings database, a memory credential store and the account seam pointed at a test account.
class TaskConfig : public ::testing::Test {
 protected:
  // A failed assertion here is fatal, and gtest then skips the test body, so the tests may use the
  // manager without checking it.
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-llm-task");
    auto manager = database::DatabaseManager::new_from_data_dir(root_ / "data");
    ASSERT_TRUE(manager) << manager.error().text();
    manager_.emplace(std::move(*manager));
    // The functions capture this fixture and read account_ when called, not now. That is why a
    // test can assign account_ later and see it in the next resolution.
    llm::set_account_access({[this](app::AppHandle&) { return store_; },
                             [](std::string_view url) { return url == "https://api.test/v4/inference/v1"; },
                             [this](app::AppHandle&) { return account_; }});
  }
  void TearDown() override {
    // The functions installed in SetUp point into this fixture, so they are replaced before it is
    // destroyed; left in place, a later call would reach a dead object.
    llm::set_account_access({});
    // The database is closed before its directory is removed.
    manager_.reset();
    fakes::remove_temp_home(root_);
  }
  database::Pool& pool() { return manager_->pool(); }
  // The default model serves tests whose outcome does not depend on the model; the Ollama and
  // built-in budgets do, so those tests name one.
  std::expected<llm::LlmTaskConfig, std::string> resolve(const std::string& provider, const std::string& model = "m") {
    return llm::resolve_llm_config(app_, pool(), provider, model);
  }
  // A failed save marks the test as failed but returns only from this helper; the calling test
  // goes on. The same holds for the two helpers below.
  void key(const std::string& provider, const std::string& value) {
    ASSERT_TRUE(SettingsRepository::save_api_key(pool(), *store_, provider, value));
  }
  // The model saved here does not steer the budget: the tests pass the model to resolve
  // themselves.
  void endpoint(const std::optional<std::string>& ollama) {
    ASSERT_TRUE(SettingsRepository::save_model_config(pool(), "ollama", "llama3", "large-v3", ollama));
  }
  void custom(const database::repositories::CustomOpenAIConfig& config) {
    ASSERT_TRUE(SettingsRepository::save_custom_openai_config(pool(), *store_, config));
  }

  fs::path root_;
  std::optional<database::DatabaseManager> manager_;
  // Shared with the account access functions, so a key written by a helper is the one the resolver
  // reads.
  std::shared_ptr<platform::credentials::MemoryStore> store_ = std::make_shared<platform::credentials::MemoryStore>();
  std::optional<llm::HostedAuth> account_;
  app::testing::StubShell shell_;
  core::Runtime runtime_{1};
  // Built from the shell and the runtime, so it must be declared after both: members are
  // initialised in order of declaration.
  app::AppHandle app_{shell_, runtime_};
};

// Only an empty key counts as missing. Three spaces are a key and come back untrimmed, while a
// stored "" gives groq the same error as no key at all.
TEST_F(TaskConfig, RemoteProvidersCarryTheirStoredKeyAndTheRemoteBudget) {
  key("openai", "   ");
  key("claude", "sk-ant");
  auto openai = resolve("openai");
  ASSERT_TRUE(openai) << openai.error();
  EXPECT_EQ(openai->api_key, "   ");
  EXPECT_EQ(openai->context_tokens, 100000u);
  EXPECT_FALSE(openai->ollama_endpoint);
  EXPECT_EQ(resolve("claude")->api_key, "sk-ant");
  EXPECT_EQ(resolve("groq").error(), "API key not found for groq");
  key("groq", "");
  EXPECT_EQ(resolve("groq").error(), "API key not found for groq");
}

// Parsing the provider ignores case, but the key lookup uses the caller's spelling. "OpenAI"
// therefore passes as a provider and fails at the key, even though one is stored under "openai".
TEST_F(TaskConfig, KeyIsReadUnderTheNameAsStored) {
  key("openai", "sk-1");
  auto failed = resolve("OpenAI");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to retrieve API key for OpenAI: ")) << failed.error();
  EXPECT_NE(failed.error().find("Invalid provider: OpenAI"), std::string::npos) << failed.error();
}

// The reserve is 300 tokens: 8192 - 300 = 7892. A key stored for ollama is left out of the
// configuration.
TEST_F(TaskConfig, OllamaBudgetComesFromTheModelLessTheReserve) {
  fakes::FakeLlmServer ollama;  // its show answer says num_ctx 8192
  endpoint(ollama.base_url());
  key("ollama", "never-sent");
  auto config = resolve("ollama", "llama3");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->ollama_endpoint, ollama.base_url());
  EXPECT_EQ(config->api_key, "");
  EXPECT_EQ(config->context_tokens, 7892u);
  // Asked once: the task cache answers the second resolution.
  EXPECT_EQ(resolve("ollama", "llama3")->context_tokens, 7892u);
  EXPECT_EQ(ollama.requests_to("/api/show").size(), 1u);
  // A model not asked about before, so the cache cannot answer and the new reply is used. Its 200
  // tokens are fewer than the reserve of 300, and the budget must stop at 0 instead of wrapping
  // round to a huge unsigned number.
  ollama.reply("/api/show", {200, R"({"modelfile":"PARAMETER num_ctx 200"})"});
  EXPECT_EQ(resolve("ollama", "tiny")->context_tokens, 0u);
}

TEST_F(TaskConfig, UnreachableOllamaGivesTheDefaultBudget) {
  std::string closed;
  {
    // The server lives only in this block. Its address stays well formed, but nothing answers
    // there once the block ends, hence the copy in the outer string.
    fakes::FakeLlmServer gone;
    closed = gone.base_url();
  }
  endpoint(closed);
  // Must exist before the call, or the warning would be logged with nobody capturing it. An
  // unreachable server costs a warning and a default budget, not the whole resolution.
  core::log::CaptureSink log;
  auto config = resolve("ollama", "llama3");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->context_tokens, 4000u);
  EXPECT_TRUE(log.contains(core::log::Level::warn, "Failed to fetch context for llama3: "));
}

// The same reserve of 300 applies: 65536 - 300 = 65236, 32768 - 300 = 32468, and for an unknown
// model 2048 - 300 = 1748 with a warning. No key is stored here, and its absence is no error.
TEST_F(TaskConfig, BuiltInBudgetFromTheCatalogue) {
  EXPECT_EQ(resolve("builtin-ai", "gemma4:e4b")->context_tokens, 65236u);
  EXPECT_EQ(resolve("local-llama", "gemma3:1b")->context_tokens, 32468u);
  core::log::CaptureSink log;
  EXPECT_EQ(resolve("builtin-ai", "gemma9")->context_tokens, 1748u);
  EXPECT_TRUE(log.contains(core::log::Level::warn, "Unknown model: gemma9, using default 2048"));
  EXPECT_EQ(resolve("builtin-ai", "gemma4:e4b")->api_key, "");
}

// The endpoint keeps its trailing slash, a missing key becomes an empty one where groq would fail,
// and an unset top_p stays unset. The budget is the one remote providers get.
TEST_F(TaskConfig, CustomEndpointKeepsItsOwnSettings) {
  EXPECT_EQ(resolve("custom-openai").error(), "Custom OpenAI provider selected but no configuration found");
  database::repositories::CustomOpenAIConfig config;
  config.endpoint = "http://llm.local/v1/";
  config.model = "never-used";
  config.max_tokens = 512;
  config.temperature = 0.7f;
  config.extra_headers = std::map<std::string, std::string>{{"X-Team", "a"}};
  custom(config);
  auto resolved = resolve("custom-openai", "chosen");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->custom_openai_endpoint, "http://llm.local/v1/");
  EXPECT_EQ(resolved->api_key, "");
  EXPECT_EQ(resolved->max_tokens, 512u);
  EXPECT_EQ(resolved->temperature, 0.7f);
  EXPECT_FALSE(resolved->top_p);
  EXPECT_EQ(resolved->extra_headers, (std::map<std::string, std::string>{{"X-Team", "a"}}));
  EXPECT_EQ(resolved->context_tokens, 100000u);
}

TEST_F(TaskConfig, HostedEndpointTakesTheAccountsKeyAndHeaderOnly) {
  database::repositories::CustomOpenAIConfig config;
  // Exactly the address the fixture's account access recognises, which is what turns this custom
  // endpoint into a hosted one.
  config.endpoint = "https://api.test/v4/inference/v1";
  config.model = "m";
  config.api_key = "user-typed";
  config.extra_headers = std::map<std::string, std::string>{{"X-Team", "a"}};
  custom(config);
  // With no account the resolution fails; it does not fall back to the stored "user-typed" key.
  EXPECT_EQ(resolve("custom-openai").error(), "parvolen account is disconnected");
  account_ = llm::HostedAuth{"account-key", {{"x-parvolen-api-user-id", "user-7"}}};
  auto resolved = resolve("custom-openai");
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->api_key, "account-key");
  // The account's headers replace the stored ones: X-Team is gone, not merged.
  EXPECT_EQ(resolved->extra_headers, (std::map<std::string, std::string>{{"x-parvolen-api-user-id", "user-7"}}));
}

struct TruncateCase {
  std::string_view name;
  std::string text;
  std::uint64_t tokens;
  std::string head;  // the result is head + marker + tail, or the text unchanged when both are empty
  std::string tail;
};
class Truncation : public ::testing::TestWithParam<TruncateCase> {};

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_P(Truncation, KeepsHeadAndTailWholeCharacters) {
  const auto& c = GetParam();
  const std::string marker = "\n\n[... transcript truncated to fit the model's context window ...]\n\n";
  ASSERT_EQ(marker.size(), 68u);
  // With head and tail both empty, the budget decides: above zero the text is expected unchanged,
  // at zero the marker alone, so "abc" with 0 tokens gives just the marker.
  const std::string expected = c.head.empty() && c.tail.empty() && c.tokens ? c.text : c.head + marker + c.tail;
  EXPECT_EQ(llm::truncate_to_token_budget(c.text, c.tokens), expected);
}


// Fifteen four-letter words at one token each, spaces free. The first 49 bytes are ten words and
// nine spaces, exactly 10 tokens.
const std::string kWords = "able bake cake dark earn fact gate hand idea jump kite lamp made nail open";

// Budgets of 10 tokens: 6 for the head and 4 for the tail, by the estimate (free spaces stay with the head).
INSTANTIATE_TEST_SUITE_P(
    Llm, Truncation,
    ::testing::Values(
        TruncateCase{"exactly_the_budget", kWords.substr(0, 49), 10, "", ""},
        TruncateCase{"zero_tokens", "abc", 0, "", ""},
        TruncateCase{"words", kWords, 10, "able bake cake dark earn fact ", " lamp made nail open"},
        // A digit is more than a token.
        TruncateCase{"digits", "in 2024 we paid 1234", 10, "in 2024 ", "234"},
        TruncateCase{"ideographs", repeat("\u4f1a", 14), 10, repeat("\u4f1a", 7), repeat("\u4f1a", 4)},
        TruncateCase{"other_characters_by_their_bytes", repeat("\u20ac", 14), 10, repeat("\u20ac", 3),
                     repeat("\u20ac", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// With a tokenizer's costs, its count decides: one token a character here, so the head keeps six of them.
TEST(Truncation, FollowsTheGivenCosts) {
  const std::string text = "abcdefghijklmnop";
  std::vector<std::size_t> starts(text.size());
  // Every letter starts its own token, so the text costs 16 against a budget of 10. The estimate
  // puts even a 20-letter word at 8 tokens, so only the given costs force a cut here.
  for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = i;
  const auto cut = llm::truncate_to_token_budget(text, llm::costs_from_token_starts(text, starts), 10);
  EXPECT_EQ(cut, "abcdef\n\n[... transcript truncated to fit the model's context window ...]\n\nmnop");
}

// Unlike provider names, codes are matched with their case. A code without an entry is returned as
// it came, so "zh-tw" stays "zh-tw".
TEST(LanguageNames, ExactCodesOnly) {
  EXPECT_EQ(llm::language_display_name("zh-TW"), "Chinese (Traditional)");
  EXPECT_EQ(llm::language_display_name("de"), "German");
  for (const char* code : {"zh-tw", "EN", "pt-BR", "auto"}) EXPECT_EQ(llm::language_display_name(code), code);
}

}  // namespace
