/*
 * Runs the summary service against a fake model server and reads the outcome back from the
 * meeting's row. A run takes two steps in fixed order: create_or_reset_process puts the row back
 * to pending, then process_transcript_background asks the model and writes the end state. Both
 * happen on the calling thread, or the second gets its own thread while the server's gate holds
 * the reply, so that a cancel can come in between. Much of the checking concerns the earlier
 * report, which must outlive a later run that fails, is cancelled or cannot be saved.
 */
#include "summary/service.h"

#include <thread>

#include "core/log.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcript_chunks_repository.h"
#include "summary_fixture.h"

namespace {

using namespace summary_testing;
namespace service = summary::service;

class SummaryService : public SummaryFixture {
 protected:
  // The transcript text is fixed because the log test searches the records for "ship on Friday";
  // change both together.
  service::RunRequest run(const std::string& id, const std::string& provider = "custom-openai") {
    return {id, "Anna: Let's ship on Friday.", provider, "local", "", "standard_meeting", std::nullopt};
  }
  // Starts a run on its own thread and waits until the model has its request.
  std::thread start(const std::string& id, std::size_t requests_before) {
    auto pool_ptr = database::app_state(app_)->db_manager.shared_pool();
    EXPECT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), id));
    // The worker gets its own copies of the pool pointer and the request, since the locals and
    // possibly the id are gone once start returns. The caller must join the thread.
    std::thread worker(
        [this, pool_ptr, request = run(id)] { service::process_transcript_background(app_, pool_ptr, request); });
    // The server counts requests over the whole test, so the caller passes the count from before
    // this run. With 3 already seen, this waits for the fourth.
    EXPECT_TRUE(fake_.wait_for_requests(requests_before + 1));
    return worker;
  }
  // Runs to the end on the calling thread, so the row is final on return. The first reply is the
  // report, the second an empty list for the action item extraction that follows a completed one.
  void finish(const std::string& id, const std::string& content) {
    fake_.script("/v1/chat/completions", {chat(content), chat("[]")});
    auto pool_ptr = database::app_state(app_)->db_manager.shared_pool();
    ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), id));
    service::process_transcript_background(app_, pool_ptr, run(id));
  }
  // A row without a result gives nullopt, which keeps "no report" apart from a report stored as an
  // empty string.
  std::optional<std::string> markdown(const std::string& id) {
    auto result = row(id).result;
    if (!result) return std::nullopt;
    return Json::parse(*result)["markdown"].get<std::string>();
  }
};

TEST_F(SummaryService, ACompletedReportNamesTheMeetingAndIsStoredWithoutItsTitleLine) {
  struct Case {
    std::string report;
    std::string title;
    std::string stored;
  };
  // In the first case the heading and the blank line under it both go, so the stored text starts
  // at "## Summary". A second-level heading is no title: that report stays whole. A report that is
  // only a title is stored as an empty string and still completes.
  for (const auto& c :
       {Case{"# Weekly sync\n\n## Summary\n- Friday", "Weekly sync", "## Summary\n- Friday"},
        Case{"## Summary only", "Untitled", "## Summary only"}, Case{"# Only a title", "Only a title", ""},
        // An earlier line with a "#" is no title and stays.
        Case{"Ref #12\n# Real title\n\n## Body", "Real title", "Ref #12\n## Body"}}) {
    // A new meeting for each case, so that a title set by one cannot show up in the next.
    const std::string id = meeting();
    finish(id, c.report);
    EXPECT_EQ(row(id).status, "completed");
    EXPECT_EQ(markdown(id), c.stored) << c.report;
    auto meta = database::repositories::MeetingsRepository::get_meeting_metadata(pool(), id);
    EXPECT_EQ((*meta)->title, c.title);
  }
}

