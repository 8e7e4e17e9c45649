// Saving a finished recording as a meeting and reading it back: list, whole meeting, metadata, pages and
// the search, through the dispatcher on a real database file.
#include <algorithm>
#include <fstream>
#include <regex>

#include "core/log.h"
#include "meeting_fixture.h"

namespace api_test {
namespace {

// The whole string must match: the prefix plus a lowercase version 4 UUID, so the third group
// starts with 4 and the fourth with 8, 9, a or b. That makes 8 + 36 = 44 characters.
const std::regex kMeetingId("meeting-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// The fraction is absent or has exactly 3, 6 or 9 digits, and UTC must be spelled "+00:00"; a time
// ending in "Z" does not match.
const std::regex kRfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// Keeps the order of the array, so comparing the result with a list of words checks the order of
// an answer as well as its contents.
std::vector<std::string> texts(const Json& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s["text"].get<std::string>());
  return out;
}

using SaveTranscript = MeetingCommandsTest;

// The start times run against the sending order (10, 7, 8, 7, 6 after the change below), so rows
// stored by time instead of by position would fail the row checks.
TEST_F(SaveTranscript, FiveSegmentsBecomeOneMeetingAndFiveRowsInTheOrderSent) {
  Json segments = Json::array();
  for (int i = 0; i < 5; ++i) {
    Json s = segment("part " + std::to_string(i), 10.0 - i, "Speaker A");
    s["sequence_id"] = i;
    s["is_partial"] = false;
    s["confidence"] = 0.9;
    segments.push_back(s);
  }
  segments[1]["audio_start_time"] = 7;  // a JSON integer is a number of seconds too
  // Word timings travel as a string that holds JSON, not as a JSON array. The text must come back
  // unchanged; a real array is refused, as the WordTimingsArray case shows.
  segments[2]["word_timings"] = R"([{"word":"part","start":1.0,"end":1.2}])";
  const fs::path folder = root() / "Meeting 1";

  Json answer = ok("api_save_transcript",
                   {{"meetingTitle", "Weekly sync"}, {"transcripts", segments}, {"folderPath", folder.string()}});
  EXPECT_EQ(keys(answer), (std::vector<std::string>{"meeting_id", "message", "status"}));
  EXPECT_EQ(answer["message"], "Transcript saved successfully");
  EXPECT_EQ(answer["status"], "success");
  const std::string id = answer["meeting_id"];
  EXPECT_TRUE(std::regex_match(id, kMeetingId)) << id;

  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);
  EXPECT_EQ(text("SELECT title FROM meetings WHERE id = ?", id), "Weekly sync");
  EXPECT_EQ(text("SELECT folder_path FROM meetings WHERE id = ?", id), folder.string());
  // SQLite answers a comparison with 1 or 0, so count() can read it. Nothing here puts a
  // metadata.json into the folder, so both times come from the save itself.
  EXPECT_EQ(count("SELECT created_at = updated_at FROM meetings WHERE id = ?", id), 1);
  EXPECT_TRUE(std::regex_match(*text("SELECT created_at FROM meetings WHERE id = ?", id), kRfc3339));

  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?", id), 5);
  for (int i = 0; i < 5; ++i) {
    // A query with "{}" in place of the column, which the lambda below fills in. Ordering by rowid
    // gives the order of insertion, and OFFSET i then picks the row of segment i.
    const std::string row =
        "SELECT {} FROM transcripts WHERE meeting_id = ? ORDER BY rowid LIMIT 1 OFFSET " + std::to_string(i);
    auto column = [&](const char* name) { return std::regex_replace(row, std::regex("\\{\\}"), name); };
    EXPECT_EQ(text(column("transcript"), id), "part " + std::to_string(i));
    // "transcript-" has 11 characters and a UUID 36, hence 47.
    EXPECT_EQ(count(column("id LIKE 'transcript-%' AND length(id) = 47"), id), 1);
    EXPECT_EQ(count(column("speaker = 'Speaker A'"), id), 1);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts WHERE id LIKE 'live-%'"), 0) << "the sent ids are not kept";
  // In SQLite the integer 7 equals 7.0, so the comparison alone would accept an integer. The
  // typeof check is what proves that the value was stored as a real.
  EXPECT_EQ(count("SELECT audio_start_time = 7.0 AND typeof(audio_start_time) = 'real' FROM transcripts "
                  "WHERE transcript = 'part 1'"),
            1);
  EXPECT_EQ(text("SELECT word_timings FROM transcripts WHERE transcript = 'part 2'"),
            R"([{"word":"part","start":1.0,"end":1.2}])");
  // A field that was not sent is stored as NULL, which text() gives back as nullopt, and not as an
  // empty string.
  EXPECT_EQ(text("SELECT word_timings FROM transcripts WHERE transcript = 'part 0'"), std::nullopt);
}

TEST_F(SaveTranscript, AMeetingFromARecordingFolderStartsWhenItsRecordingStartedAndLastsAsLong) {
  const fs::path folder = root() / "Recorded";
  fs::create_directories(folder);
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before save() runs. The two times lie 73.75 s apart while duration_seconds says 73.5, so the
  // checks below also show that the length is read from the file and not worked out from the
  // times.
  std::ofstream(folder / "metadata.json")
      << R"({"version":"1.0","meeting_name":"Recorded","created_at":"2026-12-18T07:00:05.250+00:00",)"
      << R"("completed_at":"2026-12-18T07:01:19+00:00","duration_seconds":73.5,"status":"completed"})";
  // The words end at 51 s; the recording went on silent to 73.5 s.
  const std::string id = save("Recorded", Json::array({segment("last words", 50.0)}), folder.string());

  Json meta = ok("api_get_meeting_metadata", {{"meetingId", id}});
  EXPECT_EQ(meta["created_at"], "2026-12-18T07:00:05.250+00:00");
  EXPECT_EQ(meta["duration_seconds"], 73.5);
  // Only the creation time is taken from the recording. The update time stays that of the save, so
  // unlike in the first test the two differ.
  EXPECT_NE(meta["updated_at"], meta["created_at"]) << "updated when saved";
  Json meeting = ok("api_get_meeting", {{"meetingId", id}});
  EXPECT_EQ(meeting["created_at"], "2026-12-18T07:00:05.250+00:00");
  EXPECT_EQ(meeting["duration_seconds"], 73.5);
  // The list has to give the same start and length as the two commands for a single meeting,
  // although a meeting without a stored length gets one from its segments there.
  Json list = ok("api_get_meetings", Json::object());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["duration_seconds"], 73.5);
  EXPECT_EQ(list[0]["created_at"], "2026-12-18T07:00:05.250+00:00");

