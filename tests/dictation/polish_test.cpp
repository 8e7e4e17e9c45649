// The medium clean-up: the checks a model's polish must pass, and the polish itself against a loopback Ollama.
#include "dictation/polish.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "database/manager.h"
#include "database/registered_database.h"
#include "database/repositories/settings_repository.h"
#include "dictation/dictation_state.h"
#include "dictation/text.h"
#include "fakes/command_app.h"
#include "fakes/llm_server.h"
#include "fakes/temp_home.h"
#include "llm/builtin/client.h"
#include "llm/builtin/models.h"
#include "llm/builtin/sidecar.h"

namespace dictation {
namespace {

using core::Json;
using database::repositories::SettingsRepository;

// One row of the table: `accepted` is the verdict expected when `polished` is offered in place of
// `dictated`. The name becomes part of the test's name, so it must be unique in the table and hold
// no spaces or punctuation.
struct CheckCase {
  const char* name;
  std::string dictated;
  std::string polished;
  bool accepted;
};

class PolishCheck : public ::testing::TestWithParam<CheckCase> {};
TEST_P(PolishCheck, AcceptsOnlyPunctuationCapitalsAndDroppedSelfCorrections) {
  EXPECT_EQ(text::acceptable_polish(GetParam().dictated, GetParam().polished), GetParam().accepted);
}
INSTANTIATE_TEST_SUITE_P(
    Text, PolishCheck,
    ::testing::Values(
        CheckCase{"SelfCorrectionDropped", "let's meet thursday no wait friday at 3", "Let's meet Friday at 3.", true},
        CheckCase{"ApostropheAddedIsAnotherWord", "lets meet thursday no wait friday at 3", "Let's meet Friday at 3.",
                  false},
        CheckCase{"PhraseWithPunctuation", "send it monday, no, wait, tuesday please", "Send it tuesday, please.",
                  true},
        CheckCase{"TwoRetractedWords", "book the red room I mean the blue room now", "Book the blue room now.", true},
        CheckCase{"TwoCorrections", "call anna no wait ben then mail carl or rather dora today",
                  "Call ben then mail dora today.", true},
        CheckCase{"GermanCorrection", "wir treffen uns am montag nein warte dienstag", "Wir treffen uns am dienstag.",
                  true},
        CheckCase{"PhraseAtTheEndRemovesNothing", "it was blue no wait", "It was", false},
        CheckCase{"NegationDropped", "we will not go", "We will go.", false},
        CheckCase{"NumberRewritten", "send 1,000 units", "Send 1000 units.", false},
        CheckCase{"NameLowerCased", "ask Anna about it", "Ask anna about it.", false},
        CheckCase{"NoQuestionToKeep", "is that right", "Is that right.", true},
        CheckCase{"QuestionLost", "is that right?", "Is that right.", false},
        CheckCase{"LinesJoined", "first line\nsecond line", "First line second line.", false},
        CheckCase{"CommasAndPeriod", "well we can start now\nthanks all", "Well, we can start now.\nThanks, all.",
                  true},
        CheckCase{"CarriageReturnBelongsToTheBreak", "one two\r\nthree", "One two.\nThree.", true},
        CheckCase{"NoWords", "hello there", "...", false}, CheckCase{"Empty", "hello there", "", false},
        CheckCase{"AnswerInsteadOfCleanup", "what is the capital of France", "The capital of France is Paris.", false},
        CheckCase{"GermanUmlautCase", "ähm über den Bericht", "Ähm, über den Bericht.", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be read is recorded as a failure and yields an empty text, so the calling
// test goes on and its comparison fails too.
std::string golden(const char* name) {
  auto text = core::files::read_all(std::filesystem::path(PVLN_DICTATION_GOLDEN) / name);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

TEST(PolishPrompt, IsTheFixedTextWithTheVocabularySpelledOut) {
  const std::string plain = polish::instructions({});
  // The length is pinned apart from the golden file, so changing the prompt and the file together
  // still fails here unless the length stays the same.
  EXPECT_EQ(plain.size(), 906u);
  EXPECT_EQ(plain, golden("polish_system_prompt.txt"));
  EXPECT_TRUE(plain.starts_with("You clean up dictated text."));
  EXPECT_TRUE(plain.ends_with("without tags, quotes or commentary."));
  // Two of these four entries survive: the first with its blanks trimmed and collapsed, and
  // "Kubernetes". The empty one and the one of 41 characters are dropped without using up a place,
  // so 48 generated terms, term0 to term47, fill the list up to 50.
  std::vector<std::string> vocabulary{"  Par   volen ", "", std::string(41, 'x'), "Kubernetes"};
  for (int i = 0; i < 60; ++i) vocabulary.push_back("term" + std::to_string(i));
  const std::string with = polish::instructions(vocabulary);
  const std::string sentence = "\n\nWhen these terms occur, spell and capitalize them exactly like this: ";
  // Fatal on purpose: the substr below throws when the text is shorter than the expected
  // beginning.
  ASSERT_TRUE(with.starts_with(plain + sentence)) << with;
  const std::string terms = with.substr(plain.size() + sentence.size());
  EXPECT_TRUE(terms.starts_with("Par volen, Kubernetes, term0, ")) << terms;
  EXPECT_TRUE(terms.ends_with(", term47")) << terms;  // 50 terms at most
  EXPECT_EQ(polish::user_message("a b"),
            "<transcript>\na b\n</transcript>\n\nReturn only the cleaned-up transcript text.");
}

// A settings database with the language-model choice and a fake Ollama on 127.0.0.1.
class Polish : public ::testing::Test, protected fakes::CommandApp<> {
 protected:
  // The instance is shared by the tests of one run and its time is not set back between them, so
  // tests move it by steps and do not rely on an absolute time.
  static core::ManualClock& manual() {
    static core::ManualClock instance;  // outlives every request that waits on it
    return instance;
  }
  Polish() : CommandApp(fakes::Tasks::queued, 4), root_(fakes::make_temp_home("pvln-dictation-polish")) {}
  // The settings are stored below the temporary home and go away with it. A fixture that overrides
  // SetUp has to call this one before choose(), which needs the open database.
  void SetUp() override { pvln::testing::register_database(app_, root_ / "data"); }
  // HeldPolish puts the test clock into this global. Null takes it out again, or the next test
  // would wait on a clock that moves only by hand. A derived destructor runs before this one, so a
  // held polish has been joined by the time its clock is withdrawn.
  ~Polish() override {
    CLOCK.store(nullptr);
    fakes::remove_temp_home(root_);
  }
  // A failed save ends this helper but not the calling test, which then runs on with the earlier
  // choice or with none.
  void choose(const std::string& provider, const std::string& model, std::optional<std::string> endpoint) {
    auto state = database::app_state(app_);
    ASSERT_TRUE(SettingsRepository::save_model_config(state->db_manager.pool(), provider, model, "large-v3", endpoint));
  }
  // Has to be set before run(), which blocks until the polish has ended.
  void answer(const std::string& text) { server_.reply("/api/chat", {200, fakes::FakeLlmServer::ollama_chat(text)}); }
  std::expected<std::string, std::string> run(const std::string& text, std::vector<std::string> vocabulary = {}) {
    return polish::polish(app_, text, vocabulary);
  }

  std::filesystem::path root_;
  fakes::FakeLlmServer server_;
};

// This pair passes the polish check: without "at 9 no wait" the dictation reads "so we start at 10
// with Anna", and the polish adds a capital and a period. A test that uses both and still expects
// a refusal therefore proves that something other than the text caused it.
const std::string kDictated = "so we start at 9 no wait at 10 with Anna";
const std::string kPolished = "So we start at 10 with Anna.";

// An application whose database is not open yet (the first launch before onboarding).
struct FreshApp : fakes::CommandApp<> {
  app::AppHandle& app() { return app_; }
};

TEST(PolishBeforeSetup, EndsWithAMessageAndSendsNothing) {
  FreshApp fresh;
  // No database was registered for this application, so there is no model choice to read. The
  // polish has to report that as an ordinary error result; the test pins the beginning of the
  // message and leaves the rest open.
  auto outcome = polish::polish(fresh.app(), kDictated, {});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Light cleanup used.")) << outcome.error();
}

struct GateCase {
  const char* name;
  std::string provider;
  std::string model;
  std::optional<std::string> endpoint;  // "{fake}" stands for the fake server's address
  std::string message;
};
class PolishGate : public Polish, public ::testing::WithParamInterface<GateCase> {};
TEST_P(PolishGate, RefusesBeforeAnyRequest) {
  std::optional<std::string> endpoint = GetParam().endpoint;
  // The fake server's address is known only at run time, so the table carries a placeholder. It is
  // a loopback address and passes the host check, which means the CloudModel row must be refused
  // for its model name, here with a capital C in "Cloud".
  if (endpoint && *endpoint == "{fake}") endpoint = server_.base_url();
  choose(GetParam().provider, GetParam().model, endpoint);
  auto outcome = run(kDictated);
  ASSERT_FALSE(outcome) << *outcome;
  EXPECT_EQ(outcome.error(), GetParam().message);
  // Even the model information request counts here: the refusal has to follow from the stored
  // choice alone.
  EXPECT_TRUE(server_.requests().empty());
}
// LookalikeHost starts with "localhost" but names another machine, so comparing the beginning of
// the host would not be enough. An endpoint that is no URL gets the same message as one on another
// host.
const std::string kLoopbackOnly = "Light cleanup used. AI cleanup only sends text to Ollama on this computer.";
INSTANTIATE_TEST_SUITE_P(
    Table, PolishGate,
    ::testing::Values(GateCase{"LanHost", "ollama", "llama3", "http://192.168.1.20:11434", kLoopbackOnly},
                      GateCase{"NotAUrl", "ollama", "llama3", "localhost:11434 please", kLoopbackOnly},
                      GateCase{"LookalikeHost", "ollama", "llama3", "http://localhost.example.com:11434",
                               kLoopbackOnly},
                      GateCase{"CloudModel", "ollama", "llama3:70b-Cloud", "{fake}",
                               "Light cleanup used. Choose an on-device Ollama model for AI cleanup."},
                      GateCase{"RemoteProvider", "openai", "gpt-4o", std::nullopt,
                               "Light cleanup used. AI cleanup needs Built-in AI or a local Ollama model."}),
    [](const auto& info) { return std::string(info.param.name); });

// The database is open here but holds no choice. This message comes through without the "Light
// cleanup used." that the other refusals start with.
TEST_F(Polish, WithoutAStoredModelItAsksForOne) {
  auto outcome = run(kDictated);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Choose a local summary model in AI settings first");
}

TEST_F(Polish, ALocalModelsCleanAnswerReplacesTheText) {
  // The extra slashes must be dropped before the path is added; otherwise the requests would not
  // arrive under "/api/show" and "/api/chat", where the replies and the checks below expect them.
  choose("ollama", "llama3", server_.base_url() + "///");
  // A null remote_host counts as a local model. The context is ample: 40 characters / 3 + 512 is
  // about 525 tokens, against 8192 less the reserve.
  server_.reply("/api/show", {200, R"({"modelfile":"PARAMETER num_ctx 8192\n","remote_host":null})"});
  // The model repeats the tags the user message puts around the transcript. They and the line
  // breaks inside them have to be removed before the check and must not reach the result.
  answer("<transcript>\n" + kPolished + "\n</transcript>");
  auto outcome = run(kDictated, {"Anna", "parvolen"});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, kPolished);

  const auto shows = server_.requests_to("/api/show");
  // The number of information requests is left open, while the chat below must be sent exactly
  // once.
  ASSERT_FALSE(shows.empty());
  EXPECT_EQ(Json::parse(shows.front().body), Json({{"model", "llama3"}}));
  const auto chats = server_.requests_to("/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  const Json body = Json::parse(chats[0].body);
  EXPECT_EQ(body["model"], "llama3");
  ASSERT_EQ(body["messages"].size(), 2u);
  // The vocabulary travels in the system message alone; the user message equals a golden file that
  // holds the dictation and its tags.
  EXPECT_EQ(body["messages"][0]["content"], polish::instructions({"Anna", "parvolen"}));
  EXPECT_EQ(body["messages"][1]["content"], golden("polish_user_message.txt"));
}

// The IPv6 loopback is this computer too: the model information and the chat go to "[::1]".
TEST_F(Polish, AnOllamaOnTheIpv6LoopbackIsAsked) {
  // A second server beside the fixture's own. Since server_ must stay without requests, a fallback
  // to the IPv4 loopback would show.
  fakes::FakeLlmServer v6("::1");
  choose("ollama", "llama3", v6.base_url() + "/");
  v6.reply("/api/show", {200, R"({"modelfile":"PARAMETER num_ctx 8192\n"})"});
  v6.reply("/api/chat", {200, fakes::FakeLlmServer::ollama_chat(kPolished)});
  auto outcome = run(kDictated);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, kPolished);
  const auto shows = v6.requests_to("/api/show");
  ASSERT_FALSE(shows.empty());
  EXPECT_EQ(shows.front().method, "POST");
  // An IPv6 address needs its brackets in the Host header, because without them the port could not
  // be told from the last group of the address.
  EXPECT_EQ(shows.front().header("host"), "[::1]:" + std::to_string(v6.port()));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Polish, AnswersThatCannotBeUsedKeepTheLightCleanup) {
  // In the two remote rows the chat answer is one that would pass the check, so the refusal can
  // only come from what /api/show said.
  struct Row {
    const char* name;
    std::string show;  // the /api/show answer
    std::string chat;  // the model's answer
    std::string text;
    std::string message;
  };
  // 600 times the five characters of "word ", exactly 3000. The estimate of 1512 tokens is 12 more
  // than the 1500 left of the context, so the row sits just past the limit.
  const std::string long_text = [] {
    std::string out;
    while (out.size() < 3000) out += "word ";
    return out.substr(0, 3000);
  }();
  const std::string local = R"({"modelfile":"PARAMETER num_ctx 8192\n"})";
  for (const Row& row : {
           Row{"RemoteModel", R"({"remote_model":"big","modelfile":""})", kPolished, kDictated,
               "Light cleanup used. This Ollama model runs remotely."},
           Row{"RemoteHost", R"({"remote_host":"https://ollama.com:443"})", kPolished, kDictated,
               "Light cleanup used. This Ollama model runs remotely."},
           // 3000 characters / 3 + 512 = 1512 tokens against 1800 - 300 reserved.
           Row{"TooLongForTheContext", R"({"modelfile":"PARAMETER num_ctx 1800\n"})", long_text, long_text,
               "Light cleanup used. This dictation exceeds the local model's context."},
           Row{"AnsweredTheQuestion", local, "The capital of France is Paris.", "what is the capital of France",
               "Light cleanup kept because the AI edit changed too much."},
       }) {
    SCOPED_TRACE(row.name);
    // Each row gets a model name of its own, so nothing learned about the model of one row can
    // answer for the next.
    choose("ollama", std::string("model-") + row.name, server_.base_url());
    server_.reply("/api/show", {200, row.show});
    answer(row.chat);
    auto outcome = run(row.text);
    ASSERT_FALSE(outcome) << *outcome;
    EXPECT_EQ(outcome.error(), row.message);
  }
}

TEST_F(Polish, AShowRequestThatFailsEndsWithItsError) {
  choose("ollama", "llama3", server_.base_url());
  // The status is 200, so the request itself succeeds and the failure comes from reading the body.
  // Without that information neither the place where the model runs nor its context is known,
  // hence no chat may follow.
  server_.reply("/api/show", {200, "not json"});
  auto outcome = run(kDictated);
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().empty());
  EXPECT_TRUE(server_.requests_to("/api/chat").empty());
}

// The built-in model: the fake helper, which answers a generation with its own prompt (so no polish passes
// the checks) after the delay a "[delay:MS]" in the prompt asks for.
class BuiltInPolish : public Polish {
 protected:
  // The base opens the database that choose() writes to, and the variables must be in place before
  // a run() starts the helper. A fatal failure in here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    Polish::SetUp();
    ::setenv(summary::summary_engine::kHelperVariable, PVLN_FAKE_LLAMA_HELPER, 1);
    ::setenv("FAKE_LLAMA_HELPER_LOG", (root_ / "helper.log").c_str(), 1);
    auto model = summary::summary_engine::models::get_model_path(core::paths::app_data_dir(), "gemma3:1b");
    ASSERT_TRUE(model) << model.error();
    std::filesystem::create_directories(model->parent_path());
    // The stream is a temporary and closes at the end of the statement, so the four bytes are
    // written before the file is stretched to 1000 MiB, that is 1,048,576,000 bytes.
    std::ofstream(*model, std::ios::binary) << "GGUF";
    std::filesystem::resize_file(*model, std::uint64_t{1000} << 20);  // a hole of the catalogue's size
    choose("builtin-ai", "gemma3:1b", std::nullopt);
  }
  // The helper is stopped first, while its log file's directory still exists; the base destructor
  // removes that directory afterwards.
  void TearDown() override {
    summary::summary_engine::client::force_shutdown_sidecar();
    ::unsetenv(summary::summary_engine::kHelperVariable);
    ::unsetenv("FAKE_LLAMA_HELPER_LOG");
  }
  // The generation requests the helper received, in order.
  std::vector<Json> received() const {
    // May be called while the helper is still writing. A missing log gives an empty list, and a
    // half-written line parses to a discarded value, which is no object and is skipped.
    std::vector<Json> lines;
    std::ifstream in(root_ / "helper.log");
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("in: ")) continue;
      Json request = Json::parse(line.substr(4), nullptr, false);
      if (request.is_object() && request.value("type", "") == "generate") lines.push_back(std::move(request));
    }
    return lines;
  }
};

TEST_F(BuiltInPolish, TheHelperGetsBothPromptsAndItsEchoIsNoPolish) {
  auto outcome = run(kDictated);
  ASSERT_FALSE(outcome) << *outcome;
  // The echoed prompt contains the instructions as well as the dictation, so its words cannot
  // match the dictated ones and the check turns it down.
  EXPECT_EQ(outcome.error(), "Light cleanup kept because the AI edit changed too much.");
  const auto lines = received();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prompt = lines[0].value("prompt", "");
  EXPECT_NE(prompt.find(polish::instructions({})), std::string::npos) << prompt;
  EXPECT_NE(prompt.find(golden("polish_user_message.txt")), std::string::npos) << prompt;
  EXPECT_TRUE(server_.requests().empty()) << "no Ollama request for the built-in model";
}

// Cancelled while the built-in model still works: the polish ends at once and its cancelled token stops the
// generation, which takes the helper down with it.
TEST_F(BuiltInPolish, ACancelStopsTheGenerationInTheHelper) {
  core::log::CaptureSink log;
  std::optional<std::expected<std::string, std::string>> outcome;
  const auto began = std::chrono::steady_clock::now();
  // run() blocks until the polish ends, so it needs its own thread; the delay marker keeps the
  // helper busy for 20 seconds.
  std::thread running([&] { outcome = run("[delay:20000] " + kDictated); });
  // The cancel must not come before the helper has the request, or there would be no generation to
  // stop. The wait is bounded so that a helper that does not start fails the test instead of
  // hanging it.
  for (const auto end = began + std::chrono::seconds(20); received().empty() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(received().size(), 1u);
  // Raising the counter is the whole cancel: a polish that began under an earlier value notices
  // the difference and ends.
  GENERATION.fetch_add(1);
  running.join();
  // Less than the 20 seconds of the delay, so the polish cannot have waited for the helper's
  // answer. The join above also makes it correct to read `outcome` here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(12));
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error(), "Dictation cancelled");
  // The polish may return before the generation has been wound down, so the log line is waited for
  // instead of expected at once.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !log.contains("Generation cancelled by user, shutting down sidecar") && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(log.contains("Generation cancelled by user, shutting down sidecar"));
}

// A polish on the test clock whose model information request the server holds unanswered.
class HeldPolish : public Polish {
 protected:
  // After message() the thread has been joined and nothing is left to do. Otherwise the clock is
  // moved to the timeout so that the polish ends; destroying a thread that is still joinable would
  // terminate the program, and the polish still uses the server and the application.
  ~HeldPolish() override {
    if (!running_.joinable()) return;
    manual().advance(std::chrono::seconds(12));  // a check that failed early leaves the polish waiting
    running_.join();
  }
  // The order matters: the clock, the closed gate and the held reply must be in place before the
  // thread starts. Waiting for the request makes sure that the polish is already under way when a
  // test moves the clock.
  void start() {
    CLOCK.store(&manual());
    choose("ollama", "llama3", server_.base_url());
    server_.gate().hold();
    server_.reply("/api/show", {200, R"({"modelfile":""})", "application/json", {}, true});
    running_ = std::thread([this] { outcome_ = run(kDictated); });
    ASSERT_TRUE(server_.wait_for_requests(1));
  }
  // The other thread writes outcome_, so it may be read only after the join. An unexpected success
  // yields an empty text, which fails the caller's comparison as well.
  std::string message() {
    running_.join();
    EXPECT_TRUE(outcome_ && !*outcome_);
    return outcome_ && !*outcome_ ? outcome_->error() : std::string();
  }
  std::thread running_;
  std::optional<std::expected<std::string, std::string>> outcome_;
};

TEST_F(HeldPolish, AServerThatNeverAnswersTimesOutAfterTwelveSeconds) {
  start();
  // The clock jumps to the limit itself, so reaching twelve seconds is enough, and the test spends
  // none of that time waiting.
  manual().advance(std::chrono::seconds(12));
  EXPECT_EQ(message(), "Light cleanup used. The AI edit took too long.");
}

TEST_F(HeldPolish, ANewPressOrACancelEndsItAtTheNextLook) {
  start();
  // The counter is raised before the clock moves, so the look that the 100 milliseconds bring
  // about already sees it. The step is far from the twelve seconds, which rules out the timeout
  // message.
  GENERATION.fetch_add(1);
  manual().advance(std::chrono::milliseconds(100));
  EXPECT_EQ(message(), "Dictation cancelled");
}

}  // namespace
}  // namespace dictation