// A report is the meeting's own text and may run to megabytes: the log tells its size alone.
TEST_F(SummaryService, TheLogTellsTheReportsSizeNeverItsText) {
  core::log::CaptureSink logs;
  // The size is in bytes and includes the title line: the 12 Cyrillic letters take 24 bytes, which
  // makes 2,000,053 in all. The marker word stands at the very end, so a logged tail would show
  // it, while the length limit below catches a long piece from anywhere else.
  const std::string report = "# Планирование\n\n## Summary\n" + std::string(2'000'000, 'x') + " Geheimprojekt";
  const std::string id = meeting();
  finish(id, report);
  ASSERT_EQ(row(id).status, "completed");
  EXPECT_TRUE(logs.contains(core::log::Level::info, "final markdown is " + std::to_string(report.size()) + " bytes"));
  for (const auto& record : logs.records()) {
    EXPECT_LT(record.message.size(), 1000u) << record.target;
    EXPECT_EQ(record.message.find("Geheimprojekt"), std::string::npos) << record.target;
    EXPECT_EQ(record.message.find("ship on Friday"), std::string::npos) << record.target;
  }
}

TEST_F(SummaryService, ALaterFailedRunRestoresTheEarlierReport) {
  const std::string id = meeting();
  finish(id, "# T\n\n## First");
  fake_.script("/v1/chat/completions", {{500, R"({"error":{"message":"overloaded"}})"}});
  auto pool_ptr = database::app_state(app_)->db_manager.shared_pool();
  // The reset comes before the failing run, as in production order; the earlier report has to
  // survive this step as well as the failure.
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), id));
  service::process_transcript_background(app_, pool_ptr, run(id));
  auto failed = row(id);
  EXPECT_EQ(failed.status, "failed");
  ASSERT_TRUE(failed.error);
  EXPECT_FALSE(failed.error->empty());
  EXPECT_EQ(markdown(id), "## First");
  // Once the report is back in the result, no backup may remain beside it.
  EXPECT_FALSE(failed.result_backup);
}

TEST_F(SummaryService, AMissingKeyFailsTheRunWithTheConfigurationsText) {
  const std::string id = meeting();
  auto pool_ptr = database::app_state(app_)->db_manager.shared_pool();
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), id));
  service::process_transcript_background(app_, pool_ptr, run(id, "openai"));
  EXPECT_EQ(row(id).status, "failed");
  EXPECT_EQ(row(id).error, "API key not found for openai");
  EXPECT_FALSE(row(id).result);
  // A run that ended this early leaves no token registered, so there is nothing to cancel.
  EXPECT_FALSE(service::cancel_summary(id));
}

TEST_F(SummaryService, AProviderFailureThatNamesCancellationStaysAFailure) {
  const std::string id = meeting();
  // The word "cancelled" comes from the server while the run's own token is untouched. Telling the
  // two apart by the error's text would file this failure as a cancellation.
  fake_.script("/v1/chat/completions", {{500, R"({"error":{"message":"upstream request cancelled"}})"}});
  auto pool_ptr = database::app_state(app_)->db_manager.shared_pool();
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), id));
  service::process_transcript_background(app_, pool_ptr, run(id));
  EXPECT_EQ(row(id).status, "failed");
  EXPECT_NE(row(id).error->find("cancelled"), std::string::npos);
}

