#include "summary/processor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "fakes/llm_server.h"
#include "fakes/meeting_lines.h"
#include "fakes/temp_home.h"
#include "summary/prompts.h"
#include "summary/templates/loader.h"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
namespace processor = summary::processor;
namespace prompts = summary::prompts;
using core::Json;
using llm::LLMProvider;

TEST(SummaryPrompts, FixedTextsKeepTheirByteLengths) {
  const std::vector<std::pair<std::string_view, std::size_t>> texts = {
      {prompts::kChunkSystem, 103},       {prompts::kChunk, 313},
      {prompts::kCombineSystem, 132},     {prompts::kCombine, 302},
      {prompts::kFidelity, 435},          {prompts::kLanguageRule8Auto, 142},
      {prompts::kLanguageRule9Auto, 324}, {prompts::kUserContextOpening, 41},
      {prompts::kUserContextClosing, 16}};
  for (const auto& [text, bytes] : texts) EXPECT_EQ(text.size(), bytes) << text;
}

TEST(SummaryChunker, CutsOnCharactersAndBreaksAfterSentencesOrWords) {
  using V = std::vector<std::string>;
  // Four-letter words of a token each; spaces cost nothing and stay at the end of a chunk.
  EXPECT_EQ(processor::chunk_text("able bake cake dark earn", 2, 0), (V{"able bake ", "cake dark ", "earn"}));
  // An overlap of a token starts the next chunk a word back.
  EXPECT_EQ(processor::chunk_text("able bake cake dark earn", 2, 1),
            (V{"able bake ", "bake cake ", "cake dark ", "dark earn"}));
  const std::string sentence = "One two. Three four five. Six seven eight nine ten.";
  auto overlapping = processor::chunk_text(sentence, 5, 1);
  ASSERT_GE(overlapping.size(), 2u);
  EXPECT_EQ(overlapping[0], "One two. ");
  EXPECT_TRUE(overlapping[1].starts_with(". Three")) << overlapping[1];
  auto apart = processor::chunk_text(sentence, 5, 0);
  ASSERT_GE(apart.size(), 2u);
  EXPECT_TRUE(apart[1].starts_with("Three")) << apart[1];
  EXPECT_EQ(processor::chunk_text("", 10, 1), V{});
  EXPECT_EQ(processor::chunk_text("abc", 0, 0), V{});
  // Chunks are cut by the text's costs: ideographs at 0.85 a character, and a character wider than the
  // chunk (the euro sign's 1.8) still makes one.
  EXPECT_EQ(processor::chunk_text("\u4f1a\u8bae\u5f00\u59cb", 2, 0), (V{"\u4f1a\u8bae", "\u5f00\u59cb"}));
  EXPECT_EQ(processor::chunk_text("\u4f1a\u8bae\u5f00\u59cb", 1, 0),
            (V{"\u4f1a", "\u8bae", "\u5f00", "\u59cb"}));
  EXPECT_EQ(processor::chunk_text("\u20ac\u20ac", 1, 0), (V{"\u20ac", "\u20ac"}));
  // A tokenizer's costs cut where its tokens fall: one a character here.
  const std::string letters = "abcdefgh";
  std::vector<std::size_t> starts = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(processor::chunk_text(letters, llm::costs_from_token_starts(letters, starts), 3, 0),
            (V{"abc", "def", "gh"}));
}

// Every chunk of a meeting, in any script, fits the chunk size by the estimate, and together they hold the
// whole transcript.
class ChunksOfEveryScript : public ::testing::TestWithParam<fakes::MeetingLanguage> {};

TEST_P(ChunksOfEveryScript, FitTheChunkSizeAndCoverTheTranscript) {
  const std::string text = fakes::meeting_transcript(GetParam().name, 6000);
  const auto chunks = processor::chunk_text(text, 700, 100);
  ASSERT_GE(chunks.size(), 2u);
  for (const auto& chunk : chunks) EXPECT_LE(processor::estimate_tokens(chunk), 701u) << chunk;
  EXPECT_TRUE(text.starts_with(chunks.front()));
  EXPECT_TRUE(text.ends_with(chunks.back()));
  // Each chunk begins inside the one before it.
  std::size_t previous = 0;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    const auto at = text.find(chunks[i], previous + 1);
    ASSERT_NE(at, std::string::npos) << i;
    EXPECT_LE(at, previous + chunks[i - 1].size()) << i;
    previous = at;
  }
}