  // Without a readable metadata.json the meeting is created now and its length is its words'.
  const fs::path bare = root() / "Bare";
  fs::create_directories(bare);
  // The file exists but cannot be parsed. The save must still succeed and fall back to the same
  // values as for a folder without metadata.
  std::ofstream(bare / "metadata.json") << "not json";
  const std::string other = save("Bare", Json::array({segment("words", 2.0)}), bare.string());
  Json other_meta = ok("api_get_meeting_metadata", {{"meetingId", other}});
  // The metadata answer shows null when no length was recorded. The length taken from the words
  // appears in the list instead, see StatisticsNewestFirst.
  EXPECT_EQ(other_meta["duration_seconds"], nullptr);
  EXPECT_EQ(other_meta["created_at"], other_meta["updated_at"]);
}

TEST_F(SaveTranscript, EmptyListAndEmptyTitleMakeAMeetingWithoutSegments) {
  // The sink has to exist before the save, since the line checked at the end is logged during it.
  core::log::CaptureSink log;
  const std::string id = save("", Json::array());
  EXPECT_EQ(text("SELECT title FROM meetings WHERE id = ?", id), "");
  // Without a folder the column is NULL, which later decides whether folder_path appears in the
  // metadata at all.
  EXPECT_EQ(text("SELECT folder_path FROM meetings WHERE id = ?", id), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);
  EXPECT_TRUE(log.contains("Successfully saved 0 transcript segments for meeting " + id));
}

TEST_F(SaveTranscript, EachCallStoresANewMeetingEvenForEqualSegments) {
  Json same = Json::array({segment("a"), segment("a")});
  // Two saves of two equal segments must give two meetings and 2 * 2 = 4 different transcript ids,
  // so nothing is merged by content, neither within a call nor between calls.
  EXPECT_NE(save("x", same), save("x", same));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 2);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM transcripts"), 4);
}

