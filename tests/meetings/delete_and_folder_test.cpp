// Deleting a meeting with everything that belongs to it, opening its folder through the launcher, and
// every command on a first launch before the database exists.
#include <fstream>

#include "app/command_table.h"
#include "meeting_fixture.h"
#include "platform/launcher/recording_launcher.h"

namespace api_test {
namespace {

using platform::launcher::RecordingLauncher;

// Builds meetings with a known number of rows and counts what is left of them, in the tables and
// in the search index separately, since the index could keep entries after the rows are gone.
class Deletion : public MeetingCommandsTest {
 protected:
  // A meeting with a row in every table that belongs to it.
  std::string full_meeting(const std::string& word, const std::optional<std::string>& folder = std::nullopt) {
    // Two segments, both containing the word, so each meeting adds two transcript rows and two
    // matches in the index.
    const std::string id = save(word, Json::array({segment(word + " first", 1), segment(word + " second", 2)}), folder);
    ok("api_save_meeting_notes", {{"meetingId", id}, {"notesMarkdown", "notes"}});
    exec(
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) "
        "VALUES (?, 'completed', 't', 't', '{}')",
        id);
    exec(
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) "
        "VALUES (?, 'text', 'm', 'n', 't')",
        id);
    // The item's id is made from the word, so two meetings in one test need different words.
    exec("INSERT INTO action_items (id, meeting_id, text, created_at, updated_at) VALUES (?, ?, 'do it', 't', 't')",
         "item-" + word, id);
    return id;
  }
  // A full meeting counts 7: one meeting, two transcripts and one row in each of the other four
  // tables. A new table that belongs to a meeting has to be added here and in full_meeting, and
  // the expected 7 raised with it.
  std::int64_t rows_of(const std::string& id) {
    std::int64_t total = count("SELECT COUNT(*) FROM meetings WHERE id = ?", id);
    // A table name cannot be a bound parameter, so it is joined into the statement from this fixed
    // list; the id is still bound.
    for (const char* table : {"transcripts", "meeting_notes", "summary_processes", "transcript_chunks", "action_items"})
      total += count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE meeting_id = ?", id);
    return total;
  }
  // Finds a meeting's segments by their word alone, without its id, so it still sees entries whose
  // transcript has been deleted.
  std::int64_t indexed(const std::string& word) {
    return count("SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH ?", word);
  }
};

// The second meeting is the control: a delete that forgot its condition on the id would take its
// rows too.
TEST_F(Deletion, RemovesEverythingOfTheMeetingAndNothingElse) {
  const fs::path folder = root() / "recording";
  fs::create_directories(folder);
  const std::string gone = full_meeting("walrus", folder.string());
  const std::string kept = full_meeting("pelican");
  // Checked before the delete, so that the zeros afterwards prove a removal and not a setup that
  // wrote nothing.
  ASSERT_EQ(rows_of(gone), 7);
  ASSERT_EQ(indexed("walrus"), 2);

  EXPECT_EQ(ok("api_delete_meeting", {{"meetingId", gone}}),
            (Json{{"message", "Meeting deleted successfully"}, {"status", "success"}}));
  EXPECT_EQ(rows_of(gone), 0);
  EXPECT_EQ(indexed("walrus"), 0);
  EXPECT_EQ(ok("api_search_transcripts", {{"query", "walrus"}}), Json::array());
  EXPECT_EQ(ok("api_get_meeting_notes", {{"meetingId", gone}}), nullptr);
  EXPECT_EQ(rows_of(kept), 7);
  EXPECT_EQ(indexed("pelican"), 2);
  EXPECT_TRUE(fs::exists(folder)) << "files on disk stay";

  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(failure("api_delete_meeting", {{"meetingId", gone}}), "Meeting not found or could not be deleted: " + gone);
  EXPECT_EQ(failure("open_meeting_folder", {{"meetingId", gone}}), "Meeting not found");
}

// Ids are not trimmed: a valid id with a space before it is simply not found, and the message
// shows both spaces. An id of nothing but spaces gets a different error, as invalid data.
TEST_F(Deletion, UnknownAndBlankIds) {
  const std::string kept = full_meeting("pelican");
  EXPECT_EQ(failure("api_delete_meeting", {{"meetingId", "meeting-x"}}),
            "Meeting not found or could not be deleted: meeting-x");
  EXPECT_EQ(failure("api_delete_meeting", {{"meetingId", " " + kept}}),
            "Meeting not found or could not be deleted:  " + kept);
  EXPECT_EQ(failure("api_delete_meeting", {{"meetingId", "  "}}),
            "Failed to delete meeting: encountered unexpected or invalid data: meeting_id cannot be empty");
  EXPECT_EQ(rows_of(kept), 7);
}

TEST_F(Deletion, AFailingStatementKeepsEveryRow) {
  const std::string id = full_meeting("walrus");
  // The abort undoes only the statement that hit the trigger. Rows already deleted from other
  // tables come back only if the whole delete is one transaction that is rolled back, which the
  // full counts below confirm.
  exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON action_items BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  const std::string error = failure("api_delete_meeting", {{"meetingId", id}});
  EXPECT_TRUE(error.starts_with("Failed to delete meeting: error returned from database: (code: ")) << error;
  EXPECT_EQ(rows_of(id), 7);
  EXPECT_EQ(indexed("walrus"), 2);
}