INSTANTIATE_TEST_SUITE_P(Summary, ChunksOfEveryScript, ::testing::ValuesIn(fakes::meeting_languages()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryHelpers, EstimateGlossaryCleanUpAndName) {
  EXPECT_EQ(processor::estimate_tokens("able bake cake dark earn fact gate hand idea jump kite lamp made nail open"),
            15u);

  EXPECT_EQ(processor::glossary_line({" Anna ", "anna", "", "Bob"}),
            "- Spelling reference (names and terms; when one of these is meant in the transcript, spell it exactly "
            "like this. Being listed here is NOT evidence that it was discussed): Anna, Bob\n");
  EXPECT_NE(processor::glossary_line({std::string(1498, 'x')}), "");
  EXPECT_EQ(processor::glossary_line({std::string(1499, 'x')}), "");
  EXPECT_EQ(processor::glossary_line({}), "");

  const std::vector<std::pair<std::string, std::string>> cleaned = {
      {"```markdown\n# Title\nText\n```", "# Title\nText"},
      {"```\n```", ""},
      {"```json\n[1]\n```", "```json\n[1]\n```"},
      {"<think>plan</think>\n# Title", "# Title"},
      {"```\nplain\n```", "plain"},
      {"  # Title  ", "# Title"}};
  for (const auto& [in, out] : cleaned) EXPECT_EQ(processor::clean_llm_markdown_output(in), out) << in;

  const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
      {"Intro\n# Weekly Sync \n# Other", "Weekly Sync"},
      {"## Only second level", std::nullopt},
      {"# ", ""},
      {"# # Title\r\nrest", "Title"},
      {" # indented\n#NoSpace", std::nullopt}};
  for (const auto& [in, out] : names) EXPECT_EQ(processor::extract_meeting_name_from_markdown(in), out) << in;
}

// The pipeline against a loopback model: Ollama for the local road, the custom endpoint for the remote one.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fakes::make_temp_home("pvln-pipeline"); }
  void TearDown() override { fakes::remove_temp_home(root_); }

  llm::LlmTaskConfig config(LLMProvider provider, std::uint64_t threshold) {
    llm::LlmTaskConfig out;
    out.provider = provider;
    out.api_key = "key";
    out.context_tokens = threshold;
    // As the task configuration resolves them: the local models split to fit their context.
    out.split_to_fit = provider == LLMProvider::Ollama || provider == LLMProvider::BuiltInAI;
    if (provider == LLMProvider::Ollama) out.ollama_endpoint = fake_.base_url();
    if (provider == LLMProvider::CustomOpenAI) out.custom_openai_endpoint = fake_.base_url() + "/v1";
    return out;
  }
  processor::SummaryRequest request(std::string transcript) {
    processor::SummaryRequest out;
    out.model = "m";
    out.transcript = std::move(transcript);
    out.template_id = "standard_meeting";
    out.meeting_date = "2025-03-07";
    return out;
  }
  std::vector<fakes::LlmRequest> chats() const {
    auto ollama = fake_.requests_to("/api/chat");
    auto custom = fake_.requests_to("/v1/chat/completions");
    ollama.insert(ollama.end(), custom.begin(), custom.end());
    return ollama;
  }
  static std::string user_text(const fakes::LlmRequest& request) {
    return Json::parse(request.body)["messages"][1]["content"].get<std::string>();
  }
  static std::string system_text(const fakes::LlmRequest& request) {
    return Json::parse(request.body)["messages"][0]["content"].get<std::string>();
  }
  static fakes::FakeReply ollama(const std::string& content) {
    return {200, fakes::FakeLlmServer::ollama_chat(content)};
  }
  // What the standard report's instructions take, by the estimate.
  std::uint64_t instructions() {
    auto req = request("");
    auto tmpl = summary::templates::loader::get_template(req.template_id);
    EXPECT_TRUE(tmpl);
    return llm::estimate_tokens(processor::final_system_prompt(*tmpl, req, *client_.clock)) +
           llm::estimate_tokens(processor::final_user_prompt(req, ""));
  }

  fs::path root_;
  fakes::FakeLlmServer fake_;
  llm::ChatClient client_;
};

std::string words(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "word ";
  return text;
}

