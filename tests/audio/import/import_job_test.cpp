// The import and re-transcription jobs in one process, driven through their commands on a real dispatcher:
// a real database file, the real voice detector, espeak-ng speech, the loopback transcription endpoint and
// the random-weight Whisper models. The shell lets a test act at the moment a job reports a step, which is
// where a cancel or a failing disk must land to show what the job does then.
#include "audio/import/import_job.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "audio/import/batch.h"
#include "audio/import/import_commands.h"
#include "audio/import/retranscription.h"
#include "audio/import/sample_store.h"
#include "audio/storage/meeting_folder.h"
#include "audio/storage/recording_preferences.h"
#include "core/child_process.h"
#include "core/log.h"
#include "database/manager.h"
#include "database/registered_database.h"
#include "database/repositories/credential_store.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/settings_repository.h"
#include "database/sqlite.h"
#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/gate.h"
#include "fakes/temp_home.h"
#include "fakes/transcription_endpoint.h"
#include "platform/credentials/memory_store.h"
#include "recording_road/road_speech.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;

// Records every event and then hands it to the test's hook, on the job's own thread.
class HookedShell : public fakes::EventShell {
 public:
  using Hook = std::function<void(const std::string&, const Json&)>;
  // The base class records the event before the hook runs, so a hook can already find the event it
  // was called for in shell_.payloads() or shell_.events(). The job's next step waits until the
  // hook returns, which is what lets a test cancel, block or damage something at an exact step.
  void emit(const std::string& event, const Json& payload) override {
    EventShell::emit(event, payload);
    // The hook is copied under the lock and called without it. Two jobs can then be inside their
    // hooks at the same time, and a hook may start a command that emits again; calling it under
    // the lock would deadlock there.
    Hook hook;
    {
      std::lock_guard lock(hook_mutex_);
      hook = hook_;
    }
    if (hook) hook(event, payload);
  }
  // Swapping the hook does not stop a call already under way: emit may have copied the old one
  // just before and still be running it. Whatever a hook captures by reference must therefore
  // outlive the job, not merely the next set_hook.
  void set_hook(Hook hook) {
    std::lock_guard lock(hook_mutex_);
    hook_ = std::move(hook);
  }

 private:
  std::mutex hook_mutex_;
  Hook hook_;
};

// A file that cannot be opened reads as an empty string, so comparing two such results proves
// something only where the file is known to exist.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Three sentences on one 30 s track, made once for the whole binary.
const recording_road::Script& talk() {
  // A function-local static is initialised once, even when several threads ask at the same time.
  // The lambda returns a value, so it cannot use ASSERT; on failure it hands back an empty script,
  // which SetUp then turns into a fatal failure of the test.
  static const recording_road::Script script = [] {
    // The process id keeps test binaries that run side by side from writing into each other's
    // folder.
    const fs::path folder = fs::temp_directory_path() / ("pvln-import-job-talk-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto made = recording_road::make_script(
        folder,
        {{recording_road::Side::Local, "The budget review moves to Thursday afternoon."},
         {recording_road::Side::Local,
          "Marketing wants a shorter launch plan and a clear owner for each task before Friday."},
         {recording_road::Side::Local, "Thanks everyone."}},
        3.0, 6.0, 30.0, 1.0);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : recording_road::Script{};
  }();
  return script;
}

// Each test gets its own home, database file and endpoint, while the job flags, the Whisper engine
// and the talk are shared by the whole process. Tests start jobs with call(), act on them from the
// shell's hook and collect their ends with finish().
class ImportJob : public ::testing::Test, protected fakes::CommandApp<HookedShell> {
 protected:
  ImportJob() : CommandApp(fakes::Tasks::runtime, 4) {}

