// A meeting report made through the real executable's headless bridge, as the interface makes it: the
// meeting saved, the custom endpoint set, the report started and polled until done, then its action items.
// The language model is a loopback fake behind the custom OpenAI-compatible endpoint.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/app_process.h"
#include "app/bridge_answers.h"
#include "app/existing_database.h"
#include "core/child_process.h"
#include "fakes/llm_server.h"
#include "fakes/meeting_lines.h"

namespace {

using namespace testing_app;
using core::Json;

fakes::FakeReply chat(const std::string& content) { return {200, fakes::FakeLlmServer::openai_chat(content)}; }

// The main window's event stream, read by curl as the interface's page reads it.
class EventStream {
 public:
  explicit EventStream(const std::string& base) {
    auto child = core::ChildProcess::spawn(
        {"curl", "-s", "-N", "-H", std::string("X-Parvolen-Token: ") + kToken, base + "/ipc/events?window=main"});
    EXPECT_TRUE(child) << child.error();
    if (child) curl_.emplace(std::move(*child));
  }
  // Reads until the text holds `part`; false after `limit`.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text_.find(part) == std::string::npos && curl_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto line = curl_->read_line(left);
      if (line.status != core::LineStatus::line) break;
      text_ += line.text + "\n";
    }
    return text_.find(part) != std::string::npos;
  }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (auto at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1)) ++n;
    return n;
  }
  const std::string& text() const { return text_; }

 private:
  std::optional<core::ChildProcess> curl_;
  std::string text_;
};

// Asks for the status as the interface does until the run has ended.
Json poll_until_done(const std::string& base, const std::string& id, const fakes::FakeLlmServer& fake,
                     std::size_t requests) {
  // The run ends after the fake has answered its requests; the answer is written right after.
  EXPECT_TRUE(fake.wait_for_requests(requests, std::chrono::seconds(60)));
  for (int tick = 0; tick < 600; ++tick) {
    Json status = value_of(invoke(base, "api_get_summary", {{"meetingId", id}}));
    if (status["status"] != "pending") return status;
    fake.wait_for_requests(requests + 1, std::chrono::milliseconds(50));
  }
  return Json();
}

// A finished recording saved as the interface saves it: two speakers, a folder.
std::string saved_meeting(const std::string& base, const AppEnvironment& environment) {
  Json segments = Json::array();
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"Anna", "Let's ship the release on Friday."}, {"Bob", "I will send the offer to the client by Monday."}};
  for (std::size_t i = 0; i < lines.size(); ++i)
    segments.push_back({{"id", std::to_string(i)},
                        {"text", lines[i].second},
                        {"timestamp", "00:0" + std::to_string(i)},
                        {"audio_start_time", i},
                        {"audio_end_time", i + 0.5},
                        {"speaker", lines[i].first},
                        {"is_partial", false}});
  const fs::path folder = environment.root() / "meeting";
  fs::create_directories(folder);
  return value_of(invoke(base, "api_save_transcript",
                         {{"meetingTitle", "Untitled"}, {"transcripts", segments}, {"folderPath", folder.string()}}))
      .value("meeting_id", std::string());
}

// Starts the standard report of meeting `id` on one model, as the meeting page's button does.
Json start_report(const std::string& base, const std::string& id, const std::string& transcript,
                  const std::string& model, const std::string& model_name) {
  return value_of(invoke(base, "api_process_transcript",
                         {{"text", transcript},
                          {"model", model},
                          {"modelName", model_name},
                          {"meetingId", id},
                          {"templateId", "standard_meeting"}}));
}