// The local models' budget is the context less what the report's instructions take; the threshold of these
// cases is 1000 tokens over them, and a chunk may take the context less 300.
TEST_F(Pipeline, TheModeFollowsTheProviderAndTheEstimate) {
  struct Case {
    LLMProvider provider;
    std::size_t words;
    std::size_t requests;
  };
  const std::uint64_t context = instructions() + 1000;
  // 1000 words of a token each reach the threshold: chunk by chunk, in one chunk; twice as many in two,
  // combined. OpenAI itself, on the loopback server: a remote model always gets the whole transcript.
  ::setenv("PARVOLEN_OPENAI_HOST", fake_.base_url().c_str(), 1);
  for (const auto& c : {Case{LLMProvider::Ollama, 1000, 2}, Case{LLMProvider::Ollama, 999, 1},
                        Case{LLMProvider::Ollama, 2 * (context - 300) - 200, 4}, Case{LLMProvider::CustomOpenAI, 10000, 1},
                        Case{LLMProvider::OpenAI, 10000, 1}}) {
    const std::size_t before = chats().size();
    auto done = processor::generate_meeting_summary(client_, config(c.provider, context), request(words(c.words)));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(chats().size() - before, c.requests) << c.words;
  }
  ::unsetenv("PARVOLEN_OPENAI_HOST");
}

// A meeting in Chinese takes about four times the tokens of an English one of as many characters: it goes
// chunk by chunk where the English one is sent whole.
TEST_F(Pipeline, AChineseMeetingGoesChunkByChunkWhereAnEnglishOneOfItsLengthDoesNot) {
  for (const auto& [language, chunked] : {std::pair{"chinese", true}, std::pair{"english", false}}) {
    const std::size_t before = chats().size();
    const std::string text = fakes::meeting_transcript(language, 1000);
    core::log::CaptureSink log;
    auto done = processor::generate_meeting_summary(client_, config(LLMProvider::Ollama, instructions() + 500),
                                                    request(text));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(chats().size() - before > 1, chunked) << language;
    EXPECT_EQ(log.contains("Using multi-level summarization"), chunked) << language;
  }
}

TEST_F(Pipeline, AFailedChunkIsLeftOutAndTheOthersAreCombined) {
  // A server's failure that happens to say "cancelled" is no cancellation: the run's token was not touched.
  for (const std::string failure : {R"({"error":"boom"})", R"({"error":"upstream request cancelled"})"}) {
    const std::size_t before = chats().size();
    fake_.script(
        "/api/chat",
        {ollama("first"), {500, failure}, ollama("third"), ollama("combined"), ollama("# Title\n\n## Summary")});
    const std::uint64_t context = instructions() + 1000;
    // Three chunks of the context less 300, overlapping by 100.
    const std::string text = words(3 * (context - 300) - 300);
    auto done = processor::generate_meeting_summary(client_, config(LLMProvider::Ollama, context), request(text));
    ASSERT_TRUE(done) << failure << ": " << done.error();
    EXPECT_EQ(done->chunk_count, 2);
    EXPECT_EQ(done->markdown, "# Title\n\n## Summary");
    auto sent = chats();
    ASSERT_EQ(sent.size() - before, 5u);
    EXPECT_NE(user_text(sent[before + 3]).find("<summaries>\nfirst\n---\nthird\n</summaries>"), std::string::npos);
    EXPECT_NE(user_text(sent[before + 4]).find("<transcript_chunks>\ncombined\n</transcript_chunks>"),
              std::string::npos);
  }
}

TEST_F(Pipeline, CancellingWhileAChunkIsPendingEndsTheRun) {
  fake_.gate().hold();
  fake_.script("/api/chat", {{200, fakes::FakeLlmServer::ollama_chat("late"), "application/json", {}, true}});
  const std::uint64_t context = instructions() + 1000;
  auto req = request(words(3 * context));
  core::CancellationToken token;
  req.cancel_token = token;
  std::thread cancel([&] {
    EXPECT_TRUE(fake_.wait_for_requests(1));
    token.cancel();
  });
  auto done = processor::generate_meeting_summary(client_, config(LLMProvider::Ollama, context), req);
  cancel.join();
  fake_.gate().release();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Summary generation was cancelled");
  EXPECT_EQ(chats().size(), 1u);
}