  // The order matters: the database is registered before raw_ opens its file, and the endpoint has
  // to be listening, with the credential store and the database in place, before its address can
  // be saved. A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_FALSE(talk().lines.empty());
    root_ = fakes::make_temp_home("pvln-import-job");
    ::setenv("PARVOLEN_VAD_MODEL", (fs::path(PVLN_TEST_RESOURCES_DIR) / "silero_vad_v5.onnx").c_str(), 1);
    // Credentials are kept in memory, so the test never touches the system's own store. The store
    // is managed under its interface type, hence the explicit conversion of the shared pointer.
    app_.states().manage<platform::credentials::CredentialStore>(
        std::shared_ptr<platform::credentials::CredentialStore>(
            std::make_shared<platform::credentials::MemoryStore>()));
    pvln::testing::register_database(app_, root_ / "data");
    // This is a second connection to the file the app uses. Through it tests read what was really
    // stored and plant rows, triggers or missing values without going through the repositories.
    auto opened = database::Connection::open(root_ / "data" / database::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().text();
    raw_.emplace(std::move(*opened));
    audio::import::register_import_commands(dispatcher_);

    // Requests are answered one at a time under answer_mutex_, so an answer may count its calls
    // without two of them mixing. It must not call answer_with, which takes the same mutex. With
    // no answer set, the reply is chosen from the talk by the length of the audio received.
    endpoint_ = std::make_unique<fakes::TranscriptionEndpoint>([this](const fakes::TranscriptionEndpoint::Request& r) {
      std::lock_guard lock(answer_mutex_);
      if (answer_) return answer_(r);
      return recording_road::heard(talk(), r.seconds());
    });
    // Jobs started with the provider "customEndpoint" reach the loopback server through this saved
    // setting; the commands themselves carry no address.
    auto saved = database::repositories::SettingsRepository::save_custom_transcript_config(
        database::app_state(app_)->db_manager.pool(), *database::repositories::credential_store(app_),
        {endpoint_->endpoint(), std::nullopt, std::nullopt, "openai", std::nullopt});
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // The hook goes first, because it usually captures locals of the test body by reference and
  // those are already gone here.
  void TearDown() override {
    shell_.set_hook({});
    // Every job ends before the next test's state is made.
    wait_until(
        [] { return !audio::import::IMPORT_IN_PROGRESS.load() && !audio::import::RETRANSCRIPTION_IN_PROGRESS.load(); });
    // The engine is reset after both flags have cleared, since a job still running could be using
    // it, and raw_ is closed before the folder holding its database is removed.
    whisper_engine::testing::reset_process_state();
    raw_.reset();
    fakes::remove_temp_home(root_);
  }

  // Polls on the caller's own thread and returns at once if the condition already holds. After the
  // last sleep the condition is tested once more before the deadline, so a late success still
  // counts. A false result fails nothing by itself; callers that care must check it.
  template <class Predicate>
  static bool wait_until(Predicate done, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The final event of the next job of that kind ("import" or "retranscription"), once its slot is free.
  Json finish(const std::string& kind) {
    // finished_ holds how many ends of this kind earlier calls have consumed, not how many have
    // happened. After one finished import the next call waits for a second final event, and a job
    // that ended before finish() was called is still found without waiting.
    const std::size_t before = finished_[kind];
    // A job ends with either event, so both are counted; waiting for the completion alone would
    // hang for the full limit whenever a job fails.
    auto count = [&] { return shell_.events(kind + "-complete").size() + shell_.events(kind + "-error").size(); };
    EXPECT_TRUE(wait_until([&] { return count() > before; })) << kind << " did not end";
    auto& flag = kind == "import" ? audio::import::IMPORT_IN_PROGRESS : audio::import::RETRANSCRIPTION_IN_PROGRESS;
    // The final event can be seen while the job still holds its slot. A test that started the next
    // job straight after the event could be told that one is already in progress.
    wait_until([&] { return !flag.load(); });
    // One end is consumed per call, even if more have arrived, so the calls must match the jobs
    // one to one.
    ++finished_[kind];
    // The loop keeps the latest matching event. If the wait above timed out there may be no new
    // one, and last_ then still holds what an earlier call left there; the failed expectation is
    // what tells the two apart.
    for (const auto& event : shell_.events())
      if (event.name == kind + "-complete" || event.name == kind + "-error") last_ = event;
    return Json{{"event", last_.name}, {"payload", last_.payload}};
  }

  // The title is fixed because it becomes part of the folder's name: the test that plants earlier
  // folders builds their names from the same "Review".
  Json import_args(const fs::path& source, const Json& provider, const Json& model = nullptr) {
    return {{"sourcePath", source.string()},
            {"title", "Review"},
            {"language", nullptr},
            {"model", model},
            {"provider", provider}};
  }
  // The folder is looked up in the database at the moment of the call, so the meeting has to be
  // saved already; for an unknown id the path is sent empty.
  Json retranscription_args(const std::string& meeting_id, const Json& provider, const Json& model = nullptr) {
    return {{"meetingId", meeting_id},
            {"meetingFolderPath", folder_of(meeting_id).string()},
            {"language", "en"},
            {"model", model},
            {"provider", provider}};
  }

  // A meeting made by a completed import of the talk through the endpoint.
  std::string imported_meeting() {
    // These are EXPECT and not ASSERT because the function returns a value. After a failure the
    // caller gets an empty or useless id, so tests check the rows before they rely on it. The end
    // of this import is consumed here, and a later finish("import") waits for the next one.
    EXPECT_TRUE(call("start_import_audio_command", import_args(talk().local_track, "customEndpoint")));
    const Json done = finish("import");
    EXPECT_EQ(done["event"], "import-complete") << done.dump();
    return done["payload"].value("meeting_id", std::string());
  }

  // The track is 16 kHz mono, which lets it be joined to resampled speech later. The length is
  // part of the name, for example silence-3.000000.wav, so different lengths can stand side by
  // side in one test and the same length simply overwrites its file.
  fs::path silence(double seconds) {
    const fs::path path = root_ / ("silence-" + std::to_string(seconds) + ".wav");
    auto made = core::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t",
                                   std::to_string(seconds), path.string()},
                                  {}, 30s);
    EXPECT_TRUE(made && made->exit_code == 0);
    return path;
  }

