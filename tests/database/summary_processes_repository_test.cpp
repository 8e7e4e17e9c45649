/*
 * Follows the one summary job of a meeting through creation, completion, failure, cancelling,
 * regeneration and editing by the user. Each test moves the job on with repository calls on the
 * fixture's pool, then reads the row back, either as a SummaryProcess or as the stored text of a
 * column. The central rule is that a regeneration keeps the earlier result and a backup of it, and
 * that each way of ending the run clears the backup. The order of calls matters: a backup appears
 * only when a job that already has a result is reset.
 */
#include "database/repositories/summary_processes_repository.h"

#include <gtest/gtest.h>

#include <thread>

#include "database/repositories/transcript_chunks_repository.h"
#include "test_support.h"

namespace {

using database::repositories::SummaryProcess;
using database::repositories::SummaryProcessesRepository;
using database::repositories::TranscriptChunksRepository;

class SummaryJobs : public ::testing::Test {
 protected:
  // The meeting has to exist first, since creating a job for an unknown one is a database error,
  // as UnknownMeetings shows.
  void SetUp() override {
    ASSERT_TRUE(
        pool().execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                       "('meeting-1', 'Planning', '2026-01-01T10:00:00+00:00', '2026-01-01T10:00:00+00:00')"));
  }
  database::Pool& pool() { return manager_.pool(); }
  // The outer check is for a failed query, the inner one for a missing row. Either marks the test
  // as failed and yields an empty process, so the caller can go on without dereferencing nothing.
  SummaryProcess job() {
    auto row = SummaryProcessesRepository::get_summary_data(pool(), "meeting-1");
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : SummaryProcess{};
  }
  // Text of one column of the meeting's job, "<null>" for NULL.
  std::string raw(const std::string& column) {
    auto conn = pool().acquire();
    // The column name is joined into the statement because a bound parameter can stand only for a
    // value, not for a name.
    auto value = (*conn)->fetch_one<std::optional<std::string>>(
        "SELECT " + column + " FROM summary_processes WHERE meeting_id = 'meeting-1'",
        [&](database::Row& row) { return row.opt_text(column); });
    return value ? value->value_or("<null>") : "<error>";
  }

  // The folder comes before the manager, so it is there when the database opens and is removed
  // only after the manager is destroyed.
  database::testing::TempDir dir_;
  database::DatabaseManager manager_ = database::testing::open_fresh(dir_ / "data");
};

TEST_F(SummaryJobs, FirstGenerationStartsPendingWithoutBackup) {
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  auto p = job();
  EXPECT_EQ(p.status, "PENDING");
  EXPECT_FALSE(p.result || p.error || p.result_backup || p.result_backup_timestamp);
  // A first run carries one and the same time in created_at, updated_at and start_time.
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_EQ(p.start_time, p.updated_at);
}

TEST_F(SummaryJobs, FailedRegenerationKeepsThePreviousResultAndClearsTheBackup) {
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  ASSERT_TRUE(SummaryProcessesRepository::update_process_completed(pool(), "meeting-1", R"({"R":1})", 3, 1.5));
  // Puts at least 2 ms between creation and reset, so that created_at and updated_at can be told
  // apart below. Without the pause both could fall on the same clock reading.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  auto regenerating = job();
  EXPECT_EQ(regenerating.status, "PENDING");
  // The reset copies the result instead of moving it: {"R":1} stays readable in result while
  // result_backup holds the same text, stamped with the time of the reset.
  EXPECT_EQ(regenerating.result, R"({"R":1})");
  EXPECT_EQ(regenerating.result_backup, R"({"R":1})");
  EXPECT_EQ(raw("result_backup_timestamp"), raw("updated_at"));
  EXPECT_NE(regenerating.created_at, regenerating.updated_at);

  // A failure stores its text in error and leaves result alone. The backup is no longer needed and
  // goes, together with its timestamp.
  ASSERT_TRUE(SummaryProcessesRepository::update_process_failed(pool(), "meeting-1", "model went away"));
  auto failed = job();
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, "model went away");
  EXPECT_EQ(failed.result, R"({"R":1})");
  EXPECT_FALSE(failed.result_backup || failed.result_backup_timestamp);
}

TEST_F(SummaryJobs, CompletedRegenerationReplacesTheResult) {
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  ASSERT_TRUE(SummaryProcessesRepository::update_process_completed(pool(), "meeting-1", "R", 1, 0.5));
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  // Every value of the second run wins: "S", 7 and 12.25 replace "R", 1 and 0.5, and the backup of
  // "R" made by the reset is dropped.
  ASSERT_TRUE(SummaryProcessesRepository::update_process_completed(pool(), "meeting-1", "S", 7, 12.25));
  auto p = job();
  EXPECT_EQ(p.status, "completed");
  EXPECT_EQ(p.result, "S");
  EXPECT_FALSE(p.error || p.result_backup || p.result_backup_timestamp);
  EXPECT_EQ(p.chunk_count, 7);
  EXPECT_DOUBLE_EQ(p.processing_time, 12.25);
  EXPECT_EQ(p.end_time, p.updated_at);
}