TEST_F(Pipeline, OneChunkSummaryGoesStraightToTheReport) {
  fake_.script("/api/chat", {ollama("only"), {500, R"({"error":"boom"})"}, ollama("# T")});
  const std::uint64_t context = instructions() + 1000;
  // One word of half a token a letter beyond its first seven: two chunks without any break.
  const std::string text(2 * (2 * (context - 300)) - 600, 'a');
  auto done = processor::generate_meeting_summary(client_, config(LLMProvider::Ollama, context), request(text));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->chunk_count, 1);
  auto sent = chats();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(user_text(sent[2]).find("<transcript_chunks>\nonly\n</transcript_chunks>"), std::string::npos);
}

// A context the report's instructions alone fill says so before anything is sent.
TEST_F(Pipeline, AContextTheInstructionsFillFailsPlainlyWithoutRequests) {
  for (const std::uint64_t threshold : std::vector<std::uint64_t>{300u, 200u, instructions()}) {
    auto done = processor::generate_meeting_summary(client_, config(LLMProvider::Ollama, threshold),
                                                    request(words(1200)));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), fmt::format("The meeting is longer than this model's context ({} tokens). Choose a model "
                                        "with a larger context, or start the server with a larger context size.",
                                        threshold + 300 >= 1000 ? fmt::format("{},{:03}", (threshold + 300) / 1000,
                                                                              (threshold + 300) % 1000)
                                                                : std::to_string(threshold + 300)));
  }
  EXPECT_EQ(chats().size(), 0u);
}

// A context of 2,048 tokens, as local servers are often started with: a long meeting takes a handful of
// requests, not one per character (an overlap of 100 tokens on a small chunk would move on by one).
TEST_F(Pipeline, ASmallContextKeepsTheRequestsFew) {
  auto done = processor::generate_meeting_summary(client_, config(LLMProvider::Ollama, 2048 - 300),
                                                  request(fakes::meeting_transcript("english", 12000)));
  ASSERT_TRUE(done) << done.error();
  EXPECT_LT(chats().size(), 20u);
}

TEST_F(Pipeline, TheSystemPromptCarriesTemplateDateGlossaryAndLanguage) {
  auto req = request("Anna: hello");
  req.glossary_terms = {" Anna ", "anna", "", "Bob"};
  req.language = "de";
  req.user_context = " ";
  auto done = processor::generate_meeting_summary(client_, config(LLMProvider::CustomOpenAI, 1000), req);
  ASSERT_TRUE(done) << done.error();
  auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  auto golden = core::files::read_all(fs::path(PVLN_SUMMARY_GOLDEN) / "standard_meeting_de_system.txt");
  ASSERT_TRUE(golden) << golden.error();
  EXPECT_EQ(system_text(sent[0]), *golden);
  EXPECT_EQ(user_text(sent[0]),
            "\n<transcript_chunks>\nAnna: hello\n</transcript_chunks>\n\n\nUser Provided Context:\n\n<user_context>\n "
            "\n</user_context>");
}

TEST_F(Pipeline, LanguageCodesAndPromptTemplates) {
  struct Case {
    std::optional<std::string> language;
    std::string expected;
  };
  for (const auto& c :
       {Case{std::nullopt, "Detect the language of the transcript"},
        Case{"auto", "Detect the language of the transcript"}, Case{"pt-BR", "Write the entire summary in pt-BR.**"},
        Case{"zh-tw", "Write the entire summary in zh-tw.**"},
        Case{"zh-TW", "Write the entire summary in Chinese (Traditional).**"}}) {
    auto req = request("x");
    req.language = c.language;
    ASSERT_TRUE(processor::generate_meeting_summary(client_, config(LLMProvider::CustomOpenAI, 1000), req));
    EXPECT_NE(system_text(chats().back()).find(c.expected), std::string::npos) << c.expected;
  }
  auto req = request("x");
  req.template_id = "no_such";
  auto missing = processor::generate_meeting_summary(client_, config(LLMProvider::CustomOpenAI, 1000), req);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to load template 'no_such': Template 'no_such' not found."))
      << missing.error();
}

TEST_F(Pipeline, ACancelledTokenStopsBeforeAnyRequest) {
  auto req = request("x");
  req.cancel_token.emplace();
  req.cancel_token->cancel();
  auto done = processor::generate_meeting_summary(client_, config(LLMProvider::CustomOpenAI, 1000), req);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Summary generation was cancelled");
  EXPECT_EQ(chats().size(), 0u);
}

}  // namespace
