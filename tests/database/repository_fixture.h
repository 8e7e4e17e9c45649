/*
 * Gives repository tests a migrated database of their own and short helpers for filling and
 * querying it. The exec and count helpers borrow a connection from the manager's pool for one call
 * and hand it back on return, so a test holds none between calls.
 */
#pragma once

#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "database/test_support.h"

namespace database::testing {

// A migrated database in a temporary folder, with helpers to add rows.
class RepositoryTest : public ::testing::Test {
 protected:
  Pool& pool() { return manager.pool(); }

  std::string save_meeting(const std::string& title, const std::vector<repositories::SegmentInput>& segments) {
    auto id = repositories::TranscriptsRepository::save_transcript(pool(), title, segments, std::nullopt);
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }
  static repositories::SegmentInput segment(std::string text, std::optional<double> start = std::nullopt,
                                            std::optional<std::string> speaker = std::nullopt) {
    repositories::SegmentInput s;
    s.text = std::move(text);
    s.timestamp = "00:00";
    s.audio_start_time = start;
    // The end lies one second after the start, so a start of 2.5 gives 3.5; without a start both
    // times stay empty.
    s.audio_end_time = start ? std::optional<double>(*start + 1.0) : std::nullopt;
    s.speaker = std::move(speaker);
    return s;
  }
  std::int64_t count(const std::string& sql) {
    auto conn = pool().acquire();
    return testing::count(**conn, sql);
  }
  void exec(const std::string& sql) {
    auto conn = pool().acquire();
    auto done = (*conn)->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().text();
  }

  TempDir dir;
  // Declared after dir because members are built in order and destroyed in reverse: the folder is
  // there before the database opens and outlives it.
  DatabaseManager manager = open_fresh(dir.path());
};

}  // namespace database::testing