  // There are two things to unwrap: the query may fail, and the meeting may have no folder stored.
  // Both give an empty path.
  fs::path folder_of(const std::string& meeting_id) {
    auto stored = database::repositories::MeetingsRepository::get_stored_folder_path(
        database::app_state(app_)->db_manager.pool(), meeting_id);
    return stored && *stored ? fs::path(**stored) : fs::path();
  }
  // The meeting folders under the recordings folder.
  std::vector<fs::path> meeting_folders() const {
    // A recordings folder that does not exist yet sets the error code instead of throwing and
    // gives an empty list, so "no folders" also covers a job that never made one. The order is
    // whatever the file system gives; sort before comparing.
    std::vector<fs::path> found;
    const fs::path recordings = audio::storage::get_default_recordings_folder();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(recordings, ec)) found.push_back(entry.path());
    return found;
  }
  // Id and text of the meeting's rows, in order.
  std::vector<std::pair<std::string, std::string>> rows(const std::string& meeting_id) {
    // The ids are returned with the texts so that rows replaced by new ones with the same words
    // would still show as changed. Ordering by rowid gives the order in which the rows were
    // inserted.
    std::vector<std::pair<std::string, std::string>> out;
    auto statement = raw_->prepare("SELECT id, transcript FROM transcripts WHERE meeting_id = ? ORDER BY rowid");
    EXPECT_TRUE(statement);
    if (!statement) return out;
    statement->bind(1, meeting_id);
    while (*statement->step()) {
      auto row = statement->row();
      out.emplace_back(*row.text("id"), *row.text("transcript"));
    }
    return out;
  }
  // Reads the first column of the first row, so the statement must yield one, as COUNT(*) does
  // even for an empty table. A statement that does not prepare gives -1, which no count can equal.
  long long count(const std::string& sql) {
    auto statement = raw_->prepare(sql);
    EXPECT_TRUE(statement && *statement->step()) << sql;
    return statement ? statement->row().int64_at(0) : -1;
  }
  std::vector<int> percents(const std::string& event) const {
    std::vector<int> out;
    for (const auto& payload : shell_.payloads(event)) out.push_back(payload["progress_percentage"].get<int>());
    return out;
  }
  // Waits for an answer that is being given to end before replacing it. From then on the talk's
  // own sentences are no longer returned, for any job of this test.
  void answer_with(std::function<std::string(const fakes::TranscriptionEndpoint::Request&)> answer) {
    std::lock_guard lock(answer_mutex_);
    answer_ = std::move(answer);
  }

  // Whisper with two random-weight models in its models folder.
  void two_whisper_models() {
    // The reset comes first so that the engine is made anew with this test's models folder. The
    // file names become the model names: ggml-tiny-a.bin is asked for as "tiny-a".
    whisper_engine::testing::reset_process_state();
    whisper_engine::set_models_directory(app_);
    const fs::path models = *whisper_engine::get_models_directory();
    whisper_engine_test::write_tiny_model(models / "ggml-tiny-a.bin", 1);
    whisper_engine_test::write_tiny_model(models / "ggml-tiny-b.bin", 2);
    // A failed ASSERT leaves only this helper, not the test that called it, which is why callers
    // look at HasFatalFailure() before going on.
    ASSERT_TRUE(whisper_engine::whisper_init());
  }

  fs::path root_;
  std::optional<database::Connection> raw_;
  // Declared before the mutex and the answer its handler uses, so those are destroyed first; no
  // job may still be sending requests when the fixture goes away, which the wait in TearDown sees
  // to.
  std::unique_ptr<fakes::TranscriptionEndpoint> endpoint_;
  std::mutex answer_mutex_;
  std::function<std::string(const fakes::TranscriptionEndpoint::Request&)> answer_;
  std::map<std::string, std::size_t> finished_;
  fakes::EventShell::Event last_;
};

TEST_F(ImportJob, ACancelInTheVoiceDetectionOfALongFileLeavesNoFolderAndKeepsTheSource) {
  // The plain "Detecting speech segments..." is the report made before any audio was examined.
  // Leaving it out puts the cancel inside the detection, at the first report that carries a
  // percentage.
  shell_.set_hook([this](const std::string& event, const Json& payload) {
    if (event == "import-progress" && payload["stage"] == "vad" &&
        payload["message"] != "Detecting speech segments...") {
      EXPECT_EQ(call("cancel_import_command"), Json(nullptr));
    }
  });
  const fs::path source = silence(70.0);
  ASSERT_TRUE(call("start_import_audio_command", import_args(source, nullptr)));
  const Json done = finish("import");
  // The text differs from the "Import cancelled" of a check point between steps: here the detector
  // itself stops, and its own error comes back wrapped as a failed detection.
  EXPECT_EQ(done, (Json{{"event", "import-error"},
                        {"payload", {{"error", "VAD processing failed: VAD processing cancelled"}}}}));
  EXPECT_TRUE(meeting_folders().empty()) << "the 70 s copy went with its folder";
  EXPECT_TRUE(fs::is_regular_file(source));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  // One chunk of seven is 1/7, shown as 14%. That this report is the last shows that the cancel
  // took effect before a second chunk was reported.
  EXPECT_EQ(
      shell_.payloads("import-progress").back(),
      (Json{{"stage", "vad"}, {"progress_percentage", 25}, {"message", "Detecting speech segments... 14% (0 found)"}}))
      << "the first of seven chunks";
}

// Folders of the same name and minute (made before the job, for this minute and the next) are not the job's:
// a cancel removes only the folder the job made beside them.
TEST_F(ImportJob, ACancelAtACheckPointRemovesOnlyTheFolderTheJobMade) {
  const fs::path recordings = audio::storage::get_default_recordings_folder();
  const auto now = std::chrono::system_clock::now();
  std::vector<fs::path> earlier;
  // Creating the job's folder may fall just after the minute changes, so both possible names are
  // taken in advance and the clash happens either way.
  for (const auto at : {now, now + 1min}) {
    earlier.push_back(recordings / audio::storage::audio_processing::meeting_folder_name("Review", at));
    fs::create_directories(earlier.back());
    std::ofstream(earlier.back() / "audio.wav") << "an earlier meeting";
  }
  bool saw_its_folder = false;
  shell_.set_hook([&](const std::string& event, const Json& payload) {
    // At 10 percent the job has made its folder, so three are expected: the two planted ones and
    // its own. Without this check the test would also pass if the cancel came before there was
    // anything to remove.
    if (event != "import-progress" || payload["progress_percentage"] != 10) return;
    saw_its_folder = meeting_folders().size() == 3;
    EXPECT_EQ(call("cancel_import_command"), Json(nullptr));
  });
  ASSERT_TRUE(call("start_import_audio_command", import_args(talk().local_track, "customEndpoint")));
  EXPECT_EQ(finish("import"), (Json{{"event", "import-error"}, {"payload", {{"error", "Import cancelled"}}}}));
  EXPECT_TRUE(saw_its_folder) << "the job had a folder of its own beside the two";
  // Directory iteration has no fixed order, so the list is sorted before it is compared with the
  // two planted folders, which stand in order of time.
  auto left = meeting_folders();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, earlier);
  for (const auto& folder : earlier) EXPECT_EQ(bytes_of(folder / "audio.wav"), "an earlier meeting");
  // The cancel landed before transcription, so no audio may have been sent.
  EXPECT_TRUE(endpoint_->requests().empty());
}