TEST(SummaryBridge, AReportIsMadeInTheBackgroundAndNamesTheMeeting) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  fakes::FakeLlmServer model;
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();

  const std::string id = saved_meeting(*base, environment);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(value_of(invoke(*base, "api_get_summary", {{"meetingId", id}}))["status"], "idle");

  value_of(invoke(*base, "api_save_custom_openai_config",
                  {{"endpoint", model.base_url() + "/v1"}, {"apiKey", "sk-local"}, {"model", "local-model"}}));
  model.gate().hold();
  model.script("/v1/chat/completions",
               {{200,
                 fakes::FakeLlmServer::openai_chat("# Weekly sync\n\n## Summary\n- Release on Friday"),
                 "application/json",
                 {},
                 true},
                chat(R"([{"text":"Send the offer","owner":"Bob","due_date":"Monday"}])")});

  const std::string transcript = "Anna: Let's ship the release on Friday.\nBob: I will send the offer by Monday.";
  EventStream events(*base);
  ASSERT_TRUE(events.wait_for(": connected")) << events.text();
  Json started = start_report(*base, id, transcript, "custom-openai", "local-model");
  EXPECT_EQ(started.dump(), Json({{"message", "Summary generation started"}, {"process_id", id}}).dump());

  // While the model is still writing, the interface sees the run pending.
  ASSERT_TRUE(model.wait_for_requests(1, std::chrono::seconds(60))) << app.log();
  Json pending = value_of(invoke(*base, "api_get_summary", {{"meetingId", id}}));
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_EQ(pending["data"], nullptr);
  model.gate().release();

  Json done = poll_until_done(*base, id, model, 2);
  std::vector<std::string> keys;
  for (const auto& item : done.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "meetingName", "meeting_id", "start", "end", "data", "error"}));
  EXPECT_EQ(done["status"], "completed") << done.dump() << app.log();
  EXPECT_EQ(done["meetingName"], "Weekly sync");
  EXPECT_EQ(done["data"], Json({{"markdown", "## Summary\n- Release on Friday"}}));
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_TRUE(done["end"].get<std::string>().ends_with("+00:00"));

  // The first request was the report, sent to the custom endpoint with its key; the items' request follows the
  // report's answer (the fake's count above also holds the endpoint's other requests).
  for (int tick = 0; tick < 1200 && model.requests_to("/v1/chat/completions").size() < 2; ++tick)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto sent = model.requests_to("/v1/chat/completions");
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-local");
  EXPECT_NE(sent[0].body.find("Discussion Highlights"), std::string::npos);
  EXPECT_NE(sent[1].body.find("You extract action items"), std::string::npos);

  // The extracted items are there once the event has named the meeting.
  const std::string updated = core::to_compact(Json{{"meetingId", id}});
  ASSERT_TRUE(events.wait_for(R"("event":"action-items-updated")")) << events.text() << app.log();
  EXPECT_NE(events.text().find(R"("payload":)" + updated), std::string::npos) << events.text();
  Json items = value_of(invoke(*base, "api_get_action_items", {{"meetingId", id}}));
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0]["text"], "Send the offer");
  EXPECT_EQ(items[0]["owner"], "Bob");
  EXPECT_EQ(items[0]["source"], "ai");

  // Questions about the meeting and the follow-up draft read the report, the chat so far and the open items.
  model.script(
      "/v1/chat/completions",
      {chat(" On Friday. "), chat("```json\n{\"subject\":\"Release\",\"body\":\"Hi all, we ship Friday.\"}\n```")});
  const Json history =
      Json::array({{{"role", "user"}, {"content", "Who spoke?"}}, Json::array({"assistant", "Anna, Bob."})});
  EXPECT_EQ(value_of(invoke(*base, "api_ask_meeting",
                            {{"meetingId", id},
                             {"question", " When do we ship? "},
                             {"history", history},
                             {"model", "custom-openai"},
                             {"modelName", "local-model"}})),
            "On Friday.");
  Json draft = value_of(
      invoke(*base, "api_draft_followup_email",
             {{"meetingId", id}, {"model", "custom-openai"}, {"modelName", "local-model"}, {"language", "de"}}));
  EXPECT_EQ(draft.dump(), Json({{"subject", "Release"}, {"body", "Hi all, we ship Friday."}}).dump());
  sent = model.requests_to("/v1/chat/completions");
  ASSERT_EQ(sent.size(), 4u);
  const auto user_of = [](const fakes::LlmRequest& request) {
    return Json::parse(request.body)["messages"][1]["content"].get<std::string>();
  };
  EXPECT_TRUE(
      user_of(sent[2]).starts_with("<summary>\n## Summary\n- Release on Friday\n</summary>\n\n<transcript>\n"
                                   "Anna: Let's ship the release on Friday.\n"));
  EXPECT_TRUE(
      user_of(sent[2]).ends_with("Previous conversation:\nUser: Who spoke?\nAssistant: Anna, Bob.\n\n"
                                 "Question: When do we ship?"));
  EXPECT_TRUE(
      user_of(sent[3]).ends_with("</summary>\n\n<action_items>\n- Send the offer (owner: Bob) (due: Monday)\n"
                                 "</action_items>"));
  EXPECT_NE(sent[3].body.find("Write the email in German."), std::string::npos);

  // Their failures reach the interface as one text.
  const std::vector<std::pair<Json, std::string>> refused = {
      {{{"meetingId", id}, {"question", "  "}, {"model", "custom-openai"}, {"modelName", "m"}},
       "Question must not be empty"},
      {{{"meetingId", "meeting-none"}, {"question", "Why?"}, {"model", "custom-openai"}, {"modelName", "m"}},
       "Meeting has no transcript"},
      {{{"meetingId", id},
        {"question", "Why?"},
        {"history", Json::array({{{"role", "user"}}})},
        {"model", "custom-openai"},
        {"modelName", "m"}},
       "invalid args `history` for command `api_ask_meeting`: missing field `content`"}};
  for (const auto& [args, error] : refused)
    EXPECT_EQ(invoke(*base, "api_ask_meeting", args), Json({{"ok", false}, {"error", error}}));
  EXPECT_EQ(invoke(*base, "api_draft_followup_email",
                   {{"meetingId", "meeting-none"}, {"model", "custom-openai"}, {"modelName", "m"}}),
            Json({{"ok", false}, {"error", "Meeting has no summary or transcript"}}));
  EXPECT_EQ(model.requests_to("/v1/chat/completions").size(), 4u);

  // The user's edit of the report comes back as it was sent.
  const Json edited = {{"markdown", "## Summary\nEdited"}};
  EXPECT_EQ(value_of(invoke(*base, "api_save_meeting_summary", {{"meetingId", id}, {"summary", edited}})),
            Json({{"message", "Meeting summary saved successfully"}}));
  EXPECT_EQ(value_of(invoke(*base, "api_get_summary", {{"meetingId", id}}))["data"], edited);
  EXPECT_EQ(value_of(invoke(*base, "api_cancel_summary", {{"meetingId", id}})).dump(),
            Json({{"meeting_id", id}, {"message", "No active summary generation to cancel"}}).dump());

  // Questions, drafts and edits send no event: the one extraction told the windows once.
  EXPECT_EQ(events.count(R"("event":"action-items-updated")"), 1u) << events.text();

  // The template gallery and the remembered choice.
  Json templates = value_of(invoke(*base, "api_list_templates", Json::object()));
  ASSERT_EQ(templates.size(), 6u);
  EXPECT_EQ(templates[5]["id"], "standard_meeting");
  EXPECT_EQ(value_of(invoke(*base, "api_get_last_template_id", Json::object())), "standard_meeting");
  value_of(invoke(*base, "api_save_last_template_id", {{"templateId", "retrospective"}}));
  EXPECT_EQ(value_of(invoke(*base, "api_get_last_template_id", Json::object())), "retrospective");

  EXPECT_EQ(app.terminate(), 0) << app.log();
}