// Puts a launcher that records its calls in the application's state, so the tests can read what
// would have been started.
class OpenFolder : public MeetingCommandsTest {
 protected:
  void SetUp() override {
    MeetingCommandsTest::SetUp();
    // The state and the fixture share one launcher, so what the command starts shows up in
    // launcher_.
    app_.states().manage<platform::launcher::Launcher>(launcher_);
  }
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
};

// The space in the name must not split it into two arguments, and as the path is absolute, the
// argument begins with the root and not with a dash.
TEST_F(OpenFolder, PassesTheFolderAsOneAbsoluteArgument) {
  // A name that an opener would take for options if it came first.
  const fs::path folder = root() / "-rf --help";
  fs::create_directories(folder);
  const std::string id = save("m", Json::array(), folder.string());
  EXPECT_EQ(ok("open_meeting_folder", {{"meetingId", id}}), nullptr);
  ASSERT_EQ(launcher_->launches().size(), 1u);
  EXPECT_EQ(launcher_->launches()[0].kind, RecordingLauncher::Kind::path);
  EXPECT_EQ(launcher_->launches()[0].argv, std::vector<std::string>{folder.string()});
}

// When the stored path names a file, the launcher gets the directory that holds it, not the file.
TEST_F(OpenFolder, AStoredFilePathOpensItsFolder) {
  const fs::path folder = root() / "meeting one";
  fs::create_directories(folder);
  const fs::path audio = folder / "audio.mp4";
  std::ofstream(audio) << "not really audio";
  const std::string id = save("m", Json::array(), audio.string());
  EXPECT_EQ(ok("open_meeting_folder", {{"meetingId", id}}), nullptr);
  ASSERT_EQ(launcher_->launches().size(), 1u);
  EXPECT_EQ(launcher_->launches()[0].argv, std::vector<std::string>{folder.string()});
}

// Covers a meeting without a folder, a folder that is gone, a dangling link and two ids that match
// nothing. A blank id is just not found here, whereas deletion reports it as invalid.
TEST_F(OpenFolder, RefusalsStartNothing) {
  const fs::path missing = root() / "removed";
  const fs::path dangling = root() / "dangling";
  // The link itself exists but its target does not, so the check has to follow it. The error names
  // the stored path, not the target.
  fs::create_directory_symlink(root() / "nowhere", dangling);
  const std::string no_folder = save("a", Json::array());
  const std::string removed = save("b", Json::array(), missing.string());
  const std::string broken = save("c", Json::array(), dangling.string());

  EXPECT_EQ(failure("open_meeting_folder", {{"meetingId", no_folder}}),
            "Recording folder path not available for this meeting");
  EXPECT_EQ(failure("open_meeting_folder", {{"meetingId", removed}}),
            "Recording folder not found: " + missing.string());
  EXPECT_EQ(failure("open_meeting_folder", {{"meetingId", broken}}),
            "Recording folder not found: " + dangling.string());
  EXPECT_EQ(failure("open_meeting_folder", {{"meetingId", "meeting-x"}}), "Meeting not found");
  EXPECT_EQ(failure("open_meeting_folder", {{"meetingId", " "}}), "Meeting not found");
  EXPECT_TRUE(launcher_->launches().empty());
}

TEST_F(OpenFolder, ALauncherThatCannotStartIsReported) {
  // The folder exists, so the command gets past its own checks and the failure can only come from
  // the launcher.
  const std::string id = save("m", Json::array(), root().string());
  launcher_->fail_next("No such file or directory");
  EXPECT_EQ(failure("open_meeting_folder", {{"meetingId", id}}), "Failed to open folder: No such file or directory");
}

class FirstLaunch : public MeetingCommandsTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp, so the choice is already made when
  // the fixture is prepared.
  FirstLaunch() { open_database_ = false; }
};

TEST_F(FirstLaunch, EveryCommandFailsBeforeItsBodyAndCreatesNothing) {
  // One object with the arguments of all the commands together, so that a call fails for the
  // missing state and not for a missing argument.
  const Json args{{"meetingId", "meeting-x"},
                  {"meetingTitle", "t"},
                  {"transcripts", Json::array()},
                  {"limit", 1},
                  {"offset", 0},
                  {"query", "q"},
                  {"title", "t"},
                  {"participants", Json::array()},
                  {"transcriptId", "t"},
                  {"newText", "n"},
                  {"oldLabel", "a"},
                  {"newLabel", "b"},
                  {"updates", Json::array()},
                  {"notesMarkdown", "n"}};
  int commands = 0;
  for (const auto& command : app::command_table()) {
    // The PDF export sets what it is sent and reads no meeting.
    if (command.subsystem != 11 || command.name == "api_render_pdf") continue;
    ++commands;
    EXPECT_EQ(failure(std::string(command.name), args), "state not managed for field `state` on command `" +
                                                            std::string(command.name) +
                                                            "`. You must call `.manage()` before using this command");
  }
  // Keeps the loop from passing without having called anything, and makes a command added to or
  // dropped from this subsystem show up here.
  EXPECT_EQ(commands, 16);
  EXPECT_TRUE(call("api_render_pdf", {{"blocks", Json::array({{{"kind", "rule"}}})}}).has_value());
  // Checked after all the calls: neither the refused commands nor the PDF export may leave a file
  // in the data directory.
  EXPECT_TRUE(fs::is_empty(data_dir()));
}

}  // namespace
}  // namespace api_test