// A file longer than memory is made to hold (here one second) goes through a scratch file beside its copy:
// the meeting it makes is the one made in memory, and nothing of the scratch file or the job's mark stays.
TEST_F(ImportJob, AFileLongerThanMemoryHoldsMakesTheSameMeetingThroughAScratchFile) {
  // Leaves the ids out, unlike rows(), because two meetings can agree in their texts and times but
  // not in their ids.
  auto times_and_texts = [this](const std::string& id) {
    std::vector<std::string> out;
    auto statement = raw_->prepare(
        "SELECT transcript, audio_start_time, audio_end_time FROM transcripts WHERE meeting_id = ? ORDER BY rowid");
    statement->bind(1, id);
    while (*statement->step()) {
      auto row = statement->row();
      out.push_back(
          fmt::format("{} {} {}", *row.text("transcript"), *row.real("audio_start_time"), *row.real("audio_end_time")));
    }
    return out;
  };
  const std::string in_memory = imported_meeting();
  std::vector<std::string> seen_in_folder;
  // When the engine is about to load, the speech has been found but not yet transcribed, so it has
  // to be waiting somewhere. The folder of the first meeting is skipped, as it is complete and
  // would add its own files to the list.
  shell_.set_hook([&](const std::string& event, const Json& payload) {
    if (event != "import-progress" || payload["message"] != "Loading transcription engine...") return;
    for (const auto& folder : meeting_folders())
      if (folder != folder_of(in_memory))
        for (const auto& entry : fs::directory_iterator(folder)) seen_in_folder.push_back(entry.path().filename());
  });
  // The limit is counted in samples: 16,000 at 16 kHz is one second, far below the 30 s talk. It
  // applies to the whole process, so it is set back to 0 right after the import and before the
  // first ASSERT that could leave the test early.
  audio::import::set_sample_memory_limit(16'000);
  const std::string through_disk = imported_meeting();
  audio::import::set_sample_memory_limit(0);
  ASSERT_EQ(rows(through_disk).size(), 3u);
  EXPECT_EQ(times_and_texts(through_disk), times_and_texts(in_memory));
  // Sorting makes the positions below certain: a dot sorts before letters, and "import" before
  // "scratch", so the mark comes first, the scratch file second and audio.wav last.
  std::sort(seen_in_folder.begin(), seen_in_folder.end());
  ASSERT_EQ(seen_in_folder.size(), 3u) << "the copy, the job's mark and the speech waiting on disk";
  EXPECT_EQ(seen_in_folder[0], ".parvolen-import");
  EXPECT_TRUE(seen_in_folder[1].starts_with(".parvolen-scratch-")) << seen_in_folder[1];
  EXPECT_EQ(seen_in_folder[2], "audio.wav");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_of(through_disk))) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"audio.wav", "metadata.json", "transcripts.json"}));
}

// A job that fails after its copy was made, tried twice as a user would: neither try leaves its folder or
// the copy in it, and the source stays where it was.
TEST_F(ImportJob, AFailureAfterTheCopyLeavesNoFolderOnAnyTry) {
  two_whisper_models();
  // The helper's ASSERT ends just the helper, so without this line the test would go on with no
  // engine.
  if (HasFatalFailure()) return;
  const fs::path source = root_ / "talk.wav";
  // The job gets a copy of the talk, because the shared track serves the other tests too and a job
  // that moved or deleted its source would break them.
  fs::copy_file(talk().local_track, source);
  std::vector<bool> copied;
  // Exactly one folder at this point says two things on the second try: the new copy exists and
  // the folder of the first try is gone.
  shell_.set_hook([&](const std::string& event, const Json& payload) {
    if (event == "import-progress" && payload["message"] == "Decoding audio file...")
      copied.push_back(meeting_folders().size() == 1);
  });
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The models folder holds just tiny-a and tiny-b, so this name cannot be loaded. The failure
    // comes after copying and decoding, when there is already something to clean up.
    ASSERT_TRUE(call("start_import_audio_command", import_args(source, "whisper", "not-downloaded")));
    const Json done = finish("import");
    ASSERT_EQ(done["event"], "import-error");
    EXPECT_TRUE(done["payload"]["error"].get<std::string>().starts_with("Failed to load model 'not-downloaded'"))
        << done.dump();
    EXPECT_TRUE(meeting_folders().empty()) << "try " << attempt;
  }
  EXPECT_EQ(copied, (std::vector<bool>{true, true})) << "each try had made its copy";
  EXPECT_EQ(bytes_of(source), bytes_of(talk().local_track));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
}

TEST_F(ImportJob, AnUnwritableMetadataFileStillCompletesTheImport) {
  shell_.set_hook([this](const std::string& event, const Json& payload) {
    // At 85 percent the folder exists and its files are still to be written, so the obstacle is in
    // place in time.
    if (event != "import-progress" || payload["progress_percentage"] != 85) return;
    // Where the file must go a folder with something in it stands, so the rename onto it fails.
    for (const auto& folder : meeting_folders()) fs::create_directories(folder / "metadata.json" / "taken");
  });
  ASSERT_TRUE(call("start_import_audio_command", import_args(talk().local_track, "customEndpoint")));
  const Json done = finish("import");
  ASSERT_EQ(done["event"], "import-complete") << done.dump();
  const std::string id = done["payload"]["meeting_id"];
  EXPECT_EQ(rows(id).size(), 3u);
  // That the folder still stands in the file's place proves the write was really refused. The rows
  // and transcripts.json, checked around this line, must come through regardless.
  EXPECT_TRUE(fs::is_directory(folder_of(id) / "metadata.json"));
  EXPECT_EQ(Json::parse(bytes_of(folder_of(id) / "transcripts.json"))["total_segments"], 3);
}

