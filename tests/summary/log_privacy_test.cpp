// What people said in a meeting never reaches the log, on any road of its words through a language model: the
// report, its action items, a question and its answer, and the follow-up draft, on a custom server and on
// Ollama. Each road carries distinctive words in several scripts, and every record the log took, at every
// level, is searched for them.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "database/repositories/transcripts_repository.h"
#include "summary/action_items.h"
#include "summary/ask_ai.h"
#include "summary/followup_email.h"
#include "summary_fixture.h"

namespace summary_testing {
namespace {

const std::vector<std::string> kSaid = {"Quokkafjord", "\u30af\u30aa\u30c3\u30ab\u6e7e",
                                        "\u041a\u0432\u043e\u043a\u043a\u0430\u0444\u044c\u043e\u0440\u0434",
                                        "Quokkaf\u00f6rde", "\U0001F998\U0001F3D4"};

std::string all_said() {
  std::string out;
  for (const auto& s : kSaid) out += s + " ";
  return out;
}

class QuietLog : public SummaryFixture {
 protected:
  void SetUp() override {
    SummaryFixture::SetUp();
    core::log::set_max_level(core::log::Level::trace);
  }
  void TearDown() override {
    core::log::set_max_level(core::log::Level::info);
    SummaryFixture::TearDown();
  }
  std::string said_meeting() {
    std::vector<database::repositories::SegmentInput> segments = {
        {"We meet at " + kSaid[0] + " on Friday.", "00:00", 0.0, 2.0, 2.0, "Anna", std::nullopt},
        {all_said() + "and I send the offer.", "00:02", 2.0, 4.0, 2.0, kSaid[1], std::nullopt}};
    auto id = database::repositories::TranscriptsRepository::save_transcript(pool(), "Weekly " + kSaid[2], segments,
                                                                             std::nullopt);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }
  static void expect_quiet(const core::log::CaptureSink& log, const std::string& road) {
    EXPECT_FALSE(log.records().empty()) << road;
    for (const auto& record : log.records())
      for (const auto& said : kSaid)
        EXPECT_EQ(record.message.find(said), std::string::npos) << road << ": " << record.target << ": " << record.message;
  }
};

TEST_F(QuietLog, NoWordOfTheMeetingReachesTheLogOnAnyRoad) {
  // The model answers in the meeting's own words too.
  const std::string answer = "# " + kSaid[3] + "\n\n" + all_said() +
                             R"([{"text":"Send the offer )" + kSaid[4] + R"(","owner":")" + kSaid[1] + R"("}])";
  fake_.set_answer(answer);
  for (const std::string provider : {"custom-openai", "ollama"}) {
    const std::string model = provider == "ollama" ? ollama_model(8192) : std::string("local");
    const std::string id = said_meeting();
    core::log::CaptureSink log;
    auto started = call(summary::bodies::api_process_transcript,
                        {{"text", all_said()}, {"model", provider}, {"modelName", model}, {"meetingId", id},
                         {"customPrompt", "Focus on " + kSaid[0]}});
    ASSERT_TRUE(started) << started.error();
    // The report's own extraction; the first road ran two.
    ASSERT_TRUE(wait_for_extractions(provider == "ollama" ? 3 : 1));
    EXPECT_EQ(row(id).status, "completed") << provider;
    auto items = summary::action_items::extract_for_meeting(app_, pool(), id, provider, model, std::nullopt);
    ASSERT_TRUE(items) << items.error();
    auto asked = summary::ask_ai::ask_meeting(
        app_, pool(), {id, "Where is " + kSaid[0] + "?", {{"user", kSaid[2]}, {"assistant", kSaid[3]}}, provider, model});
    ASSERT_TRUE(asked) << asked.error();
    auto draft = summary::followup_email::draft_followup_email(app_, pool(), {id, provider, model, std::nullopt});
    ASSERT_TRUE(draft);
    expect_quiet(log, provider);
  }
}

// An answer that holds no action items fails the extraction with its first words, for the person to see;
// the log takes only what kind of failure it was.
TEST_F(QuietLog, AFailedExtractionLogsItsKindWithoutTheAnswer) {
  fake_.set_answer("# " + kSaid[3] + "\n\n" + all_said());
  const std::string id = said_meeting();
  core::log::CaptureSink log;
  ASSERT_TRUE(call(summary::bodies::api_process_transcript,
                   {{"text", all_said()}, {"model", "custom-openai"}, {"modelName", "local"}, {"meetingId", id}}));
  const std::string failed_line = "Action item extraction failed for meeting " + id;
  for (int i = 0; i < 3000 && !log.contains(failed_line); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(log.contains(failed_line));
  auto failed = summary::action_items::extract_for_meeting(app_, pool(), id, "custom-openai", "local", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find(kSaid[0]), std::string::npos) << failed.error();
  EXPECT_TRUE(log.contains("Action item extraction failed for meeting " + id + ": No JSON array in LLM response"));
  expect_quiet(log, "failed extraction");
}

}  // namespace
}  // namespace summary_testing