TEST(SummaryBridge, ALongMeetingOnOllamaIsSummarisedChunkByChunk) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  fakes::FakeLlmServer ollama;
  // num_ctx 2600 leaves 2300 tokens, some 1100 once the report's instructions are counted: a meeting of 8000
  // characters (some 2450 tokens) goes in two chunks of at most 2000.
  ollama.reply("/api/show", {200, R"({"modelfile":"PARAMETER num_ctx 2600"})"});
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();
  const std::string id = saved_meeting(*base, environment);
  ASSERT_FALSE(id.empty());
  value_of(invoke(*base, "api_save_model_config",
                  {{"provider", "ollama"},
                   {"model", "llama3.2"},
                   {"whisperModel", "large-v3"},
                   {"ollamaEndpoint", ollama.base_url()}}));
  const auto reply = [](const std::string& content) {
    return fakes::FakeReply{200, fakes::FakeLlmServer::ollama_chat(content)};
  };
  ollama.script("/api/chat", {reply("first part"), reply("second part"), reply("both parts"),
                              reply("# Ollama review\n\n## Summary\n- Both parts"), reply("[]")});

  std::string transcript;
  while (transcript.size() < 8000) transcript += "Anna: we talk. ";
  transcript.resize(8000);
  start_report(*base, id, transcript, "ollama", "llama3.2");
  Json done = poll_until_done(*base, id, ollama, 4);
  EXPECT_EQ(done["status"], "completed") << done.dump() << app.log();
  EXPECT_EQ(done["meetingName"], "Ollama review");
  EXPECT_EQ(done["data"], Json({{"markdown", "## Summary\n- Both parts"}}));

  auto sent = ollama.requests_to("/api/chat");
  ASSERT_GE(sent.size(), 4u);
  const auto user_of = [](const fakes::LlmRequest& request) {
    return Json::parse(request.body)["messages"][1]["content"].get<std::string>();
  };
  EXPECT_NE(user_of(sent[2]).find("<summaries>\nfirst part\n---\nsecond part\n</summaries>"), std::string::npos);
  EXPECT_NE(user_of(sent[3]).find("<transcript_chunks>\nboth parts\n</transcript_chunks>"), std::string::npos);
  EXPECT_EQ(Json::parse(sent[0].body)["model"], "llama3.2");
  ASSERT_TRUE(app.wait_for_log("Replaced AI action items for meeting " + id)) << app.log();
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

