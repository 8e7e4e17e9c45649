// Edits of stored meetings: title, participants, calendar link, segment texts and speakers, notes.
#include <regex>

#include "meeting_fixture.h"

namespace api_test {
namespace {

// Accepts a UTC time with a T and the offset +00:00, where the fraction is either absent or
// exactly three, six or nine digits. 2000-01-01T00:00:00+00:00 matches, while the same time with
// two decimals does not.
const std::regex kFormA(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
// The same instant as kFormA would write it, but with a space and no offset. The two patterns
// cannot match the same string, so each test pins down which form a command wrote.
const std::regex kFormB(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?)");

class MeetingEdits : public MeetingCommandsTest {
 protected:
  // The base SetUp goes first because it opens the database and binds the commands that save()
  // needs. The tests rely on this exact mix: three segments of Speaker A, one of Speaker B, and a
  // last one with neither speaker nor start time. The texts differ from one another because
  // segment_id() finds a row by its text.
  void SetUp() override {
    MeetingCommandsTest::SetUp();
    id_ = save("Before",
               Json::array({segment("one", 1, "Speaker A"), segment("two", 2, "Speaker B"),
                            segment("three", 3, "Speaker A"), segment("four", 4, "Speaker A"), segment("five", 5)}));
  }
  // Reads the stored column beside the commands, so a test sees the raw value and not what a
  // reading command makes of it. The name is pasted into the SQL because a placeholder can stand
  // for a value but not for a column. NULL comes back as nullopt.
  std::optional<std::string> column(const std::string& name) {
    return text("SELECT " + name + " FROM meetings WHERE id = ?", id_);
  }
  std::vector<std::string> speakers() {
    std::vector<std::string> out;
    const Json meeting = ok("api_get_meeting", {{"meetingId", id_}});
    for (const auto& s : meeting["transcripts"]) out.push_back(s.value("speaker", std::string("<none>")));
    return out;
  }
  // Works only while the row still holds this text, so a test takes the id before it edits the
  // segment.
  std::string segment_id(const std::string& text_value) {
    return text("SELECT id FROM transcripts WHERE transcript = ?", text_value).value_or("");
  }
  std::string id_;
};

TEST_F(MeetingEdits, TitleIsStoredAsGivenWithTheSpaceSeparatedTime) {
  // A title of two spaces is neither trimmed nor refused, unlike participants and speaker names.
  EXPECT_EQ(ok("api_save_meeting_title", {{"meetingId", id_}, {"title", "  "}}),
            (Json{{"message", "Meeting title saved successfully"}}));
  EXPECT_EQ(column("title"), "  ");
  EXPECT_TRUE(std::regex_match(*column("updated_at"), kFormB)) << *column("updated_at");
  // Read back as an instant all the same.
  EXPECT_TRUE(
      std::regex_match(ok("api_get_meeting_metadata", {{"meetingId", id_}})["updated_at"].get<std::string>(), kFormA));
}

TEST_F(MeetingEdits, TitleOfAnUnknownOrBlankIdFails) {
  // A blank id is refused with a message of its own, before it could count as unknown. An id with
  // a space in front is not trimmed: it is looked up as given and not found, hence the two spaces
  // in the third message.
  EXPECT_EQ(failure("api_save_meeting_title", {{"meetingId", "meeting-x"}, {"title", "t"}}),
            "No meeting found with id meeting-x");
  EXPECT_EQ(failure("api_save_meeting_title", {{"meetingId", " "}, {"title", "t"}}),
            std::string("Failed to update meeting: ") + kBlank);
  EXPECT_EQ(failure("api_save_meeting_title", {{"meetingId", " " + id_}, {"title", "t"}}),
            "No meeting found with id  " + id_);
  EXPECT_EQ(column("title"), "Before");
}

TEST_F(MeetingEdits, ParticipantsAreTrimmedBlanksDroppedDuplicatesKept) {
  // Five entries become three names: the empty and the blank one go, and "  Anna " becomes equal
  // to the last entry, yet both stay, in the order given.
  EXPECT_EQ(ok("api_set_meeting_participants",
               {{"meetingId", id_}, {"participants", Json::array({"  Anna ", "", "  ", "Ben", "Anna"})}}),
            (Json{{"message", "Participants saved successfully"}}));
  EXPECT_EQ(column("participants"), R"(["Anna","Ben","Anna"])");
  // This command writes the T form into the column, where saving a title writes the form with a
  // space.
  EXPECT_TRUE(std::regex_match(*column("updated_at"), kFormA));
  EXPECT_EQ(ok("api_get_meeting_metadata", {{"meetingId", id_}})["participants"], Json::array({"Anna", "Ben", "Anna"}));

  // When no name is left after trimming, the column becomes NULL and not an empty list.
  ok("api_set_meeting_participants", {{"meetingId", id_}, {"participants", Json::array({" ", ""})}});
  EXPECT_EQ(column("participants"), std::nullopt);
  // An id without a row changes nothing and is not an error.
  ok("api_set_meeting_participants", {{"meetingId", "meeting-x"}, {"participants", Json::array({"A"})}});
}

struct LinkCase {
  const char* name;
  Json args;  // besides meetingId
  // Expected column values after the call; nullopt stands for NULL.
  std::optional<std::string> key, link;
};

class CalendarEvent : public MeetingEdits, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(CalendarEvent, StoresTrimmedKeyAndCleanedLink) {
  // Both columns start out filled, so a NULL afterwards shows that the call cleared the old value
  // and not that there never was one.
  exec("UPDATE meetings SET calendar_event_key = 'old', meeting_link = 'https://old.example' WHERE id = ?", id_);
  Json args = GetParam().args;
  // The id is added here because it exists only once SetUp has saved the meeting, long after the
  // cases were built.
  args["meetingId"] = id_;
  EXPECT_EQ(ok("api_set_meeting_calendar_event", args), nullptr);
  EXPECT_EQ(column("calendar_event_key"), GetParam().key);
  EXPECT_EQ(column("meeting_link"), GetParam().link);
  EXPECT_TRUE(std::regex_match(*column("updated_at"), kFormA));
}

// An argument left out and one given as null clear the column alike. The scheme is recognised in
// any case, and the link keeps its own capitals and its closing slash. A link with another scheme,
// or with nothing or a slash right after the scheme, is dropped without an error, so the call
// still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Links, CalendarEvent,
    ::testing::Values(LinkCase{"Both",
                               {{"eventKey", "  ev-1 "}, {"meetingLink", " HTTPS://Meet.Example/Abc "}},
                               "ev-1",
                               "HTTPS://Meet.Example/Abc"},
                      LinkCase{
                          "OnlyLinkClearsKey", {{"meetingLink", "http://a.example"}}, std::nullopt, "http://a.example"},
                      LinkCase{"OnlyKeyClearsLink", {{"eventKey", "ev"}, {"meetingLink", nullptr}}, "ev", std::nullopt},
                      LinkCase{"BlankKey", {{"eventKey", "   "}}, std::nullopt, std::nullopt},
                      LinkCase{"SchemeOnly", {{"meetingLink", "https://"}}, std::nullopt, std::nullopt},
                      LinkCase{"SlashAfterScheme", {{"meetingLink", "https:///x"}}, std::nullopt, std::nullopt},
                      LinkCase{"OtherScheme", {{"meetingLink", "ftp://files.example"}}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingEdits, TextEditKeepsWordTimingsAndTheSearchFollows) {
  // Gives the segment a timing value that is not NULL, so that an edit which cleared it would
  // show.
  exec("UPDATE transcripts SET word_timings = '[]' WHERE transcript = 'two'");
  const std::string segment = segment_id("two");
  EXPECT_EQ(ok("api_update_transcript_text", {{"transcriptId", segment}, {"newText", "zebra crossing"}}), nullptr);
  EXPECT_EQ(text("SELECT transcript FROM transcripts WHERE id = ?", segment), "zebra crossing");
  EXPECT_EQ(text("SELECT word_timings FROM transcripts WHERE id = ?", segment), "[]");
  // Both directions count: the new word must be found and the old one must be gone, or the search
  // would still answer from the text before the edit.
  EXPECT_EQ(ok("api_search_transcripts", {{"query", "zebra"}}).size(), 1u);
  EXPECT_EQ(ok("api_search_transcripts", {{"query", "two"}}).size(), 0u);

  // An empty text is a valid edit and leaves the row in place. An id without a row answers null
  // too, so the answer does not tell whether anything changed.
  EXPECT_EQ(ok("api_update_transcript_text", {{"transcriptId", segment}, {"newText", ""}}), nullptr);
  EXPECT_EQ(text("SELECT transcript FROM transcripts WHERE id = ?", segment), "");
  EXPECT_EQ(ok("api_update_transcript_text", {{"transcriptId", "transcript-none"}, {"newText", "x"}}), nullptr);
}

TEST_F(MeetingEdits, RenameRelabelsSegmentsAndConfirmsTheTrimmedName) {
  // The list holds the old label in first place. The rename takes it out and appends the new name
  // at the end, which gives Ben, Anna and not Anna, Ben.
  exec("UPDATE meetings SET confirmed_speakers = '[\"Speaker A\",\"Ben\"]' WHERE id = ?", id_);
  const auto before = column("updated_at");
  // The answer is the number of relabelled segments: the first, third and fourth carry Speaker A.
  EXPECT_EQ(ok("api_rename_meeting_speaker", {{"meetingId", id_}, {"oldLabel", "Speaker A"}, {"newLabel", "  Anna "}}),
            3);
  EXPECT_EQ(speakers(), (std::vector<std::string>{"Anna", "Speaker B", "Anna", "Anna", "<none>"}));
  EXPECT_EQ(column("confirmed_speakers"), R"(["Ben","Anna"])");
  // A rename leaves the meeting's time of change alone, unlike the edits of title, participants
  // and calendar link.
  EXPECT_EQ(column("updated_at"), before);

  // The recording pipeline's own labels are never confirmed; the same word in small letters is a name.
  EXPECT_EQ(ok("api_rename_meeting_speaker", {{"meetingId", id_}, {"oldLabel", "Speaker B"}, {"newLabel", "You"}}), 1);
  EXPECT_EQ(column("confirmed_speakers"), R"(["Ben","Anna"])");
  // Labels are compared with regard to case, so You to you is a real change: one segment is
  // relabelled and the name is confirmed.
  EXPECT_EQ(ok("api_rename_meeting_speaker", {{"meetingId", id_}, {"oldLabel", "You"}, {"newLabel", "you"}}), 1);
  EXPECT_EQ(column("confirmed_speakers"), R"(["Ben","Anna","you"])");
}

struct NoRenameCase {
  const char* name;
  const char* old_label;
  const char* new_label;
};

class RenameChangesNothing : public MeetingEdits, public ::testing::WithParamInterface<NoRenameCase> {};

// The new label is trimmed before it is judged: three spaces become nothing, and " Speaker A "
// becomes the old label. In both cases the call stops short of the confirmed list too, which stays
// NULL.
TEST_P(RenameChangesNothing, AnswersZero) {
  EXPECT_EQ(ok("api_rename_meeting_speaker",
               {{"meetingId", id_}, {"oldLabel", GetParam().old_label}, {"newLabel", GetParam().new_label}}),
            0);
  EXPECT_EQ(speakers(), (std::vector<std::string>{"Speaker A", "Speaker B", "Speaker A", "Speaker A", "<none>"}));
  EXPECT_EQ(column("confirmed_speakers"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Labels, RenameChangesNothing,
                         ::testing::Values(NoRenameCase{"BlankNewLabel", "Speaker A", "   "},
                                           NoRenameCase{"SameAfterTrimming", "Speaker A", " Speaker A "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeetingEdits, RenameMatchesExactlyAndStillConfirmsWhenNoSegmentCarriesTheLabel) {
  // The old label differs in case, so no segment matches and the answer is 0. The name is
  // confirmed all the same, so 0 does not mean that nothing was written.
  EXPECT_EQ(ok("api_rename_meeting_speaker", {{"meetingId", id_}, {"oldLabel", "speaker a"}, {"newLabel", "Zoe"}}), 0);
  EXPECT_EQ(speakers()[0], "Speaker A");
  EXPECT_EQ(column("confirmed_speakers"), R"(["Zoe"])");
  // A stored value that is no list does not make the rename fail; it counts as an empty one.
  // Remote is not confirmed, so the list stays empty and is written as NULL.
  exec("UPDATE meetings SET confirmed_speakers = 'not a list' WHERE id = ?", id_);
  ok("api_rename_meeting_speaker", {{"meetingId", id_}, {"oldLabel", "nobody"}, {"newLabel", "Remote"}});
  EXPECT_EQ(column("confirmed_speakers"), std::nullopt);
  EXPECT_EQ(
      ok("api_rename_meeting_speaker", {{"meetingId", "meeting-x"}, {"oldLabel", "Speaker A"}, {"newLabel", "Q"}}), 0);
}

TEST_F(MeetingEdits, FailedRenameRollsBothTablesBack) {
  exec("UPDATE meetings SET confirmed_speakers = '[\"Ben\"]' WHERE id = ?", id_);
  // Makes the write to meetings fail while the one to transcripts is free to succeed. If the two
  // did not share a transaction, a relabelled segment could be left behind without its confirmed
  // name.
  exec(
      "CREATE TRIGGER refuse_confirmed BEFORE UPDATE OF confirmed_speakers ON meetings "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  const std::string error =
      failure("api_rename_meeting_speaker", {{"meetingId", id_}, {"oldLabel", "Speaker A"}, {"newLabel", "Anna"}});
  EXPECT_TRUE(error.starts_with("Failed to rename speaker: error returned from database: (code: ")) << error;
  EXPECT_NE(error.find("injected failure"), std::string::npos) << error;
  EXPECT_EQ(speakers(), (std::vector<std::string>{"Speaker A", "Speaker B", "Speaker A", "Speaker A", "<none>"}));
  EXPECT_EQ(column("confirmed_speakers"), R"(["Ben"])");
}

TEST_F(MeetingEdits, ListedLabelsAreSetOneByOneAndCounted) {
  const std::string one = segment_id("one"), five = segment_id("five");
  EXPECT_EQ(ok("api_update_transcript_speakers", {{"updates", Json::array()}}), 0);
  // The pairs are applied in order, so the first segment gets Remote and then You. The answer
  // counts rows written and not distinct segments: 1 + 1 + 1 for the three known ids and 0 for the
  // unknown one. An empty label is stored as an empty text.
  EXPECT_EQ(ok("api_update_transcript_speakers",
               {{"updates", Json::array({Json::array({one, "Remote"}), Json::array({five, ""}),
                                         Json::array({one, "You"}), Json::array({"transcript-none", "X"})})}}),
            3);
  EXPECT_EQ(speakers(), (std::vector<std::string>{"You", "Speaker B", "Speaker A", "Speaker A", ""}));
  EXPECT_EQ(column("confirmed_speakers"), std::nullopt);
}

TEST_F(MeetingEdits, ListedLabelsAreAllOrNothing) {
  const std::string one = segment_id("one"), two = segment_id("two");
  // Only the label boom trips the trigger, so the first pair goes through and the second one
  // fails. The first segment must then have its old label back.
  exec(
      "CREATE TRIGGER refuse_label BEFORE UPDATE OF speaker ON transcripts WHEN NEW.speaker = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  const std::string error =
      failure("api_update_transcript_speakers",
              {{"updates", Json::array({Json::array({one, "You"}), Json::array({two, "boom"})})}});
  EXPECT_TRUE(error.starts_with("Failed to update transcript speakers: error returned from database: ")) << error;
  EXPECT_EQ(speakers()[0], "Speaker A");
}

TEST_F(MeetingEdits, ListedLabelsMustBePairsOfTexts) {
  // Three wrong shapes: a list of one text, a pair whose second part is a number, and no list at
  // all. They are refused while the arguments are taken, hence the different start of the message.
  for (Json updates : {Json::array({Json::array({"a"})}), Json::array({Json::array({"a", 1})}), Json("a")}) {
    const std::string error = failure("api_update_transcript_speakers", {{"updates", updates}});
    EXPECT_TRUE(error.starts_with("invalid args `updates` for command `api_update_transcript_speakers`")) << error;
  }
}

TEST_F(MeetingEdits, NotesAreCreatedReplacedAndReadBack) {
  EXPECT_EQ(ok("api_get_meeting_notes", {{"meetingId", id_}}), nullptr);
  EXPECT_EQ(ok("api_save_meeting_notes", {{"meetingId", id_}, {"notesMarkdown", "# First"}}), nullptr);
  Json first = ok("api_get_meeting_notes", {{"meetingId", id_}});
  EXPECT_EQ(first["meeting_id"], id_);
  EXPECT_EQ(first["notes_markdown"], "# First");
  EXPECT_EQ(first["notes_json"], nullptr);
  EXPECT_EQ(first["created_at"], first["updated_at"]);
  EXPECT_TRUE(std::regex_match(first["created_at"].get<std::string>(), kFormA));
  EXPECT_EQ(keys(first),
            (std::vector<std::string>{"meeting_id", "notes_markdown", "notes_json", "created_at", "updated_at"}));

  // An old time is put in by hand, because two saves in quick succession might carry times too
  // close to tell apart. The JSON column is filled for the same purpose: a save that reset it
  // would show.
  exec("UPDATE meeting_notes SET updated_at = '2000-01-01T00:00:00+00:00', notes_json = '{}' WHERE meeting_id = ?",
       id_);
  // Saving an empty text keeps the row and its time of creation; it does not delete the notes.
  ok("api_save_meeting_notes", {{"meetingId", id_}, {"notesMarkdown", ""}});
  Json second = ok("api_get_meeting_notes", {{"meetingId", id_}});
  EXPECT_EQ(second["notes_markdown"], "");
  EXPECT_EQ(second["created_at"], first["created_at"]);
  EXPECT_NE(second["updated_at"], "2000-01-01T00:00:00+00:00");
  EXPECT_EQ(second["notes_json"], "{}") << "no command writes it, so a save leaves it";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_notes"), 1);
}

TEST_F(MeetingEdits, NotesOfAnUnknownMeetingAreRefusedByTheForeignKey) {
  // 787 is SQLite's extended result code for a broken foreign key. SQLite checks such keys only on
  // connections that have it turned on, so this also shows that the commands' connection does.
  EXPECT_EQ(failure("api_save_meeting_notes", {{"meetingId", "meeting-x"}, {"notesMarkdown", "n"}}),
            "Failed to save meeting notes: error returned from database: (code: 787) FOREIGN KEY constraint failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_notes"), 0);
}

}  // namespace
}  // namespace api_test