// One way to spoil a segment, with the reader's message for it. The message is only the middle
// part of the answer; the test adds the fixed text around it.
struct BadSegment {
  const char* name;
  // "*" replaces the whole segment by the value instead of one of its keys.
  const char* key;
  Json value;  // replaces the key of the third segment; a discarded value removes it
  const char* reader_text;
};

// The fixture is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class InvalidSegment : public MeetingCommandsTest, public ::testing::WithParamInterface<BadSegment> {};

// The bad segment is the third of five, with two good ones before it. A save that wrote rows while
// still reading the list would leave a meeting or two transcripts behind, and the counts of 0
// would catch it.
TEST_P(InvalidSegment, RefusesTheWholeSaveAndWritesNothing) {
  Json segments = Json::array();
  for (int i = 0; i < 5; ++i) segments.push_back(segment("s" + std::to_string(i), i));
  const BadSegment& bad = GetParam();
  if (std::string_view(bad.key) == "*") {
    segments[2] = bad.value;
  } else if (bad.value.is_discarded()) {
    // A missing key and a null are different inputs with different messages. A discarded value
    // cannot be sent, so it marks removal, while a null value takes the branch below and is sent
    // as null.
    segments[2].erase(bad.key);
  } else {
    segments[2][bad.key] = bad.value;
  }
  EXPECT_EQ(failure("api_save_transcript", {{"meetingTitle", "t"}, {"transcripts", segments}}),
            std::string("Invalid transcript data format: ") + bad.reader_text + ". Please check the data structure.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);
}

// For MissingId the full answer is "Invalid transcript data format: missing field `id`. Please
// check the data structure." The last argument turns the first member into the test name, so it
// must be unique and made of characters gtest allows in names.
INSTANTIATE_TEST_SUITE_P(
    Segments, InvalidSegment,
    ::testing::Values(
        BadSegment{"NullText", "text", nullptr, "invalid type: null, expected a string"},
        BadSegment{"WordTimingsArray", "word_timings", Json::array({Json::object()}),
                   "invalid type: sequence, expected a string"},
        BadSegment{"NumberSpeaker", "speaker", 7, "invalid type: integer `7`, expected a string"},
        BadSegment{"TextStart", "audio_start_time", "1.5", "invalid type: string \"1.5\", expected f64"},
        BadSegment{"MissingTimestamp", "timestamp", Json(Json::value_t::discarded), "missing field `timestamp`"},
        BadSegment{"MissingId", "id", Json(Json::value_t::discarded), "missing field `id`"},
        BadSegment{"NotAnObject", "*", "text", "invalid type: string \"text\", expected struct TranscriptSegment"}),
    [](const auto& info) { return std::string(info.param.name); });

using ReadMeetings = MeetingCommandsTest;

// The starts are A 5, B none, C 1, D 5, E none, F 3. Sorted they give C, F, A, D, then B and E. A
// comes before D, and B before E, because they were stored first.
TEST_F(ReadMeetings, SegmentsComeByStartTimeWithoutStartLastTiesInStoringOrder) {
  Json segments =
      Json::array({segment("A", 5), segment("B"), segment("C", 1), segment("D", 5), segment("E"), segment("F", 3)});
  const std::string id = save("order", segments);
  const std::vector<std::string> expected{"C", "F", "A", "D", "B", "E"};

  // The whole meeting and the page command must agree on the order, or a reader who loads page by
  // page would see another meeting than one who loads it at once.
  Json meeting = ok("api_get_meeting", {{"meetingId", id}});
  EXPECT_EQ(texts(meeting["transcripts"]), expected);
  Json page = ok("api_get_meeting_transcripts", {{"meetingId", id}, {"limit", 100}, {"offset", 0}});
  EXPECT_EQ(texts(page["transcripts"]), expected);

  EXPECT_EQ(keys(meeting), (std::vector<std::string>{"id", "title", "created_at", "updated_at", "duration_seconds",
                                                     "participants", "transcripts"}));
  EXPECT_EQ(meeting["participants"], Json::array());
  EXPECT_TRUE(std::regex_match(meeting["created_at"].get<std::string>(), kRfc3339));
  const Json& bare = meeting["transcripts"][4];  // "B": no times, no speaker
  // Optional fields that have no value are left out of a segment, not sent as null. The three keys
  // here are the ones that remain.
  EXPECT_EQ(keys(bare), (std::vector<std::string>{"id", "text", "timestamp"}));
  const Json& timed = meeting["transcripts"][0];
  EXPECT_EQ(keys(timed),
            (std::vector<std::string>{"id", "text", "timestamp", "audio_start_time", "audio_end_time", "duration"}));
  // A speaker adds one key at the end and changes none of the others.
  EXPECT_EQ(
      keys(ok("api_get_meeting", {{"meetingId", save("s", Json::array({segment("x", 1, "Ann")}))}})["transcripts"][0]),
      (std::vector<std::string>{"id", "text", "timestamp", "audio_start_time", "audio_end_time", "duration",
                                "speaker"}));
  EXPECT_EQ(timed["audio_start_time"], 1.0);
  EXPECT_EQ(timed["audio_end_time"], 2.5);
  EXPECT_EQ(timed["duration"], 1.5);
}

TEST_F(ReadMeetings, PagesOfTwoHundredFiftySegments) {
  Json segments = Json::array();
  // Segment i starts at 250 - i, so the reading order is the reverse of the sending order: s249
  // starts at 1 and comes first, s0 starts at 250 and comes last.
  for (int i = 0; i < 250; ++i) segments.push_back(segment("s" + std::to_string(i), 250.0 - i));
  const std::string id = save("long", segments);

  struct PageCase {
    std::int64_t limit, offset;
    std::size_t length;
    bool more;
  };
  // More follows when offset plus returned rows is below the total: 0 + 1 and 100 + 100 are below
  // 250, while 200 + 50 reaches it. An offset of 300 lies past the end and gives an empty page,
  // not an error, and total_count stays 250.
  for (PageCase c : {PageCase{1, 0, 1, true}, PageCase{100, 200, 50, false}, PageCase{100, 300, 0, false},
                     PageCase{100, 100, 100, true}}) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
    Json page = ok("api_get_meeting_transcripts", {{"meetingId", id}, {"limit", c.limit}, {"offset", c.offset}});
    EXPECT_EQ(page["transcripts"].size(), c.length);
    EXPECT_EQ(page["total_count"], 250);
    EXPECT_EQ(page["has_more"], c.more);
  }
  // The pages, laid end to end, are the whole meeting in its order.
  std::vector<std::string> paged;
  // The steps match the limit of 100, so the pages hold 100, 100 and 50 segments. A gap or an
  // overlap between them would show in the comparison with the whole meeting.
  for (int offset : {0, 100, 200}) {
    auto part = texts(
        ok("api_get_meeting_transcripts", {{"meetingId", id}, {"limit", 100}, {"offset", offset}})["transcripts"]);
    paged.insert(paged.end(), part.begin(), part.end());
  }
  EXPECT_EQ(paged, texts(ok("api_get_meeting", {{"meetingId", id}})["transcripts"]));
  EXPECT_EQ(paged.front(), "s249");
  EXPECT_EQ(paged.back(), "s0");
}

