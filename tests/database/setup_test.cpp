/*
 * Runs the start-up and exit paths of the database against an app with a two-thread runtime and a
 * shell that records events. A test prepares the data folder, calls the start-up, then looks at
 * the registered state, the reply to a command, the log and the recorded events. Events can arrive
 * from another thread after a call has returned, so tests wait for them and read them under the
 * shell's mutex.
 */
#include "database/setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/stub_shell.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "database/exit_cleanup.h"
#include "database/test_support.h"

namespace database {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The mutex guards both lists, and one emit appends to both under one lock, so payloads[i] belongs
// to events[i].
class RecordingShell : public app::testing::StubShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, std::chrono::steady_clock::now());
    payloads.push_back(payload);
    heard.notify_all();
  }
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> events;
  std::vector<Json> payloads;
};

class StartupTest : public ::testing::Test {
 protected:
  // The bound handler answers with an empty array and never looks at the state, so an error in the
  // reply comes from the dispatch around it. An empty optional means that no reply came before the
  // return.
  std::optional<app::CommandResult> call_database_command() {
    std::optional<app::CommandResult> answer;
    dispatcher.bind("api_get_meetings", [](app::CommandContext&) -> app::CommandResult { return core::Json::array(); });
    dispatcher.dispatch_command(platform::shell::Invoke{"api_get_meetings", core::Json::object(), "main",
                                                        [&](app::CommandResult r) { answer = std::move(r); }});
    return answer;
  }

  // Must stay the first member: its constructor points HOME and the XDG variables into the folder
  // before the app is built.
  testing::TempDir dir;
  RecordingShell shell;
  core::Runtime runtime{2};
  app::AppHandle app{shell, runtime};
  // Runs each task at once on the calling thread, so a test need not wait for a queue.
  app::Dispatcher dispatcher{app, [](std::function<void()> task) { task(); }};
};

TEST_F(StartupTest, AFirstLaunchCreatesNothingAndAnnouncesItselfOnce) {
  const auto started = std::chrono::steady_clock::now();
  auto result = setup::initialize_database_on_startup(app);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(fs::exists(core::paths::app_data_dir()));
  EXPECT_FALSE(app.states().has_named("AppState"));

  auto answer = call_database_command();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(),
            "state not managed for field `state` on command `api_get_meetings`. You must call `.manage()` before using "
            "this command");

  // Sleeps past the 1200 ms limit checked below, so that a repeated announcement would be counted
  // too.
  std::this_thread::sleep_for(1500ms);
  std::lock_guard lock(shell.mutex);
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].first, "first-launch-detected");
  // The event must come neither at once nor late: 600 ms after the start passes, 300 ms or 1300 ms
  // fails.
  EXPECT_GE(shell.events[0].second - started, 450ms);
  EXPECT_LT(shell.events[0].second - started, 1200ms);
}

TEST_F(StartupTest, ALegacyFileAloneIsStillAFirstLaunch) {
  fs::create_directories(core::paths::app_data_dir());
  std::ofstream(core::paths::app_data_dir() / "velmorin.db") << "legacy";
  ASSERT_TRUE(setup::initialize_database_on_startup(app));
  EXPECT_FALSE(fs::exists(core::paths::app_data_dir() / "velmorin.sqlite"));
  // The target is never created, so the link dangles: a directory entry with the right name
  // exists, but following it finds no file.
  fs::create_symlink(core::paths::app_data_dir() / "gone", core::paths::app_data_dir() / "velmorin.sqlite");
  EXPECT_FALSE(setup::database_file_exists(core::paths::app_data_dir()));
}

