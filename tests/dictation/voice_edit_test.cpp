// Voice edit: the selection captured at the press, rewritten by the summary model through a fake Ollama,
// and put back over the selection only while it is still the one captured.
#include "dictation/voice_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "core/files.h"
#include "database/manager.h"
#include "database/registered_database.h"
#include "database/repositories/settings_repository.h"
#include "dictation/control_fixture.h"
#include "dictation/controller.h"
#include "dictation/history.h"
#include "fakes/llm_server.h"

namespace dictation {
namespace {

using core::Json;
using database::repositories::SettingsRepository;
using testing_control::TimeLimit;

// One sentence serves three outcomes of a capture: the copy doesn't start, the clipboard doesn't
// change, or just blanks were copied.
constexpr const char* kNothingSelected = "Select the text you want to change first, then use the shortcut.";

TEST(VoiceEditPrompt, IsTheFixedTextAndTheTaggedRequest) {
  EXPECT_EQ(voice_edit::kSystemPrompt.size(), 505u);
  // The comparison is byte for byte and the prompt ends in "commentary.", so the golden file must
  // not end with a newline. A change to the prompt has to be made in both places, and the size
  // above adjusted.
  EXPECT_EQ(core::files::read_all(std::filesystem::path(PVLN_DICTATION_GOLDEN) / "voice_edit_system_prompt.txt"),
            std::string(voice_edit::kSystemPrompt));
  EXPECT_TRUE(voice_edit::kSystemPrompt.starts_with("You edit text exactly as instructed."));
  EXPECT_TRUE(voice_edit::kSystemPrompt.ends_with("without tags, quotes or commentary."));
  EXPECT_EQ(std::count(voice_edit::kSystemPrompt.begin(), voice_edit::kSystemPrompt.end(), '\n'), 4);
  // Neither text is trimmed or escaped.
  EXPECT_EQ(
      voice_edit::prompt(" a <b>\n", "shorter"),
      "<selection>\n a <b>\n\n</selection>\n\n<instruction>\nshorter\n</instruction>\n\nReturn only the edited text.");
}

// What the application dictated into answers: its selection, the simulated copy, the check before
// replacing and the paste; the recogniser hears `heard`. An op named in `failing` fails with "bridge: OP".
struct Desktop {
  // Empty stands for an application that exposes no selection, which sends the capture on to the
  // simulated copy.
  std::string selection;
  bool copy_starts = true;
  int copy_changes_at = 0;                         // the poll (from 1) at which the clipboard has changed; 0: never
  std::vector<std::string> copies{"copied text"};  // what each copy leaves on the clipboard, in turn
  // The answer to the check made just before replacing; false means the user has selected
  // something else since.
  bool same = true;
  Json delivered = Json{{"delivery", "pasted"}};
  std::string heard = "make it formal";
  std::set<std::string> failing;