TEST_F(ImportJob, TwoStartsAtOnceStartOneJobAndRefuseTheOther) {
  const fs::path source = silence(3.0);
  // Each job waits at its first step until both answers are in, so the first cannot end before the second asks.
  fakes::Gate answered;
  // The gate is closed before the job can start. The hook then holds the job's thread at its 5
  // percent report.
  answered.hold();
  shell_.set_hook([&](const std::string& event, const Json& payload) {
    if ((event == "import-progress" || event == "retranscription-progress") && payload["progress_percentage"] == 5)
      answered.pass();
  });
  auto both = [&](const std::string& command, const Json& args) {
    // The barrier lets both threads go at the same moment, so the two commands truly compete for
    // the slot instead of arriving one after the other.
    std::barrier together(2);
    auto one = [&] {
      together.arrive_and_wait();
      return call(command, args);
    };
    auto a = std::async(std::launch::async, one);
    auto b = std::async(std::launch::async, one);
    std::vector<app::CommandResult> answers{a.get(), b.get()};
    // Both answers are in before the job may go on. This works because a start command answers
    // without waiting for its job; if it waited, the job would stand at the gate and the answer
    // would never come.
    answered.release();
    return answers;
  };

  auto imports = both("start_import_audio_command", import_args(source, nullptr));
  std::vector<std::string> texts;
  for (const auto& answer : imports) texts.push_back(answer ? answer->dump() : answer.error());
  // Either thread may win, so the answers are compared as a sorted pair. The refusal comes first
  // because "I" sorts before "{".
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Import already in progress", R"({"message":"Import started"})"}));
  const Json done = finish("import");
  ASSERT_EQ(done["event"], "import-complete");
  std::this_thread::sleep_for(200ms);  // a second job, were there one, would have reported by now
  EXPECT_EQ(shell_.events("import-complete").size() + shell_.events("import-error").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 1);

  // The first job is over, so closing the gate again holds nothing back until the re-transcription
  // reaches its own first step.
  answered.hold();
  const std::string id = done["payload"]["meeting_id"];
  auto again = both("start_retranscription_command", retranscription_args(id, nullptr));
  texts.clear();
  for (const auto& answer : again) texts.push_back(answer ? answer->dump() : answer.error());
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Retranscription already in progress",
                                             R"({"meeting_id":")" + id + R"(","message":"Retranscription started"})"}));
  // Silence is treated differently by the two jobs: the import above completed with it, while the
  // re-transcription ends in an error because it found nothing to put in place of the old rows.
  EXPECT_EQ(finish("retranscription")["payload"]["error"], "No speech detected in audio file");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(shell_.events("retranscription-error").size(), 1u);
  EXPECT_TRUE(shell_.events("retranscription-complete").empty());
}

TEST_F(ImportJob, ARetranscriptionCancelledRightAfterDecodingChangesNothing) {
  const std::string id = imported_meeting();
  const auto before = rows(id);
  ASSERT_EQ(before.size(), 3u);
  const fs::path folder = folder_of(id);
  const std::string transcripts = bytes_of(folder / "transcripts.json");
  const std::string metadata = bytes_of(folder / "metadata.json");
  // The import has already sent its requests, so the later check compares with this number and not
  // with zero.
  const auto asked = endpoint_->requests().size();
  shell_.set_hook([this](const std::string& event, const Json& payload) {
    if (event == "retranscription-progress" && payload["progress_percentage"] == 15) {
      EXPECT_EQ(call("cancel_retranscription_command"), Json(nullptr));
    }
  });
  ASSERT_TRUE(call("start_retranscription_command", retranscription_args(id, "customEndpoint")));
  EXPECT_EQ(finish("retranscription"),
            (Json{{"event", "retranscription-error"},
                  {"payload", {{"meeting_id", id}, {"error", "Retranscription cancelled"}}}}));
  // Two reports and no third: the job stopped at the step where it was cancelled.
  EXPECT_EQ(percents("retranscription-progress"), (std::vector<int>{5, 15}));
  // The comparison includes the ids, so deleting the rows and inserting the same sentences again
  // would not pass.
  EXPECT_EQ(rows(id), before);
  EXPECT_EQ(bytes_of(folder / "transcripts.json"), transcripts);
  EXPECT_EQ(bytes_of(folder / "metadata.json"), metadata);
  EXPECT_EQ(endpoint_->requests().size(), asked);
}

