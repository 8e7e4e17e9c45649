// A custom OpenAI-compatible server of a small context, as a local llama-server started with "-c 2048":
// an eleven-minute meeting's report, action items and an answer, whether the server tells its context, only
// states it when it refuses a prompt, or refuses without saying. The server is the loopback fake in
// llama-server's wire format; tests/summary/summary_bridge_test.cpp runs the real one when it is built.
#include <gtest/gtest.h>

#include "core/log.h"
#include "fakes/meeting_lines.h"
#include "llm/server_context.h"
#include "summary_fixture.h"

namespace summary_testing {
namespace {

constexpr const char* kAnswer = R"(# Weekly sync

[{"text":"Send the offer","owner":"Bob"}])";

class SmallContext : public SummaryFixture {
 protected:
  void SetUp() override {
    SummaryFixture::SetUp();
    llm::server_context::forget_all();
    fake_.set_answer(kAnswer);
  }
  void TearDown() override {
    llm::server_context::forget_all();
    SummaryFixture::TearDown();
  }

  // Eleven minutes of talk: some 1,650 words.
  std::string eleven_minutes() {
    const std::string talk = fakes::meeting_transcript("english", 9500);
    std::vector<database::repositories::SegmentInput> segments;
    std::size_t at = 0;
    for (int i = 0; at < talk.size(); ++i) {
      const auto end = std::min(talk.find('\n', at), talk.size());
      const std::string line = talk.substr(at, end - at);
      at = end + 1;
      const auto colon = line.find(": ");
      if (colon == std::string::npos) continue;
      segments.push_back({line.substr(colon + 2), "00:00", i * 4.0, i * 4.0 + 3.5, 3.5, line.substr(0, colon),
                          std::nullopt});
    }
    auto id = database::repositories::TranscriptsRepository::save_transcript(pool(), "Weekly", segments, std::nullopt);
    EXPECT_TRUE(id) << id.error().text();
    transcript_ = talk;
    return id.value_or("");
  }

  Json report(const std::string& id) {
    auto started = call(summary::bodies::api_process_transcript,
                        {{"text", transcript_}, {"model", "custom-openai"}, {"modelName", "local"}, {"meetingId", id}});
    EXPECT_TRUE(started) << started.error();
    Json status;
    for (int i = 0; i < 1500; ++i) {
      status = *call(summary::bodies::api_get_summary, {{"meetingId", id}});
      if (status["status"] != "pending") break;
      fake_.wait_for_requests(fake_.requests().size() + 1, std::chrono::milliseconds(20));
    }
    return status;
  }
  app::CommandResult items(const std::string& id) {
    return call(summary::bodies::api_extract_action_items,
                {{"meetingId", id}, {"model", "custom-openai"}, {"modelName", "local"}});
  }
  app::CommandResult ask(const std::string& id) {
    return call(summary::bodies::api_ask_meeting, {{"meetingId", id},
                                                   {"question", "Who sends the sales report?"},
                                                   {"model", "custom-openai"},
                                                   {"modelName", "local"}});
  }
  std::size_t chats() const { return fake_.requests_to("/v1/chat/completions").size(); }