  // Looks since the last copy was started. It begins again with each "copySelectionStart", so
  // copy_changes_at counts per copy.
  int polls = 0;
  // Index of the next entry of copies. Unlike polls it runs on over several copies, and a new
  // Desktop sets it back.
  std::size_t copy = 0;
  native::Result answer(const Json& request) {
    const std::string op = request.value("op", "");
    // Checked before the op is acted on, so a failing op moves neither polls nor copy.
    if (failing.contains(op)) return std::unexpected("bridge: " + op);
    if (op == "selection") return Json{{"text", selection}};
    if (op == "copySelectionStart") {
      polls = 0;
      return Json{{"started", copy_starts}};
    }
    if (op == "copySelectionPoll") {
      // With copy_changes_at at 3, the first two looks count up to 1 and 2 and report no change,
      // and the third reports the text. At 0 the condition is true at once and nothing is counted.
      if (copy_changes_at == 0 || ++polls < copy_changes_at) return Json{{"changed", false}};
      // The last entry repeats once the list is used up. The list must hold at least one entry,
      // since size() - 1 would wrap around on an empty one.
      return Json{{"changed", true}, {"text", copies[std::min(copy++, copies.size() - 1)]}};
    }
    if (op == "selectionUnchanged") return Json{{"same", same}};
    if (op == "deliver") return delivered;
    if (op == "appleAvailable") return Json{{"available", true}, {"authorized", true}};
    // The whole instruction is there from the first poll, so a dictation driven through the
    // controller needs no real recogniser.
    if (op == "speechPoll") return Json{{"text", heard}};
    // Ops without an answer of their own, such as "copySelectionRestore", succeed with an empty
    // object.
    return Json::object();
  }
};

// A settings database with an Ollama summary model on a fake server, and the desktop above.
class VoiceEdit : public TimeLimit {
 protected:
  void SetUp() override {
    TimeLimit::SetUp();
    // Must come before choose(), which takes the pool from the state registered here.
    pvln::testing::register_database(app_, root_ / "data");
    native_.answer = [this](const Json& request) {
      // The bridge may be called from a thread other than the test's, as when an edit is finished
      // in the background.
      std::lock_guard lock(desktop_mutex_);
      return desktop_.answer(request);
    };
    // A model name of its own per case: the task module keeps what Ollama said of a model for minutes.
    if (with_model_)
      choose(std::string("llama-") + ::testing::UnitTest::GetInstance()->current_test_info()->name(), 8192);
  }
  // Points the summary model at the fake server and makes its model information report the given
  // context size. To change the size within a test, pass a new model name too, because what was
  // learned of the old one is still kept.
  void choose(const std::string& model, int context) {
    auto state = database::app_state(app_);
    ASSERT_TRUE(SettingsRepository::save_model_config(state->db_manager.pool(), "ollama", model, "large-v3",
                                                      server_.base_url()));
    server_.reply("/api/show",
                  {200, Json{{"modelfile", "PARAMETER num_ctx " + std::to_string(context) + "\n"}}.dump()});
  }
  void answer(const std::string& text) { server_.reply("/api/chat", {200, fakes::FakeLlmServer::ollama_chat(text)}); }
  // Hands out the desktop without the lock, so it is for setting things up before an edit starts.
  // Tests that swap the desktop between rows take the mutex themselves.
  Desktop& desktop() { return desktop_; }
  // The ops sent, "copySelectionRestore" with its "copied" flag.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    // The calls pile up over the whole test; a test with several rows notes the count beforehand
    // and looks at what was added.
    for (const auto& call : native_.calls()) {
      std::string op = call.request.value("op", "");
      if (op == "copySelectionRestore") op += call.request.value("copied", false) ? ":copied" : ":nothing";
      out.push_back(op);
    }
    return out;
  }
  std::vector<Json> sent(const std::string& op) const {
    std::vector<Json> out;
    for (const auto& call : native_.calls())
      if (call.request.value("op", "") == op) out.push_back(call.request);
    return out;
  }