// A missing argument and one of the wrong type get different messages, and a string of digits is
// not converted to a number. The checks look for a part of the message only.
TEST_F(ReadMeetings, LimitAndOffsetAreRequiredIntegers) {
  const std::string id = save("m", Json::array());
  EXPECT_NE(failure("api_get_meeting_transcripts", {{"meetingId", id}, {"limit", 1}})
                .find("invalid args `offset` for command `api_get_meeting_transcripts`"),
            std::string::npos);
  EXPECT_NE(failure("api_get_meeting_transcripts", {{"meetingId", id}, {"limit", "10"}, {"offset", 0}})
                .find("invalid type: string \"10\", expected i64"),
            std::string::npos);
}

// One id given to one reading command, with the outcome expected for it.
struct IdCase {
  const char* name;
  const char* command;
  const char* id;                      // "{id}" stands for the stored meeting's id
  std::optional<std::string> failure;  // none: the command succeeds with an empty page
};

class MeetingIds : public MeetingCommandsTest, public ::testing::WithParamInterface<IdCase> {};

// The commands refuse a blank id but do not trim one with blanks around it: it is looked up as it
// stands and so finds nothing, even though the meeting exists.
TEST_P(MeetingIds, UnknownBlankAndPaddedIds) {
  const std::string stored = save("m", Json::array({segment("x", 1)}));
  const std::string id = std::regex_replace(GetParam().id, std::regex("\\{id\\}"), stored);
  Json args{{"meetingId", id}};
  // The page command requires these two arguments. Without them it would fail on its arguments
  // before the id mattered.
  if (std::string_view(GetParam().command) == "api_get_meeting_transcripts") {
    args["limit"] = 10;
    args["offset"] = 0;
  }
  auto answer = call(GetParam().command, args);
  if (GetParam().failure) {
    ASSERT_FALSE(answer) << answer->dump();
    // The expected text may hold the placeholder too, because the metadata command repeats the id
    // it was given.
    EXPECT_EQ(answer.error(), std::regex_replace(*GetParam().failure, std::regex("\\{id\\}"), stored));
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"transcripts", Json::array()}, {"total_count", 0}, {"has_more", false}}));
  }
}