  std::string transcript_;
};

struct Served {
  const char* name;
  std::uint64_t context;
  bool tells;
};
class SplitToFit : public SmallContext, public ::testing::WithParamInterface<Served> {};

// Told by /props, or stated in the first refusal: every later request fits, and each task sees the whole
// meeting in parts.
TEST_P(SplitToFit, TheReportItemsAndAnswerOfAnElevenMinuteMeetingFit) {
  fake_.serve_context(GetParam().context, GetParam().tells);
  const std::string id = eleven_minutes();
  core::log::CaptureSink log;
  const Json done = report(id);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["meetingName"], "Weekly sync");
  EXPECT_TRUE(log.contains("Using multi-level summarization")) << GetParam().name;
  ASSERT_TRUE(wait_for_extractions(1));
  auto extracted = items(id);
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ((*extracted)[0]["text"], "Send the offer");
  EXPECT_TRUE(log.contains("tokens available: sent in ")) << GetParam().name;
  auto answer = ask(id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, kAnswer);
  EXPECT_LT(fake_.largest_prompt(), GetParam().context);
  // A server that told its context refused nothing; one that did not refused the first report request only.
  EXPECT_EQ(fake_.refused(), GetParam().tells ? 0u : 1u);
  EXPECT_EQ(log.contains("The server refused a prompt longer than its context of " +
                         std::to_string(GetParam().context) + " tokens; splitting to fit it"),
            !GetParam().tells);
  EXPECT_GT(chats(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Summary, SplitToFit,
                         ::testing::Values(Served{"told_2048", 2048, true}, Served{"refused_2048", 2048, false},
                                           Served{"told_3000", 3000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A context of 4,096 holds the whole meeting and the report's instructions: one request for the report.
TEST_F(SmallContext, AContextThatHoldsTheMeetingTakesItWhole) {
  fake_.serve_context(4096);
  const std::string id = eleven_minutes();
  core::log::CaptureSink log;
  ASSERT_EQ(report(id)["status"], "completed");
  EXPECT_TRUE(log.contains("Using single-pass summarization"));
  EXPECT_TRUE(log.contains("The server at " + fake_.base_url() + "/v1 serves local with a context of 4096 tokens"));
  EXPECT_EQ(fake_.refused(), 0u);
}

// A server that refuses without saying its context, or whose context the instructions alone fill: each task
// fails with the one plain text, never the server's JSON.
TEST_F(SmallContext, AnUnknownOrTooSmallContextIsSaidPlainly) {
  const std::string unknown =
      "The meeting is longer than this model's context. Choose a model with a larger context, or start the server "
      "with a larger context size.";
  const std::string tiny =
      "The meeting is longer than this model's context (1,024 tokens). Choose a model with a larger context, or "
      "start the server with a larger context size.";
  for (const auto& [context, tells, states, text] :
       std::vector<std::tuple<std::uint64_t, bool, bool, std::string>>{{2048, false, false, unknown},
                                                                       {1024, true, true, tiny}}) {
    llm::server_context::forget_all();
    fake_.serve_context(context, tells, states);
    const std::string id = eleven_minutes();
    const Json done = report(id);
    EXPECT_EQ(done["status"], "failed") << done.dump();
    EXPECT_EQ(done["error"], text);
    if (context == 2048) {
      // The items and the question of the whole meeting meet the same refusal.
      EXPECT_EQ(items(id).error(), text);
      EXPECT_EQ(ask(id).error(), text);
    }
  }
}

// What a refusal says, in the forms servers write it.
TEST(ContextRefusal, IsReadWithTheSizeItStates) {
  using llm::server_context::read_refusal;
  struct Row {
    std::string body;
    bool refusal;
    std::optional<std::uint64_t> context;
  };
  const std::vector<Row> rows = {
      {R"({"error":{"code":400,"message":"request (2774 tokens) exceeds the available context size (2048 tokens), try increasing it","type":"exceed_context_size_error","n_prompt_tokens":2774,"n_ctx":2048}})",
       true, 2048},
      {R"({"error":{"code":400,"message":"input (5000 tokens) is larger than the max context size (4096 tokens). skipping","type":"exceed_context_size_error"}})",
       true, 4096},
      {R"({"error":{"message":"This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})",
       true, 8192},
      {"This model's maximum context length is 131,072 tokens. However, you requested 140000 tokens.", true, 131072},
      {R"({"error":"Trying to keep the first 5000 tokens when context the overflows. However, the model is loaded with context length of only 4096 tokens, which is not enough."})",
       true, 4096},
      {R"({"error":{"message":"Please reduce the length of the messages.","code":"context_length_exceeded"}})", true,
       std::nullopt},
      {R"({"error":{"message":"Invalid API key","type":"authentication_error"}})", false, std::nullopt},
      {R"({"error":{"message":"model 'local' not found"}})", false, std::nullopt},
      {"Internal Server Error", false, std::nullopt},
      {R"({"error":"missing context parameter"})", false, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto read = read_refusal(row.body);
    EXPECT_EQ(read.has_value(), row.refusal) << row.body;
    if (read) {
      EXPECT_EQ(read->context, row.context) << row.body;
    }
  }
  EXPECT_EQ(llm::server_context::refusal_text(131072),
            "The meeting is longer than this model's context (131,072 tokens). Choose a model with a larger context, "
            "or start the server with a larger context size.");
  EXPECT_EQ(llm::server_context::refusal_text(512),
            "The meeting is longer than this model's context (512 tokens). Choose a model with a larger context, or "
            "start the server with a larger context size.");
}

}  // namespace
}  // namespace summary_testing