  // Read in SetUp, so a derived fixture has to clear it in its constructor; in the test body it
  // would be too late.
  bool with_model_ = true;
  fakes::FakeLlmServer server_;
  std::mutex desktop_mutex_;
  Desktop desktop_;
};

// Builds an expected list of ops: with_polls(start, 3, {"copySelectionRestore:copied"}) is the
// selection request, the copy's start, three polls and the restore.
std::vector<std::string> with_polls(std::vector<std::string> before, int polls, std::vector<std::string> after) {
  before.insert(before.end(), static_cast<std::size_t>(polls), "copySelectionPoll");
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

TEST_F(VoiceEdit, TheSelectionIsReadOrCopiedAndOtherwiseNamed) {
  struct Row {
    const char* name;
    // Applied to a fresh Desktop, so a row states just what differs from the defaults.
    std::function<void(Desktop&)> setup;
    std::expected<commands::Selection, std::string> captured;
    std::vector<std::string> ops;
  };
  const std::vector<std::string> start{"selection", "copySelectionStart"};
  // The ops tell how far each capture got. An exposed selection ends it after one request, with
  // its blanks kept. A copy is looked for at most twelve times and then given up, with a restore
  // that says nothing was copied. A copy of blanks counts as no selection, yet its restore says
  // copied, because the clipboard did change. A failing poll ends the capture at once, without a
  // restore.
  const std::vector<Row> rows{
      {"ExposedWithItsBlanks",
       [](Desktop& d) { d.selection = "  keep the blanks \n"; },
       commands::Selection{"  keep the blanks \n", false},
       {"selection"}},
      {"CopyNotStarted", [](Desktop& d) { d.copy_starts = false; }, std::unexpected(kNothingSelected), start},
      {"CopyNeverChanges", [](Desktop&) {}, std::unexpected(kNothingSelected),
       with_polls(start, 12, {"copySelectionRestore:nothing"})},
      {"CopiedOnTheThirdLook", [](Desktop& d) { d.copy_changes_at = 3; }, commands::Selection{"copied text", true},
       with_polls(start, 3, {"copySelectionRestore:copied"})},
      {"CopiedOnlyBlanks",
       [](Desktop& d) {
         d.copy_changes_at = 1;
         d.copies = {" \t"};
       },
       std::unexpected(kNothingSelected), with_polls(start, 1, {"copySelectionRestore:copied"})},
      {"SelectionRequestFails",
       [](Desktop& d) { d.failing = {"selection"}; },
       std::unexpected("bridge: selection"),
       {"selection"}},
      {"PollFailsWithoutARestore", [](Desktop& d) { d.failing = {"copySelectionPoll"}; },
       std::unexpected("bridge: copySelectionPoll"), with_polls(start, 1, {})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t before = native_.calls().size();
    {
      std::lock_guard lock(desktop_mutex_);
      desktop_ = Desktop{};
      row.setup(desktop_);
    }
    auto captured = voice_edit::capture_selection(app_);
    // Both sides must agree on success before either the value or the error is read below.
    ASSERT_EQ(captured.has_value(), row.captured.has_value());
    if (captured) {
      EXPECT_EQ(captured->text, row.captured->text);
      EXPECT_EQ(captured->via_copy, row.captured->via_copy);
    } else {
      EXPECT_EQ(captured.error(), row.captured.error());
    }
    auto all = ops();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), row.ops);
  }
}

TEST_F(VoiceEdit, TheNewTextReplacesOnlyASelectionThatIsStillTheSame) {
  // The full request for a paste. It says that the selection was checked and that nothing is to be
  // learned from the text.
  const Json replacing{{"op", "deliver"},         {"text", "Good day."},    {"id", 42},
                       {"insert", true},          {"keepClipboard", false}, {"learn", false},
                       {"selectionChecked", true}};
  // The request for the fallback: the new text goes out with insert false, so the changed
  // selection isn't overwritten.
  const Json clipboard_only{{"op", "deliver"}, {"text", "Good day."}, {"id", 42}, {"insert", false}};
  struct Row {
    const char* name;
    bool via_copy;
    std::function<void(Desktop&)> setup;
    std::string delivery;
    std::optional<Json> deliver;  // the one "deliver" sent, if any
    bool warned = false;
  };
  // A selection that came from a copy is checked by copying again and comparing exactly, so one
  // trailing blank is enough for "manual". A failed check sends no delivery whatsoever, whereas a
  // failed paste was sent first; both are logged and reported as "manual". A delivery answer that
  // names no outcome also counts as "manual".
  const std::vector<Row> rows{
      {"StillSelected", false, [](Desktop&) {}, "pasted", replacing},
      {"SelectionChanged", false, [](Desktop& d) { d.same = false; }, "manual", clipboard_only},
      {"CopiedAgainTheSame", true,
       [](Desktop& d) {
         d.copy_changes_at = 1;
         d.copies = {"hello world"};
       },
       "pasted", replacing},
      {"CopiedAgainWithATrailingBlank", true,
       [](Desktop& d) {
         d.copy_changes_at = 1;
         d.copies = {"hello world "};
       },
       "manual", clipboard_only},
      {"CopiedNothingAgain", true, [](Desktop&) {}, "manual", clipboard_only},
      {"CheckFails", false, [](Desktop& d) { d.failing = {"selectionUnchanged"}; }, "manual", std::nullopt, true},
      {"NoDeliveryNamed", false, [](Desktop& d) { d.delivered = Json::object(); }, "manual", replacing},
      {"PasteFails", false, [](Desktop& d) { d.failing = {"deliver"}; }, "manual", replacing, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new sink for each row, so the count below covers the warnings of that row alone.
    core::log::CaptureSink log;
    const std::size_t before = sent("deliver").size();
    {
      std::lock_guard lock(desktop_mutex_);
      desktop_ = Desktop{};
      row.setup(desktop_);
    }
    // The 42 in the target is what the expected requests carry as their id.
    const std::string delivery =
        voice_edit::replace(app_, {"hello world", row.via_copy}, "Good day.", native::Target{42, "Notes", "", 42});
    EXPECT_EQ(delivery, row.delivery);
    const auto delivers = sent("deliver");
    // Guards the back() below, which must not be called on an empty list.
    ASSERT_EQ(delivers.size() - before, row.deliver ? 1u : 0u);
    if (row.deliver) {
      EXPECT_EQ(delivers.back(), core::sorted_keys(*row.deliver));
    }
    // The text ends with "bridge:", the start of each error the fake desktop gives, so the cause
    // has to be passed on into the log.
    EXPECT_EQ(testing_control::logged(log, "Voice edit: could not replace the selection: bridge:"),
              row.warned ? 1u : 0u);
  }
  // The first check comes from the StillSelected row, hence viaCopy false.
  EXPECT_EQ(sent("selectionUnchanged").front(),
            core::sorted_keys(Json({{"op", "selectionUnchanged"}, {"expected", "hello world"}, {"viaCopy", false}})));
}

// Plain ASCII, so the count is the same in bytes and in characters.
std::string characters(std::size_t count) { return std::string(count, 'x'); }

TEST_F(VoiceEdit, TheModelRewritesTheSelectionAsInstructed) {
  // Blanks both outside and inside the tags are to go along with the tags, while the line break
  // within the text has to stay.
  answer("  <selection> Good day,\nworld. </selection> \n");
  auto edited = voice_edit::rewrite(app_, "hi world", "make it formal");
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(*edited, "Good day,\nworld.");
  const auto chats = server_.requests_to("/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  const Json body = Json::parse(chats[0].body);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["content"], std::string(voice_edit::kSystemPrompt));
  // The user message is the built prompt and nothing else; the system prompt goes in a message of
  // its own.
  EXPECT_EQ(body["messages"][1]["content"], voice_edit::prompt("hi world", "make it formal"));
}

TEST_F(VoiceEdit, AnswersAndSizesThatLeaveTheTextAsItWas) {
  struct Row {
    const char* name;
    std::size_t selection;  // characters
    int context;            // num_ctx: the model takes 300 fewer
    // Empty means that the selection is refused before any chat request is sent.
    std::optional<fakes::FakeReply> reply;
    std::expected<std::string, std::string> outcome;
  };
  const std::string too_long = "This selection is too long for the current AI model. Select less text and try again.";
  const auto chat = [](const std::string& text) {
    return fakes::FakeReply{200, fakes::FakeLlmServer::ollama_chat(text)};
  };
  // 3,000 characters and the 30 of the instruction: 1,010 + 512 = 1,522 tokens.
  const std::vector<Row> rows{
      {"OverTheContext", 3000, 1812, std::nullopt, std::unexpected(too_long)},
      {"ExactlyTheContext", 3000, 1822, chat("shorter"), "shorter"},
      {"OnlyTheTags", 10, 8192, chat(" <selection>  </selection> "),
       std::unexpected("The AI model returned nothing. Your text is unchanged.")},
      {"OtherTagsStay", 10, 8192, chat("\"<instruction>x</instruction>\""), "\"<instruction>x</instruction>\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A name of its own per row, or the context size learned for the row before would still apply.
    choose(std::string("sized-") + row.name, row.context);
    if (row.reply) server_.reply("/api/chat", *row.reply);
    const std::size_t chats = server_.requests_to("/api/chat").size();
    auto edited = voice_edit::rewrite(app_, characters(row.selection), characters(30));
    EXPECT_EQ(edited, row.outcome);
    // Compared with the count taken before the call, since the server keeps the requests of
    // earlier rows.
    EXPECT_EQ(server_.requests_to("/api/chat").size() - chats, row.reply ? 1u : 0u);
  }
  choose("failing", 8192);
  server_.reply("/api/chat", {500, R"({"error":"model crashed"})"});
  auto failed = voice_edit::rewrite(app_, "hi", "formal");
  ASSERT_FALSE(failed);
  // Just the opening is compared; the reason that follows it comes from the failed request.
  EXPECT_TRUE(failed.error().starts_with("The AI model could not edit your text: ")) << failed.error();
}

class VoiceEditWithoutModel : public VoiceEdit {
 protected:
  // The constructor runs before SetUp, which would otherwise choose a model.
  VoiceEditWithoutModel() { with_model_ = false; }
};

TEST_F(VoiceEditWithoutModel, ItAsksForOne) {
  EXPECT_EQ(voice_edit::rewrite(app_, "hi", "formal"),
            std::unexpected(std::string(
                "Choose a summary model in AI settings first. Voice editing uses it to change your text.")));
  // The missing model is noticed before anything is sent, even the request for model information.
  EXPECT_TRUE(server_.requests().empty());
}

// The model's request held unanswered by the server, on the test clock.
class HeldVoiceEdit : public VoiceEdit {
 protected:
  // Clock and gate are set before the thread starts, so the edit sleeps on the manual clock from
  // its first wait and can't slip past the gate. The chat reply carries the final true that the
  // model information lacks: that one has to be answered while the gate is held, or the second
  // request would not come.
  void start() {
    use_manual_clock();
    server_.gate().hold();
    server_.reply("/api/chat", {200, fakes::FakeLlmServer::ollama_chat("late"), "application/json", {}, true});
    running_ = std::thread([this] { outcome_ = voice_edit::rewrite(app_, "hi world", "formal"); });
    ASSERT_TRUE(server_.wait_for_requests(2));  // the model information, then the chat
  }
  // Joins before it opens the gate, which proves that the edit ended by itself and not because the
  // server answered. The join also makes outcome_ safe to read, as the thread writes it without a
  // lock.
  std::expected<std::string, std::string> outcome() {
    running_.join();
    server_.gate().release();
    return outcome_.value_or(std::unexpected(std::string("no outcome")));
  }
  // Cleans up after a test that stopped early. Destroying a thread that is still joinable ends the
  // program, so a waiting edit is pushed past its 45 seconds and joined, before the base fixture
  // takes down what the edit uses.
  void TearDown() override {
    server_.gate().release();
    if (running_.joinable()) {
      manual().advance(std::chrono::seconds(45));
      running_.join();
    }
    VoiceEdit::TearDown();
  }
  std::thread running_;
  // Stays empty until rewrite() has returned on the other thread.
  std::optional<std::expected<std::string, std::string>> outcome_;
};

TEST_F(HeldVoiceEdit, AModelThatNeverAnswersTakesFortyFiveSeconds) {
  start();
  // The clock may be moved once the edit is asleep on it; moving it earlier would pass the edit
  // by.
  ASSERT_TRUE(core::wait_for_sleepers(manual(), 1));
  manual().advance(std::chrono::milliseconds(44'900));
  // At 44.9 seconds the edit must be waiting still. The last 100 milliseconds then reach 45
  // seconds exactly.
  ASSERT_TRUE(core::wait_for_sleepers(manual(), 1));
  manual().advance(std::chrono::milliseconds(100));
  EXPECT_EQ(outcome(), std::unexpected(std::string("The AI model took too long. Your text is unchanged.")));
}

TEST_F(HeldVoiceEdit, ACancelEndsItAtTheNextLook) {
  start();
  ASSERT_TRUE(core::wait_for_sleepers(manual(), 1));
  commands::cancel_session(app_);
  // The cancel doesn't wake the sleeping edit; it is seen when the 100 milliseconds until the next
  // look have passed.
  manual().advance(std::chrono::milliseconds(100));
  EXPECT_EQ(outcome(), std::unexpected(std::string("Voice edit cancelled")));
}

// What finishing an edit shows, first failure first, and what it reports when the text was replaced.
TEST_F(VoiceEdit, FinishingShowsTheFirstFailureInOrder) {
  using Outcome = std::expected<session::DictationResult, std::string>;
  const session::DictationResult heard{"make it formal", "make it formal", "en", std::nullopt, 12, 2.0F};
  session::DictationResult with_notice = heard;
  with_notice.notice = "The microphone went completely silent during dictation.";
  // With the text empty as well, this result would also fit the message for a missing instruction,
  // so the row shows that the notice is looked at first.
  with_notice.text.clear();
  session::DictationResult silent = heard;
  silent.text.clear();
  const commands::Selection selected{"hi world", false};
  struct Row {
    const char* name;
    Outcome outcome;
    std::optional<commands::Selection> selection;
    std::string message;
  };
  // No row has a selection, so each of the first three would also fit the last message. That the
  // earlier one appears is what fixes the order: the failed transcription, the notice, the empty
  // instruction, the lost selection.
  const std::vector<Row> rows{
      {"TranscriptionFailed", std::unexpected("Timed out opening the microphone"), std::nullopt,
       "Timed out opening the microphone"},
      {"ANotice", with_notice, std::nullopt,
       "The microphone dropped out while you spoke. Your text is unchanged, please try again."},
      {"NoInstruction", silent, std::nullopt, "No instruction heard. Try again a little closer to your microphone."},
      {"NoSelection", heard, std::nullopt, "The selected text was lost. Select it again and try once more."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    commands::finish_edit(app_, row.outcome, row.selection, GENERATION.load());
    EXPECT_EQ(ok("dictation_status"), Json({{"state", "error"}, {"message", row.message}}));
    // The message goes out twice, as the status that can be asked for and as an event.
    EXPECT_EQ(shell_.payloads("dictation-error").back(), row.message);
  }
  // The four failures end before the model is asked and before the desktop is touched.
  EXPECT_TRUE(server_.requests_to("/api/chat").empty());
  EXPECT_TRUE(sent("deliver").empty());

  answer("Good day, world.");
  // Stands in for the press, which would have noted the target window. Its id must turn up in the
  // delivery, and finishing has to clear it.
  commands::TARGET.set(native::Target{42, "Notes", "", 42});
  // Taken before the finish, so that a window shown by the failures above isn't counted.
  const auto shown = shell_.shown.size();
  commands::finish_edit(app_, heard, selected, GENERATION.load());
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}, {"text", "Good day, world."}, {"delivery", "pasted"}}));
  EXPECT_EQ(sent("deliver").back()["id"], 42);
  EXPECT_EQ(shell_.shown.size(), shown) << "a pasted edit shows no result";
  EXPECT_FALSE(commands::TARGET.get());
}

TEST_F(VoiceEdit, AChangedSelectionLeavesTheTextOnTheClipboardAndShowsIt) {
  // The one difference from a successful edit: the model still answers, and the check before the
  // replacement fails.
  desktop().same = false;
  answer("Good day, world.");
  commands::finish_edit(app_, session::DictationResult{"make it formal", "", "en", std::nullopt, 0, 1.0F},
                        commands::Selection{"hi world", false}, GENERATION.load());
  // The state is "result" and not "idle", so the user can still get at the text that wasn't
  // pasted.
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "result"}, {"text", "Good day, world."}, {"delivery", "manual"}}));
  EXPECT_EQ(sent("deliver").back()["insert"], false);
  EXPECT_EQ(shell_.shown.back(), "dictation-pill");
  EXPECT_EQ(shell_.ignoring, false) << "the result form takes clicks";
}