TEST_F(ImportJob, AnInsertFailingInTheMiddleOfTheListKeepsTheOldRows) {
  const std::string id = imported_meeting();
  const auto before = rows(id);
  ASSERT_EQ(before.size(), 3u);
  const fs::path folder = folder_of(id);
  const std::string transcripts = bytes_of(folder / "transcripts.json");
  // The trigger is stored in the database file, so it also acts on the job's own connection. ABORT
  // undoes just the failing INSERT and leaves the rest of a transaction standing; the old rows can
  // come back only if the job rolls back the whole swap.
  ASSERT_TRUE(
      raw_->execute("CREATE TRIGGER refuse_marked BEFORE INSERT ON transcripts WHEN NEW.transcript = 'REFUSED' "
                    "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"));
  std::atomic<int> asked{0};
  answer_with([&](const fakes::TranscriptionEndpoint::Request&) {
    // The three entries come back as "again 1", "REFUSED" and "again 3". The second insert
    // therefore fails when one new row is already in, which is the case a swap without a
    // transaction would get wrong.
    return ++asked == 2 ? std::string("REFUSED") : "again " + std::to_string(asked.load());
  });
  ASSERT_TRUE(call("start_retranscription_command", retranscription_args(id, "customEndpoint")));
  const Json done = finish("retranscription");
  ASSERT_EQ(done["event"], "retranscription-error");
  const std::string error = done["payload"]["error"];
  EXPECT_TRUE(error.starts_with("Failed to insert transcript: ")) << error;
  EXPECT_NE(error.find("disk says no"), std::string::npos) << error;
  EXPECT_EQ(asked.load(), 3) << "every entry was transcribed before the rows were swapped";
  EXPECT_EQ(rows(id), before);
  EXPECT_EQ(bytes_of(folder / "transcripts.json"), transcripts);
}

// Two voices close together, which the voice detector hears as one stretch of speech, in a meeting whose
// user named them "You" and "Maria": the new segments are cut where the speaker changed and each keeps the
// name of the earlier turn it overlaps, in the rows and in the folder's file.
TEST_F(ImportJob, ARetranscriptionKeepsTheSpeakersTheUserNamed) {
  const fs::path made_in = root_ / "two-voices";
  fs::create_directories(made_in);
  // The talk has long pauses between its sentences; here the two stand close enough to be heard as
  // one stretch, so a cut between them can come only from the earlier turns.
  auto script = recording_road::make_script(
      made_in,
      {{recording_road::Side::Local, "The budget review moves to Thursday afternoon."},
       {recording_road::Side::Local,
        "Marketing wants a shorter launch plan and a clear owner for each task before Friday."}},
      2.0, 0.8, 20.0, 1.0);
  ASSERT_TRUE(script) << script.error();
  // What was said never reaches the log, at any level, on either road: only sizes and counts do.
  core::log::set_max_level(core::log::Level::trace);
  core::log::CaptureSink logs;
  // An invented word that the program has no reason to log by itself, so finding it in a record
  // means that transcribed text got there.
  const std::string marker = "Quokkafjord";
  answer_with([&](const fakes::TranscriptionEndpoint::Request&) { return marker + " all of it"; });
  ASSERT_TRUE(call("start_import_audio_command", import_args(script->local_track, "customEndpoint")));
  const Json imported = finish("import");
  ASSERT_EQ(imported["event"], "import-complete") << imported.dump();
  const std::string id = imported["payload"].value("meeting_id", std::string());
  ASSERT_EQ(rows(id).size(), 1u) << "the voice detector should hear one stretch";

  // The single row of the import is replaced by two turns with the script's own times, as if the
  // meeting had been saved with its speakers known.
  ASSERT_TRUE(raw_->execute("DELETE FROM transcripts WHERE meeting_id = ?", id));
  const std::vector<std::string> names = {"You", "Maria"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& line = script->lines[i];
    ASSERT_TRUE(
        raw_->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, "
                      "audio_end_time, duration, speaker) VALUES (?, ?, ?, '0', ?, ?, ?, ?)",
                      "old-" + std::to_string(i), id, line.text, line.start, line.end(), line.seconds, names[i]));
  }
  std::atomic<int> asked{0};
  // The number shows the order in which the pieces were transcribed, so the expected rows below
  // tie the first piece to "You" and the second to "Maria".
  answer_with([&](const fakes::TranscriptionEndpoint::Request&) { return marker + " " + std::to_string(++asked); });
  ASSERT_TRUE(call("start_retranscription_command", retranscription_args(id, "customEndpoint")));
  const Json done = finish("retranscription");
  ASSERT_EQ(done["event"], "retranscription-complete") << done.dump();

  std::vector<std::pair<std::string, std::string>> saved;
  auto statement = raw_->prepare("SELECT transcript, speaker FROM transcripts WHERE meeting_id = ? ORDER BY rowid");
  ASSERT_TRUE(statement);
  statement->bind(1, id);
  while (*statement->step()) {
    auto row = statement->row();
    // A missing speaker is written out as "(none)", so a lost name shows up in the comparison
    // instead of stopping the test.
    saved.emplace_back(*row.text("transcript"), row.opt_text("speaker")->value_or("(none)"));
  }
  core::log::set_max_level(core::log::Level::info);
  EXPECT_EQ(saved,
            (std::vector<std::pair<std::string, std::string>>{{marker + " 1", "You"}, {marker + " 2", "Maria"}}));
  // Without any records the loop below would pass without having checked anything.
  EXPECT_FALSE(logs.records().empty());
  for (const auto& record : logs.records())
    EXPECT_EQ(record.message.find(marker), std::string::npos) << record.target << ": " << record.message;
  const Json file = Json::parse(bytes_of(folder_of(id) / "transcripts.json"), nullptr, false);
  std::vector<std::string> file_speakers;
  for (const auto& segment : file.value("segments", Json::array()))
    file_speakers.push_back(segment.value("speaker", std::string("(none)")));
  EXPECT_EQ(file_speakers, names);
}

