/*
 * Exercises the meeting and notes repositories against a SQLite store, and checks the link cleaner
 * and the timestamp parser with tables of cases. The store tests save meetings through the
 * fixture, use raw SQL to create states the repositories are not asked to write here, then read
 * back through a repository call or a count. Results come in two layers: the outer one holds a
 * value or an error text, and the value may itself be false or an empty optional. Several
 * expectations count whole tables, so they need a store with no rows from another test.
 */
#include <gtest/gtest.h>

#include "database/repositories/date_time_utc.h"
#include "database/repositories/meeting_notes_repository.h"
#include "database/repository_fixture.h"

namespace database::repositories {
namespace {

using Repo = MeetingsRepository;
// Adds nothing to the base fixture; it gives the tests their suite name, and gtest builds a new
// fixture object for each of them.
class Meetings : public testing::RepositoryTest {};

TEST_F(Meetings, DeletingAMeetingRemovesEverythingThatBelongsToIt) {
  // Both meetings contain "roadmap", so the search count after the deletion can tell a cleared
  // index entry (1 left) from a stale one (2) or from one deletion too many (0).
  const std::string id = save_meeting("Weekly", {segment("Müller presents the roadmap", 1.0)});
  const std::string other = save_meeting("Other", {segment("roadmap for the other team", 1.0)});
  // The 'x' timestamps are not valid dates. That is enough here because these rows are only
  // counted and never read through a repository.
  exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('" + id +
       "', 'completed', 'x', 'x');"
       "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) VALUES ('" +
       id +
       "', 't', 'm', 'n', 'x');"
       "INSERT INTO action_items (id, meeting_id, text, created_at, updated_at) VALUES ('a1', '" +
       id + "', 'do it', 'x', 'x');");
  ASSERT_TRUE(MeetingNotesRepository::save_notes(pool(), id, "# notes"));

  auto deleted = Repo::delete_meeting(pool(), id);
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_TRUE(*deleted);
  for (const char* table : {"transcripts", "summary_processes", "transcript_chunks", "action_items", "meeting_notes"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE meeting_id = '" + id + "'"), 0) << table;
  }
  // The one remaining hit belongs to the other meeting. The integrity-check command that follows
  // makes SQLite report an error if the index structure is damaged, which a plain count could
  // miss.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'roadmap'"), 1);
  exec("INSERT INTO transcripts_fts(transcripts_fts) VALUES ('integrity-check')");
  // Deleting the same id again succeeds with false, so an unknown id is not an error. An id of
  // only spaces is refused with an error text instead.
  EXPECT_FALSE(*Repo::delete_meeting(pool(), id));
  EXPECT_EQ(Repo::delete_meeting(pool(), "   ").error().text(),
            "encountered unexpected or invalid data: meeting_id cannot be empty");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = '" + other + "'"), 1);
}

TEST_F(Meetings, ListCountsSpeakersDurationAndSummaries) {
  const std::string empty = save_meeting("Empty", {});
  const std::string busy = save_meeting(
      "Busy", {segment("a", 1.0, "You"), segment("b", 7.0, "you"), segment("c", 2.0, ""), segment("d", std::nullopt)});
  // Both rows carry the same result '{}' and differ only in status, so has_summary must depend on
  // the status: completed gives true, PENDING gives false.
  exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('" + busy +
       "', 'completed', 'x', 'x', '{}');"
       "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('" +
       empty + "', 'PENDING', 'x', 'x', '{}');");
  auto list = Repo::get_meetings_with_stats(pool());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  // The meetings are picked by id because the test does not rely on the order of the list. The
  // size assertion before this keeps both indexes in range.
  const auto& b = (*list)[0].id == busy ? (*list)[0] : (*list)[1];
  const auto& e = (*list)[0].id == empty ? (*list)[0] : (*list)[1];
  EXPECT_EQ(b.speaker_count, 2);
  // The segment without a time does not blank the duration, and 8.0 is not the sum of the given
  // times, which would be 1 + 7 + 2 = 10.
  EXPECT_EQ(b.duration_seconds, 8.0);
  EXPECT_TRUE(b.has_summary);
  EXPECT_EQ(e.speaker_count, 0);
  EXPECT_FALSE(e.duration_seconds);
  EXPECT_FALSE(e.has_summary);
}

TEST_F(Meetings, GetMeetingAndItsFailures) {
  const std::string id = save_meeting("Plan", {segment("one", 1.0)});
  // Names are trimmed and blank ones dropped, while order and duplicates are kept: four entries
  // become Host, Guest, Guest.
  ASSERT_TRUE(Repo::set_participants(pool(), id, {"  Host ", "Guest", "", "Guest"}));
  EXPECT_EQ(*Repo::get_meeting_participants(pool(), id), std::optional<std::string>(R"(["Host","Guest","Guest"])"));
  auto details = Repo::get_meeting(pool(), id);
  ASSERT_TRUE(details) << details.error().text();
  EXPECT_EQ(details->participants, (std::vector<std::string>{"Host", "Guest", "Guest"}));
  EXPECT_TRUE(details->created_at.ends_with("+00:00"));
  ASSERT_EQ(details->transcripts.size(), 1u);
  EXPECT_EQ(details->transcripts[0].text, "one");

  EXPECT_EQ(Repo::get_meeting(pool(), "meeting-unknown").error().text(),
            "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(Repo::get_meeting(pool(), "   ").error().text(),
            "encountered unexpected or invalid data: meeting_id cannot be empty");
  // Participants that do not parse as JSON read as an empty list, so one damaged column does not
  // make the whole meeting unreadable.
  exec("UPDATE meetings SET participants = 'not json' WHERE id = '" + id + "'");
  EXPECT_TRUE(Repo::get_meeting(pool(), id)->participants.empty());
  // A list with nothing but blanks clears the stored value. The star unwraps the result, so the
  // check is that the optional inside is empty, not that the call failed.
  ASSERT_TRUE(Repo::set_participants(pool(), id, {" ", ""}));
  EXPECT_FALSE(*Repo::get_meeting_participants(pool(), id));
}

TEST_F(Meetings, TitleUpdateUsesTheSpaceFormAndReportsUnknownIds) {
  const std::string id = save_meeting("Old", {});
  EXPECT_TRUE(*Repo::update_meeting_title(pool(), id, "New"));
  EXPECT_FALSE(*Repo::update_meeting_title(pool(), "meeting-unknown", "New"));
  auto meta = Repo::get_meeting_metadata(pool(), id);
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->title, "New");
  // In LIKE an underscore stands for exactly one character. '2026-03-04 09:15:02.5' matches, while
  // '2026-03-04T09:15:02+00:00' fails on the T and is also excluded by its plus sign.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM meetings WHERE updated_at LIKE '____-__-__ __:__:__%' AND updated_at NOT LIKE '%+%'"),
      1);
}

TEST_F(Meetings, RenameSpeakerKeepsConfirmedSpeakers) {
  const std::string id = save_meeting("Call", {segment("a", 1.0, "Speaker 1"), segment("b", 2.0, "Speaker 1")});
  // These calls build on each other. The blank name changes nothing, which is why the next call
  // still finds both "Speaker 1" segments and returns 2.
  EXPECT_EQ(*Repo::rename_speaker(pool(), id, "Speaker 1", "   "), 0u);
  EXPECT_EQ(*Repo::rename_speaker(pool(), id, "Speaker 1", "Anna"), 2u);
  EXPECT_EQ(*Repo::get_confirmed_speakers(pool(), id), std::optional<std::string>(R"(["Anna"])"));
  // Renaming to "You" changes both segments but leaves no confirmed speaker: Anna is removed and
  // "You" is not added.
  EXPECT_EQ(*Repo::rename_speaker(pool(), id, "Anna", "You"), 2u);
  EXPECT_FALSE(*Repo::get_confirmed_speakers(pool(), id));
  // The number counts changed segments, not success. No segment matches "Nobody", yet Ben is still
  // recorded as confirmed.
  EXPECT_EQ(*Repo::rename_speaker(pool(), id, "Nobody", "Ben"), 0u);
  EXPECT_EQ(*Repo::get_confirmed_speakers(pool(), id), std::optional<std::string>(R"(["Ben"])"));
}

TEST_F(Meetings, NotesKeepCreationTimeAndJson) {
  const std::string id = save_meeting("Notes", {});
  ASSERT_TRUE(MeetingNotesRepository::save_notes(pool(), id, "first"));
  // Plants values that the second save must leave alone. No WHERE is needed because this test has
  // stored a single notes row.
  exec("UPDATE meeting_notes SET notes_json = '{\"a\":1}', created_at = 'then'");
  ASSERT_TRUE(MeetingNotesRepository::save_notes(pool(), id, "second"));
  auto notes = MeetingNotesRepository::get_notes(pool(), id);
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ((*notes)->notes_markdown, "second");
  EXPECT_EQ((*notes)->created_at, "then");
  // The comparison fixes the key order, and notes_json stays a string with escaped quotes rather
  // than a nested object. updated_at is copied from the row because its value is not known
  // beforehand.
  EXPECT_EQ(to_json(**notes).dump(),
            R"({"meeting_id":")" + id +
                R"(","notes_markdown":"second","notes_json":"{\"a\":1}","created_at":"then","updated_at":")" +
                (*notes)->updated_at + R"("})");
  // Notes need an existing meeting. 787 is SQLite's extended code for a foreign key failure: 3 *
  // 256 + 19, where 19 is the general constraint error.
  EXPECT_EQ(MeetingNotesRepository::save_notes(pool(), "meeting-unknown", "x").error().text(),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

struct LinkCase {
  const char* name;
  const char* input;
  // Empty when the link must be rejected.
  std::optional<std::string_view> expected;
};
class CleanMeetingLink : public ::testing::TestWithParam<LinkCase> {};
TEST_P(CleanMeetingLink, Cleans) { EXPECT_EQ(clean_meeting_link(GetParam().input), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Links, CleanMeetingLink,
    ::testing::Values(LinkCase{"upper_scheme_trimmed", "  HTTPS://Meet.Example/abc ", "HTTPS://Meet.Example/abc"},
                      LinkCase{"http", "http://x.example", "http://x.example"},
                      LinkCase{"scheme_only", "https://", std::nullopt},
                      LinkCase{"slash_after_scheme", "https:///path", std::nullopt},
                      LinkCase{"other_scheme", "ftp://x.example", std::nullopt},
                      LinkCase{"no_scheme", "meet.example/abc", std::nullopt}, LinkCase{"blank", "   ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct DateCase {
  const char* name;
  const char* text;
  std::optional<std::string> rfc3339;  // none: rejected
};
class DateTimeText : public ::testing::TestWithParam<DateCase> {};
TEST_P(DateTimeText, Parses) {
  auto parsed = parse_date_time_text(GetParam().text);
  // Compares acceptance first and stops on a mismatch, so the expected text is dereferenced only
  // when it exists.
  ASSERT_EQ(parsed.has_value(), GetParam().rfc3339.has_value());
  if (parsed) {
    EXPECT_EQ(DateTimeUtc{*parsed}.rfc3339(), *GetParam().rfc3339);
  }
}
// Times with an offset are moved to UTC: 09:15 at -01:30 becomes 10:45. Times without one are
// taken as UTC. Fractions print with three or six digits here, so .5 becomes .500. A date alone, a
// month 13 or trailing text is rejected.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DateTimeText,
    ::testing::Values(DateCase{"rfc3339_offset", "2026-03-04T09:15:02.123456+02:00",
                               "2026-03-04T07:15:02.123456+00:00"},
                      DateCase{"rfc3339_z", "2026-03-04T09:15:02Z", "2026-03-04T09:15:02+00:00"},
                      DateCase{"space_fraction", "2026-03-04 09:15:02.5", "2026-03-04T09:15:02.500+00:00"},
                      DateCase{"space_minutes", "2026-03-04 09:15", "2026-03-04T09:15:00+00:00"},
                      DateCase{"t_minutes_offset", "2026-03-04T09:15-01:30", "2026-03-04T10:45:00+00:00"},
                      DateCase{"space_z", "2026-03-04 09:15:02Z", "2026-03-04T09:15:02+00:00"},
                      DateCase{"bad_month", "2026-13-04 09:15:02", std::nullopt},
                      DateCase{"trailing", "2026-03-04 09:15:02 extra", std::nullopt},
                      DateCase{"date_only", "2026-03-04", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Meetings, StoredTimestampTypes) {
  auto conn = pool().acquire();
  // Selects a bare SQL literal under the column name the reader expects, so each storage type can
  // be tested without a table.
  const auto read = [&](const std::string& value) {
    return (*conn)->fetch_one<DateTimeUtc>("SELECT " + value + " AS created_at",
                                           [](Row& row) { return read_date_time(row, "created_at"); });
  };
  // An integer is read as Unix seconds and a real number as a Julian day. The Unix epoch is Julian
  // day 2440587.5, so 2440588.5 is one day later.
  EXPECT_EQ(read("0")->rfc3339(), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(read("2440588.5")->rfc3339(), "1970-01-02T00:00:00+00:00");
  EXPECT_EQ(read("'2026-01-02 03:04'")->rfc3339(), "2026-01-02T03:04:00+00:00");

  const std::string id = save_meeting("Typed", {});
  // SQLite does not convert a blob to suit the column's declared type, so the value reaches the
  // reader as a blob and must give a decoding error that names the column.
  exec("UPDATE meetings SET created_at = x'00' WHERE id = '" + id + "'");
  auto blob = Repo::get_meeting_metadata(pool(), id);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().text(),
            "error occurred while decoding column \"created_at\": mismatched types; declared type DATETIME is not "
            "compatible with SQL type BLOB");
}

}  // namespace
}  // namespace database::repositories