#ifdef PVLN_MAKE_TINY_GGUF
// Every process that runs with this environment's data folder: the helper inherits it from the app.
std::vector<int> processes_of(const AppEnvironment& environment) {
  const std::string marker = "XDG_DATA_HOME=" + (environment.root() / "data").string();
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (text.find(marker + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// A tiny model where the model manager looks for a catalogue model, padded into its size window, that says
// `text` to every prompt.
void tiny_model(const AppEnvironment& environment, const std::string& file, int mib, const std::string& text,
                const std::string& vocabulary = PVLN_LLAMA_VOCAB) {
  const fs::path model = environment.data_dir() / "models" / "summary" / file;
  fs::create_directories(model.parent_path());
  auto made =
      core::run_process({PVLN_MAKE_TINY_GGUF, vocabulary, model.string(), std::to_string(mib), "--says", text});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->exit_code, 0) << made->stderr_text;
}

// What the model says serves as a report, as action items (the JSON array in it) and as an answer.
constexpr const char* kReport = R"(Ship the release on Friday. [["Send an offer to Acme","Bob"]])";
constexpr const char* kShipTranscript =
    "Anna: Let's ship the release on Friday.\nBob: I will send the offer by Monday.";

// The report the built-in model wrote for meeting `id`: kReport as its text, and the one action item in it.
void expect_built_in_report(const std::string& base, const std::string& id, const AppProcess& app) {
  const Json status = value_of(invoke(base, "api_get_summary", {{"meetingId", id}}));
  EXPECT_EQ(status["status"], "completed") << status.dump() << app.log();
  EXPECT_EQ(status["data"], Json({{"markdown", kReport}})) << status.dump();
  const Json items = value_of(invoke(base, "api_get_action_items", {{"meetingId", id}}));
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0]["text"], "Send an offer to Acme");
  EXPECT_EQ(items[0]["owner"], "Bob");
}