// A meeting is as long as the file it was made of, silence after its last word included, in the row the
// list and the meeting page read; what kind of file it was does not matter, nor whether anything was said.
// A re-transcription teaches a meeting saved without its length the length of its audio, and leaves a
// length the meeting had alone.
TEST_F(ImportJob, AnImportedMeetingLastsAsLongAsItsFile) {
  const fs::path tail = silence(60);
  const fs::path talk_then_silence = root_ / "talk-then-silence.wav";
  // The talk is resampled to 16 kHz mono first, because ffmpeg's concat needs both inputs in the
  // same format and the silence already has this one. 30 s of talk and 60 s of silence make the 90
  // s expected below.
  auto joined = core::run_process(
      {"ffmpeg", "-v", "error", "-y", "-i", talk().local_track.string(), "-i", tail.string(), "-filter_complex",
       "[0:a]aresample=16000,aformat=channel_layouts=mono[t];[t][1:a]concat=n=2:v=0:a=1", talk_then_silence.string()},
      {}, 30s);
  ASSERT_TRUE(joined && joined->exit_code == 0);
  const fs::path as_mp3 = root_ / "talk-then-silence.mp3";
  auto encoded = core::run_process(
      {"ffmpeg", "-v", "error", "-y", "-i", talk_then_silence.string(), "-c:a", "libmp3lame", as_mp3.string()}, {},
      60s);
  ASSERT_TRUE(encoded && encoded->exit_code == 0);
  struct Case {
    const char* name;
    fs::path file;
    double seconds;
    bool speech;
  };
  auto& pool = database::app_state(app_)->db_manager.pool();
  for (const Case& row :
       {Case{"wav, a minute of silence after the talk", talk_then_silence, 90.0, true},
        Case{"the same as mp3", as_mp3, 90.0, true}, Case{"silence only", silence(20), 20.0, false}}) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(call("start_import_audio_command", import_args(row.file, "customEndpoint")));
    const Json done = finish("import");
    ASSERT_EQ(done["event"], "import-complete") << done.dump();
    const std::string id = done["payload"].value("meeting_id", std::string());
    EXPECT_EQ(!rows(id).empty(), row.speech);
    auto meeting = database::repositories::MeetingsRepository::get_meeting(pool, id);
    ASSERT_TRUE(meeting) << meeting.error().text();
    ASSERT_TRUE(meeting->duration_seconds);
    // The margin leaves room for the mp3, which is stored in whole frames with some padding and so
    // need not last exactly 90 s.
    EXPECT_NEAR(*meeting->duration_seconds, row.seconds, 0.1);
    // The list is read by another query than the single meeting, so the length is checked in both.
    auto listed = database::repositories::MeetingsRepository::get_meetings_with_stats(pool);
    ASSERT_TRUE(listed) << listed.error().text();
    auto entry = std::ranges::find(*listed, id, &database::repositories::MeetingWithStats::id);
    ASSERT_NE(entry, listed->end());
    ASSERT_TRUE(entry->duration_seconds);
    EXPECT_NEAR(*entry->duration_seconds, row.seconds, 0.1);
  }

  const std::string id = imported_meeting();
  // Puts the meeting in the state of one saved without a length; the re-transcription has to fill
  // in the talk's 30 s.
  ASSERT_TRUE(raw_->execute("UPDATE meetings SET duration_seconds = NULL WHERE id = ?", id));
  ASSERT_TRUE(call("start_retranscription_command", retranscription_args(id, "customEndpoint")));
  ASSERT_EQ(finish("retranscription")["event"], "retranscription-complete");
  EXPECT_NEAR(*database::repositories::MeetingsRepository::get_meeting(pool, id)->duration_seconds, 30.0, 0.1);
  // A length far from the real 30 s, so that one measured again would be noticed. 4242.5 has an
  // exact binary form, which is why it can be compared with EXPECT_EQ.
  ASSERT_TRUE(raw_->execute("UPDATE meetings SET duration_seconds = 4242.5 WHERE id = ?", id));
  ASSERT_TRUE(call("start_retranscription_command", retranscription_args(id, "customEndpoint")));
  ASSERT_EQ(finish("retranscription")["event"], "retranscription-complete");
  EXPECT_EQ(*database::repositories::MeetingsRepository::get_meeting(pool, id)->duration_seconds, 4242.5);
}

// With one engine, an import and a re-transcription that want different models take turns: each transcribes
// every entry with its own model. The re-transcription starts while the import is at its first entry and
// is given time to load its model then, were it allowed to.
TEST_F(ImportJob, AnImportBesideARetranscriptionEachTranscribesWithItsOwnWhisperModel) {
  // The meeting is made through the endpoint before the Whisper engine is set up, so the
  // re-transcription has something to work on and no model has been loaded yet.
  const std::string id = imported_meeting();
  two_whisper_models();
  if (HasFatalFailure()) return;
  std::mutex seen_mutex;
  std::map<std::string, std::vector<std::string>> seen;  // event → the engine's model at each entry
  std::atomic<bool> started{false};
  auto current = [] { return whisper_engine::engine()->get_current_model().value_or("none"); };
  shell_.set_hook([&](const std::string& event, const Json& payload) {
    // The hook sees the events of both jobs and whatever else is emitted, so a payload that is not
    // an object or has no message counts as an empty message and is passed over.
    const std::string message = payload.is_object() ? payload.value("message", std::string()) : std::string();
    if (!message.starts_with("Transcribing segment")) return;
    // The exchange lets just the first entry of the import start the second job; later entries go
    // straight to recording their model.
    if (event == "import-progress" && !started.exchange(true)) {
      EXPECT_TRUE(call("start_retranscription_command", retranscription_args(id, "whisper", "tiny-b")));
      // The import's thread stays in this hook while the other job, on its own thread, gets as far
      // as wanting the engine. The reports of that job pass through the hook too and return early,
      // so they are not held up.
      wait_until([&] {
        for (const auto& p : shell_.payloads("retranscription-progress"))
          if (p["message"] == "Loading transcription engine...") return true;
        return false;
      });
      // This wait is expected to run out: for one second the model must stay tiny-a. Its result is
      // not needed, because a model swapped in that time is recorded a few lines further down.
      wait_until([&] { return current() != "tiny-a"; }, 1s);
    }
    // Taken after the waits, so that this job does not hold the lock while the other may want to
    // record its own entry.
    std::lock_guard lock(seen_mutex);
    seen[event].push_back(current());
  });
  ASSERT_TRUE(call("start_import_audio_command", import_args(talk().local_track, "whisper", "tiny-a")));
  EXPECT_EQ(finish("import")["event"], "import-complete");
  EXPECT_EQ(finish("retranscription")["event"], "retranscription-complete");
  std::lock_guard lock(seen_mutex);
  ASSERT_FALSE(seen["import-progress"].empty());
  ASSERT_FALSE(seen["retranscription-progress"].empty());
  for (const auto& model : seen["import-progress"]) EXPECT_EQ(model, "tiny-a");
  for (const auto& model : seen["retranscription-progress"]) EXPECT_EQ(model, "tiny-b");
  EXPECT_EQ(whisper_engine::engine()->get_current_model(), std::nullopt) << "unloaded after both";
}

