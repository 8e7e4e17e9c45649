// A meeting report made through the real executable's headless bridge, as the interface makes it: the
// meeting saved, the custom endpoint set, the report started and polled until done, then its action items.
// The language model is a loopback fake behind the custom OpenAI-compatible endpoint.
#include <gtest/gtest.h>

#include "app/app_process.h"
#include "database/manager.h"
#include "fakes/llm_server.h"

namespace {

using namespace testing_app;
using core::Json;

void create_database(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  auto manager = database::DatabaseManager::new_from_data_dir(data_dir);
  ASSERT_TRUE(manager) << manager.error().text();
  manager->cleanup();
}

Json value_of(const Json& answer) {
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  return answer.value("value", Json());
}

fakes::FakeReply chat(const std::string& content) { return {200, fakes::FakeLlmServer::openai_chat(content)}; }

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

TEST(SummaryBridge, AReportIsMadeInTheBackgroundAndNamesTheMeeting) {
  AppEnvironment environment;
  create_database(environment.data_dir());
  fakes::FakeLlmServer model;
  AppProcess app(environment);
  auto base = wait_for_url(environment);
  ASSERT_TRUE(base) << app.log();
  ASSERT_TRUE(app.wait_for_log("Application setup complete")) << app.log();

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
  const std::string id =
      value_of(invoke(*base, "api_save_transcript",
                      {{"meetingTitle", "Untitled"}, {"transcripts", segments}, {"folderPath", folder.string()}}))
          .value("meeting_id", std::string());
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
  Json started = value_of(invoke(*base, "api_process_transcript",
                                 {{"text", transcript},
                                  {"model", "custom-openai"},
                                  {"modelName", "local-model"},
                                  {"meetingId", id},
                                  {"templateId", "standard_meeting"}}));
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

  // The first request was the report, sent to the custom endpoint with its key.
  auto sent = model.requests_to("/v1/chat/completions");
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-local");
  EXPECT_NE(sent[0].body.find("Discussion Highlights"), std::string::npos);
  EXPECT_NE(sent[1].body.find("You extract action items"), std::string::npos);

  // The extracted items are there once the event has named the meeting.
  ASSERT_TRUE(app.wait_for_log("Replaced AI action items for meeting " + id)) << app.log();
  Json items = value_of(invoke(*base, "api_get_action_items", {{"meetingId", id}}));
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0]["text"], "Send the offer");
  EXPECT_EQ(items[0]["owner"], "Bob");
  EXPECT_EQ(items[0]["source"], "ai");

  // The user's edit of the report comes back as it was sent.
  const Json edited = {{"markdown", "## Summary\nEdited"}};
  EXPECT_EQ(value_of(invoke(*base, "api_save_meeting_summary", {{"meetingId", id}, {"summary", edited}})),
            Json({{"message", "Meeting summary saved successfully"}}));
  EXPECT_EQ(value_of(invoke(*base, "api_get_summary", {{"meetingId", id}}))["data"], edited);
  EXPECT_EQ(value_of(invoke(*base, "api_cancel_summary", {{"meetingId", id}})).dump(),
            Json({{"meeting_id", id}, {"message", "No active summary generation to cancel"}}).dump());

  // The template gallery and the remembered choice.
  Json templates = value_of(invoke(*base, "api_list_templates", Json::object()));
  ASSERT_EQ(templates.size(), 6u);
  EXPECT_EQ(templates[5]["id"], "standard_meeting");
  EXPECT_EQ(value_of(invoke(*base, "api_get_last_template_id", Json::object())), "standard_meeting");
  value_of(invoke(*base, "api_save_last_template_id", {{"templateId", "retrospective"}}));
  EXPECT_EQ(value_of(invoke(*base, "api_get_last_template_id", Json::object())), "retrospective");

  EXPECT_EQ(app.terminate(), 0) << app.log();
}

}  // namespace
