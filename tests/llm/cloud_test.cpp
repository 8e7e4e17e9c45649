/*
 * Checks how the cloud model lists are filtered, fetched, cached and replaced by built-in ones
 * when a fetch gives nothing usable. The fixture points the provider host variables at one fake
 * server, so calls run over loopback and the recorded requests show what was sent, or that nothing
 * was. The caches run on a manual clock and age only when a test advances it. OpenRouter is
 * handled apart: its calls take no key and no cache, and a failure comes back as an error text
 * instead of a fallback list.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "fakes/llm_server.h"
#include "llm/cloud_models.h"

namespace {

using namespace std::chrono_literals;
using core::Json;
namespace cloud = llm::cloud;

template <class Model>
std::vector<std::string> ids(const std::vector<Model>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

struct IdCase {
  std::string id;
  bool chat;
};

// Letter case does not matter, as GPT-4o passes. The o-series needs more than the bare name:
// o1-mini passes and o1 does not. A gpt- prefix is not enough either, because the realtime, audio,
// tts and instruct variants are refused.
TEST(CloudModels, OpenAiChatModels) {
  for (const auto& [id, chat] : std::vector<IdCase>{{"GPT-4o", true},
                                                    {"chatgpt-4o-latest", true},
                                                    {"o1-mini", true},
                                                    {"o3-mini", true},
                                                    {"o4-mini", true},
                                                    {"o1", false},
                                                    {"o3", false},
                                                    {"gpt-4o-realtime-preview", false},
                                                    {"gpt-4o-audio-preview", false},
                                                    {"gpt-4o-mini-tts", false},
                                                    {"gpt-3.5-turbo-instruct", false},
                                                    {"text-embedding-3-small", false},
                                                    {"gpt-image-1", true}})
    EXPECT_EQ(cloud::openai::is_chat_model(id), chat) << id;
}

TEST(CloudModels, GroqChatModels) {
  for (const auto& [id, chat] : std::vector<IdCase>{{"llama-3.3-70b-versatile", true},
                                                    {"whisper-large-v3", false},
                                                    {"llama-guard-4-12b", false},
                                                    {"x-tool-use-preview", false},
                                                    {"nomic-embed", false},
                                                    {"WHISPER", false}})
    EXPECT_EQ(cloud::groq::is_chat_model(id), chat) << id;
}

TEST(CloudModels, FallbackListsAreFixed) {
  auto openai = cloud::openai::get_fallback_models();
  ASSERT_EQ(openai.size(), 23u);
  EXPECT_EQ(openai.front().id, "gpt-5");
  EXPECT_EQ(openai[18].id, "gpt-4-0125-Preview");
  EXPECT_EQ(openai.back().id, "gpt-3.5-turbo-1106");
  EXPECT_EQ(cloud::to_json(cloud::groq::get_fallback_models()[0]).dump(),
            R"({"id":"llama-3.3-70b-versatile","owned_by":null})");
  auto anthropic = cloud::anthropic::get_fallback_models();
  ASSERT_EQ(anthropic.size(), 3u);
  // Comparing the dumped text fixes key order too: id stands before display_name, which an
  // alphabetically sorted object would turn round.
  EXPECT_EQ(cloud::to_json(anthropic[2]).dump(), R"({"id":"claude-haiku-5-5","display_name":"Claude Haiku 5.5"})");
}

// The providers' model lists on one loopback fake; each test has caches of its own.
class Catalogue : public ::testing::Test {
 protected:
  // The variables belong to the whole process, so an earlier test's address may still be set here;
  // the overwrite flag 1 replaces it with that of this test's server.
  void SetUp() override {
    for (const char* variable :
         {"PARVOLEN_OPENAI_HOST", "PARVOLEN_ANTHROPIC_HOST", "PARVOLEN_GROQ_HOST", "PARVOLEN_OPENROUTER_HOST"})
      ::setenv(variable, server_.base_url().c_str(), 1);
  }
  fakes::FakeLlmServer server_;
  // Must be declared before the caches: members are built in declaration order, and each cache is
  // constructed from this clock and follows its later advances.
  core::ManualClock clock_;
  cloud::ModelsCache<cloud::OpenAIModel> openai_{clock_};
  cloud::ModelsCache<cloud::GroqModel> groq_{clock_};
  cloud::ModelsCache<cloud::AnthropicModel> anthropic_{clock_};
};

TEST_F(Catalogue, OpenAiKeepsChatModelsInReplyOrderWithTheTrimmedKey) {
  auto models = cloud::get_openai_models("  sk-1 ", openai_);
  EXPECT_EQ(ids(models), (std::vector<std::string>{"gpt-4o", "o1-mini", "chatgpt-4o-latest"}));
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.path, "/v1/models");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-1");
}

TEST_F(Catalogue, NoKeyGivesTheFallbackAndSendsNothing) {
  // An absent key and one made only of spaces both count as no key, so a key is trimmed before it
  // is judged.
  for (std::optional<std::string> key :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   ")}) {
    EXPECT_EQ(cloud::get_openai_models(key, openai_).size(), 23u);
    EXPECT_EQ(cloud::get_groq_models(key, groq_).size(), 1u);
    EXPECT_EQ(cloud::get_anthropic_models(key, anthropic_).size(), 3u);
  }
  EXPECT_TRUE(server_.requests().empty());
}

// A cache holds one list and does not look at the key, so key-b is served the list that was
// fetched with key-a.
TEST_F(Catalogue, OneFreshListServesEveryKeyForFiveMinutes) {
  ASSERT_EQ(cloud::get_openai_models("key-a", openai_).size(), 3u);
  clock_.advance(299s);
  EXPECT_EQ(cloud::get_openai_models("key-b", openai_).size(), 3u);
  EXPECT_EQ(server_.requests().size(), 1u);
  // The list is now 299 + 1 = 300 s old. An age equal to the limit already counts as stale, so the
  // next call sends the second request.
  clock_.advance(1s);
  EXPECT_EQ(cloud::get_openai_models("key-b", openai_).size(), 3u);
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(Catalogue, GroqAndAnthropicFiltersAndRecords) {
  auto groq = cloud::get_groq_models("gk", groq_);
  ASSERT_EQ(groq.size(), 1u);
  EXPECT_EQ(cloud::to_json(groq[0]).dump(), R"({"id":"qwen-2.5-32b","owned_by":"Alibaba"})");
  EXPECT_EQ(server_.requests().at(0).path, "/openai/v1/models");
  auto anthropic = cloud::get_anthropic_models("ak", anthropic_);
  ASSERT_EQ(anthropic.size(), 2u);
  EXPECT_EQ(cloud::to_json(anthropic[1]).dump(), R"({"id":"claude-haiku-5-5","display_name":null})");
  auto request = server_.requests().at(1);
  EXPECT_EQ(request.header("x-api-key"), "ak");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
}

struct FallbackCase {
  // Becomes the suffix of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores.
  std::string_view name;
  fakes::FakeReply reply;
};
class CatalogueFallback : public Catalogue, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(CatalogueFallback, GivesTheBuiltInListAndLeavesTheCache) {
  // One override serves both providers, because both ask for /v1/models. The counts 23 and 3 tell
  // the built-in lists from the 3 and 2 models that the fake's usual reply gives.
  server_.reply("/v1/models", GetParam().reply);
  EXPECT_EQ(cloud::get_openai_models("sk", openai_).size(), 23u);
  EXPECT_EQ(cloud::get_anthropic_models("ak", anthropic_).size(), 3u);
  // A stored fallback would pass for the provider's answer until it expired, so a failed fetch
  // must leave the cache stale.
  EXPECT_FALSE(openai_.fresh());
  EXPECT_FALSE(anthropic_.fresh());
}

// No usable list can mean a refusal, a well-formed list from which nothing passes the filter, an
// entry without owned_by, or a 200 whose body is not JSON. In owner_missing the id gpt-4o would
// pass the filter, so it is the absent field that rejects the reply.
INSTANTIATE_TEST_SUITE_P(
    Llm, CatalogueFallback,
    ::testing::Values(FallbackCase{"bad_key", {401, R"({"error":"invalid key"})"}},
                      FallbackCase{
                          "no_chat_models",
                          {200, R"({"data":[{"id":"tts-1","object":"model","owned_by":"o","display_name":"d"}]})"}},
                      FallbackCase{"owner_missing", {200, R"({"data":[{"id":"gpt-4o","object":"model"}]})"}},
                      FallbackCase{"not_json", {200, "<html>", "text/html"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Catalogue, OpenRouterCatalogueIsReturnedWhole) {
  auto models = cloud::get_openrouter_models();
  ASSERT_TRUE(models) << models.error();
  ASSERT_EQ(models->size(), 2u);
  EXPECT_EQ(
      cloud::to_json((*models)[0]).dump(),
      R"({"id":"openai/gpt-4o","name":"OpenAI: GPT-4o","context_length":131072,"prompt_price":"0.0000025","completion_price":"0.00001"})");
  EXPECT_EQ(
      cloud::to_json((*models)[1]).dump(),
      R"({"id":"mystery/model","name":"Unknown","context_length":null,"prompt_price":null,"completion_price":null})");
  EXPECT_FALSE(server_.requests().at(0).header("authorization"));
  server_.reply("/api/v1/models",
                {200, R"({"data":[{"id":"a","context_length":8192,"top_provider":{"context_length":null}}]})"});
  // A null limit under top_provider does not hide the model's own context_length, here 8192.
  EXPECT_EQ(cloud::get_openrouter_models()->at(0).context_length, 8192u);
}

TEST_F(Catalogue, OpenRouterFailures) {
  server_.reply("/api/v1/models", {503, "down"});
  EXPECT_EQ(cloud::get_openrouter_models().error(), "HTTP request failed with status: 503 Service Unavailable");
  server_.reply("/api/v1/models", {200, R"({"models":[]})"});
  EXPECT_EQ(cloud::get_openrouter_models().error(), "Failed to parse JSON response: missing field `data`");
}

TEST_F(Catalogue, OpenRouterWaitsThirtySecondsForTheAnswer) {
  server_.gate().hold();
  server_.reply("/api/v1/models", {200, R"({"data":[]})", "application/json", {}, true});
  auto waiting = std::async(std::launch::async, [this] { return cloud::get_openrouter_models(clock_); });
  // The request must have arrived before the clock moves, or the 29 s might pass before the call
  // has started its thirty.
  ASSERT_TRUE(server_.wait_for_requests(1));
  clock_.advance(29s);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock_.advance(1s);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().error().starts_with("Failed to make HTTP request: ")) << "";
}

}  // namespace