const std::string kNoRows = "no rows returned by a query that expected to return at least one row";

// The same unknown id has three outcomes: reading a meeting fails with the database's own message,
// reading metadata names the id, and reading a page succeeds with no rows. In MetadataPadded the
// two blanks after the colon are the one of the message and the one of the padded id.
INSTANTIATE_TEST_SUITE_P(
    Reading, MeetingIds,
    ::testing::Values(
        IdCase{"MeetingUnknown", "api_get_meeting", "meeting-none", "Failed to retrieve meeting: " + kNoRows},
        IdCase{"MeetingBlank", "api_get_meeting", " \t ", std::string("Failed to retrieve meeting: ") + kBlank},
        IdCase{"MeetingPadded", "api_get_meeting", " {id} ", "Failed to retrieve meeting: " + kNoRows},
        IdCase{"MetadataUnknown", "api_get_meeting_metadata", "meeting-none", "Meeting not found: meeting-none"},
        IdCase{"MetadataBlank", "api_get_meeting_metadata", "",
               std::string("Failed to retrieve meeting metadata: ") + kBlank},
        IdCase{"MetadataPadded", "api_get_meeting_metadata", " {id} ", "Meeting not found:  {id} "},
        IdCase{"PageUnknown", "api_get_meeting_transcripts", "meeting-none", std::nullopt},
        IdCase{"PageBlank", "api_get_meeting_transcripts", "  ",
               std::string("Failed to retrieve transcripts: ") + kBlank},
        IdCase{"PagePadded", "api_get_meeting_transcripts", "{id} ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadMeetings, MetadataKeepsFolderOnlyWhenSetAndCleansParticipants) {
  const std::string with_folder = save("a", Json::array(), (root() / "folder").string());
  const std::string without = save("b", Json::array());
  // Participants are written straight into the table, as these saves pass none. Names are trimmed
  // and blank ones dropped, so four entries become Anna and Ben.
  exec("UPDATE meetings SET participants = ? WHERE id = ?", R"(["  Anna ", "", "   ", "Ben"])", with_folder);
  // Text that cannot be parsed as a list must give an empty array and not make the whole answer
  // fail.
  exec("UPDATE meetings SET participants = 'not json' WHERE id = ?", without);

  Json a = ok("api_get_meeting_metadata", {{"meetingId", with_folder}});
  EXPECT_EQ(keys(a), (std::vector<std::string>{"id", "title", "created_at", "updated_at", "folder_path",
                                               "duration_seconds", "participants"}));
  EXPECT_EQ(a["folder_path"], (root() / "folder").string());
  EXPECT_EQ(a["participants"], Json::array({"Anna", "Ben"}));
  EXPECT_EQ(a["title"], "a");
  EXPECT_TRUE(std::regex_match(a["updated_at"].get<std::string>(), kRfc3339));
  EXPECT_EQ(ok("api_get_meeting", {{"meetingId", with_folder}})["participants"], Json::array({"Anna", "Ben"}));

  Json b = ok("api_get_meeting_metadata", {{"meetingId", without}});
  // A folder that is not set leaves out its key, while duration_seconds stays in the answer with
  // null. A caller has to test for the key here and for null there.
  EXPECT_FALSE(b.contains("folder_path"));
  EXPECT_EQ(b["participants"], Json::array());
}

TEST_F(ReadMeetings, StoredTimesOfEitherFormAreAnsweredAsRfc3339Utc) {
  const std::string id = save("t", Json::array());
  // One time carries an offset and a fraction, the other has a blank instead of "T" and no offset.
  // 10:15:27 at +01:00 becomes 09:15:27 UTC with its six digits kept; the second is taken as UTC
  // already and gets no fraction.
  exec(
      "UPDATE meetings SET created_at = '2025-03-04T10:15:27.481920+01:00', updated_at = '2025-03-04 09:15:27' "
      "WHERE id = ?",
      id);
  Json meta = ok("api_get_meeting_metadata", {{"meetingId", id}});
  EXPECT_EQ(meta["created_at"], "2025-03-04T09:15:27.481920+00:00");
  EXPECT_EQ(meta["updated_at"], "2025-03-04T09:15:27+00:00");
  EXPECT_EQ(ok("api_get_meetings")[0]["created_at"], "2025-03-04T09:15:27.481920+00:00");
}

using MeetingList = MeetingCommandsTest;

TEST_F(MeetingList, EmptyDatabaseAnswersAnEmptyArray) { EXPECT_EQ(ok("api_get_meetings"), Json::array()); }

TEST_F(MeetingList, StatisticsNewestFirst) {
  // The last end time is that of the second segment, 4 + 1.5 = 5.5, so the length has to be the
  // greatest end and not that of the segment stored last.
  Json segments = Json::array({segment("1", 0, "Anna"), segment("2", 4, "anna"), segment("3", 2, ""), segment("4", 1),
                               segment("5", 3, "Anna")});
  const std::string busy = save("busy", segments);
  const std::string empty = save("empty", Json::array());
  const std::string summarised = save("summarised", Json::array({segment("x")}));
  // The creation times are set by hand so that newest first (empty, summarised, busy) differs from
  // both the order of saving and its reverse.
  exec("UPDATE meetings SET created_at = '2026-01-01T00:00:00+00:00' WHERE id = ?", busy);
  exec(
      "UPDATE meetings SET created_at = '2026-01-03T00:00:00+00:00', calendar_event_key = 'k', "
      "meeting_link = 'https://x.example' WHERE id = ?",
      empty);
  exec("UPDATE meetings SET created_at = '2026-01-02T00:00:00+00:00' WHERE id = ?", summarised);
  // Only a completed job with a result counts.
  exec(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, 'completed', "
      "'t', 't', NULL)",
      busy);
  // Here the result is present but the job failed; the row above is the opposite case, completed
  // without a result. Each lacks one of the two conditions, and only the third row meets both.
  exec(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, 'failed', "
      "'t', 't', '{}')",
      empty);
  exec(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES (?, 'completed', "
      "'t', 't', '{}')",
      summarised);

  Json list = ok("api_get_meetings");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], empty);
  EXPECT_EQ(list[1]["id"], summarised);
  EXPECT_EQ(list[2]["id"], busy);
  // The two calendar fields are listed even when they are null, as the busy meeting shows below.
  EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"id", "title", "created_at", "duration_seconds", "speaker_count",
                                                     "has_summary", "calendar_event_key", "meeting_link"}));

  EXPECT_EQ(list[2]["speaker_count"], 2) << "Anna and anna; the empty label and NULL do not count";
  EXPECT_EQ(list[2]["duration_seconds"], 5.5);
  EXPECT_EQ(list[2]["has_summary"], false);
  EXPECT_EQ(list[2]["calendar_event_key"], nullptr);
  EXPECT_EQ(list[2]["meeting_link"], nullptr);

  EXPECT_EQ(list[0]["duration_seconds"], nullptr);
  EXPECT_EQ(list[0]["speaker_count"], 0);
  EXPECT_EQ(list[0]["has_summary"], false);
  EXPECT_EQ(list[0]["calendar_event_key"], "k");
  EXPECT_EQ(list[0]["meeting_link"], "https://x.example");

  EXPECT_EQ(list[1]["has_summary"], true);
  EXPECT_EQ(list[1]["duration_seconds"], nullptr) << "a segment without an end time gives no duration";
}