TEST(SummaryBridge, TheBuiltInModelWritesTheReportItsItemsAndAnswersInItsHelper) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  tiny_model(environment, "gemma-3-1b-it-Q8_0.gguf", 920, kReport);
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();
  const std::string id = saved_meeting(*base, environment);
  ASSERT_FALSE(id.empty());

  start_report(*base, id, kShipTranscript, "builtin-ai", "gemma3:1b");
  ASSERT_TRUE(app.wait_for_log("Replaced AI action items for meeting " + id, std::chrono::seconds(180))) << app.log();
  expect_built_in_report(*base, id, app);
  EXPECT_NE(app.log().find("Spawning llama-helper sidecar"), std::string::npos);
  // The question is counted with the helper's tokenizer before it is asked: on a loaded machine the exchanges
  // take longer than a plain call's bound.
  EXPECT_EQ(
      value_of(invoke(
          *base, "api_ask_meeting",
          {{"meetingId", id}, {"question", "When do we ship?"}, {"model", "builtin-ai"}, {"modelName", "gemma3:1b"}},
          std::chrono::seconds(180))),
      kReport);
  EXPECT_GE(processes_of(environment).size(), 2u) << "the application and its helper";

  // Quitting takes the helper along.
  EXPECT_EQ(app.terminate(), 0) << app.log();
  EXPECT_EQ(processes_of(environment), std::vector<int>{}) << app.log();
}

// A question on one built-in model while a report is written with another: both are answered, by one helper
// that switches between the two models, and nothing is reported as a crash.
TEST(SummaryBridge, TwoBuiltInModelsAnswerOneAfterTheOther) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  tiny_model(environment, "gemma-3-1b-it-Q8_0.gguf", 920, kReport);
  const std::string answer = "The release ships on Friday.";
  tiny_model(environment, "gemma-3-4b-it-Q4_K_M.gguf", 2200, answer);
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();
  const std::string id = saved_meeting(*base, environment);
  ASSERT_FALSE(id.empty());

  start_report(*base, id, kShipTranscript, "builtin-ai", "gemma3:1b");
  ASSERT_TRUE(app.wait_for_log("Sending generation request to sidecar")) << app.log();
  // The question waits for the report's turn and then for the other model to load: on a loaded two-core
  // machine that takes longer than a plain call's bound.
  EXPECT_EQ(
      value_of(invoke(
          *base, "api_ask_meeting",
          {{"meetingId", id}, {"question", "When do we ship?"}, {"model", "builtin-ai"}, {"modelName", "gemma3:4b"}},
          std::chrono::seconds(180))),
      answer);
  ASSERT_TRUE(app.wait_for_log("Replaced AI action items for meeting " + id, std::chrono::seconds(180))) << app.log();
  expect_built_in_report(*base, id, app);
  EXPECT_NE(app.log().find("Switching llama-helper from model"), std::string::npos) << app.log();
  EXPECT_EQ(app.log().find("crashed"), std::string::npos) << app.log();
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

std::string log_line(const std::string& log, const std::string& part);