// The edit shortcut's press and its finish through the controller, as the dispatcher runs them.
TEST_F(VoiceEdit, APressCapturesTheSelectionAndItsFinishReplacesIt) {
  desktop().selection = "hi world";
  answer("Good day, world.");
  // Empties what an earlier test may have left, so that the check at the end speaks for this edit
  // alone.
  commands::LAST_TEXT.take();
  // The same call serves both presses: the first captures the selection and starts listening, the
  // second finishes the edit.
  commands::run(app_, true);
  const Json listening = ok("dictation_status");
  ASSERT_EQ(listening["state"], "listening") << listening.dump();
  EXPECT_EQ(listening["editing"], true);
  EXPECT_TRUE(EDITING.load());
  commands::run(app_, true);
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}, {"text", "Good day, world."}, {"delivery", "pasted"}}));
  // Proves that the selection of the first press and the instruction heard afterwards meet in one
  // prompt.
  EXPECT_EQ(Json::parse(server_.requests_to("/api/chat").at(0).body)["messages"][1]["content"],
            voice_edit::prompt("hi world", "make it formal"));
  // An edit isn't a dictation: it sends no result event, enters no history and doesn't become the
  // last text.
  EXPECT_TRUE(shell_.events("dictation-result").empty());
  EXPECT_TRUE(ok("dictation_history")["entries"].empty());
  EXPECT_FALSE(commands::LAST_TEXT.get());
  EXPECT_FALSE(EDITING.load());
  EXPECT_FALSE(BUSY.load());
  EXPECT_FALSE(DICTATION.active.load());
}