using Search = MeetingCommandsTest;

TEST_F(Search, IndexHitsFallbackExcerptsAndBlankQueries) {
  const std::string id =
      save("Budget talk",
           Json::array({segment("The quarterly budget review went well"), segment("Roadmap and hiring plans")}));
  // "budg" is only the beginning of "budget", so a query word may match as a prefix. Only the
  // first segment has both words.
  Json hits = ok("api_search_transcripts", {{"query", "budg review"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], (Json{{"id", id},
                           {"title", "Budget talk"},
                           {"matchContext", "The quarterly budget review went well"},
                           {"timestamp", "00:00"}}));

  // Only inside a word: the index has nothing, the substring search finds it and cuts the excerpt itself.
  Json inside = ok("api_search_transcripts", {{"query", "ADMA"}});
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0]["matchContext"], "Roadmap and hiring plans");

  // A blank query is answered with no hits and not with an error. The hyphens in the next one must
  // not be an error either.
  EXPECT_EQ(ok("api_search_transcripts", {{"query", "   "}}), Json::array());
  EXPECT_EQ(ok("api_search_transcripts", {{"query", "nothing-like-this"}}), Json::array());
}

// A meeting's words, its title, its notes, a search and an edit never reach the log, at any level.
TEST_F(Search, NoWordOfAMeetingReachesTheLog) {
  // One plain ASCII word and four with other characters, the last of them four bytes long in
  // UTF-8, so words are looked for in the log in several scripts.
  const std::vector<std::string> said = {"Quokkafjord", "\u30af\u30aa\u30c3\u30ab\u6e7e",
                                         "\u041a\u0432\u043e\u043a\u043a\u0430\u0444\u044c\u043e\u0440\u0434",
                                         "Quokkaf\u00f6rde", "\U0001F998"};
  // The level is raised before the sink and the first command, so that even trace messages are
  // captured. It is set apart from the sink and is therefore put back to info below.
  core::log::set_max_level(core::log::Level::trace);
  core::log::CaptureSink log;
  const std::string id = save("Weekly " + said[0], Json::array({segment("We meet at " + said[1] + " " + said[4]),
                                                               segment(said[2] + " and " + said[3], 1.0, said[0])}));
  // One hit proves that the word really went through the search. The next search only has to run,
  // so its answer is not checked.
  EXPECT_EQ(ok("api_search_transcripts", {{"query", said[1]}}).size(), 1u);
  ok("api_search_transcripts", {{"query", said[2]}});
  const Json segments = ok("api_get_meeting", {{"meetingId", id}})["transcripts"];
  ASSERT_FALSE(segments.empty());
  // The first segment read back is the second one sent: it starts at 1.0, and the other has no
  // start time and so comes last. This edit replaces its text.
  ok("api_update_transcript_text", {{"transcriptId", segments[0]["id"]}, {"newText", said[3] + " again"}});
  ok("api_rename_meeting_speaker", {{"meetingId", id}, {"oldLabel", said[0]}, {"newLabel", said[2]}});
  ok("api_save_meeting_notes", {{"meetingId", id}, {"notesMarkdown", "# " + said[0] + "\n" + said[1]}});
  ok("api_save_meeting_title", {{"meetingId", id}, {"title", said[3]}});
  core::log::set_max_level(core::log::Level::info);
  // Without any records the loop below would pass and prove nothing.
  EXPECT_FALSE(log.records().empty());
  for (const auto& record : log.records())
    for (const auto& word : said)
      EXPECT_EQ(record.message.find(word), std::string::npos) << record.target << ": " << record.message;
}

// 120 segments match and 100 come back, all with the same id. Hits are counted by segment, so one
// long meeting can fill the whole answer.
TEST_F(Search, AtMostOneHundredHitsThatMayShareAMeeting) {
  Json many = Json::array();
  for (int i = 0; i < 120; ++i) many.push_back(segment("alpha number " + std::to_string(i)));
  const std::string id = save("many", many);
  Json hits = ok("api_search_transcripts", {{"query", "alpha"}});
  EXPECT_EQ(hits.size(), 100u);
  EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [&](const Json& hit) { return hit["id"] == id; }));
}

}  // namespace
}  // namespace api_test
