/*
 * Tests how action items get from a model's answer into the database and how the user's own items
 * survive that. The first part feeds answers straight to the parser and compares the system prompt
 * with a stored text. The second part runs whole extractions against a scripted model server, then
 * looks at the requests sent, the items stored and the events shown to the windows. The last test
 * calls the commands that create, change, list and delete single items.
 */
#include "summary/action_items.h"

#include "core/files.h"
#include "core/log.h"
#include "summary_fixture.h"

namespace {

using namespace summary_testing;
namespace items = summary::action_items;
using database::repositories::ActionItemsRepository;

struct ParseCase {
  std::string_view name;
  std::string answer;
  std::size_t count;  // elements read
  std::string error;  // prefix of the failure, empty: read
};
class ActionItemAnswer : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ActionItemAnswer, IsReadBetweenTheFirstAndLastBracket) {
  auto parsed = items::parse_action_items_json(GetParam().answer);
  // An empty error marks a case that must be read; the count is compared only then.
  if (GetParam().error.empty()) {
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->size(), GetParam().count);
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with(GetParam().error)) << parsed.error();
  }
}

// The slice runs from the first "[" to the last "]", so fences and words around it do no harm. A
// bracket in the introduction does: "See [1]. [{...}]" yields "[1]. [{...}]", which is not JSON.
// One element without a text rejects the whole list, and so does a repeated key, while an unknown
// key is ignored. Elements may also be arrays read by position, with the later places left out.
INSTANTIATE_TEST_SUITE_P(
    Summary, ActionItemAnswer,
    ::testing::Values(
        ParseCase{"fenced", "```json\n[{\"text\":\"a\",\"owner\":null}]\n```", 1, ""},
        ParseCase{"words_around", "Here you go: [{\"text\":\"a\",\"extra\":1}] Done.", 1, ""},
        ParseCase{"bracket_in_introduction", "See [1]. [{\"text\":\"a\"}]", 0, "Failed to parse action items JSON: "},
        ParseCase{"no_bracket", "nothing", 0, "No JSON array in LLM response: nothing"},
        ParseCase{"unterminated", "[{\"text\":\"a\"}", 0, "Unterminated JSON array in LLM response: "},
        ParseCase{"no_text_rejects_all", "[{\"text\":\"a\"},{\"owner\":\"b\"}]", 0,
                  "Failed to parse action items JSON: missing field `text`"},
        ParseCase{"number_owner", "[{\"text\":\"a\",\"owner\":5}]", 0, "Failed to parse action items JSON: "},
        ParseCase{"repeated_key", "[{\"text\":\"a\",\"text\":\"b\"}]", 0, "Failed to parse action items JSON: "},
        ParseCase{"tuple_forms", "[[\"t\",\"o\",\"d\"],[\"only\"]]", 2, ""}, ParseCase{"empty", "[]", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActionItemAnswerExcerpt, HoldsAtMostTwoHundredCharacters) {
  std::string answer;
  for (int i = 0; i < 300; ++i) answer += "ä";
  auto parsed = items::parse_action_items_json(answer);
  ASSERT_FALSE(parsed);
  const std::string prefix = "No JSON array in LLM response: ";
  // The excerpt is cut by characters: 200 of the 300 umlauts remain, at two bytes each in UTF-8. A
  // cut by bytes could split a character.
  EXPECT_EQ(parsed.error().substr(prefix.size()).size(), 400u);
}

TEST(ActionItemPrompt, HasElevenLinesWithTheLanguageAndTheLimit) {
  auto golden = core::files::read_all(fs::path(PVLN_SUMMARY_GOLDEN) / "action_items_system.txt");
  ASSERT_TRUE(golden) << golden.error();
  EXPECT_EQ(items::system_prompt(std::nullopt), *golden);
  EXPECT_EQ(items::system_prompt("auto"), *golden);
  EXPECT_NE(items::system_prompt("de").find("- Write the \"text\" field in German.\n"), std::string::npos);
  // "auto" is matched exactly. "AUTO" is taken for a language and, having no known name, goes into
  // the prompt as it stands.
  EXPECT_NE(items::system_prompt("AUTO").find("- Write the \"text\" field in AUTO.\n"), std::string::npos);
}

class ActionItems : public SummaryFixture {
 protected:
  std::string answer_of(int count) {
    Json list = Json::array();
    // The blanks around each text and the blank owner are there on purpose: a stored item must
    // have the text trimmed and no owner at all.
    for (int i = 1; i <= count; ++i) list.push_back({{"text", " task " + std::to_string(i) + " "}, {"owner", "  "}});
    return list.dump();
  }
  std::vector<std::string> texts(const std::string& id) {
    std::vector<std::string> out;
    auto listed = ActionItemsRepository::list_for_meeting(pool(), id);
    EXPECT_TRUE(listed);
    for (const auto& item : listed.value_or(std::vector<database::repositories::ActionItem>{}))
      out.push_back(item.text);
    // Sorted by bytes, so the comparisons do not depend on the order of the listing; capitals come
    // before small letters.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ActionItems, ExtractionSelectsTwentyAndKeepsTheUsersItems) {
  const std::string id = meeting("Planning");
  // An item made by hand, which every extraction below has to leave alone.
  ASSERT_TRUE(ActionItemsRepository::create(pool(), id, "Mine", std::nullopt, std::nullopt, "manual"));
  fake_.script("/v1/chat/completions", {chat(answer_of(25))});
  core::log::CaptureSink log;
  auto written = items::extract_for_meeting(app_, pool(), id, "custom-openai", "local", std::nullopt);
  ASSERT_TRUE(written) << written.error();
  // Of the 25 items in the answer the first 20 are kept, in the order the model gave them.
  ASSERT_EQ(written->size(), 20u);
  EXPECT_EQ((*written)[0].text, "task 1");
  EXPECT_EQ((*written)[19].text, "task 20");
  EXPECT_EQ((*written)[0].owner, std::nullopt);
  // The log counts what the model returned, before the limit of 20 applies.
  EXPECT_TRUE(log.contains("Extracted 25 action items for meeting " + id));
  EXPECT_TRUE(wait_for_extractions(1));
  EXPECT_EQ(shell_.payloads("action-items-updated"), std::vector<Json>{Json({{"meetingId", id}})});

  auto sent = fake_.requests_to("/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  // Message 0 is the system prompt and message 1 the transcript, with the speaker's name before
  // each line.
  EXPECT_EQ(
      Json::parse(sent[0].body)["messages"][1]["content"],
      "Meeting: Planning\n\n<transcript>\nAnna: Let's ship on Friday.\nUnknown: I send the offer.\n</transcript>");

  // The user edits one extracted item and marks another done; a new extraction keeps both and adds no
  // second item of the same text.
  ASSERT_TRUE(ActionItemsRepository::update(pool(), (*written)[0].id, "task 1 edited", "Anna", std::nullopt, "open"));
  ASSERT_TRUE(ActionItemsRepository::update(pool(), (*written)[1].id, "task 2", std::nullopt, std::nullopt, "done"));
  fake_.script("/v1/chat/completions", {chat(R"([{"text":"  "},{"text":" task 2 "},{"text":"new"}])")});
  auto again = items::extract_for_meeting(app_, pool(), id, "custom-openai", "local", "de");
  ASSERT_TRUE(again) << again.error();
  // Of three texts one is left: the blank one is dropped, and " task 2 " trimmed equals the item
  // marked done.
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].text, "new");
  // The extracted items that the user did not touch, task 3 to task 20, were replaced by the new
  // result.
  EXPECT_EQ(texts(id), (std::vector<std::string>{"Mine", "new", "task 1 edited", "task 2"}));
  EXPECT_NE(Json::parse(fake_.requests().back().body)["messages"][0]["content"].get<std::string>().find(
                "- Write the \"text\" field in German.\n"),
            std::string::npos);

  // An empty answer keeps the user's items and still tells the windows, once.
  fake_.script("/v1/chat/completions", {chat("[]")});
  auto none = items::extract_for_meeting(app_, pool(), id, "custom-openai", "local", std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(wait_for_extractions(3));
  EXPECT_EQ(shell_.payloads("action-items-updated").size(), 3u);
  // "new" is gone as well: it was extracted and never edited, so the empty result replaces it.
  EXPECT_EQ(texts(id), (std::vector<std::string>{"Mine", "task 1 edited", "task 2"}));
}

// A context too small for the reserve keeps half of itself for the transcript, and a local model's
// transcript over that goes in parts that each fit; a task said in two parts is one item.
TEST_F(ActionItems, ASmallContextSendsTheTranscriptInPartsThatFit) {
  const std::string id = meeting("Planning");
  // 330 tokens of context: 30 less the 300, half of it for the transcript of 16.
  fake_.script("/api/chat", {{200, fakes::FakeLlmServer::ollama_chat(R"([{"text":"Ship on Friday"}])")},
                             {200, fakes::FakeLlmServer::ollama_chat(
                                       R"([{"text":"Send the offer","owner":"Unknown"},{"text":"ship on friday"}])")}});
  core::log::CaptureSink log;
  auto written = items::extract_for_meeting(app_, pool(), id, "ollama", ollama_model(330), std::nullopt);
  ASSERT_TRUE(written) << written.error();
  // The comparison ignores case, so "ship on friday" from the second part counts as the "Ship on
  // Friday" of the first, whose spelling stays.
  ASSERT_EQ(written->size(), 2u);
  EXPECT_EQ((*written)[0].text, "Ship on Friday");
  EXPECT_EQ((*written)[1].text, "Send the offer");
  const auto sent = fake_.requests_to("/api/chat");
  ASSERT_EQ(sent.size(), 2u);
  std::string parts;
  for (const auto& request : sent) {
    const std::string user = Json::parse(request.body)["messages"][1]["content"];
    ASSERT_TRUE(user.starts_with("Meeting: Planning\n\n<transcript>\n")) << user;
    // Cuts the frame off the message: the opening checked above is 32 characters long, and the
    // line break with the closing tag is 14.
    const std::string part = user.substr(32, user.size() - 32 - 14);
    EXPECT_LE(llm::estimate_tokens(part), 15u) << part;
    parts += part;
  }
  // Joined without a separator, the parts give the full transcript again, so splitting neither
  // loses nor repeats text, not even the line break.
  EXPECT_EQ(parts, "Anna: Let's ship on Friday.\nUnknown: I send the offer.");
  EXPECT_TRUE(log.contains("transcript of 54 bytes, 16 tokens, 15 tokens available: sent in 2 parts"));
}

TEST_F(ActionItems, ExtractionFailuresChangeNothing) {
  const std::string id = meeting();
  // Keeps the meeting and takes away its lines, so the failure is about the transcript and not an
  // unknown meeting.
  ASSERT_TRUE(pool().execute("DELETE FROM transcripts WHERE meeting_id = '" + id + "'"));
  EXPECT_EQ(items::extract_for_meeting(app_, pool(), id, "custom-openai", "local", std::nullopt).error(),
            "Meeting has no transcript");
  // Needs a fresh meeting, since the first one has lost its transcript and would fail for that
  // instead.
  EXPECT_EQ(items::extract_for_meeting(app_, pool(), meeting(), "openai", "local", std::nullopt).error(),
            "API key not found for openai");
  // Both failures come before the model is asked, and no window is told of a change.
  EXPECT_EQ(fake_.requests().size(), 0u);
  EXPECT_EQ(shell_.events("action-items-updated").size(), 0u);
}

TEST_F(ActionItems, RecordCommandsCheckTextAndStatus) {
  using namespace summary::bodies;
  const std::string id = meeting();
  EXPECT_EQ(call(api_create_action_item, {{"meetingId", id}, {"text", "   "}}).error(),
            "Action item text must not be empty");
  EXPECT_TRUE(call(api_create_action_item, {{"meetingId", "meeting-none"}, {"text", "x"}})
                  .error()
                  .starts_with("Failed to create action item: "));
  Json created = *call(api_create_action_item, {{"meetingId", id}, {"text", " Send notes "}});
  EXPECT_EQ(created["text"], "Send notes");
  EXPECT_EQ(created["source"], "manual");
  const std::string item = created["id"];
  EXPECT_EQ(call(api_update_action_item, {{"id", item}, {"text", "x"}, {"status", "Done"}}).error(),
            "Invalid status: Done");
  // Text and status are both wrong here, and the message shows that the text is checked first.
  EXPECT_EQ(call(api_update_action_item, {{"id", item}, {"text", ""}, {"status", "Done"}}).error(),
            "Action item text must not be empty");
  EXPECT_EQ(*call(api_update_action_item, {{"id", item}, {"text", "x"}, {"owner", ""}, {"status", "done"}}), true);
  // An unknown id is not an error: the command answers false because no item was changed.
  EXPECT_EQ(*call(api_update_action_item, {{"id", "action-none"}, {"text", "x"}, {"status", "done"}}), false);
  // The only item is done by now, and without includeDone the list leaves such items out.
  EXPECT_EQ(call(api_get_all_action_items, Json::object())->size(), 0u);
  Json all = *call(api_get_all_action_items, {{"includeDone", true}});
  ASSERT_EQ(all.size(), 1u);
  // An empty owner typed by the user is stored as it is, whereas extraction turns a blank owner
  // into none.
  EXPECT_EQ(all[0]["owner"], "");
  EXPECT_EQ(*call(api_delete_action_item, {{"id", item}}), true);
  // The second delete finds nothing and says so with false, not with an error.
  EXPECT_EQ(*call(api_delete_action_item, {{"id", item}}), false);
}

}  // namespace
