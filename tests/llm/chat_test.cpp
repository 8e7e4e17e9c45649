/*
 * Drives llm::generate_summary against a loopback fake server and checks both ends of a chat call:
 * the exact request that goes out and the text or failure that comes back. A fixture points the
 * client at the fake, builds a baseline call and picks up the last request received; two
 * parameterized suites built on it cover request formats and reply handling per provider. Canned
 * replies must be registered before the call is sent. The later tests hold the server's gate, so
 * that a reply stays pending while a cancel token fires or a manual clock moves forward.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/llm_server.h"
#include "llm/llm_client.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeLlmServer;
using llm::ChatCall;
using llm::LLMProvider;

// Every provider's API on one loopback fake.
class Chat : public ::testing::Test {
 protected:
  // The fake's address is known only once server_ is constructed, so it is put into the
  // environment here, before a test body runs. The final 1 overwrites a value already set, which
  // matters because the variables outlive one test and would otherwise still name an earlier
  // test's server.
  void SetUp() override {
    for (const char* variable :
         {"PARVOLEN_OPENAI_HOST", "PARVOLEN_ANTHROPIC_HOST", "PARVOLEN_GROQ_HOST", "PARVOLEN_OPENROUTER_HOST"})
      ::setenv(variable, server_.base_url().c_str(), 1);
  }
  // Baseline that tests alter one field at a time. The two prompts are 9 and 13 bytes long, and
  // the Ollama context size expected in the wire cases depends on that total. Ollama gets its
  // address through the call, not from the environment. The optional settings, the custom endpoint
  // and app_data_dir stay unset, which the tests for missing places rely on.
  ChatCall call(LLMProvider provider) {
    ChatCall c;
    c.provider = provider;
    c.model = "m-1";
    c.api_key = "k-1";
    c.system_prompt = "Be brief.";
    c.user_prompt = "Summarise: hi";
    c.ollama_endpoint = server_.base_url();
    return c;
  }
  std::expected<std::string, std::string> send(const ChatCall& c) { return llm::generate_summary(client_, c); }
  // Uses EXPECT because ASSERT returns without a value and so can't be used in a function that
  // returns one. With no request recorded it hands back a blank one, so the caller's comparisons
  // run against empty fields instead of calling back() on an empty list.
  fakes::LlmRequest last() {
    auto all = server_.requests();
    EXPECT_FALSE(all.empty());
    return all.empty() ? fakes::LlmRequest{} : all.back();
  }

  llm::ChatClient client_;
  fakes::FakeLlmServer server_;
};

struct WireCase {
  std::string_view name;
  LLMProvider provider;
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;  // besides content-type; "" means absent
};
class ProviderRequest : public Chat, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ProviderRequest, IsSentByteForByte) {
  auto c = call(GetParam().provider);
  c.temperature = 0.3f;  // only a custom endpoint ever sends these
  c.max_tokens = 99;
  auto reply = send(c);
  // Stops the test here on failure, since reading *reply without a value would be undefined.
  ASSERT_TRUE(reply) << reply.error();
  // No reply was registered for the path, so this is the fake's default answer in the provider's
  // own format.
  EXPECT_EQ(*reply, "fake reply");
  auto request = last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, GetParam().path);
  // Compared as text, not as parsed JSON, so key order, number format and extra fields all count.
  // The 0.3 and 99 set above must not show up in any of the expected bodies.
  EXPECT_EQ(request.body, GetParam().body);
  EXPECT_EQ(request.header("content-type"), "application/json");
  for (const auto& [name, value] : GetParam().headers) {
    if (value.empty())
      EXPECT_FALSE(request.header(name)) << name;
    else
      EXPECT_EQ(request.header(name), value) << name;
  }
}

// Keys are in alphabetical order at each level, content before role, and the expected bodies below
// follow the same order.
const std::string kMessages =
    R"("messages":[{"content":"Be brief.","role":"system"},{"content":"Summarise: hi","role":"user"}])";

// Claude differs from the others: the system prompt is a top-level field, the key travels in
// x-api-key, and max_tokens is 16000 although the call asked for 99. For Ollama the 22 prompt
// bytes give num_ctx 5120. The last argument turns each case name into part of the test name, so
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Llm, ProviderRequest,
    ::testing::Values(
        WireCase{"openai",
                 LLMProvider::OpenAI,
                 "/v1/chat/completions",
                 "{" + kMessages + R"(,"model":"m-1"})",
                 {{"authorization", "Bearer k-1"}, {"x-api-key", ""}}},
        WireCase{"groq",
                 LLMProvider::Groq,
                 "/openai/v1/chat/completions",
                 "{" + kMessages + R"(,"model":"m-1"})",
                 {{"authorization", "Bearer k-1"}}},
        WireCase{"openrouter",
                 LLMProvider::OpenRouter,
                 "/api/v1/chat/completions",
                 "{" + kMessages + R"(,"model":"m-1"})",
                 {{"authorization", "Bearer k-1"}}},
        WireCase{
            "anthropic",
            LLMProvider::Claude,
            "/v1/messages",
            R"({"max_tokens":16000,"messages":[{"content":"Summarise: hi","role":"user"}],"model":"m-1","system":"Be brief."})",
            {{"x-api-key", "k-1"}, {"anthropic-version", "2023-06-01"}, {"authorization", ""}}},
        WireCase{"ollama",
                 LLMProvider::Ollama,
                 "/api/chat",
                 "{" + kMessages + R"(,"model":"m-1","options":{"num_ctx":5120},"stream":false,"think":false})",
                 {{"authorization", "Bearer k-1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Chat, CustomEndpointSendsItsSettingsAndHeaders) {
  auto c = call(LLMProvider::CustomOpenAI);
  // The trailing slashes have to be dropped before /chat/completions is appended, or the path
  // checked below would contain a run of them.
  c.custom_openai_endpoint = server_.base_url() + "/v1///";
  c.temperature = 0.7f;
  // Covers three outcomes: Authorization replaces the bearer header made from the key,
  // Content-Type can't displace application/json, and the two entries that aren't valid headers,
  // one for the line break in its value and one for the space in its name, are left out without
  // failing the call.
  c.extra_headers = std::map<std::string, std::string>{{"Authorization", "Token team"},
                                                       {"Content-Type", "text/plain"},
                                                       {"X-Bad", "line\nbreak"},
                                                       {"Bad Name", "x"},
                                                       {"X-Team", "blue"}};
  ASSERT_TRUE(send(c));
  auto request = last();
  EXPECT_EQ(request.path, "/v1/chat/completions");
  // 0.7f has no exact binary form, and widening it to double exposes the difference as
  // 0.699999988079071. The 0.5f used further down is exact and prints as 0.5.
  EXPECT_EQ(request.body, "{" + kMessages + R"(,"model":"m-1","temperature":0.699999988079071})");
  EXPECT_EQ(request.header("authorization"), "Token team");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("x-team"), "blue");
  EXPECT_FALSE(request.header("x-bad"));
  EXPECT_FALSE(request.header("bad name"));

  // Clearing the optionals shows that an unset setting is omitted from the body altogether, not
  // sent as null or as a default.
  c.temperature.reset();
  c.extra_headers.reset();
  c.max_tokens = 300;
  c.top_p = 0.5f;
  ASSERT_TRUE(send(c));
  EXPECT_EQ(last().body, "{\"max_tokens\":300," + kMessages + R"(,"model":"m-1","top_p":0.5})");
}

TEST_F(Chat, OllamaAddressIsUsedAsGivenAndTheKeyMayBeEmpty) {
  auto c = call(LLMProvider::Ollama);
  c.api_key = "";
  // Unlike the custom endpoint, this address isn't trimmed, so its slash and the one in /api/chat
  // both reach the server.
  c.ollama_endpoint = server_.base_url() + "/";
  ASSERT_TRUE(send(c));
  EXPECT_EQ(last().path, "//api/chat");
  // "Bearer " goes out; the server drops a header value's trailing white space, as HTTP lets it.
  EXPECT_EQ(last().header("authorization"), "Bearer");
}

struct SizeCase {
  std::string_view name;
  std::uint64_t bytes;
  std::uint32_t num_ctx;
};
// Needs no fixture or server, because the size is worked out from a byte count alone.
class OllamaContext : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OllamaContext, GrowsWithThePrompts) { EXPECT_EQ(llm::ollama_num_ctx(GetParam().bytes), GetParam().num_ctx); }

// The figures up to 100000 fit 0.35 tokens per byte rounded up, then raised to a multiple of 1024,
// plus 4096. So 2925 bytes give 1023.75, hence 1024 and 5120, while 2926 give 1024.1, hence 1025,
// 2048 and 6144. The last case pins the result for a huge count, which falls back to 4096 instead
// of growing.
INSTANTIATE_TEST_SUITE_P(Llm, OllamaContext,
                         ::testing::Values(SizeCase{"empty", 0, 4096}, SizeCase{"one_byte", 1, 5120},
                                           SizeCase{"fills_1024", 2925, 5120}, SizeCase{"one_more", 2926, 6144},
                                           SizeCase{"ten_thousand", 10000, 8192},
                                           SizeCase{"hundred_thousand", 100000, 39936},
                                           SizeCase{"wraps_at_the_top", 20'000'000'000ULL, 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Chat, BothTextsCountTowardTheOllamaContext) {
  auto c = call(LLMProvider::Ollama);
  // 1000 and 1926 bytes add up to 2926, the first size that needs 6144. Either text counted alone
  // would give 5120, so the check fails if one of them is left out.
  c.system_prompt = std::string(1000, 's');
  c.user_prompt = std::string(1926, 'u');
  ASSERT_TRUE(send(c));
  EXPECT_NE(last().body.find(R"("options":{"num_ctx":6144})"), std::string::npos);
}

struct ReplyCase {
  std::string_view name;
  LLMProvider provider;
  std::string path;
  fakes::FakeReply reply;
  // An empty string stands for a successful call with empty text, because only a leading "!" marks
  // a failure.
  std::string outcome;  // the text, or "!" and the failure text
};
class ProviderReply : public Chat, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ProviderReply, IsReadAndCleaned) {
  // Replaces the default answer for this path and must come before send. The path has to be the
  // one the provider really calls, or the default reply would be returned instead.
  server_.reply(GetParam().path, GetParam().reply);
  auto reply = send(call(GetParam().provider));
  if (GetParam().outcome.starts_with("!")) {
    ASSERT_FALSE(reply) << *reply;
    EXPECT_EQ(reply.error(), GetParam().outcome.substr(1));
  } else {
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, GetParam().outcome);
  }
}

// Outer spaces and a reasoning block together tell removal of reasoning apart from plain trimming:
// the first leaves "Answer", the second keeps the tags.
const std::string kThink = "  <think>plan</think>Answer  ";

// Claude text comes from the first block that has any, so a tool_use block is passed over and
// later text is ignored; a null text counts as none. A status such as 401 or 429 puts the raw body
// in the failure, whether JSON or plain text. An empty choices list, a missing one and null
// content have separate messages, while an answer that trims to nothing still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Llm, ProviderReply,
    ::testing::Values(ReplyCase{"openai_reasoning_removed",
                                LLMProvider::OpenAI,
                                "/v1/chat/completions",
                                {200, fakes::FakeLlmServer::openai_chat(kThink)},
                                "Answer"},
                      ReplyCase{"ollama_reasoning_removed",
                                LLMProvider::Ollama,
                                "/api/chat",
                                {200, fakes::FakeLlmServer::ollama_chat(kThink)},
                                "Answer"},
                      ReplyCase{"anthropic_only_trimmed",
                                LLMProvider::Claude,
                                "/v1/messages",
                                {200, fakes::FakeLlmServer::anthropic_chat(kThink)},
                                "<think>plan</think>Answer"},
                      ReplyCase{
                          "anthropic_first_block_with_text",
                          LLMProvider::Claude,
                          "/v1/messages",
                          {200, R"({"content":[{"type":"tool_use"},{"type":"text","text":" Hi "},{"text":"no"}]})"},
                          "Hi"},
                      ReplyCase{"anthropic_without_text",
                                LLMProvider::Claude,
                                "/v1/messages",
                                {200, R"({"content":[{"type":"tool_use","text":null}]})"},
                                "!No text content in LLM response"},
                      ReplyCase{"too_many_requests",
                                LLMProvider::OpenAI,
                                "/v1/chat/completions",
                                {429, R"({"error":"slow down"})"},
                                R"(!LLM API request failed: {"error":"slow down"})"},
                      ReplyCase{"unauthorised_text",
                                LLMProvider::Groq,
                                "/openai/v1/chat/completions",
                                {401, "invalid key", "text/plain"},
                                "!LLM API request failed: invalid key"},
                      ReplyCase{"no_choices",
                                LLMProvider::OpenAI,
                                "/v1/chat/completions",
                                {200, R"({"choices":[]})"},
                                "!No content in LLM response"},
                      ReplyCase{"null_content",
                                LLMProvider::OpenAI,
                                "/v1/chat/completions",
                                {200, R"({"choices":[{"message":{"content":null}}]})"},
                                "!Failed to parse LLM response: invalid type: null, expected a string"},
                      ReplyCase{"missing_choices",
                                LLMProvider::OpenRouter,
                                "/api/v1/chat/completions",
                                {200, R"({"id":"x"})"},
                                "!Failed to parse LLM response: missing field `choices`"},
                      ReplyCase{"empty_answer_is_no_failure",
                                LLMProvider::OpenAI,
                                "/v1/chat/completions",
                                {200, fakes::FakeLlmServer::openai_chat("  ")},
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A line break can't be part of a header value. The messages differ because Claude's key goes into
// x-api-key and OpenAI's into authorization. The empty request list proves that neither call
// reached the server.
TEST_F(Chat, KeysThatCannotBeHeadersAreRefusedBeforeSending) {
  auto claude = call(LLMProvider::Claude);
  claude.api_key = "sk\n";
  EXPECT_EQ(send(claude).error(), "Invalid API key format");
  auto openai = call(LLMProvider::OpenAI);
  openai.api_key = "sk\n";
  EXPECT_EQ(send(openai).error(), "Invalid authorization header");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Chat, MissingPlacesFailBeforeSending) {
  EXPECT_EQ(send(call(LLMProvider::CustomOpenAI)).error(), "Custom OpenAI endpoint not configured");
  EXPECT_EQ(send(call(LLMProvider::BuiltInAI)).error(), "app_data_dir is required for BuiltInAI provider");
  auto bad = call(LLMProvider::CustomOpenAI);
  bad.custom_openai_endpoint = "not a url";
  // Only the prefix is compared, leaving the detail that follows it open.
  EXPECT_TRUE(send(bad).error().starts_with("Failed to send request to LLM: "));
}

TEST_F(Chat, FiredTokenSendsNothingForAnyProvider) {
  for (auto provider : {LLMProvider::OpenAI, LLMProvider::Claude, LLMProvider::Ollama, LLMProvider::BuiltInAI}) {
    auto c = call(provider);
    c.cancel_token.emplace();
    c.cancel_token->cancel();
    // BuiltInAI fails with a different message when this is unset, so it is filled in to make the
    // cancel the only reason left for that provider to stop.
    c.app_data_dir = "/nowhere";
    EXPECT_EQ(send(c).error(), "Summary generation was cancelled");
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Chat, TokenFiredWhileTheServerWaitsEndsTheCallAtOnce) {
  server_.gate().hold();
  // The final true makes the reply wait at the gate, which is held and never opened in this test,
  // so the call can't finish by receiving its answer.
  server_.reply("/v1/chat/completions", {200, fakes::FakeLlmServer::openai_chat("late"), "application/json", {}, true});
  auto c = call(LLMProvider::OpenAI);
  c.cancel_token.emplace();
  // The lambda borrows c, which is declared before the future. The future is destroyed first and
  // its destructor waits for the async call, so c outlives the call even if an ASSERT leaves the
  // test early.
  auto waiting = std::async(std::launch::async, [&] { return send(c); });
  // Cancelling only after the request has arrived separates this from the test above, where the
  // token fires before anything is sent.
  ASSERT_TRUE(server_.wait_for_requests(1));
  c.cancel_token->cancel();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "Summary generation was cancelled");
}

// The reply has begun and its end is held back: the cancel still ends the call at once.
TEST_F(Chat, TokenFiredWhileTheReplyArrivesEndsTheCallAtOnce) {
  server_.gate().hold();
  // The body is left empty and the reply is given as two chunks, which joined form a valid answer
  // with the text "x". A cancelled result therefore can't come from a malformed reply.
  server_.reply("/v1/chat/completions",
                {200, "", "application/json", {R"({"choices":[)", R"({"message":{"content":"x"}}]})"}, true});
  auto c = call(LLMProvider::OpenAI);
  c.cancel_token.emplace();
  auto waiting = std::async(std::launch::async, [&] { return send(c); });
  // Waits for the server to stand at the gate, not merely for the request to arrive, since the
  // reply has to be under way first.
  ASSERT_TRUE(server_.gate().wait_for_waiting(1));
  std::this_thread::sleep_for(100ms);  // the first chunk is on its way; the cancel is due either way
  c.cancel_token->cancel();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "Summary generation was cancelled");
}

// A server may send anything of any length: past a chat reply's size nothing more is read.
TEST_F(Chat, ARepliesPastAChatReplysSizeAreNotRead) {
  // 9 MiB of text is over the 8 MiB limit before the JSON around it is counted. The status still
  // picks the prefix: a 200 reads as a parse failure, a 401 as a failed request.
  const std::string huge = FakeLlmServer::openai_chat(std::string(9 * 1024 * 1024, 'w'));
  for (auto [status, text] : {std::pair{200, "Failed to parse LLM response: reply body larger than 8 MiB"},
                              std::pair{401, "LLM API request failed: reply body larger than 8 MiB"}}) {
    server_.reply("/v1/chat/completions", {status, huge});
    EXPECT_EQ(send(call(LLMProvider::OpenAI)).error(), text);
  }
  // 200 chunks of 64 KiB make 12.5 MiB. No chunk is near the limit alone, so the running total has
  // to be checked: 128 chunks fill 8 MiB exactly and the next one passes it.
  server_.reply("/v1/chat/completions",
                {200, "", "application/json", std::vector<std::string>(200, std::string(64 * 1024, ' '))});
  EXPECT_EQ(send(call(LLMProvider::OpenAI)).error(), "Failed to parse LLM response: reply body larger than 8 MiB");
}

TEST_F(Chat, ServerThatAnswersAfterTheTimeOutTimesOut) {
  // Declared before the client that holds its address, so it is destroyed after it. Manual time
  // lets a 300 second limit be tested without waiting for it.
  core::ManualClock clock;
  llm::ChatClient slow{&clock};
  server_.gate().hold();
  server_.reply("/v1/chat/completions", {200, fakes::FakeLlmServer::openai_chat("late"), "application/json", {}, true});
  auto waiting = std::async(std::launch::async, [&] { return llm::generate_summary(slow, call(LLMProvider::OpenAI)); });
  // The request must have arrived before the clock moves; time advanced before the call began
  // would not count toward its limit.
  ASSERT_TRUE(server_.wait_for_requests(1));
  clock.advance(299s);
  // Real time, unlike the advances around it: at 299 seconds the call must still be pending, and
  // the one second added next reaches exactly 300. This pins the limit from both sides.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error(), "LLM request timed out after 300 seconds");
}

}  // namespace
