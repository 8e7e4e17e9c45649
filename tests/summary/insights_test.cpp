// Questions about a meeting and the follow-up e-mail: the passage selection for long transcripts, the
// prompts' budgets, and both commands against a loopback model.
#include <fmt/format.h>

#include <cmath>

#include "database/repositories/meetings_repository.h"
#include "summary/ask_ai.h"
#include "summary/meeting_material.h"
#include "summary/followup_email.h"
#include "summary/transcript_passages.h"
#include "summary_fixture.h"

namespace {

using namespace summary_testing;
namespace passages = summary::passages;
namespace ask = summary::ask_ai;
namespace email = summary::followup_email;
using database::repositories::ActionItem;
using database::repositories::Transcript;

// The speaker defaults to "Anna" because the passage text puts the speaker before each segment:
// "Anna: " adds 6 bytes, and std::nullopt comes out as "Unknown: " with 9. The size checks below
// count on those prefixes. Without a start time the passage gets no heading.
Transcript segment(std::string text, std::optional<double> start = std::nullopt,
                   std::optional<std::string> speaker = std::string("Anna")) {
  Transcript t;
  t.transcript = std::move(text);
  t.audio_start_time = start;
  t.speaker = std::move(speaker);
  return t;
}

// One segment a passage: each holds 500 bytes or more, `marker` only in the passages listed.
std::vector<Transcript> ten_passages(const std::vector<std::size_t>& with_marker, const std::string& marker) {
  std::vector<Transcript> segments;
  // Segments start a minute apart, so passage 5 carries the heading "[05:00]". The text is padded
  // past 500 bytes by itself, for example "part0 " and 83 times "lorem " make 504, so each segment
  // closes its own passage and indexes of segments and passages agree.
  for (std::size_t at = 0; at < 10; ++at) {
    // The "partN" word lets a test find out which passages an excerpt holds.
    std::string text = fmt::format("part{} ", at);
    if (std::find(with_marker.begin(), with_marker.end(), at) != with_marker.end()) text += marker + " ";
    while (text.size() < 500) text += "lorem ";
    segments.push_back(segment(text, static_cast<double>(at) * 60));
  }
  return segments;
}

// Separators produce no empty words, so a text made of them gives an empty list. The vulgar
// fraction and the Arabic-Indic digits count as numbers, and lower-casing reaches beyond ASCII.
// The single letter "x" stays here; one-letter words such as "Q" are dropped later, by
// query_terms.
TEST(Passages, WordsAreLetterAndNumberRunsOfAnyScriptLowerCased) {
  EXPECT_EQ(passages::words_of("Ärzte-Notiz, 2025: ÉTÉ ٢٠٢٥ ½ x"),
            (std::vector<std::string>{"ärzte", "notiz", "2025", "été", "٢٠٢٥", "½", "x"}));
  EXPECT_EQ(passages::words_of(" ,;- "), std::vector<std::string>{});
}

// The terms are compared in order, as first met in the query. Stems lose two characters: "budget"
// becomes "budg" and "budgets" becomes "budge", while four-letter words such as "anna" and "room"
// stay whole. Duplicates are removed after stemming, so "Budget budget" leaves one term but
// "BUDGETS" adds a second.
struct TermsCase {
  std::string_view name;
  std::string query;
  std::vector<std::string> terms;
};
class QueryTerms : public ::testing::TestWithParam<TermsCase> {};

TEST_P(QueryTerms, KeepWordsThatTellPassagesApart) {
  EXPECT_EQ(passages::query_terms(GetParam().query), GetParam().terms);
}

// "Übergabe" has 8 characters and is cut to 6. Cutting by bytes would count the two-byte "Ü" twice
// and give another stem, or split a character. Queries made only of stop words, English or German,
// yield no terms, which later decides whether an excerpt can be made at all.
INSTANTIATE_TEST_SUITE_P(Summary, QueryTerms,
                         ::testing::Values(TermsCase{"stems_and_numbers",
                                                     "What did Anna say about the budget for 2025?",
                                                     {"anna", "budg", "2025"}},
                                           TermsCase{"numbers_of_any_length", "Q 7 in room 12", {"7", "room", "12"}},
                                           TermsCase{"stem_counts_characters", "Übergabe Prüfung", {"überga", "prüfu"}},
                                           TermsCase{"each_once", "Budget budget BUDGETS", {"budg", "budge"}},
                                           TermsCase{"stop_words_only", "Was ist das? What was it about", {}},
                                           TermsCase{"german_stop_words", "Fasse das Meeting zusammen", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A passage is closed after the segment that takes it to 500 bytes or more, so segments are not
// split. Four lines of 101 bytes with three line breaks make 407, the fifth brings 509, and twelve
// lines fall into 5, 5 and 2. The two left over are still open when the 2000-byte segment arrives.
TEST(Passages, CloseOnceTheyHoldFiveHundredBytes) {
  std::vector<Transcript> segments;
  for (int i = 0; i < 12; ++i) segments.push_back(segment(std::string(95, 'a'), i));  // "Anna: " + 95 = 101 bytes
  segments.push_back(segment(std::string(2000, 'b'), 50, std::nullopt));
  segments.push_back(segment(std::string(2000, 'c'), 60));
  const auto cut = passages::cut_passages(segments);
  ASSERT_EQ(cut.size(), 4u);
  EXPECT_EQ(cut[0].text.size(), 5 * 101 + 4u);
  EXPECT_EQ(cut[0].start_seconds, 0.0);
  EXPECT_EQ(cut[1].start_seconds, 5.0);
  // Two short lines and the break between them, one more break, "Unknown: " with its 9 bytes, then
  // the text.
  EXPECT_EQ(cut[2].text.size(), 2 * 101 + 1 + 1 + 9 + 2000u);  // the long segment joins the open passage
  EXPECT_TRUE(cut[2].text.ends_with("\nUnknown: " + std::string(2000, 'b')));
  EXPECT_EQ(cut[3].text, "Anna: " + std::string(2000, 'c'));  // a long segment after a closed passage stands alone
  // The speaker's name is among the words of the passage, so a question that names a speaker can
  // match on it.
  EXPECT_EQ(cut[3].words, std::vector<std::string>({"anna", std::string(2000, 'c')}));
}

// Terms are stems and match as prefixes: "budg" counts "budget", "budgets" and "budgeting", three
// hits in passage 3. A hit count of c contributes ln(c) + 1, so three hits weigh about 2.1 times
// one hit, not three times.
TEST(Passages, RareTermsWeighMoreAndRepeatsLogarithmically) {
  auto segments = ten_passages({3, 7}, "budget budgets budgeting");
  // The long run of "x" keeps this segment over 500 bytes, so it stays a passage of its own after
  // its three hits are reduced to one.
  segments[7].transcript = "part7 budget " + std::string(500, 'x');
  const auto cut = passages::cut_passages(segments);
  ASSERT_EQ(cut.size(), 10u);
  const auto counts = passages::score_passages(cut, "budg");
  EXPECT_EQ(counts[3], 3u);
  EXPECT_EQ(counts[7], 1u);
  EXPECT_EQ(counts[0], 0u);
  const auto scores = passages::passage_scores(cut, {"budg"});
  // ln 6 is the weight of a term found in 2 of 10 passages, in line with 1 + 10 / 2 = 6. Three
  // hits give 1.792 * 2.099 = 3.760; the single hit in passage 7 gives the bare 1.792.
  EXPECT_NEAR(scores[3], std::log(6.0) * (std::log(3.0) + 1), 1e-12);
  EXPECT_NEAR(scores[3], 3.760, 5e-4);
  EXPECT_NEAR(scores[7], 1.792, 5e-4);
  EXPECT_EQ(scores[0], 0.0);
}

TEST(Passages, ExcerptHoldsTheOpeningAndTheBestWithGapMarkers) {
  // Four passages fit: the opening takes 0 and 1, the match 5 brings its follower 6; 4 no longer fits.
  const auto segments = ten_passages({5}, "budget");
  const auto cut = passages::cut_passages(segments);
  std::size_t budget = 0;
  // Beyond its text a passage needs 9 bytes, the 8 of "[00:00]\n" and a closing line break, and a
  // gap marker takes 6, as the ellipsis is three bytes long. The expected excerpt uses 4 * 9 + 2 *
  // 6 = 48 of the 64 bytes allowed here, which leaves 16, far too few for another passage.
  for (std::size_t at : {0u, 1u, 5u, 6u}) budget += cut[at].text.size() + 16;
  auto excerpt = passages::select_relevant_passages(segments, "budget?", budget);
  ASSERT_TRUE(excerpt);
  const std::string gap = "[\u2026]\n";
  // Passages are written in meeting order, not by score. The first marker stands for passages 2 to
  // 4, the last one for 7 to 9, so a cut at the end is shown too.
  EXPECT_EQ(*excerpt, "[00:00]\n" + cut[0].text + "\n[01:00]\n" + cut[1].text + "\n" + gap + "[05:00]\n" + cut[5].text +
                          "\n[06:00]\n" + cut[6].text + "\n" + gap);

  // With room to spare the best passage has both neighbours, and a match in the opening is written once.
  const auto wide = passages::select_relevant_passages(ten_passages({0, 5}, "budget"), "budget", 100000);
  ASSERT_TRUE(wide);
  for (const char* part : {"part0", "part1", "part4", "part5", "part6"})
    EXPECT_NE(wide->find(part), std::string::npos) << part;
  // The first and the last position agree only if "part0" occurs once, although passage 0 is
  // chosen both as opening and as match.
  EXPECT_EQ(wide->find("part0"), wide->rfind("part0"));
  // The budget would hold all ten passages, yet the excerpt stops at one neighbour on either side
  // of a match. Spare room is not filled with unrelated text.
  EXPECT_EQ(wide->find("part3"), std::string::npos);
  EXPECT_EQ(wide->find("part7"), std::string::npos);
}

// The result has two kinds of nothing. No terms, no match or no segments give an empty optional,
// meaning there is no basis for a choice; a budget too small for a passage gives an engaged
// optional with an empty string. The last comparison would fail on an empty optional, so it tells
// them apart.
TEST(Passages, NothingWithoutTermsOrMatchesAndEmptyWhenNothingFits) {
  const auto segments = ten_passages({5}, "budget");
  EXPECT_FALSE(passages::select_relevant_passages(segments, "what was that?", 100000));
  EXPECT_FALSE(passages::select_relevant_passages(segments, "invoice", 100000));
  EXPECT_FALSE(passages::select_relevant_passages({}, "budget", 100000));
  EXPECT_EQ(passages::select_relevant_passages(segments, "budget", 0), std::string());
}

// Seconds are cut, not rounded: 125.9 becomes 02:05. Minutes run past an hour, as 3725 = 62 * 60 +
// 5 gives 62:05. A negative start is shown as 00:00, and a segment without a start gets no heading
// line, so its text follows the previous passage directly.
TEST(Passages, HeadingsCountWholeMinutesWithoutHours) {
  const std::vector<Transcript> segments = {
      segment("budget " + std::string(500, 'a'), 125.9), segment("budget " + std::string(500, 'b'), 3725),
      segment("budget " + std::string(500, 'c'), -1.5), segment("budget " + std::string(500, 'd'), std::nullopt)};
  const auto excerpt = passages::select_relevant_passages(segments, "budget", 100000);
  ASSERT_TRUE(excerpt);
  EXPECT_TRUE(excerpt->starts_with("[02:05]\nAnna: budget"));
  EXPECT_NE(excerpt->find("a\n[62:05]\nAnna: budget"), std::string::npos);
  EXPECT_NE(excerpt->find("b\n[00:00]\nAnna: budget"), std::string::npos);
  EXPECT_NE(excerpt->find("c\nAnna: budget d"), std::string::npos);
  EXPECT_TRUE(excerpt->ends_with("d\n"));  // the last passage: no gap marker
}

// The window is taken before blank turns are dropped: of turns 0 to 9 the last eight are 2 to 9,
// and blank turn 5 then leaves seven lines. Turn 1 does not move up to fill the place. Each
// content is limited to 2000 characters.
TEST(AskHistory, KeepsTheLastEightThatSaySomething) {
  std::vector<ask::ChatMessage> history;
  for (int i = 0; i < 10; ++i) history.push_back({i % 2 ? "assistant" : "user", fmt::format("turn {}", i)});
  history[5].content = "   ";
  // Roles are compared with exact case. Only "assistant" is labelled as the assistant, so this
  // turn appears as "User: turn 6".
  history[6].role = "Assistant";
  history[9].content = std::string(2500, 'z');
  EXPECT_EQ(ask::history_text(history),
            "User: turn 2\nAssistant: turn 3\nUser: turn 4\nUser: turn 6\n"
            "Assistant: turn 7\nUser: turn 8\nAssistant: " +
                std::string(2000, 'z'));
  // Characters, not bytes.
  auto repeated = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // Each "ä" takes two bytes in UTF-8, so a limit of 2000 bytes would keep only 1000 of them.
  history[9].content = repeated("ä", 2500);
  EXPECT_TRUE(ask::history_text(history).ends_with("\nAssistant: " + repeated("ä", 2000)));
}

// A chat message may arrive as an object or as a two-element array in the order role, content.
// Unknown keys such as "id" are ignored in an object, while an array must have exactly two
// elements. The error texts are compared whole, so a change in wording shows up here.
struct MessageCase {
  std::string_view name;
  Json value;
  std::string error;  // empty: read as role "r", content "c"
};
class AskMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(AskMessage, IsAnObjectOrAPair) {
  auto read = ask::read_chat_message(GetParam().value);
  if (GetParam().error.empty()) {
    // The streamed part is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->role, "r");
    EXPECT_EQ(read->content, "c");
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(Summary, AskMessage,
                         ::testing::Values(MessageCase{"object", {{"role", "r"}, {"content", "c"}, {"id", 4}}, ""},
                                           MessageCase{"pair", Json::array({"r", "c"}), ""},
                                           MessageCase{"no_content", {{"role", "r"}}, "missing field `content`"},
                                           MessageCase{"number_role",
                                                       {{"role", 1}, {"content", "c"}},
                                                       "invalid type: integer `1`, expected a string"},
                                           MessageCase{
                                               "triple", Json::array({"r", "c", "x"}),
                                               "invalid length 3, expected struct ChatMessage with 2 elements"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Leaves the tokenizer unset, so token counts come from the built-in estimate unless a test
// assigns one.
llm::LlmTaskConfig context_of(std::uint64_t tokens) {
  llm::LlmTaskConfig config;
  config.context_tokens = tokens;
  return config;
}

// From the context come off a reserve of 2000 tokens, or half the context if that is less, then
// the summary, history and question. What remains is turned into bytes at the transcript's own
// ratio: 1992 tokens * 10000 bytes / 2000 tokens = 9960.
TEST(AskBudget, ReservesTheQuestionHistoryAndSummary) {
  std::string transcript;
  for (int i = 0; i < 2000; ++i) transcript += "word ";  // 2000 tokens in 10000 bytes
  const std::string question = "Why was the launch moved to Friday?";  // 7 words and a mark: 8 tokens
  const auto budget = ask::transcript_budget(context_of(4000), "", "", question, transcript);
  EXPECT_EQ(budget.tokens, 4000u - 2000u - 8u);
  EXPECT_EQ(budget.bytes, 9960u);
  EXPECT_EQ(budget.transcript_tokens, 2000u);
  // Here the summary alone costs 2000 tokens, more than the 1992 left. The result stops at zero;
  // the counts are unsigned, so a plain subtraction would wrap to a huge budget.
  const auto spent = ask::transcript_budget(context_of(4000), transcript, "User: earlier", question, transcript);
  EXPECT_EQ(spent.tokens, 0u);
  EXPECT_EQ(spent.bytes, 0u);
  // A question in Chinese reserves what its characters take, and a Chinese transcript gets fewer bytes a
  // token than a Latin one.
  std::string chinese;
  for (int i = 0; i < 20; ++i) chinese += "会";
  // Twenty of these characters are estimated at 17 tokens, where the 35 bytes of the English
  // question come to 8.
  EXPECT_EQ(ask::transcript_budget(context_of(4000), "", "", chinese, transcript).tokens, 4000u - 2000u - 17u);
  const auto wide = ask::transcript_budget(context_of(4000), "", "", "", chinese);
  EXPECT_EQ(wide.tokens, 2000u);
  // The sample has 60 bytes and 340 / 20 = 17 tokens, so 2000 tokens allow 120000 / 17 = 7058
  // bytes, about 3.5 a token against 5 for the Latin text. Multiplying before dividing keeps the
  // fraction from being lost early.
  EXPECT_EQ(wide.bytes, 2000u * 60u * 20u / 340u);
  // A small context keeps half of itself for the transcript: the fixed reserve was meant for large ones.
  EXPECT_EQ(ask::transcript_budget(context_of(1748), "", "", question, transcript).tokens, 1748u - 874u - 8u);
  // The model's own tokenizer, where there is one, counts instead of the estimate.
  auto counted = context_of(4000);
  // The tokenizer returns the byte offset at which each token starts, here every fourth byte. The
  // number of offsets is the token count: the question's 35 bytes make 9 tokens and the
  // transcript's 10000 bytes make 2500.
  counted.tokenizer = [](std::string_view text) -> std::expected<std::vector<std::size_t>, std::string> {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at += 4) starts.push_back(at);
    return starts;
  };
  const auto by_tokenizer = ask::transcript_budget(counted, "", "", question, transcript);
  EXPECT_EQ(by_tokenizer.tokens, 4000u - 2000u - 9u);
  EXPECT_EQ(by_tokenizer.transcript_tokens, 2500u);
  // With 4000 - 2000 - 9 = 1991 tokens to spend, the cut lies where token number 1991, counted
  // from zero, starts: byte 7964.
  EXPECT_EQ(by_tokenizer.bytes, 1991u * 4u);
}

// The fields are given by position: title, date, summary, transcript, whether it is an excerpt,
// history, question. An empty or absent one leaves out its whole block with its tags or label, and
// an empty date leaves out its brackets.
TEST(AskPrompts, CarryTheSummaryTheExcerptNoteAndTheHistoryOnlyWhenThere) {
  const auto bare = ask::build_prompts({"", "", std::nullopt, "T", false, "", "Q?"});
  EXPECT_TRUE(
      bare.system.starts_with("You are a meeting assistant. Answer questions about the meeting below using "
                              "ONLY the provided transcript . Reference speakers"));
  EXPECT_TRUE(bare.system.ends_with("short bullet points for lists.\n\nMeeting: "));
  EXPECT_EQ(bare.user, "<transcript>\nT\n</transcript>\n\nQuestion: Q?");

  const auto full = ask::build_prompts({"Sync", "2025-03-07", "## S", "T", true, "User: a", "Q?"});
  // The system prompt grows by exactly its optional parts: " and summary" is 12 bytes, the note on
  // the excerpt 306, "Sync" 4 and " (2025-03-07)" 13. Any other difference between the two forms
  // breaks the sum.
  EXPECT_EQ(full.system.size() - bare.system.size(), 12u + 306u + 4u + 13u);
  EXPECT_NE(full.system.find("provided transcript and summary . Reference"), std::string::npos);
  EXPECT_NE(full.system.find("lists. The meeting is too long"), std::string::npos);
  EXPECT_TRUE(full.system.ends_with("\n\nMeeting: Sync (2025-03-07)"));
  EXPECT_EQ(full.user,
            "<summary>\n## S\n</summary>\n\n<transcript>\nT\n</transcript>\n\nPrevious conversation:\nUser: "
            "a\n\nQuestion: Q?");
}

// The model's answer is read from its first "{" to its last "}", which skips code fences and
// surrounding words. If that span is no JSON object with a non-blank text body, the whole trimmed
// answer becomes the body and the subject falls back to the meeting title. No answer is lost,
// however badly formed.
struct EmailParseCase {
  std::string_view name;
  std::string answer;
  std::string subject;
  std::string body;
};
class EmailAnswer : public ::testing::TestWithParam<EmailParseCase> {};

TEST_P(EmailAnswer, IsTheObjectBetweenTheOuterBracesOrTheWholeAnswer) {
  const auto draft = email::parse_email_json(GetParam().answer, "Sync");
  EXPECT_EQ(draft.subject, GetParam().subject);
  EXPECT_EQ(draft.body, GetParam().body);
  // Comparing the dumped text also shows that the JSON holds these two keys and no others.
  EXPECT_EQ(email::to_json(draft).dump(), Json({{"subject", draft.subject}, {"body", draft.body}}).dump());
}

// With two objects the span covers both and is not valid JSON, so neither is used. A blank or
// numeric body discards the parsed subject "S" as well, whereas a missing subject beside a good
// body only replaces the subject.
INSTANTIATE_TEST_SUITE_P(
    Summary, EmailAnswer,
    ::testing::Values(
        EmailParseCase{"plain", R"({"subject":"S","body":"B"})", "S", "B"},
        EmailParseCase{"fenced_and_trimmed", "```json\n{\"subject\":\" S \\n\",\"body\":\"\\n B \"}\n```", "S", "B"},
        EmailParseCase{"words_around", "Sure: {\"body\":\"B\",\"extra\":1} Hope it helps", "Follow-up: Sync", "B"},
        EmailParseCase{"no_brace", "  Dear all, thanks.  ", "Follow-up: Sync", "Dear all, thanks."},
        EmailParseCase{"two_objects", R"({"body":"A"} {"body":"B"})", "Follow-up: Sync",
                       R"({"body":"A"} {"body":"B"})"},
        EmailParseCase{"empty_body", R"({"subject":"S","body":"  "})", "Follow-up: Sync",
                       R"({"subject":"S","body":"  "})"},
        EmailParseCase{"body_not_text", R"({"subject":"S","body":5})", "Follow-up: Sync",
                       R"({"subject":"S","body":5})"},
        EmailParseCase{"braces_reversed", "} then {", "Follow-up: Sync", "} then {"}),
    [](const auto& info) { return std::string(info.param.name); });

ActionItem item(std::string text, std::string status, std::optional<std::string> owner = std::nullopt,
                std::optional<std::string> due = std::nullopt) {
  ActionItem out;
  out.text = std::move(text);
  out.status = std::move(status);
  out.owner = std::move(owner);
  out.due_date = std::move(due);
  return out;
}

// An empty list gives no block, but a list with only finished items still gives the tags around an
// empty line. The status must be exactly "open", so "Open" is left out. Equal texts are not
// merged, and an owner that is present but empty is printed as "(owner: )".
TEST(EmailItems, OpenItemsWithOwnerAndDueDate) {
  EXPECT_EQ(email::action_items_block({}), "");
  EXPECT_EQ(email::action_items_block({item("Done", "done")}), "\n\n<action_items>\n\n</action_items>");
  EXPECT_EQ(email::action_items_block({item("Send the offer", "open", "Anna", "2026-06-15"), item("Old", "done"),
                                       item("Send the offer", "open"), item("Call", "Open"), item("Ask", "open", "")}),
            "\n\n<action_items>\n- Send the offer (owner: Anna) (due: 2026-06-15)\n- Send the offer\n- Ask (owner: )\n"
            "</action_items>");
}

// No language and exactly "auto" both ask for the language of the meeting. A known code is turned
// into its name, "de" into German; anything else, "AUTO" included, goes into the prompt as given.
TEST(EmailPrompt, NineLinesWithTheLanguage) {
  const auto same = email::system_prompt(std::nullopt);
  EXPECT_EQ(same, email::system_prompt("auto"));
  EXPECT_EQ(std::count(same.begin(), same.end(), '\n'), 8);
  EXPECT_NE(same.find("\n- Write the email in the same language as the meeting content.\n"), std::string::npos);
  EXPECT_NE(same.find("\n- Respond with ONLY a JSON object: {\"subject\": string, \"body\": string} \u2014 no markdown "
                      "fences, no commentary.\n"),
            std::string::npos);
  EXPECT_TRUE(same.ends_with("\n- Keep it under 250 words."));
  EXPECT_NE(email::system_prompt("de").find("\n- Write the email in German.\n"), std::string::npos);
  EXPECT_NE(email::system_prompt("AUTO").find("\n- Write the email in AUTO.\n"), std::string::npos);
  // The draft reserves 1800 tokens: 4000 - 1800 = 2200. The action items are charged against the
  // same budget, so a long list leaves less room for the material.
  EXPECT_EQ(email::material_tokens(context_of(4000), ""), 2200u);
  const std::string block = "\n\n<action_items>\n- Send the report (owner: Bob, due: Friday)\n</action_items>";
  EXPECT_EQ(email::material_tokens(context_of(4000), block), 4000u - 1800u - llm::estimate_tokens(block));
  // A context of 1000 tokens keeps half for the material.
  EXPECT_EQ(email::material_tokens(context_of(1000), ""), 500u);
}

// The commands' reads and the one request, against the loopback model. Ollama's "num_ctx" sets the budget.
class Insights : public SummaryFixture {
 protected:
  // Stores a finished report as the commands expect to find it: a JSON text with the report under
  // "markdown".
  void report(const std::string& id, const std::string& markdown) {
    ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), id));
    ASSERT_TRUE(
        SummaryProcessesRepository::update_process_completed(pool(), id, Json{{"markdown", markdown}}.dump(), 1, 0.1));
  }
  // System and user prompt of the n-th chat request.
  std::pair<std::string, std::string> sent(std::size_t at, const std::string& path = "/v1/chat/completions") {
    auto requests = fake_.requests_to(path);
    EXPECT_GT(requests.size(), at);
    // EXPECT_GT does not end the function, and ASSERT cannot be used in one that returns a value.
    // This return keeps the indexing below within range when fewer requests were made. The index
    // counts requests to the given path only.
    if (requests.size() <= at) return {};
    auto body = Json::parse(requests[at].body);
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
  }
  std::expected<std::string, std::string> ask_about(const std::string& id, const std::string& question,
                                                    std::vector<ask::ChatMessage> history = {},
                                                    const std::string& provider = "custom-openai",
                                                    const std::string& model = "local") {
    return ask::ask_meeting(app_, pool(), {id, question, std::move(history), provider, model});
  }
  // The lines of a long meeting whose transcript text the estimate counts at most `tokens`, "budget" only
  // in its last line; with `over`, one line more, so that it counts more.
  std::vector<database::repositories::SegmentInput> lines_within(std::uint64_t tokens, bool over = false) {
    std::vector<database::repositories::SegmentInput> segments;
    // Each line is one six-letter word nine times over, 62 bytes, with the letter running from "a"
    // to "t". None of these words matches "budget", and with "Bob: " eight lines fill a passage of
    // 543 bytes.
    auto line = [](int i) { return fmt::format("{0} {0} {0} {0} {0} {0} {0} {0} {0}", std::string(6, 'a' + i % 20)); };
    // Must format lines as the transcript text does, speaker prefix and line breaks included, or
    // the count would miss the limit. The tests check the stored text again through transcript_of.
    auto text_of = [](const std::vector<database::repositories::SegmentInput>& all) {
      std::string text;
      for (const auto& s : all) text += (text.empty() ? "" : "\n") + std::string("Bob: ") + s.text;
      return text;
    };
    const database::repositories::SegmentInput last{"budget zzzzzz", "00:00", 1000.0, 1001.0, 1.0, "Bob", std::nullopt};
    for (int i = 0;; ++i) {
      auto grown = segments;
      grown.push_back({line(i), "00:00", i * 5.0, i * 5.0 + 4, 4.0, "Bob", std::nullopt});
      auto with_last = grown;
      with_last.push_back(last);
      // The closing line is counted before a new line is accepted, so the result stays within
      // `tokens` with it included. When the limit is passed, `over` keeps the line that crossed
      // it; the result is then too long by less than one line, which tests the limit closely.
      if (llm::estimate_tokens(text_of(with_last)) > tokens) {
        if (over) segments = std::move(grown);
        break;
      }
      segments = std::move(grown);
    }
    segments.push_back(last);
    return segments;
  }
  std::string meeting_within(std::uint64_t tokens, bool over = false) {
    auto id = database::repositories::TranscriptsRepository::save_transcript(pool(), "Long", lines_within(tokens, over),
                                                                             std::nullopt);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }
  std::string transcript_of(const std::string& id) {
    auto segments = database::repositories::TranscriptsRepository::get_transcripts_for_meeting(pool(), id);
    EXPECT_TRUE(segments);
    // Builds the text from the stored rows rather than from the input, so the tests compare with
    // what a command reads.
    return segments ? summary::material::transcript_text(*segments) : std::string();
  }
  std::string date_of(const std::string& id) {
    auto meeting = database::repositories::MeetingsRepository::get_meeting_metadata(pool(), id);
    EXPECT_TRUE(meeting && *meeting);
    // The first ten characters of an RFC 3339 time are its date. Reading it from the stored
    // meeting keeps the tests independent of the clock.
    return meeting && *meeting ? (*meeting)->created_at.rfc3339().substr(0, 10) : "";
  }
};

// Spaces around the question and the answer are trimmed, and the blank chat turn leaves no line.
// The transcript fits the context, so it goes in whole and the system prompt has no note about an
// excerpt.
TEST_F(Insights, AQuestionIsAnsweredFromTheTranscriptReportAndChat) {
  const std::string id = meeting("Sync");
  report(id, "## Summary\n- Ship Friday");
  fake_.script("/v1/chat/completions", {chat("  Anna wants to ship on Friday.\n")});
  auto answer = ask_about(id, "  When do we ship?  ",
                          {{"user", "Who spoke?"}, {"assistant", "Anna and one more."}, {"user", "  "}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Anna wants to ship on Friday.");
  const auto [system, user] = sent(0);
  EXPECT_NE(system.find("the provided transcript and summary . Reference"), std::string::npos);
  EXPECT_EQ(system.find("too long to show in full"), std::string::npos);
  EXPECT_TRUE(system.ends_with("\n\nMeeting: Sync (" + date_of(id) + ")")) << system;
  EXPECT_EQ(user,
            "<summary>\n## Summary\n- Ship Friday\n</summary>\n\n<transcript>\nAnna: Let's ship on Friday.\nUnknown: I "
            "send the offer.\n</transcript>\n\nPrevious conversation:\nUser: Who spoke?\nAssistant: Anna and one "
            "more.\n\nQuestion: When do we ship?");
}

TEST_F(Insights, AskFailuresEndBeforeTheModelIsAsked) {
  const std::string id = meeting();
  EXPECT_EQ(ask_about(id, " \n ").error(), "Question must not be empty");
  EXPECT_EQ(ask_about("meeting-none", "Why?").error(), "Meeting has no transcript");
  EXPECT_EQ(ask_about(id, "Why?", {}, "openai", "gpt-4o").error(), "API key not found for openai");
  // Has to stand before the next request, which does reach the model. It proves that the three
  // failures above came from checks made beforehand.
  EXPECT_TRUE(fake_.requests().empty());
  fake_.script("/v1/chat/completions", {{500, R"({"error":{"message":"down"}})"}});
  auto failed = ask_about(id, "Why?");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("LLM API request failed: ")) << failed.error();
}

TEST_F(Insights, ALongTranscriptSendsThePassagesThatMatter) {
  // Ollama at num_ctx 4300 leaves 4000 tokens; the reserve of 2000 and a question of 5 leave 1995 for the
  // transcript.
  const std::string question = "Where is the budget?";
  const std::string fits = meeting_within(1995);
  const std::string over = meeting_within(1995, true);
  // These two checks guard the setup: if the stored text fell on the wrong side of 1995 tokens,
  // the expectations below would test something else.
  ASSERT_LE(llm::estimate_tokens(transcript_of(fits)), 1995u);
  ASSERT_GT(llm::estimate_tokens(transcript_of(over)), 1995u);
  ASSERT_TRUE(ask_about(fits, question, {}, "ollama", ollama_model(4300)));
  ASSERT_TRUE(ask_about(over, question, {}, "ollama", ollama_model(4300)));
  const std::string frame = "<transcript>\n\n</transcript>\n\nQuestion: ";
  const auto [whole_system, whole_user] = sent(0, "/api/chat");
  EXPECT_EQ(whole_system.find("too long to show in full"), std::string::npos);
  // Equal sizes mean that not a byte was added or cut: the tags, the stored transcript and the
  // question make up the whole message.
  EXPECT_EQ(whole_user.size(), frame.size() + transcript_of(fits).size() + question.size());
  const auto [cut_system, cut_user] = sent(1, "/api/chat");
  EXPECT_NE(cut_system.find("lists. The meeting is too long to show in full"), std::string::npos);
  // The opening is kept though it does not match, the last line because it holds "budget", and a
  // marker shows the gap between them.
  EXPECT_NE(cut_user.find("[00:00]\nBob: aaaaaa"), std::string::npos);
  EXPECT_NE(cut_user.find("\nBob: budget"), std::string::npos);
  EXPECT_NE(cut_user.find("\n[\u2026]\n"), std::string::npos);
  // Passages are chosen by bytes while this counts tokens, so the bound allows 30 tokens of
  // difference.
  EXPECT_LE(llm::estimate_tokens(cut_user), llm::estimate_tokens(frame + question) + 1995u + 30u);
}

TEST_F(Insights, WithoutTermsALongTranscriptIsCutHeadAndTail) {
  const std::string over = meeting_within(2500, true);
  // "why?" alone says nothing; the earlier user turn brings "budget".
  ASSERT_TRUE(ask_about(over, "why is that so?", {{"user", "the budget"}, {"assistant", "It grew."}}, "ollama",
                        ollama_model(4300)));
  // The same kind of question without history has no terms left, so no passages can be chosen. The
  // text is then cut in the middle, and the marker inside it takes the place of the note in the
  // system prompt.
  ASSERT_TRUE(ask_about(over, "Was ist das? Why?", {}, "ollama", ollama_model(4300)));
  EXPECT_NE(sent(0, "/api/chat").first.find("too long to show in full"), std::string::npos);
  const auto [system, user] = sent(1, "/api/chat");
  EXPECT_EQ(system.find("too long to show in full"), std::string::npos);
  EXPECT_NE(user.find("[... transcript truncated to fit the model's context window ...]"), std::string::npos);
}

// The report goes in as the summary, followed by the open items, and the system prompt is the one
// for German. Fences around the answer and spaces around the body are removed.
TEST_F(Insights, TheDraftTakesTheReportAndOpenItems) {
  const std::string id = meeting("Sync");
  report(id, "## Summary\n- Ship Friday");
  ASSERT_TRUE(database::repositories::ActionItemsRepository::create(pool(), id, "Send the offer", "Anna", "2026-06-15",
                                                                    "manual"));
  // With a report the transcript is never read.
  ASSERT_TRUE(pool().execute("DROP TABLE transcripts"));
  fake_.script("/v1/chat/completions", {chat("```json\n{\"subject\": \"Next steps\", \"body\": \" Hi all \"}\n```")});
  auto draft = email::draft_followup_email(app_, pool(), {id, "custom-openai", "local", "de"});
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->subject, "Next steps");
  EXPECT_EQ(draft->body, "Hi all");
  const auto [system, user] = sent(0);
  EXPECT_EQ(system, email::system_prompt("de"));
  EXPECT_EQ(user, "Meeting: Sync (" + date_of(id) +
                      ")\n\n<summary>\n## Summary\n- Ship Friday\n</summary>\n\n<action_items>\n- Send the offer "
                      "(owner: Anna) (due: 2026-06-15)\n</action_items>");
}

TEST_F(Insights, ADraftWithoutReportUsesTheTranscript) {
  const std::string id = meeting("Sync");
  // A report of white space counts as none, which sends the command to the transcript.
  report(id, " \n ");
  fake_.script("/v1/chat/completions", {chat("Thanks everyone.")});
  auto draft = email::draft_followup_email(app_, pool(), {id, "custom-openai", "local", std::nullopt});
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->subject, "Follow-up: Sync");
  EXPECT_EQ(draft->body, "Thanks everyone.");
  EXPECT_NE(sent(0).second.find("\n\n<transcript>\nAnna: Let's ship on Friday.\nUnknown: I send the offer.\n"
                                "</transcript>"),
            std::string::npos);
  EXPECT_EQ(email::draft_followup_email(app_, pool(), {"meeting-none", "custom-openai", "local", std::nullopt}).error(),
            "Meeting has no summary or transcript");
  // Still the one request of the first draft: the unknown meeting failed without a call to the
  // model.
  EXPECT_EQ(fake_.requests_to("/v1/chat/completions").size(), 1u);
}

TEST_F(Insights, DraftMaterialOfTheBudgetGoesWholeAndOneLineMoreIsCut) {
  // 4000 tokens less the 1800 reserved leave 2200 for the material, its tags included.
  const std::string tags = "<transcript>\n\n</transcript>";
  // The tags count towards the 2200 tokens, so their cost comes off before the lines are
  // generated.
  const std::uint64_t text_budget = 2200 - llm::estimate_tokens(tags);
  for (const bool over : {false, true}) {
    const std::string id = meeting_within(text_budget, over);
    fake_.script("/api/chat", {{200, fakes::FakeLlmServer::ollama_chat("Hi")}});
    ASSERT_TRUE(email::draft_followup_email(app_, pool(), {id, "ollama", ollama_model(4300), std::nullopt}));
    // Both rounds add to the same request log, so the newest entry belongs to this round.
    const std::string user = sent(fake_.requests_to("/api/chat").size() - 1, "/api/chat").second;
    const std::string heading = "Meeting: Long (" + date_of(id) + ")\n\n";
    const std::string material = "<transcript>\n" + transcript_of(id) + "\n</transcript>";
    // Confirms that the tagged text lies on the intended side of the limit. Without it a shift in
    // the estimate could let both rounds test the same case.
    ASSERT_EQ(llm::estimate_tokens(material) > 2200, over);
    const bool cut = user.find("[... transcript truncated") != std::string::npos;
    EXPECT_EQ(cut, over);
    if (!cut) {
      // The heading comes on top of the material and is not charged to the 2200 tokens, so text
      // that just fits is sent unchanged.
      EXPECT_EQ(user, heading + material);
    }
  }
}

TEST_F(Insights, ALongDraftMaterialIsCutToTheBudget) {
  const std::string id = meeting_within(3000);
  fake_.script("/api/chat", {{200, fakes::FakeLlmServer::ollama_chat("No JSON here")}});
  auto draft = email::draft_followup_email(app_, pool(), {id, "ollama", ollama_model(4300), std::nullopt});
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->subject, "Follow-up: Long");
  EXPECT_EQ(draft->body, "No JSON here");
  const auto user = sent(0, "/api/chat").second;
  EXPECT_NE(user.find("[... transcript truncated to fit the model's context window ...]"), std::string::npos);
  // The extra 40 tokens leave room for the heading line, which stands outside the 2200 tokens of
  // material.
  EXPECT_LE(llm::estimate_tokens(user), 2200u + 40u);
}

}  // namespace