TEST_F(SummaryJobs, CancellingAFirstRunStoresTheCancelText) {
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  ASSERT_TRUE(SummaryProcessesRepository::update_process_cancelled(pool(), "meeting-1"));
  auto p = job();
  EXPECT_EQ(p.status, "cancelled");
  EXPECT_EQ(p.error, "Generation was cancelled by user");
  // With no earlier result there is no backup to restore, so result stays empty.
  EXPECT_FALSE(p.result);
}

TEST_F(SummaryJobs, CancellingARegenerationRestoresTheBackup) {
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  ASSERT_TRUE(SummaryProcessesRepository::update_process_completed(pool(), "meeting-1", "R", 1, 0.5));
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  // Overwrites result behind the repository's back, so that "R" can come only from the backup.
  // Without this line the test would also pass if cancelling merely left result as it was.
  ASSERT_TRUE(pool().execute("UPDATE summary_processes SET result = 'partial' WHERE meeting_id = 'meeting-1'"));
  ASSERT_TRUE(SummaryProcessesRepository::update_process_cancelled(pool(), "meeting-1"));
  EXPECT_EQ(job().result, "R");
  EXPECT_FALSE(job().result_backup);
}

// A missing meeting is treated differently by each call: creating a job is an error, marking one
// as failed succeeds without effect, an edit succeeds and reports false, and reading gives an
// empty optional.
TEST_F(SummaryJobs, UnknownMeetings) {
  auto created = SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-none");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().text().starts_with("error returned from database: ")) << created.error().text();
  EXPECT_TRUE(SummaryProcessesRepository::update_process_failed(pool(), "meeting-none", "x"));  // no row: no failure

  auto edited = SummaryProcessesRepository::update_meeting_summary(pool(), "meeting-none", core::Json{{"a", 1}});
  ASSERT_TRUE(edited);
  EXPECT_FALSE(*edited);
  EXPECT_FALSE(*SummaryProcessesRepository::get_summary_data(pool(), "meeting-none"));
}

TEST_F(SummaryJobs, UserEditReplacesTheResultAndMovesBothTimestamps) {
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  auto edited = SummaryProcessesRepository::update_meeting_summary(pool(), "meeting-1", core::Json{{"b", 2}});
  ASSERT_TRUE(edited && *edited);
  EXPECT_EQ(job().result, R"({"b":2})");
  // An edit replaces only the result and the time here; the job keeps the status it had.
  EXPECT_EQ(job().status, "PENDING");
  // This connection stays taken until the test ends, so raw() and the later calls each need
  // another one from the pool.
  auto conn = pool().acquire();
  auto meeting_updated = (*conn)->fetch_one<std::string>("SELECT updated_at FROM meetings WHERE id = 'meeting-1'",
                                                         [](database::Row& r) { return r.text("updated_at"); });
  // Both tables are compared as stored text, so the edit has to write the very same time to the
  // meeting and to its job.
  EXPECT_EQ(*meeting_updated, raw("updated_at"));

  // A value that cannot be written as JSON (invalid UTF-8) changes nothing.
  auto refused = SummaryProcessesRepository::update_meeting_summary(pool(), "meeting-1", core::Json("\xff\xfe"));
  // A refused value is no error: the call succeeds and reports false, just as for an unknown
  // meeting.
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(job().result, R"({"b":2})");
}

TEST_F(SummaryJobs, WithChunksNeedsATranscriptChunksRow) {
  ASSERT_TRUE(SummaryProcessesRepository::create_or_reset_process(pool(), "meeting-1"));
  // The job exists, yet this read finds nothing until a chunks row is saved for the meeting. The
  // star unwraps the result, and the check is on the optional inside.
  EXPECT_FALSE(*SummaryProcessesRepository::get_summary_data_with_chunks(pool(), "meeting-1"));
  EXPECT_TRUE(*SummaryProcessesRepository::get_summary_data(pool(), "meeting-1"));

  ASSERT_TRUE(
      TranscriptChunksRepository::save_transcript_data(pool(), "meeting-1", "first", "ollama", "gemma", 40000, 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(
      TranscriptChunksRepository::save_transcript_data(pool(), "meeting-1", "second", "openai", "gpt", 100, 10));
  EXPECT_TRUE(*SummaryProcessesRepository::get_summary_data_with_chunks(pool(), "meeting-1"));

  auto conn = pool().acquire();
  // Joins five columns into one text so that one comparison covers them all. The second save has
  // replaced the whole first one: 40000 and 1000 gave way to 100 and 10.
  auto row = (*conn)->fetch_one<std::string>(
      "SELECT transcript_text || '|' || model || '|' || model_name || '|' || chunk_size || '|' || overlap AS v, "
      "(SELECT COUNT(*) FROM transcript_chunks) AS n FROM transcript_chunks WHERE meeting_id = 'meeting-1'",
      [](database::Row& r) { return r.text("v"); });
  EXPECT_EQ(*row, "second|openai|gpt|100|10");
}

}  // namespace