TEST_F(SummaryService, CancellingMarksTheRowAtOnceAndTheRunEndsCancelled) {
  const std::string id = meeting();
  finish(id, "# T\n\n## First");
  const std::size_t before = fake_.requests().size();
  // The gate closes before the run starts; the reply's last field, true, makes it wait there,
  // which keeps the run pending for the checks below.
  fake_.gate().hold();
  fake_.script("/v1/chat/completions",
               {{200, fakes::FakeLlmServer::openai_chat("# Late\n\n## Second"), "application/json", {}, true}});
  std::thread worker = start(id, before);
  // The row holds the status in capitals, while the command below reports it in lower case.
  EXPECT_EQ(row(id).status, "PENDING");
  // While the later run is under way the interface still sees the earlier report and its end (the status
  // shows a row only beside the transcript the start command stores).
  ASSERT_TRUE(database::repositories::TranscriptChunksRepository::save_transcript_data(pool(), id, "x", "custom-openai",
                                                                                       "local", 40000, 1000));
  const auto earlier_end = row(id).end_time;
  ASSERT_TRUE(earlier_end);
  Json pending = *call(summary::bodies::api_get_summary, {{"meetingId", id}});
  EXPECT_EQ(pending["status"], "pending");
  EXPECT_EQ(pending["data"], Json({{"markdown", "## First"}}));
  EXPECT_EQ(pending["end"], earlier_end->rfc3339());

  auto answer = call(summary::bodies::api_cancel_summary, {{"meetingId", id}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            Json({{"meeting_id", id}, {"message", "Summary generation cancelled successfully"}}).dump());
  // The reply is still held here, so the status cannot depend on the model answering.
  EXPECT_EQ(row(id).status, "cancelled");
  EXPECT_EQ(row(id).error, "Generation was cancelled by user");
  EXPECT_EQ(markdown(id), "## First");
  fake_.gate().release();
  worker.join();
  // Checked again after the worker has ended: neither the opened gate nor the run's own ending may
  // replace the cancelled status or bring in the second report.
  EXPECT_EQ(row(id).status, "cancelled");
  EXPECT_EQ(markdown(id), "## First");

  // Cancelling with nothing under way is no error; only the message differs.
  auto none = call(summary::bodies::api_cancel_summary, {{"meetingId", id}});
  EXPECT_EQ(none->dump(), Json({{"meeting_id", id}, {"message", "No active summary generation to cancel"}}).dump());
}

TEST_F(SummaryService, ACancelReachesOnlyTheLaterOfTwoRuns) {
  const std::string id = meeting();
  finish(id, "# T\n\n## First");
  const std::size_t before = fake_.requests().size();
  fake_.gate().hold();
  const auto held = [](const std::string& content) {
    return fakes::FakeReply{200, fakes::FakeLlmServer::openai_chat(content), "application/json", {}, true};
  };
  fake_.script("/v1/chat/completions",
               {held("# From the first\n\n## A"), held("# From the second\n\n## B"), chat("[]")});
  std::thread first = start(id, before);
  // The second run starts only after the server has the first one's request, so the scripted
  // replies go to the runs in this order.
  std::thread second = start(id, before + 1);

  EXPECT_EQ(call(summary::bodies::api_cancel_summary, {{"meetingId", id}})->at("message"),
            "Summary generation cancelled successfully");
  // The second run gives up its held request at once; the first still waits for its answer.
  second.join();
  EXPECT_EQ(row(id).status, "cancelled");
  // The row was reset twice with no report finished in between, and the first report must still be
  // there to restore.
  EXPECT_EQ(markdown(id), "## First");
  fake_.gate().release();
  first.join();
  // The first run's token was never cancelled, so its late answer replaces the cancelled status
  // and the restored report.
  EXPECT_EQ(row(id).status, "completed");
  EXPECT_EQ(markdown(id), "## A");
}

TEST_F(SummaryService, TheSecondRunOfAMeetingTakesTheRegistration) {
  const std::string id = meeting();
  auto first = service::register_cancellation_token(id);
  auto second = service::register_cancellation_token(id);
  EXPECT_TRUE(service::cancel_summary(id));
  // Registering again replaces the first token without cancelling it, so the earlier run goes on
  // out of a cancel's reach.
  EXPECT_FALSE(first.is_cancelled());
  EXPECT_TRUE(second.is_cancelled());
  service::cleanup_cancellation_token(id);
  EXPECT_FALSE(service::cancel_summary(id));
}

TEST_F(SummaryService, AReportThatCannotBeSavedFailsTheRowWithTheSaveError) {
  const std::string id = meeting();
  finish(id, "# T\n\n## First");
  // The trigger is made after the first report has completed, because from here on it aborts every
  // update that sets the status to completed. Updates to another status still pass, which lets the
  // row be marked failed.
  auto refused = pool().execute(
      "CREATE TRIGGER refuse_completion BEFORE UPDATE ON summary_processes WHEN NEW.status = 'completed' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  ASSERT_TRUE(refused) << refused.error().text();
  finish(id, "# T\n\n## Second");
  EXPECT_EQ(row(id).status, "failed");
  EXPECT_NE(row(id).error->find("disk says no"), std::string::npos);
  EXPECT_EQ(markdown(id), "## First");
}

TEST_F(SummaryService, CommandsStartReadAndSaveReports) {
  auto no_meeting = call(summary::bodies::api_process_transcript,
                         {{"text", "x"}, {"model", "custom-openai"}, {"modelName", "local"}});
  ASSERT_FALSE(no_meeting);
  EXPECT_TRUE(no_meeting.error().starts_with("Failed to initialize process: ")) << no_meeting.error();

  const std::string id = meeting("Planning");
  auto idle = call(summary::bodies::api_get_summary, {{"meetingId", id}});
  EXPECT_EQ(idle->dump(), Json({{"status", "idle"},
                                {"meetingName", "Planning"},
                                {"meeting_id", id},
                                {"start", nullptr},
                                {"end", nullptr},
                                {"data", nullptr},
                                {"error", nullptr}})
                              .dump());
  // An edit without a report to edit changes nothing.
  auto early = call(summary::bodies::api_save_meeting_summary, {{"meetingId", id}, {"summary", {{"markdown", "x"}}}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "Summary not found for meeting_id: " + id);
  // An unknown meeting gets a different error from a known meeting that has no report yet.
  auto unknown =
      call(summary::bodies::api_save_meeting_summary, {{"meetingId", "meeting-none"}, {"summary", Json::object()}});
  EXPECT_EQ(unknown.error(), "Meeting not found or can't convert the json");

  fake_.script("/v1/chat/completions", {chat("# Planning done\n\n## Summary"), chat("[]")});
  auto started = call(summary::bodies::api_process_transcript,
                      {{"text", "Anna: hi"}, {"model", "custom-openai"}, {"modelName", "local"}, {"meetingId", id}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->dump(), Json({{"message", "Summary generation started"}, {"process_id", id}}).dump());
  // The command returns before the report is made. The two requests awaited are the report and its
  // action item extraction.
  ASSERT_TRUE(fake_.wait_for_requests(2, std::chrono::seconds(30)));
  Json status;
  for (int i = 0; i < 500; ++i) {
    status = *call(summary::bodies::api_get_summary, {{"meetingId", id}});
    if (status["status"] != "pending") break;
    // No third request is expected, so this serves as a pause of 20 ms between reads; 500 rounds
    // give the run about ten seconds to leave pending.
    fake_.wait_for_requests(3, std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(wait_for_extractions(1));
  EXPECT_EQ(status["status"], "completed") << status.dump();
  EXPECT_EQ(status["meetingName"], "Planning done");
  // The command's own default template.
  const auto chats = fake_.requests_to("/v1/chat/completions");
  ASSERT_FALSE(chats.empty());
  // The request named no template. The word looked for is in the system message, which is where
  // the template's text goes.
  EXPECT_NE(Json::parse(chats[0].body)["messages"][0]["content"].get<std::string>().find("Yesterday"),
            std::string::npos);

  // A stored result that does not parse reads as no data; the command still answers and the status
  // stays as it was.
  ASSERT_TRUE(pool().execute("UPDATE summary_processes SET result = 'not json' WHERE meeting_id = '" + id + "'"));
  auto broken = call(summary::bodies::api_get_summary, {{"meetingId", id}});
  EXPECT_EQ((*broken)["data"], nullptr);
  EXPECT_EQ((*broken)["status"], "completed");
}

}  // namespace