TEST_F(StartupTest, AnExistingFileIsOpenedAndRegisteredBeforeReturning) {
  // The temporary manager creates the file and is gone at the end of the statement, before the
  // start-up opens the same file.
  testing::open_fresh(core::paths::app_data_dir()).cleanup();
  ASSERT_TRUE(setup::initialize_database_on_startup(app));
  EXPECT_TRUE(app.states().has_named("AppState"));
  ASSERT_TRUE(app_state(app));
  EXPECT_TRUE(app_state(app)->db_manager.pool().acquire());
  auto answer = call_database_command();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->has_value());

  std::this_thread::sleep_for(700ms);
  std::lock_guard lock(shell.mutex);
  EXPECT_TRUE(shell.events.empty());
}

// The start-up goes on without the database and keeps its failure for the first-launch check; the file
// is not touched.
TEST_F(StartupTest, AnUnopenableFileIsKeptAsTheStartUpFailure) {
  fs::create_directories(core::paths::app_data_dir());
  const fs::path file = core::paths::app_data_dir() / "velmorin.sqlite";
  // A SQLite file begins with a fixed header text, which a run of 'x' lacks, so the open fails.
  // The stream is a temporary and has written its 8192 bytes before the next statement.
  std::ofstream(file) << std::string(8192, 'x');
  core::log::CaptureSink sink;
  auto result = setup::initialize_database_on_startup(app);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(sink.contains(core::log::Level::error, "Failed to initialize database: "));
  EXPECT_TRUE(sink.contains(core::log::Level::error, "(the file " + file.string() + " was left unchanged)"));
  EXPECT_FALSE(app.states().has_named("AppState"));
  EXPECT_EQ(fs::file_size(file), 8192u);
}

// An open that takes its time is told to the windows: first after a second, then again and again, also
// unchanged, and "ready" at its end; one that ends sooner says nothing.
TEST_F(StartupTest, ALongOpenSaysWhatItIsDoingAndHowFarItIs) {
  { setup::StartupProgress quick(app); }
  // Taken after the short-lived progress has ended: had that one sent an event, its time would lie
  // before this point and fail the 900 ms check.
  const auto started = std::chrono::steady_clock::now();
  {
    setup::StartupProgress progress(app);
    // The fraction is sent rounded to three places: 0.4257 becomes 0.426 in the payloads below.
    progress.observer()({kStageSearchIndex, 0.4257});
    // Declared after progress so that it is released first: the "ready" event is sent as progress
    // ends, and emit needs this mutex.
    std::unique_lock lock(shell.mutex);
    ASSERT_TRUE(shell.heard.wait_for(lock, 20s, [&] { return shell.events.size() >= 3; }));
  }
  std::lock_guard lock(shell.mutex);
  EXPECT_GE(shell.events.front().second - started, 900ms);
  // Leaves out the last entry, the "ready" event. Writing i + 1 < size() instead of i < size() - 1
  // keeps an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < shell.events.size(); ++i) {
    EXPECT_EQ(shell.events[i].first, "startup-progress");
    EXPECT_EQ(shell.payloads[i].dump(), R"({"fraction":0.426,"stage":"rebuilding-search-index"})");
  }
  EXPECT_EQ(shell.events.back().first, "startup-progress");
  EXPECT_EQ(shell.payloads.back().dump(), R"({"fraction":1.0,"stage":"ready"})");
}

TEST_F(StartupTest, ExitCleanupWithAndWithoutTheDatabase) {
  {
    core::log::CaptureSink sink;
    cleanup_on_exit(app);
    EXPECT_TRUE(
        sink.contains(core::log::Level::warn, "AppState not available for database cleanup (likely first launch)"));
  }
  testing::open_fresh(core::paths::app_data_dir()).cleanup();
  ASSERT_TRUE(setup::initialize_database_on_startup(app));
  core::log::CaptureSink sink;
  cleanup_on_exit(app);
  EXPECT_TRUE(sink.contains("Database cleanup completed successfully"));
  // The clean-up closes the pool but leaves the state registered: app_state still finds it, and
  // acquire reports pool_closed.
  EXPECT_EQ(app_state(app)->db_manager.pool().acquire().error().kind, ErrorKind::pool_closed);
}

}  // namespace
}  // namespace database