// A meeting of 40,000 Chinese characters on the built-in model whose vocabulary is Gemma's: counted with that
// tokenizer it fits the model's context, so the report, the action items and an answer each see all of it,
// as the log's sizes say.
TEST(SummaryBridge, AChineseMeetingThatFitsTheBuiltInModelIsSentWhole) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  tiny_model(environment, "gemma-3-1b-it-Q8_0.gguf", 920, kReport, PVLN_GEMMA_VOCAB);
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();

  Json segments = Json::array();
  const std::string meeting = fakes::meeting_transcript("chinese", 40000);
  std::size_t at = 0;
  for (int i = 0; at < meeting.size(); ++i) {
    const auto end = std::min(meeting.find('\n', at), meeting.size());
    const std::string line = meeting.substr(at, end - at);
    at = end + 1;
    const auto colon = line.find("\uff1a");
    if (colon == std::string::npos) continue;  // the last line, cut before its speaker's colon
    segments.push_back({{"id", std::to_string(i)},
                        {"text", line.substr(colon + 3)},
                        {"timestamp", "00:00"},
                        {"audio_start_time", i * 4.0},
                        {"audio_end_time", i * 4.0 + 3.5},
                        {"speaker", line.substr(0, colon)},
                        {"is_partial", false}});
  }
  const fs::path folder = environment.root() / "meeting";
  fs::create_directories(folder);
  const std::string id = value_of(invoke(*base, "api_save_transcript",
                                         {{"meetingTitle", "Quartalsplanung"},
                                          {"transcripts", segments},
                                          {"folderPath", folder.string()}}))
                             .value("meeting_id", std::string());
  ASSERT_FALSE(id.empty());

  const auto items = invoke(
      *base, "api_extract_action_items", {{"meetingId", id}, {"model", "builtin-ai"}, {"modelName", "gemma3:1b"}},
      std::chrono::seconds(300));
  ASSERT_EQ(value_of(items).size(), 1u) << items.dump() << app.log();
  const std::string log = app.log();
  const std::string line_lead = "Action items for meeting " + id + ": transcript of ";
  const auto found = log.find(line_lead);
  ASSERT_NE(found, std::string::npos) << log;
  const std::string line = log.substr(found, log.find('\n', found) - found);
  std::cout << line << "\n";
  EXPECT_TRUE(line.ends_with("sent whole")) << line;
  std::uint64_t bytes = 0, tokens = 0, available = 0;
  ASSERT_EQ(std::sscanf(line.c_str() + line_lead.size(), "%lu bytes, %lu tokens, %lu tokens available",
                        &bytes, &tokens, &available),
            3)
      << line;
  EXPECT_GT(bytes, 110000u);
  EXPECT_LT(tokens, available);
  EXPECT_EQ(log.find("Truncating LLM task input"), std::string::npos) << log;

  const Json answer = invoke(*base, "api_ask_meeting",
                             {{"meetingId", id},
                              {"question", "\u4e0b\u5468\u4e00\u8ba8\u8bba\u4ec0\u4e48\uff1f"},
                              {"model", "builtin-ai"},
                              {"modelName", "gemma3:1b"}},
                             std::chrono::seconds(300));
  EXPECT_EQ(value_of(answer), kReport) << app.log();
  const std::string asked = fmt::format("transcript {} chars (", bytes);
  EXPECT_NE(app.log().find(asked), std::string::npos) << app.log();
  std::cout << log_line(app.log(), "Ask AI for meeting ") << "\n";
  EXPECT_EQ(app.terminate(), 0) << app.log();
}

