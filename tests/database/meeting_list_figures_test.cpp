// The meeting list's kept figures against the statement that grouped every segment on each call: generated
// libraries, some made under the schema before the figures were kept and then migrated, go through saves,
// imports, re-transcriptions, speaker edits, segment edits and deletes, through the repositories and as
// plain SQL, and after every change both statements must give the same list, and the kept rows must equal
// a count of the segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <tuple>

#include "database/migrations.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "database/test_support.h"

namespace database::repositories {
namespace {

using testing::TempDir;

// The reference answer, worked out from the segments on each call. The CASE yields NULL for a
// missing or empty speaker, and COUNT(DISTINCT) skips NULL. The left joins keep meetings without
// segments, with 0 speakers. A length stored on the meeting wins over the latest segment end.
constexpr const char* kGroupedStatement = R"sql(SELECT
    m.id, m.title, m.created_at,
    COALESCE(m.duration_seconds, t.duration_seconds) AS duration_seconds,
    COALESCE(t.speaker_count, 0) AS speaker_count,
    s.meeting_id IS NOT NULL AS has_summary,
    m.calendar_event_key, m.meeting_link
FROM meetings m
LEFT JOIN (SELECT meeting_id,
        MAX(audio_end_time) AS duration_seconds,
        COUNT(DISTINCT CASE WHEN speaker IS NOT NULL AND speaker != '' THEN speaker END) AS speaker_count
    FROM transcripts GROUP BY meeting_id) t ON t.meeting_id = m.id
LEFT JOIN (SELECT DISTINCT meeting_id FROM summary_processes
    WHERE status = 'completed' AND result IS NOT NULL) s ON s.meeting_id = m.id
ORDER BY m.created_at DESC)sql";

// Migrations with a lower version make up the schema before the kept figures; the one with this
// version and those after it run when the manager opens the file.
constexpr std::int64_t kFiguresVersion = 20261219090000;

// id, title, duration, speakers, summary, calendar key, link; created_at is compared through the order.
using Listed = std::tuple<std::string, std::string, std::optional<double>, std::int64_t, bool,
                          std::optional<std::string>, std::optional<std::string>>;

// The statements leave the order of meetings with the same created_at open, so rows are put in id
// order before comparing. listed() checks newest first on its own, before sorting.
std::vector<Listed> sorted_by_id(std::vector<Listed> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Speakers as people name them, and what is not a speaker: none, empty; blanks and case count apart.
const std::vector<std::optional<std::string>> kSpeakers = {
    "You", "Remote", "you", "Anna", "Анна", "アンナ", "Jürgen", "😀", " ", "Speaker 1", "speaker 1", "", std::nullopt};

// One generated database and its random source. The seed fixes the sequence of draws; in two kinds
// of change, however, SQLite's own random() chooses the row, so the affected segment can differ
// between runs.
class Library {
 public:
  // An old file has to be written before the manager opens the directory, because opening is what
  // migrates it.
  Library(std::uint32_t seed, bool from_previous_schema) : rng_(seed) {
    if (from_previous_schema) make_previous_version();
    auto manager = DatabaseManager::new_from_data_dir(dir_.path());
    EXPECT_TRUE(manager) << manager.error().text();
    manager_.emplace(std::move(*manager));
  }

  Pool& pool() { return manager_->pool(); }

  // One change of the kinds the application makes, picked at random; answers its name.
  std::string change() {
    const auto meetings = meeting_ids();
    // With no meetings only kinds 0 and 1 can be drawn, and both create one. Otherwise the draw is
    // 0 to 12, and 12 falls to the default case.
    const int kind = pick(meetings.empty() ? 2 : 13);
    const std::string meeting = meetings.empty() ? std::string() : meetings[pick(static_cast<int>(meetings.size()))];
    switch (kind) {
      case 0: {
        auto id = TranscriptsRepository::save_transcript(pool(), "Recorded " + token(), segment_inputs(), std::nullopt);
        EXPECT_TRUE(id) << id.error().text();
        return "save";
      }
      case 1: {
        auto done = TranscriptsRepository::save_imported_transcript(
            pool(), "meeting-import-" + token(), "Imported " + token(), "/nowhere", folder_segments());
        EXPECT_TRUE(done) << done.error().text();
        return "import";
      }
      case 2: {
        // The generated folder segments are given no speaker, so this also covers a meeting whose
        // labelled segments are replaced by ones the generator left unlabelled.
        auto done = TranscriptsRepository::replace_meeting_transcripts(pool(), meeting, folder_segments());
        EXPECT_TRUE(done) << done.error().text();
        return "re-transcription";
      }
      case 3: {
        // A re-transcription that keeps the speakers: the rows go and come back in one transaction.
        auto conn = pool().acquire();
        auto tx = Transaction::begin(**conn);
        // Inside the transaction the meeting loses all its segments before the new ones arrive, so
        // its figures must go down to nothing and build up again.
        must((*conn)->execute("DELETE FROM transcripts WHERE meeting_id = ?", meeting));
        for (const auto& s : folder_segments()) {
          must((*conn)->execute(
              "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, "
              "duration, speaker) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              s.id, meeting, s.text, s.timestamp, s.audio_start_time, s.audio_end_time, s.duration, speaker()));
        }
        EXPECT_TRUE(tx->commit());
        return "re-transcription keeping speakers";
      }
      case 4: {
        std::vector<std::pair<std::string, std::string>> labels;
        // About half the segments get a label. It may be the empty string, which takes the segment
        // out of the speaker count.
        for (const auto& id : segment_ids(meeting))
          if (pick(2)) labels.emplace_back(id, speaker().value_or("Speaker 2"));
        auto done = TranscriptsRepository::update_transcript_speakers(pool(), labels);
        EXPECT_TRUE(done) << done.error().text();
        return "speaker labels";
      }
      case 5: {
        // The new name may already be in use, so two speakers can merge into one. The old name may
        // also be absent from the meeting, or equal to the new one.
        auto done =
            MeetingsRepository::rename_speaker(pool(), meeting, speaker().value_or("You"), speaker().value_or("Nina"));
        EXPECT_TRUE(done) << done.error().text();
        return "speaker rename";
      }
      case 6: {
        const auto ids = segment_ids(meeting);
        if (ids.empty()) return "text edit (no segment)";
        EXPECT_TRUE(TranscriptsRepository::update_transcript_text(pool(), ids[pick(static_cast<int>(ids.size()))],
                                                                  "corrected " + token()));
        return "text edit";
      }
      case 7: {
        auto done = MeetingsRepository::delete_meeting(pool(), meeting);
        EXPECT_TRUE(done) << done.error().text();
        return "meeting delete";
      }
      case 8:
        // If the meeting has no segments the subquery gives NULL and nothing is deleted. If the
        // row taken held the latest end, the next latest must take its place, which cannot be
        // worked out from the old maximum alone.
        exec("DELETE FROM transcripts WHERE rowid = (SELECT rowid FROM transcripts WHERE meeting_id = '" + meeting +
             "' ORDER BY random() LIMIT 1)");
        return "segment delete";
      case 9:
        // About a third of the rows get the same new time. It may be lower than the old one or
        // NULL, so the meeting's last end can fall as well as rise.
        exec("UPDATE transcripts SET audio_end_time = " + end_time_sql() + " WHERE meeting_id = '" + meeting +
             "' AND rowid % 3 = " + std::to_string(pick(3)));
        return "segment times";
      case 10: {
        // A segment moved to another meeting, with its speaker.
        const std::string other = meetings[pick(static_cast<int>(meetings.size()))];
        // The figures of both meetings change in one update. The target may be the same meeting,
        // and then nothing may change.
        exec("UPDATE transcripts SET meeting_id = '" + other +
             "' WHERE rowid = (SELECT rowid FROM transcripts "
             "WHERE meeting_id = '" +
             meeting + "' ORDER BY random() LIMIT 1)");
        return "segment moved";
      }
      case 11: {
        const char* states[] = {"completed", "processing", "failed"};
        // A meeting has one summary row, so a second insert updates it. Only "completed" together
        // with a result counts as a summary; the other combinations must list as having none.
        exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('" + meeting +
             "', '" + states[pick(3)] + "', 'x', 'x', " + (pick(3) ? "'{}'" : "NULL") +
             ") ON CONFLICT (meeting_id) DO UPDATE SET status = excluded.status, result = excluded.result");
        // Setting the stored length to NULL lets the figure from the segments show through again,
        // while a value hides it.
        exec("UPDATE meetings SET duration_seconds = " + (pick(2) ? std::string("NULL") : end_time_sql()) +
             " WHERE id = '" + meeting + "'");
        return "summary and length";
      }
      default: {
        // Written and then given up: the counts go back with the rows.
        auto conn = pool().acquire();
        // Generated end times stop at 9999.9, so 99999.0 or the speaker "Rolled back" left in the
        // figures would stand out after the rollback.
        auto tx = Transaction::begin(**conn);
        must(
            (*conn)->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_end_time, speaker) "
                             "VALUES (?, ?, 'x', '00:00', 99999.0, 'Rolled back')",
                             "transcript-" + token(), meeting));
        must((*conn)->execute("UPDATE transcripts SET speaker = 'Rolled back' WHERE meeting_id = ?", meeting));
        EXPECT_TRUE(tx->rollback());
        return "rolled back";
      }
    }
  }

  std::vector<Listed> listed() {
    auto list = MeetingsRepository::get_meetings_with_stats(pool());
    EXPECT_TRUE(list) << list.error().text();
    std::vector<Listed> rows;
    std::optional<DateTimeUtc> previous;
    // A failed call has already been reported, and the empty list in its place keeps the loop from
    // reading a missing value.
    for (const auto& m : list.value_or(std::vector<MeetingWithStats>{})) {
      if (previous) {
        // Equal times are allowed, as meetings made in quick succession may share one.
        EXPECT_GE(previous->instant, m.created_at.instant) << "newest first";
      }
      previous = m.created_at;
      rows.emplace_back(m.id, m.title, m.duration_seconds, m.speaker_count, m.has_summary, m.calendar_event_key,
                        m.meeting_link);
    }
    return sorted_by_id(std::move(rows));
  }

  std::vector<Listed> grouped() {
    auto conn = pool().acquire();
    auto rows = (*conn)->fetch_all<Listed>(kGroupedStatement, [](Row& r) -> Result<Listed> {
      return Listed{*r.text("id"),
                    *r.text("title"),
                    *r.opt_real("duration_seconds"),
                    *r.int64("speaker_count"),
                    *r.boolean("has_summary"),
                    *r.opt_text("calendar_event_key"),
                    *r.opt_text("meeting_link")};
    });
    EXPECT_TRUE(rows) << rows.error().text();
    return sorted_by_id(rows.value_or(std::vector<Listed>{}));
  }

  // The kept rows beside the same counted from the segments, as lines: "meeting|speaker|segments" for each
  // speaker, then "meeting|last end|speakers" for each meeting with segments.
  std::pair<std::vector<std::string>, std::vector<std::string>> kept_and_counted() {
    // Each call borrows a connection and gives it back on return, so the queries below do not hold
    // several at once.
    auto lines = [&](const std::string& sql) {
      auto conn = pool().acquire();
      auto rows = (*conn)->fetch_all<std::string>(sql, [](Row& r) { return Result<std::string>(*r.text_at(0)); });
      EXPECT_TRUE(rows) << rows.error().text();
      return rows.value_or(std::vector<std::string>{});
    };
    // A speaker whose last segment is gone must have no row here, not one with 0, because the
    // grouped count yields no line for it. The same holds for a meeting without segments.
    auto kept = lines(
        "SELECT meeting_id || '|' || speaker || '|' || segments FROM meeting_speakers ORDER BY meeting_id, speaker");
    auto counted = lines(
        "SELECT meeting_id || '|' || speaker || '|' || COUNT(*) FROM transcripts "
        "WHERE speaker IS NOT NULL AND speaker != '' GROUP BY meeting_id, speaker ORDER BY meeting_id, speaker");
    // In SQL, joining text with NULL gives NULL. quote() turns a missing last end into the word
    // NULL, so the line survives and can be compared.
    for (const auto& line : lines("SELECT meeting_id || '|' || quote(last_end) || '|' || speakers FROM meeting_figures "
                                  "ORDER BY meeting_id"))
      kept.push_back(line);
    // A meeting whose segments all lack a speaker still gives a line, ending in 0. Appending after
    // the speaker lines, as was done for the kept rows, puts both lists in the same order.
    for (const auto& line :
         lines("SELECT meeting_id || '|' || quote(MAX(audio_end_time)) || '|' || COUNT(DISTINCT CASE WHEN speaker IS "
               "NOT NULL AND speaker != '' THEN speaker END) FROM transcripts GROUP BY meeting_id ORDER BY meeting_id"))
      counted.push_back(line);
    return {kept, counted};
  }

 private:
  // ASSERT_TRUE returns only from this helper, so the caller carries on after a failure. The test
  // therefore looks at HasFatalFailure() after each change.
  template <class R>
  static void must(const R& result) {
    ASSERT_TRUE(result) << result.error().text();
  }

  // The file a version that knew only the migrations before the kept figures left: its rows written then.
  void make_previous_version() {
    // Stopping short of the kept figures means the rows below are written with nothing counting
    // them, so the later migration has to count them itself.
    std::vector<Migration> known;
    for (const auto& m : migrations())
      if (m.version < kFiguresVersion) known.push_back(m);
    OpenOptions options;
    options.create = true;
    auto conn = Connection::open(dir_ / kDatabaseFileName, options);
    ASSERT_TRUE(conn) << conn.error().text();
    ASSERT_TRUE(conn->execute_batch("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(run_migrations(*conn, known));
    const int meetings = 1 + pick(8);
    for (int m = 0; m < meetings; ++m) {
      const std::string id = "meeting-old-" + std::to_string(m);
      // There are at most eight old meetings, so the months run from 01 to 08 and each has its own
      // created_at. The single digit keeps the date well formed.
      must(conn->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id,
                         "Old " + std::to_string(m), "2025-0" + std::to_string(1 + m % 9) + "-01T10:00:00+00:00",
                         "2025-01-01T10:00:00+00:00"));
      for (const auto& s : folder_segments()) {
        must(
            conn->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_end_time, speaker) "
                          "VALUES (?, ?, ?, ?, ?, ?)",
                          s.id, id, s.text, s.timestamp, s.audio_end_time, speaker()));
      }
    }
  }

  void exec(const std::string& sql) {
    auto conn = pool().acquire();
    auto done = (*conn)->execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }

  // Gives 0 to n - 1. n must be positive, as a remainder by zero is undefined, so callers check
  // for empty lists first.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::string token() { return std::to_string(rng_()); }

  std::optional<std::string> speaker() { return kSpeakers[pick(static_cast<int>(kSpeakers.size()))]; }
  std::optional<double> end_time() {
    // One draw in five has no end, one is negative, one is 4.0 and two lie between 0 and 9999.9 in
    // tenths. With only a negative end the maximum must be -1.5, which a figure starting from 0
    // would miss.
    switch (pick(5)) {
      case 0:
        return std::nullopt;
      case 1:
        return -1.5;
      case 2:
        // When one of two segments ending at 4.0 is deleted, the last end must stay at 4.0.
        return 4.0;  // ties between segments
      default:
        return pick(100000) / 10.0;
    }
  }
  std::string end_time_sql() {
    auto t = end_time();
    // to_string writes six decimals, more than the tenths used here need.
    return t ? std::to_string(*t) : "NULL";
  }

  std::vector<SegmentInput> segment_inputs() {
    // Between 0 and 11 segments, so meetings without any also occur.
    std::vector<SegmentInput> out(pick(12));
    for (auto& s : out) {
      s.text = "segment " + token();
      s.timestamp = "00:00";
      s.audio_end_time = end_time();
      s.speaker = speaker();
    }
    return out;
  }
  std::vector<FolderSegment> folder_segments() {
    std::vector<FolderSegment> out(pick(12));
    for (auto& s : out) {
      s.id = "transcript-" + token();
      s.text = "segment " + token();
      s.timestamp = "00:00";
      s.audio_end_time = end_time();
    }
    return out;
  }

  std::vector<std::string> column(const std::string& sql) {
    auto conn = pool().acquire();
    auto rows = (*conn)->fetch_all<std::string>(sql, [](Row& r) { return Result<std::string>(*r.text_at(0)); });
    return rows.value_or(std::vector<std::string>{});
  }
  // A fixed order makes a drawn index pick the same meeting whenever the ids are the same.
  std::vector<std::string> meeting_ids() { return column("SELECT id FROM meetings ORDER BY id"); }
  std::vector<std::string> segment_ids(const std::string& meeting) {
    return column("SELECT id FROM transcripts WHERE meeting_id = '" + meeting + "' ORDER BY rowid");
  }

  // Members are destroyed in reverse order, so the manager goes before the directory that holds
  // its files.
  TempDir dir_;
  std::mt19937 rng_;
  std::optional<DatabaseManager> manager_;
};

TEST(MeetingListFigures, AgreeWithTheGroupedStatementThroughEveryKindOfChange) {
  constexpr int kLibraries = 16;
  constexpr int kChangesEach = 50;
  int compared = 0;
  for (int seed = 1; seed <= kLibraries; ++seed) {
    // Even seeds, 8 of the 16 libraries, start from a file of the previous schema; the odd ones
    // start empty.
    Library library(static_cast<std::uint32_t>(seed), seed % 2 == 0);
    // For a migrated library this checks the figures the migration counted, before any change can
    // have corrected or hidden a mistake.
    ASSERT_EQ(library.listed(), library.grouped()) << "library " << seed << " as opened";
    for (int i = 0; i < kChangesEach; ++i) {
      const std::string what = library.change();
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_EQ(library.listed(), library.grouped()) << "library " << seed << ", change " << i << ": " << what;
      const auto [kept, counted] = library.kept_and_counted();
      // Finer than comparing the lists: a speaker kept with 3 segments instead of 2 leaves the
      // number of speakers right, and would show in the list only after later deletes.
      ASSERT_EQ(kept, counted) << "library " << seed << ", change " << i << ": " << what;
      ++compared;
    }
  }
  // A full run reports 16 times 50, or 800 changes.
  std::printf("compared %d libraries after %d changes\n", kLibraries, compared);
  ::testing::Test::RecordProperty("libraries", kLibraries);
  ::testing::Test::RecordProperty("changes", compared);
}

}  // namespace
}  // namespace database::repositories