// A batch that ends before loading anything neither waits for another's list to end nor unloads its model.
TEST_F(ImportJob, ARetranscriptionThatLoadsNothingEndsAtOnceBesideAWhisperImport) {
  // This meeting holds silence, so re-transcribing it ends before an engine is needed even though
  // it asks for tiny-b.
  ASSERT_TRUE(call("start_import_audio_command", import_args(silence(3.0), nullptr)));
  const std::string quiet = finish("import")["payload"]["meeting_id"];
  two_whisper_models();
  if (HasFatalFailure()) return;
  std::vector<std::string> models;
  bool ended_beside = false;
  shell_.set_hook([&](const std::string& event, const Json& payload) {
    if (event != "import-progress" || !payload["message"].get<std::string>().starts_with("Transcribing segment"))
      return;
    if (models.empty()) {
      EXPECT_TRUE(call("start_retranscription_command", retranscription_args(quiet, "whisper", "tiny-b")));
      // The import stands still in this hook meanwhile. A re-transcription that waited for it
      // could not end within the 30 s, and ended_beside would stay false.
      ended_beside = wait_until([&] { return !shell_.events("retranscription-error").empty(); }, 30s);
    }
    models.push_back(whisper_engine::engine()->get_current_model().value_or("none"));
  });
  ASSERT_TRUE(call("start_import_audio_command", import_args(talk().local_track, "whisper", "tiny-a")));
  EXPECT_EQ(finish("import")["event"], "import-complete");
  EXPECT_TRUE(ended_beside) << "the re-transcription waited for the import";
  // The job has ended long before, so this returns its stored final event without waiting.
  EXPECT_EQ(finish("retranscription")["payload"]["error"], "No speech detected in audio file");
  // The expected list is built as long as the one seen, so the comparison means that each entry
  // had tiny-a. Two empty lists would match as well, which the next line rules out.
  EXPECT_EQ(models, std::vector<std::string>(models.size(), "tiny-a"));
  EXPECT_FALSE(models.empty());
}

// Whisper pays for a whole 30 s window on every run, so a batch packs its entries: six entries (one under
// 0.1 s) in three windows, the progress told at each window's first entry, every entry's piece at its own
// times.
TEST_F(ImportJob, WhisperEntriesShareWindows) {
  two_whisper_models();
  auto engine = audio::import::prepare_whisper("tiny-a", "{name}: {error}");
  ASSERT_TRUE(engine) << engine.error();
  // Makes a steady tone at 16,000 samples per second: a step of 0.05 radians per sample is about
  // 127 Hz. A piece of 5 s has 80,000 samples, and its end time follows from its start, so
  // piece(5, 8000) runs from 8000 to 13000 ms.
  auto piece = [](double seconds, double start_ms) {
    audio::SpeechSegment s;
    s.samples.resize(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = 0.4f * std::sin(static_cast<float>(i) * 0.05f);
    s.start_timestamp_ms = start_ms;
    s.end_timestamp_ms = start_ms + seconds * 1000;
    return s;
  };
  // The counter keeps running over the engine's life, so the test uses the difference.
  const std::uint64_t before = engine->whisper->windows_run();
  std::vector<std::size_t> steps;
  // The first three entries hold 10.05 s of sound, and the 20 s one would make it 30.05 s, so it
  // opens the second window. It shares that with the next 5 s, 25 s in all, and the last entry
  // opens the third. The first callback never asks for a cancel; the second notes the entry at
  // which progress is told.
  auto done = audio::import::transcribe_segments(
      *engine, {piece(5, 0), piece(0.05, 6000), piece(5, 8000), piece(20, 20000), piece(5, 45000), piece(5, 60000)},
      "en", {[] { return false; }, [&](std::size_t i, std::size_t, double) { steps.push_back(i); }});
  ASSERT_TRUE(done) << done.error().error;
  // The entry of 0.05 s counts as work too, although it is too short to be expected among the
  // pieces.
  EXPECT_EQ(done->work_count, 6u);
  EXPECT_EQ(engine->whisper->windows_run() - before, 3u);
  EXPECT_EQ(steps, (std::vector<std::size_t>{0, 3, 5}));
  // Each piece must start at the time of its own entry and not at its place inside the shared
  // window. 6000, the start of the very short entry, is not among the allowed times.
  for (const auto& [text, start, end] : done->pieces) {
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(start == 0 || start == 8000 || start == 20000 || start == 45000 || start == 60000) << start;
  }
}

}  // namespace