// A port nobody listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The log's line that holds `part`, for the figures of a run.
std::string log_line(const std::string& log, const std::string& part) {
  const auto at = log.find(part);
  if (at == std::string::npos) return "(no line with \"" + part + "\")";
  const auto start = log.rfind('\n', at);
  const auto end = log.find('\n', at);
  return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// An eleven-minute meeting on llama.cpp's own llama-server started with "-c 2048", as a local server often
// is, serving a tiny model in the real GGUF layout with Llama 3's vocabulary: the report, the action items
// and an answer each fit the context the server tells, and the server refuses nothing. Needs the server:
// scripts/walk-small-context-server builds it and runs this with PARVOLEN_TEST_LLAMA_SERVER set.
TEST(SummaryBridge, AnElevenMinuteMeetingOnALlamaServerOfTwoThousandTokens) {
  const char* server = std::getenv("PARVOLEN_TEST_LLAMA_SERVER");
  if (!server || !*server)
    GTEST_SKIP() << "PARVOLEN_TEST_LLAMA_SERVER names no llama-server (scripts/build-llama-server builds one)";
  AppEnvironment environment;
  create_database(environment.data_dir());
  const fs::path model = environment.root() / "served.gguf";
  auto made = core::run_process({PVLN_MAKE_TINY_GGUF, PVLN_LLAMA3_VOCAB, model.string(), "--says", kReport});
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(made->exit_code, 0) << made->stderr_text;
  const int port = free_port();
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  auto served = core::ChildProcess::spawn({server, "-m", model.string(), "-c", "2048", "-t", "2", "-tb", "2",
                                           "--host", "127.0.0.1", "--port", std::to_string(port)});
  ASSERT_TRUE(served) << served.error();
  bool up = false;
  for (int i = 0; i < 600 && !up; ++i) {
    up = curl({address + "/health"}, 2s).status == 200;
    if (!up) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(up) << served->stderr_text();

  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();
  value_of(invoke(*base, "api_save_custom_openai_config",
                  {{"endpoint", address + "/v1"}, {"apiKey", ""}, {"model", "served"}}));
  Json segments = Json::array();
  const std::string talk = fakes::meeting_transcript("english", 9500);
  // Spoken at 150 words a minute.
  std::size_t at = 0;
  double clock = 0;
  for (int i = 0; at < talk.size(); ++i) {
    const auto end = std::min(talk.find('\n', at), talk.size());
    const std::string line = talk.substr(at, end - at);
    at = end + 1;
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string text = line.substr(colon + 2);
    const double seconds = static_cast<double>(std::count(text.begin(), text.end(), ' ') + 1) / 2.5;
    segments.push_back({{"id", std::to_string(i)},
                        {"text", text},
                        {"timestamp", fmt::format("{:02}:{:02}", static_cast<int>(clock) / 60, static_cast<int>(clock) % 60)},
                        {"audio_start_time", clock},
                        {"audio_end_time", clock + seconds},
                        {"speaker", line.substr(0, colon)},
                        {"is_partial", false}});
    clock += seconds + 0.5;
  }
  ASSERT_GE(segments.back()["audio_end_time"].get<double>(), 600.0);
  const fs::path folder = environment.root() / "meeting";
  fs::create_directories(folder);
  const std::string id =
      value_of(invoke(*base, "api_save_transcript",
                      {{"meetingTitle", "Weekly"}, {"transcripts", segments}, {"folderPath", folder.string()}}))
          .value("meeting_id", std::string());
  ASSERT_FALSE(id.empty());

  start_report(*base, id, talk, "custom-openai", "served");
  ASSERT_TRUE(app.wait_for_log("Replaced AI action items for meeting " + id, std::chrono::seconds(300))) << app.log();
  const Json status = value_of(invoke(*base, "api_get_summary", {{"meetingId", id}}));
  EXPECT_EQ(status["status"], "completed") << status.dump() << app.log();
  EXPECT_EQ(status["data"], Json({{"markdown", kReport}})) << status.dump();
  const Json items = invoke(*base, "api_extract_action_items",
                            {{"meetingId", id}, {"model", "custom-openai"}, {"modelName", "served"}}, 300s);
  ASSERT_EQ(value_of(items).size(), 1u) << items.dump() << app.log();
  EXPECT_EQ(value_of(items)[0]["text"], "Send an offer to Acme");
  const Json answer = invoke(*base, "api_ask_meeting",
                             {{"meetingId", id},
                              {"question", "Who sends the sales report?"},
                              {"model", "custom-openai"},
                              {"modelName", "served"}},
                             300s);
  EXPECT_EQ(value_of(answer), kReport) << answer.dump();

  const std::string log = app.log();
  for (const char* part : {"with a context of 2048 tokens", "Transcript length: ", "Using multi-level summarization",
                           "Split transcript into", "Successfully processed", "Action items for meeting " , "Ask AI for meeting "})
    std::cout << log_line(log, part) << "\n";
  EXPECT_NE(log.find("serves served with a context of 2048 tokens"), std::string::npos) << log;
  EXPECT_NE(log.find("Using multi-level summarization"), std::string::npos) << log;
  EXPECT_EQ(log.find("refused the prompt"), std::string::npos) << log;
  EXPECT_EQ(app.terminate(), 0) << app.log();
  served->kill();
  EXPECT_EQ(served->stderr_text().find("exceeds the available context size"), std::string::npos)
      << served->stderr_text();
}
#endif

}  // namespace