TEST_F(VoiceEdit, APressWithNothingSelectedSaysSoAndStartsNothing) {
  // The desktop exposes no selection by default, so refusing the copy closes the second way too.
  desktop().copy_starts = false;
  commands::run(app_, true);
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "error"}, {"message", kNothingSelected}}));
  // The one status sent is the error itself, so the capture has to come before listening is
  // announced.
  EXPECT_EQ(shell_.payloads("dictation-status").size(), 1u) << "no starting status";
  EXPECT_FALSE(EDITING.load());
  EXPECT_FALSE(DICTATION.active.load());
  EXPECT_FALSE(commands::SELECTION.get());
}

// Escape while the model works: idle at once, nothing shown or pasted afterwards, the text unchanged.
TEST_F(VoiceEdit, EscapeWhileTheModelWorksEndsTheEditSilently) {
  desktop().selection = "hi world";
  server_.gate().hold();
  server_.reply("/api/chat", {200, fakes::FakeLlmServer::ollama_chat("late"), "application/json", {}, true});
  commands::run(app_, true);
  ASSERT_EQ(ok("dictation_status")["state"], "listening");
  // The second press blocks while the model is held, so it runs on its own thread and leaves this
  // one free to cancel.
  std::thread finishing([this] { commands::run(app_, true); });
  // The second request is the chat, so the cancel below meets an edit that is waiting for the
  // model.
  ASSERT_TRUE(server_.wait_for_requests(2));
  commands::cancel_session(app_);
  // Joined with the gate still held: the edit must end without the late answer.
  finishing.join();
  server_.gate().release();
  EXPECT_EQ(ok("dictation_status"), Json({{"state", "idle"}}));
  // Rewriting reports a cancel as an error, and finishing must keep that one from the user.
  EXPECT_TRUE(shell_.events("dictation-error").empty());
  EXPECT_TRUE(sent("deliver").empty());
  EXPECT_FALSE(BUSY.load());
}

}  // namespace
}  // namespace dictation
