/*
 * Runs the tray and the application menu on a headless shell whose loop has its own thread, and
 * checks them through the state the shell records. The Tray fixture puts HeldSleep in place of the
 * delayed refresh's wait, so a test decides when a rebuild may go on; the interval and the model
 * and download checks are swapped in the same way and have to be put back. Clicks and refreshes
 * can finish on other threads, so tests poll before they compare. TrayActions adds a launcher and
 * a listener for the start-notes event. The later tests feed fixed times, zones and texts to the
 * section, label and link functions.
 */
#include "tray/tray.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "account/scheduler.h"
#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_flag.h"
#include "audio/recording/recording_manager.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "dictation/control.h"
#include "dictation/settings.h"
#include "menu/app_menu.h"
#include "platform/kv_store/kv_store.h"
#include "platform/launcher/recording_launcher.h"
#include "platform/shell/headless/headless_shell.h"
#include "settings/onboarding.h"
#include "tray/focus.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using platform::shell::headless::HeadlessShell;

// Holds every delayed refresh at its wait until the test lets it go, and records what it was asked to wait.
class HeldSleep {
 public:
  // Runs on the thread of the refresh. It records its delay and then blocks until released_
  // reaches the number of recorded delays, so with released_ at 0 even the first call is held.
  void operator()(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    delays_.push_back(delay);
    // Wakes wait_for_calls, which sleeps on the same condition variable as the held calls;
    // notify_all is needed because both kinds of waiters share it.
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= delays_.size(); });
  }
  // Gives false when the calls have not come within ten seconds, so a refresh that was never
  // scheduled fails the test instead of hanging it.
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return delays_.size() >= count; });
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    // Far above the number of calls a test makes, so later calls pass straight through: a third
    // one finds 1,000,000 >= 3.
    released_ = 1'000'000;
    changed_.notify_all();
  }
  // Hands out a copy made under the lock, as a refresh may append at the same moment.
  std::vector<std::chrono::milliseconds> delays() {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> delays_;
  std::size_t released_ = 0;
};

// A headless shell with its loop running, a private data and resources folder, and the real icon.
class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/pvln-tray-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("PARVOLEN_RESOURCES_DIR", (root_ / "resources").c_str(), 1);
    fs::create_directories(icon_path().parent_path());
    fs::copy_file(fs::path(PVLN_SOURCE_DIR) / "src/tray/tray_icon.png", icon_path());
    platform::shell::headless::Options options;
    // The token and the address file belong to this test's shell; the file lies under root_ and
    // goes with the folder.
    options.token = "t";
    options.url_file = root_ / "headless-url";
    shell_ = std::make_unique<HeadlessShell>(options);
    // Made after the shell, to which it keeps a connection; TearDown takes the two apart in the
    // opposite order.
    app_ = std::make_unique<app::AppHandle>(*shell_, *runtime_);
    // run() holds its thread until an exit is asked for. Its result lands in exit_code_, which may
    // be read only after the thread has been joined.
    loop_ = std::thread([this] { exit_code_ = shell_->run(); });
    // The flag outlives a test. Left true, it would fail the tests that expect a first start or no
    // start at all.
    tray::MEETING_REFRESH_STARTED = false;
    // The lambda uses this fixture's sleep_, so the hook must be taken back before the fixture is
    // gone.
    tray::set_sleep([this](std::chrono::milliseconds delay) { (*sleep_)(delay); });
  }
  void TearDown() override {
    // Has to come before the runtime is reset: a refresh still held in HeldSleep would otherwise
    // keep its task from ever ending.
    sleep_->release_all();
    audio::recording::IS_RECORDING = false;
    // The quit test joins the loop itself, and joining a thread twice is an error.
    if (loop_.joinable()) {
      shell_->request_exit(0);
      loop_.join();
    }
    // The runtime first: its refresh tasks use the handle, the shell and the data folder.
    runtime_.reset();
    app_.reset();
    shell_.reset();
    // The hooks are cleared after the runtime has ended its tasks, so none of them can be inside a
    // lambda that points into this fixture.
    tray::set_sleep(nullptr);
    tray::set_interval(nullptr);
    tray::set_model_check(nullptr);
    tray::set_download_check(nullptr);
    ::unsetenv("PARVOLEN_RESOURCES_DIR");
    fs::remove_all(root_);
  }

  // The doubled folder is intended: the environment variable names root_/resources, and the icons
  // lie in a folder "resources" below it.
  fs::path icon_path() const { return root_ / "resources" / "resources" / "tray_icon.png"; }
  // Takes a fresh snapshot of the shell's state at each call, which is what makes polling on it
  // work.
  Json trays() const { return shell_->recorded_state()["trays"]; }
  Json menu() const { return trays()[tray::kTrayId]["menu"]; }
  // Separators have no id worth comparing and become "-".
  static std::vector<std::string> ids(const Json& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item["kind"] == "separator" ? "-" : item["id"].get<std::string>());
    return out;
  }
  bool wait_for_menu_with(const std::string& id) const {
    // 500 rounds of 10 ms give the rebuild about five seconds; the other polling loops with this
    // count follow the same measure.
    for (int i = 0; i < 500; ++i) {
      const auto now = ids(menu());
      if (std::find(now.begin(), now.end(), id) != now.end()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void complete_onboarding() {
    auto status = onboarding::default_status();
    status.completed = true;
    ASSERT_TRUE(onboarding::save_onboarding_status(*app_, status));
  }

  fs::path root_;
  std::shared_ptr<HeldSleep> sleep_ = std::make_shared<HeldSleep>();
  std::unique_ptr<HeadlessShell> shell_;
  std::unique_ptr<app::AppHandle> app_;
  // Declared after the shell and the handle, so it is destroyed ahead of them even without the
  // explicit reset in TearDown.
  std::unique_ptr<core::Runtime> runtime_ = std::make_unique<core::Runtime>(2);
  std::thread loop_;
  // Stays -1 until the loop has returned, so a clean exit with 0 can be told from no exit.
  int exit_code_ = -1;
};

// One line per entry: "-" for a separator, "[text]" for a disabled label, "id=text" for an entry.
std::vector<std::string> lines(const std::vector<platform::shell::MenuItem>& items) {
  // A disabled label is written without its id, so the expected lists pin the id only for entries
  // that can be clicked.
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.kind == platform::shell::MenuItem::Kind::separator)
      out.push_back("-");
    else if (!item.enabled)
      out.push_back("[" + item.text + "]");
    else
      out.push_back(item.id + "=" + item.text);
  }
  return out;
}
// The same notation for the menu as the shell recorded it, so one expected list serves both the
// built items and the shown ones.
std::vector<std::string> lines(const Json& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    if (item["kind"] == "separator")
      out.push_back("-");
    else if (!item["enabled"].get<bool>())
      out.push_back("[" + item["text"].get<std::string>() + "]");
    else
      out.push_back(item["id"].get<std::string>() + "=" + item["text"].get<std::string>());
  }
  return out;
}

// The entries that close the menu in each state tested here; a change to them is made once, in
// this list.
const std::vector<std::string> kTail = {"-",
                                        "dictate=Dictate (toggle)",
                                        "paste_last_dictation=Paste Last Dictation",
                                        "open_window=Open Main Window",
                                        "settings=Settings",
                                        "check_updates=Check for Updates",
                                        "-",
                                        "quit=Quit"};

// Takes its argument by value, so the caller's list stays as it was while the copy grows.
std::vector<std::string> with_tail(std::vector<std::string> head) {
  head.insert(head.end(), kTail.begin(), kTail.end());
  return head;
}

struct MenuCase {
  const char* name;
  tray::RecordingState state;
  bool can_record;
  std::vector<std::string> recording;  // the entries before the tail
};

// Tray already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MenuFor : public Tray, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuFor, HoldsTheEntriesOfItsState) {
  // The cached section is shared by the whole process; a meeting left by another test would lead
  // this menu.
  tray::store_meeting_section({});
  // State and permission are passed in, so neither the recording flag nor the model check has a
  // part in these cases.
  auto items = tray::build_menu(*app_, GetParam().state, GetParam().can_record);
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(lines(*items), with_tail(GetParam().recording));
}

using S = tray::RecordingState;
const std::string kStop = "stop_recording=\u25A0 Stop Recording";
const std::string kDownloading = "[\u2193 Downloading transcription model...]";

// With a model, Starting and Stopping show one label that cannot be clicked, while Pausing and
// Resuming keep the stop entry beside theirs. Without a model the seven states all show the same
// download label, even Recording and Paused.
INSTANTIATE_TEST_SUITE_P(
    Tray, MenuFor,
    ::testing::Values(MenuCase{"stopped", S::Stopped, true, {"toggle_recording=Start Recording"}},
                      MenuCase{"starting", S::Starting, true, {"[\u21BB Starting Recording...]"}},
                      MenuCase{"recording", S::Recording, true, {"pause_recording=\u2016 Pause Recording", kStop}},
                      MenuCase{"pausing", S::Pausing, true, {"[\u2016 Pausing...]", kStop}},
                      MenuCase{"paused", S::Paused, true, {"resume_recording=\u25B6 Resume Recording", kStop}},
                      MenuCase{"resuming", S::Resuming, true, {"[\u25B6 Resuming...]", kStop}},
                      MenuCase{"stopping", S::Stopping, true, {"[\u25A0 Stopping...]"}},
                      MenuCase{"stopped_no_model", S::Stopped, false, {kDownloading}},
                      MenuCase{"starting_no_model", S::Starting, false, {kDownloading}},
                      MenuCase{"recording_no_model", S::Recording, false, {kDownloading}},
                      MenuCase{"pausing_no_model", S::Pausing, false, {kDownloading}},
                      MenuCase{"paused_no_model", S::Paused, false, {kDownloading}},
                      MenuCase{"resuming_no_model", S::Resuming, false, {kDownloading}},
                      MenuCase{"stopping_no_model", S::Stopping, false, {kDownloading}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tray, AMeetingSectionLeadsTheMenuWithItsSeparator) {
  tray::NextMeeting next;
  next.label = "09:30 Planning";
  next.can_join = true;
  // The first field holds the labels of the later meetings and the second the main meeting. The
  // menu turns them round: main label, join entry, later labels, then a separator.
  tray::store_meeting_section(tray::TraySection{{"11:00 Review"}, next});
  auto items = tray::build_menu(*app_, S::Stopped, true);
  ASSERT_TRUE(items);
  EXPECT_EQ(lines(*items), with_tail({"[09:30 Planning]", "join_meeting=Join and take notes", "[11:00 Review]", "-",
                                      "toggle_recording=Start Recording"}));
  tray::store_meeting_section({});
}

TEST_F(Tray, CreatesTheItemWithTheStoppedMenuThenRefreshesItAfter100ms) {
  // The checks say that no model is there and one is on its way, which differs from what the first
  // menu shows; this is how the test tells the first menu from the refreshed one.
  tray::set_model_check([] { return std::expected<bool, std::string>(false); });
  tray::set_download_check([] { return true; });
  ASSERT_TRUE(tray::create_tray(*app_));
  const Json item = trays()[tray::kTrayId];
  EXPECT_EQ(item["tooltip"], "parvolen log");
  EXPECT_EQ(item["icon"], icon_path().string());
  // The first menu offers recording without regard to the checks set above.
  EXPECT_EQ(lines(item["menu"]), with_tail({"toggle_recording=Start Recording"}));

  // The delayed refresh reads the real state: onboarding not finished and the model still downloading, so
  // recording waits.
  ASSERT_TRUE(sleep_->wait_for_calls(1));
  EXPECT_EQ(sleep_->delays().front(), 100ms);
  EXPECT_EQ(lines(menu())[0], "toggle_recording=Start Recording") << "rebuilt before its wait ended";
  sleep_->release_all();
  // Ends as soon as the label changes or after about five seconds; the comparison below then
  // reports the actual menu.
  for (int i = 0; i < 500 && lines(menu())[0] != kDownloading; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lines(menu()), with_tail({kDownloading}));
  // Creating the item also starts the meeting refresh, so no separate call is needed.
  EXPECT_TRUE(tray::MEETING_REFRESH_STARTED);
  tray::set_model_check(nullptr);
}

// What the onboarding store holds.
enum class Onboarding { fresh, completed, unreadable_value, unreadable_folder };

// Each field is one input of the decision, and can_record is the answer expected from them
// together.
struct RecordCase {
  const char* name;
  Onboarding onboarding;
  std::optional<bool> model;  // none: the check fails
  bool downloading;           // a model download is running
  bool recording;
  bool can_record;
};

class CanRecord : public Tray, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(CanRecord, OnboardingFirstThenTheModel) {
  const fs::path folder = root_ / "data" / "com.parvolen.app";
  switch (GetParam().onboarding) {
    case Onboarding::fresh:
      break;
    case Onboarding::completed:
      complete_onboarding();
      break;
    case Onboarding::unreadable_value: {
      fs::create_directories(folder);
      // The file is valid JSON, but "completed" holds a text where a boolean belongs, so the
      // failure lies in the value and not in the parsing.
      std::ofstream(folder / onboarding::kStoreFile) << R"({"status": {"completed": "yes"}})";
      break;
    }
    case Onboarding::unreadable_folder:
      fs::create_directories(folder.parent_path());
      // A plain file at the folder's path blocks the store whatever rights the test runs with,
      // which removing permissions would not do for root.
      std::ofstream(folder) << "a file where the data folder belongs";
      break;
  }
  const auto model = GetParam().model;
  // Captures a copy, since the hook is kept outside this function.
  tray::set_model_check([model]() -> std::expected<bool, std::string> {
    if (!model) return std::unexpected(std::string("models folder unreadable"));
    return *model;
  });
  const bool downloading = GetParam().downloading;
  tray::set_download_check([downloading] { return downloading; });
  audio::recording::IS_RECORDING = GetParam().recording;
  // Has to exist before can_record runs, as it is what collects the warnings checked below.
  core::log::CaptureSink log;
  EXPECT_EQ(tray::can_record(*app_), GetParam().can_record);
  const bool unreadable =
      GetParam().onboarding == Onboarding::unreadable_value || GetParam().onboarding == Onboarding::unreadable_folder;
  // The model is looked at only with fresh onboarding and no recording running. An unreadable
  // status counts as complete, so its cases expect no model warning even when the check would
  // fail.
  const bool asks_model = GetParam().onboarding == Onboarding::fresh && !GetParam().recording;
  EXPECT_EQ(log.contains(core::log::Level::warn, "Tray: Failed to load onboarding status: "), unreadable);
  EXPECT_EQ(log.contains(core::log::Level::warn, ", assuming complete"), unreadable);
  EXPECT_EQ(log.contains(core::log::Level::warn,
                         "Tray: Failed to check Parakeet models: models folder unreadable, assuming not ready"),
            asks_model && !model);
  tray::set_model_check(nullptr);
}

// Recording is refused in two cases: no model while one is downloading, and a model check that
// fails, even with no download running. No model and no download allows it, and so does a
// recording that already runs.
INSTANTIATE_TEST_SUITE_P(
    Tray, CanRecord,
    ::testing::Values(
        RecordCase{"onboarded_without_model", Onboarding::completed, false, true, false, true},
        RecordCase{"onboarded_check_failing", Onboarding::completed, std::nullopt, false, false, true},
        RecordCase{"model_installed", Onboarding::fresh, true, false, false, true},
        RecordCase{"model_installed_another_downloading", Onboarding::fresh, true, true, false, true},
        RecordCase{"no_model_none_on_its_way", Onboarding::fresh, false, false, false, true},
        RecordCase{"no_model_downloading", Onboarding::fresh, false, true, false, false},
        RecordCase{"recording_while_the_model_downloads", Onboarding::fresh, false, true, true, true},
        RecordCase{"check_failing", Onboarding::fresh, std::nullopt, false, false, false},
        RecordCase{"unreadable_status_without_model", Onboarding::unreadable_value, false, true, false, true},
        RecordCase{"unreadable_store_check_failing", Onboarding::unreadable_folder, std::nullopt, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tray, UpdateFollowsTheRecordingAndTransitionsShowAtOnce) {
  platform::shell::TrayOptions options;
  options.id = tray::kTrayId;
  // Made directly on the shell and without a menu, so a menu seen later must come from the update
  // under test.
  ASSERT_TRUE(shell_->create_tray(options));
  // With onboarding done the model is not asked for, and can_record stays true for the rest of the
  // test.
  complete_onboarding();
  audio::recording::IS_RECORDING = true;
  // Goes through the held wait, so the menu stays empty until release_all.
  tray::update_tray_menu(*app_);
  ASSERT_TRUE(sleep_->wait_for_calls(1));
  EXPECT_TRUE(menu().empty()) << "rebuilt before its wait ended";
  sleep_->release_all();
  ASSERT_TRUE(wait_for_menu_with("stop_recording")) << menu();

  audio::recording::IS_RECORDING = false;
  core::log::CaptureSink log;
  // The new menu is compared with no polling in between: it is in place when the call returns.
  tray::update_tray_menu_async(*app_);
  EXPECT_EQ(lines(menu()), with_tail({"toggle_recording=Start Recording"}));
  EXPECT_TRUE(log.contains("Tray: Current recording state: Stopped"));
  EXPECT_TRUE(log.contains("Tray: can_record: true"));

  // Shows the state it is given although the recording flag says stopped; that lets a transition
  // appear before the recording itself has changed.
  tray::set_tray_state(*app_, tray::RecordingState::Stopping);
  EXPECT_EQ(lines(menu()), with_tail({"[\u25A0 Stopping...]"}));
  EXPECT_TRUE(log.contains("Tray: Setting intermediate state: Stopping"));
}

// The icon tells the state without opening the menu; a state icon that cannot be read falls back to the idle one.
TEST_F(Tray, TheIconShowsRecordingAndPausedAtAGlance) {
  const fs::path resources = icon_path().parent_path();
  fs::copy_file(fs::path(PVLN_SOURCE_DIR) / "src/tray/tray_icon_recording.png", resources / "tray_icon_recording.png");
  // The file exists but holds no image, so the fallback is tested on a failed read and not on a
  // missing file.
  std::ofstream(resources / "tray_icon_paused.png") << "not a png";
  ASSERT_TRUE(tray::create_tray(*app_));
  complete_onboarding();
  auto icon = [this] { return trays()[tray::kTrayId]["icon"].get<std::string>(); };

  audio::recording::IS_RECORDING = true;
  tray::update_tray_menu_async(*app_);
  EXPECT_EQ(icon(), (resources / "tray_icon_recording.png").string());
  // The paused icon cannot be read, so the idle one appears, and not the recording icon shown just
  // before.
  tray::set_tray_state(*app_, tray::RecordingState::Paused);
  EXPECT_EQ(icon(), icon_path().string());
  // Overwriting is needed because the broken file has the same name.
  fs::copy_file(fs::path(PVLN_SOURCE_DIR) / "src/tray/tray_icon_paused.png", resources / "tray_icon_paused.png",
                fs::copy_options::overwrite_existing);
  // The same state again now gives the paused icon, so the earlier failure was not remembered.
  tray::set_tray_state(*app_, tray::RecordingState::Paused);
  EXPECT_EQ(icon(), (resources / "tray_icon_paused.png").string());
  // Stopping keeps the recording icon; the idle one returns with the refresh below, once the flag
  // is off.
  tray::set_tray_state(*app_, tray::RecordingState::Stopping);
  EXPECT_EQ(icon(), (resources / "tray_icon_recording.png").string());
  audio::recording::IS_RECORDING = false;
  tray::update_tray_menu_async(*app_);
  EXPECT_EQ(icon(), icon_path().string());
}

TEST_F(Tray, TheTooltipTellsWhetherADictationListens) {
  platform::shell::TrayOptions options;
  options.id = tray::kTrayId;
  options.tooltip = tray::kTooltip;
  // The item starts with the idle tooltip, so the first change below can only come from the
  // dictation call.
  ASSERT_TRUE(shell_->create_tray(options));
  tray::set_dictation_active(*app_, true);
  EXPECT_EQ(trays()[tray::kTrayId]["tooltip"], "parvolen log \u2014 listening");
  // Switching off brings back the plain text, not an empty tooltip.
  tray::set_dictation_active(*app_, false);
  EXPECT_EQ(trays()[tray::kTrayId]["tooltip"], "parvolen log");
}

TEST_F(Tray, AMissingItemIsOnlyLogged) {
  core::log::CaptureSink log;
  // No item was created in this test, so the state has nowhere to go and a warning is the only
  // trace.
  tray::set_tray_state(*app_, tray::RecordingState::Pausing);
  EXPECT_TRUE(log.contains(core::log::Level::warn, "Tray: Could not find tray with id 'main-tray'"));
  // Nothing is expected afterwards: the call only has to return when there is no item.
  tray::set_dictation_active(*app_, true);
}

struct IconCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // writes (or removes) the icon file
};

class BadIcon : public Tray, public ::testing::WithParamInterface<IconCase> {};

TEST_P(BadIcon, LeavesNoItemAndStartsNothing) {
  GetParam().make(icon_path());
  auto created = tray::create_tray(*app_);
  ASSERT_FALSE(created);
  // Only the start of the message is compared, because the reason after the path differs between
  // the three cases.
  EXPECT_TRUE(created.error().starts_with("could not read the tray icon at " + icon_path().string() + ": "))
      << created.error();
  // The failure leaves nothing half done: no item in the shell and no refresh marked as started.
  EXPECT_TRUE(trays().empty());
  EXPECT_FALSE(tray::MEETING_REFRESH_STARTED);
}

INSTANTIATE_TEST_SUITE_P(Tray, BadIcon,
                         ::testing::Values(IconCase{"missing", [](const fs::path& p) { fs::remove(p); }},
                                           IconCase{"not_an_image",
                                                    [](const fs::path& p) { std::ofstream(p) << "not an image"; }},
                                           IconCase{"cut_short",
                                                    [](const fs::path& p) {
                                                      // Half of the real icon still begins like a PNG, so
                                                      // a look at the first bytes alone would accept it.
                                                      const auto size = fs::file_size(p);
                                                      fs::resize_file(p, size / 2);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The menu rebuilds a full refresh has made so far.
std::size_t rebuilds(const core::log::CaptureSink& log) {
  // Counts the log line that ends a full refresh. The text has to match the tray's message
  // exactly, or the count stays 0.
  const auto records = log.records();
  return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const core::log::Record& r) {
    return r.message == "Tray: Menu update result: Ok(())";
  }));
}

TEST_F(Tray, MeetingRefreshStartsOnceAndEveryAppointmentUpdateRefreshes100msLater) {
  platform::shell::TrayOptions options;
  options.id = tray::kTrayId;
  ASSERT_TRUE(shell_->create_tray(options));
  // An interval that never ticks: it hands back a dummy handle, so the rebuilds counted below come
  // from the events alone.
  tray::set_interval([](auto, auto, auto) { return std::make_shared<int>(0); });
  EXPECT_TRUE(tray::start_meeting_refresh(*app_));
  // The second start is refused and adds no listener; with two listeners the two events would ask
  // for four waits instead of two.
  EXPECT_FALSE(tray::start_meeting_refresh(*app_));
  core::log::CaptureSink log;
  shell_->emit(tray::kAppointmentsEvent, Json::object());
  shell_->emit(tray::kAppointmentsEvent, Json::object());
  EXPECT_TRUE(sleep_->wait_for_calls(2));
  // Updates are not merged: each event waits its own 100 ms and makes its own rebuild, even when
  // they come back to back.
  EXPECT_EQ(sleep_->delays(), (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
  EXPECT_EQ(rebuilds(log), 0u) << "rebuilt before its wait ended";
  sleep_->release_all();
  // Two rebuilds end the wait early; the exact comparison follows after it.
  for (int i = 0; i < 500 && rebuilds(log) < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rebuilds(log), 2u);
  EXPECT_FALSE(menu().empty());
  tray::set_interval(nullptr);
}

// The 30-second loop on virtual time: the test holds its tick and decides when time has passed.
TEST_F(Tray, TheMeetingLoopWaitsAPeriodThenRebuildsOnlyWhenTheSectionChanged) {
  platform::shell::TrayOptions options;
  options.id = tray::kTrayId;
  ASSERT_TRUE(shell_->create_tray(options));
  // The model counts as present, so the rebuilt menu offers recording whatever the machine has
  // installed.
  tray::set_model_check([] { return std::expected<bool, std::string>(true); });
  struct Stepped {
    std::chrono::milliseconds delay{}, period{};
    std::function<bool()> tick;
  };
  // Shared between the test and the hook's lambda, so it stays alive as long as either holds it.
  auto stepped = std::make_shared<Stepped>();
  // Keeps the arguments instead of starting a timer; the test then calls tick itself, one call for
  // each period that passes.
  tray::set_interval(
      [stepped](std::chrono::milliseconds delay, std::chrono::milliseconds period, std::function<bool()> tick) {
        *stepped = {delay, period, std::move(tick)};
        return std::make_shared<int>(0);
      });
  // The cache starts with a section that differs from the real one, which is empty here, so the
  // first tick has a change to find.
  tray::store_meeting_section(tray::TraySection{{"09:00 Old"}, std::nullopt});
  core::log::CaptureSink log;

  ASSERT_TRUE(tray::start_meeting_refresh(*app_));
  ASSERT_TRUE(stepped->tick);
  // The interval's tick at once is consumed: the first look comes one period later, then one every period.
  EXPECT_EQ(stepped->delay, 30s);
  EXPECT_EQ(stepped->period, 30s);
  EXPECT_TRUE(menu().empty());
  EXPECT_EQ(rebuilds(log), 0u);

  EXPECT_TRUE(stepped->tick());  // 30 s: signed out, the section is empty, unlike the cached one
  EXPECT_EQ(rebuilds(log), 1u);
  // The tick also stores the new section; without that the next one would see the same difference
  // and rebuild again.
  EXPECT_EQ(tray::cached_meeting_section(), tray::TraySection{});
  EXPECT_EQ(lines(menu()), with_tail({"toggle_recording=Start Recording"}));

  // Cleared by hand so that a needless rebuild would show at once as a filled menu.
  ASSERT_TRUE(shell_->set_tray_menu(tray::kTrayId, {}));
  EXPECT_TRUE(stepped->tick());  // 60 s: nothing changed
  EXPECT_EQ(rebuilds(log), 1u);
  EXPECT_TRUE(menu().empty()) << "an unchanged section sets no menu";

  // Changes the cached side instead of the calendar: the comparison is between this cache and the
  // section built now, so either side can make them differ.
  tray::store_meeting_section(tray::TraySection{{"10:00 Moved"}, std::nullopt});
  EXPECT_TRUE(stepped->tick());  // 90 s: what the menu shows differs from now
  EXPECT_EQ(rebuilds(log), 2u);
  EXPECT_FALSE(menu().empty());
  tray::set_interval(nullptr);
  tray::set_model_check(nullptr);
}

// The tray, the main window and the recording launcher, as the application has them.
class TrayActions : public Tray {
 protected:
  void SetUp() override {
    // Comes first because the shell and the handle used below are created there.
    Tray::SetUp();
    app_->states().manage<platform::launcher::Launcher>(launcher_);
    tray::set_model_check([] { return std::expected<bool, std::string>(true); });
    shell_->listen(tray::kStartNotesEvent, [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      notes_.push_back(payload);
      // Notes how many links had been opened when the event arrived; the join test uses it to
      // prove which came first.
      launches_at_notes_ = launcher_->launches().size();
    });
  }
  void TearDown() override {
    tray::set_model_check(nullptr);
    tray::store_meeting_section({});
    // The shell goes away in this call while the members its listener uses still exist, since they
    // belong to the derived fixture.
    Tray::TearDown();
  }
  void open_main(bool visible = false) {
    platform::shell::WindowOptions main;
    main.label = "main";
    // Hidden unless asked otherwise, so a test can tell that an action brought the window forward.
    main.visible = visible;
    ASSERT_TRUE(shell_->create_window(main));
  }
  void make_tray() {
    platform::shell::TrayOptions options;
    options.id = tray::kTrayId;
    ASSERT_TRUE(shell_->create_tray(options));
  }
  // The scripts sent to the main window in the order they arrived, which lets tests check sequence
  // as well as content.
  Json scripts() const { return shell_->recorded_state()["windows"]["main"]["scripts"]; }
  // Core listeners run on the shell's loop.
  bool wait_for_notes(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        // Held only for the look at the list and given back before the sleep, so the listener can
        // add its entry in between.
        std::lock_guard lock(mutex_);
        if (notes_.size() >= count) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool wait_for_scripts(std::size_t count) const {
    for (int i = 0; i < 500 && scripts().size() < count; ++i) std::this_thread::sleep_for(10ms);
    return scripts().size() >= count;
  }
  // Without a value the meeting has no link to open; the rest of it is the same either way.
  tray::TraySection with_next(std::optional<std::string> link) {
    tray::NextMeeting next;
    next.label = "09:00 Planning";
    next.start_notes = {
        "Planning", "appointment:ap-1", "ap-1", "2026-03-04T09:00:00+01:00", "2026-03-04T09:30:00+01:00", {"Ann"}};
    next.link = std::move(link);
    next.can_join = true;
    return tray::TraySection{{}, next};
  }

  std::shared_ptr<platform::launcher::RecordingLauncher> launcher_ =
      std::make_shared<platform::launcher::RecordingLauncher>();
  std::mutex mutex_;
  std::vector<Json> notes_;
  std::size_t launches_at_notes_ = 0;
};

// "Stop Recording" chosen after the recording already ended (stopped from the page meanwhile): the stop runs
// off the main thread, shows "Stopping..." while it waits its turn, finds nothing, announces no completion (an
// open window would save an empty meeting) and puts the tray back to idle rather than leaving it stopping.
TEST_F(TrayActions, StopEntryAfterTheRecordingEndedLeavesTheTrayIdle) {
  // Connects the recording side to the tray, as the stop reports its state through these hooks.
  // They are shared by the process and emptied at the end.
  audio::recording::set_tray_hooks({tray::update_tray_menu, tray::update_tray_menu_async, [](app::AppHandle& app) {
                                      tray::set_tray_state(app, tray::RecordingState::Stopping);
                                    }});
  make_tray();
  // Atomic because the listener counts on the shell's loop while the test reads on its own thread.
  std::atomic<int> completions{0};
  shell_->listen("recording-stop-complete", [&completions](const Json&) { ++completions; });
  {
    // A stop still running elsewhere holds the lifecycle; the menu click must not wait for it.
    std::unique_lock busy(audio::recording::lifecycle_lock());
    // This thread holds the lifecycle lock, so a click handler that waited for it here would never
    // return.
    tray::handle_menu_event(*app_, tray::kStopRecording);
    for (int i = 0; i < 500 && lines(menu()) != with_tail({"[\u25A0 Stopping...]"}); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lines(menu()), with_tail({"[\u25A0 Stopping...]"}));
  }
  // The lock has been given back by now, so the stop can go on, find no recording and restore the
  // idle menu.
  ASSERT_TRUE(wait_for_menu_with(tray::kToggleRecording));
  EXPECT_EQ(lines(menu()), with_tail({"toggle_recording=Start Recording"}));
  // Needed before the reset below, which would otherwise wait for refreshes that are still held.
  sleep_->release_all();
  runtime_.reset();  // every task the click started has ended
  // Checked only after the tasks have ended, when no late one can still announce a completion.
  EXPECT_EQ(completions.load(), 0);
  audio::recording::set_tray_hooks({});
}

TEST_F(TrayActions, ToggleWithoutMainWindowLeavesTheStartingLabel) {
  make_tray();
  tray::handle_menu_event(*app_, tray::kToggleRecording);
  // The item was made without a menu, so the first menu that is not empty is the one the click
  // caused.
  for (int i = 0; i < 500 && lines(menu()).empty(); ++i) std::this_thread::sleep_for(10ms);
  // There is no page to ask for a start, so the label of the requested state stays.
  EXPECT_EQ(lines(menu()), with_tail({"[\u21BB Starting Recording...]"}));
}

TEST_F(TrayActions, ToggleAsksTheRecordPageThroughTwoScripts) {
  make_tray();
  open_main();
  tray::handle_menu_event(*app_, tray::kToggleRecording);
  // Three scripts for one click: the focus call and then the two that ask the page.
  ASSERT_TRUE(wait_for_scripts(3));
  // The flag is stored before the navigation because sessionStorage outlives the page load that
  // follows.
  EXPECT_EQ(scripts(), (Json::array({"window.focus()", "sessionStorage.setItem('autoStartRecording', 'true')",
                                     "window.location.assign('/')"})));
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["visible"], true);
}

TEST_F(TrayActions, SettingsAndUpdatesAfterTheWindowCameForward) {
  open_main();
  tray::handle_menu_event(*app_, tray::kSettings);
  tray::handle_menu_event(*app_, tray::kCheckUpdates);
  // Each click brings the window forward before it sends its own script, so two clicks give four
  // entries in this order.
  EXPECT_EQ(scripts(), (Json::array({"window.focus()", "window.location.assign('/settings')", "window.focus()",
                                     "window.dispatchEvent(new CustomEvent('check-updates-from-tray'))"})));
}

TEST_F(TrayActions, AFailedPauseShowsTheRealStateAgain) {
  make_tray();
  core::log::CaptureSink log;
  // No recording runs, so the pause has to fail and the menu must not stay on its pausing label.
  tray::handle_menu_event(*app_, tray::kPauseRecording);
  for (int i = 0; i < 500 && !log.contains("Failed to pause recording from tray: "); ++i)
    std::this_thread::sleep_for(10ms);
  // A wait of its own, as the log line and the corrected menu are two separate results of the
  // click.
  for (int i = 0; i < 500 && lines(menu())[0] != "toggle_recording=Start Recording"; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(lines(menu()), with_tail({"toggle_recording=Start Recording"}));
}

TEST_F(TrayActions, JoinWithoutLinkSendsStartNotesAndOpensNothing) {
  open_main();
  tray::store_meeting_section(with_next(std::nullopt));
  tray::handle_menu_event(*app_, tray::kJoinMeeting);
  ASSERT_TRUE(wait_for_notes(1));
  // The dumped text pins the field names and their order as the page receives them, with the times
  // in their original offset.
  EXPECT_EQ(notes_[0].dump(),
            R"({"title":"Planning","eventKey":"appointment:ap-1","appointmentId":"ap-1","startTime":)"
            R"("2026-03-04T09:00:00+01:00","endTime":"2026-03-04T09:30:00+01:00","attendeeNames":["Ann"]})");
  // Without a link nothing is launched, yet the event goes out and the window comes forward.
  EXPECT_TRUE(launcher_->launches().empty());
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["visible"], true);
}

TEST_F(TrayActions, JoinWithALinkOpensItBeforeTheEvent) {
  open_main();
  tray::store_meeting_section(with_next("https://meet.example/p"));
  tray::handle_menu_event(*app_, tray::kJoinMeeting);
  ASSERT_TRUE(wait_for_notes(1));
  // One launch was already recorded when the event came in, so the link is opened first.
  EXPECT_EQ(launches_at_notes_, 1u);
  EXPECT_EQ(launcher_->launches().at(0).argv, std::vector<std::string>{"https://meet.example/p"});
}

TEST_F(TrayActions, JoinWithoutNextMeetingOnlyFocuses) {
  open_main();
  tray::handle_menu_event(*app_, tray::kJoinMeeting);
  // No section was stored in this test, so there is no meeting to send and the click only shows
  // the window.
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["visible"], true);
}

TEST_F(TrayActions, DictationEntriesReachDictation) {
  // The store cache and the dictation status outlive a test; an old message would end the polling
  // below too early.
  platform::kv_store::reset_cache();
  dictation::commands::STATUS.take();
  auto last_message = [] {
    auto status = dictation::commands::STATUS.get();
    // A missing status and a status without a message both read as an empty text, so the loops
    // need just one comparison.
    return status ? status->value("message", std::string()) : std::string();
  };
  // Switched on during a meeting recording: the dictate entry says why nothing starts.
  auto settings = dictation::settings::DictationSettings{};
  settings.enabled = true;
  settings.engine = dictation::settings::SpeechEngine::apple;
  ASSERT_TRUE(dictation::settings::save(*app_, settings));
  // Set before the click, as the press is to be refused because of it.
  audio::recording::IS_RECORDING.store(true);
  tray::handle_menu_event(*app_, tray::kDictate);
  // A loaded sanitizer run can take seconds to get the press through.
  for (int i = 0; i < 3000 && last_message().empty(); ++i) std::this_thread::sleep_for(10ms);
  // Cleared before the next click, so that the paste entry is not tried during a meeting
  // recording.
  audio::recording::IS_RECORDING.store(false);
  EXPECT_EQ(last_message(), "a meeting recording is in progress; dictation is unavailable");
  // Nothing dictated yet: paste-last says so.
  tray::handle_menu_event(*app_, tray::kPasteLastDictation);
  // Waits for the exact text: the refusal from the first click is still stored, so waiting for any
  // message would end at once.
  for (int i = 0; i < 3000 && last_message() != "Nothing to paste yet. Dictate something first."; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(last_message(), "Nothing to paste yet. Dictate something first.");
  platform::kv_store::reset_cache();
}

TEST_F(Tray, MenuClicksOpenTheMainWindowAndQuit) {
  platform::shell::WindowOptions main;
  main.label = "main";
  main.visible = false;
  ASSERT_TRUE(shell_->create_window(main));
  ASSERT_TRUE(tray::create_tray(*app_));

  platform::shell::headless::Script click;
  // The click goes in through the shell by the ids of item and entry, so the handler that
  // create_tray connected is tested as well.
  click.tray_click = platform::shell::headless::TrayClick{tray::kTrayId, tray::kOpenWindow};
  shell_->apply_script(click);
  for (int i = 0; i < 500 && !shell_->recorded_state()["windows"]["main"]["focused"].get<bool>(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["visible"], true);
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["focused"], true);

  // The same script again with another entry; the tray id stays.
  click.tray_click->item = tray::kQuit;
  shell_->apply_script(click);
  // Returns only when Quit has ended the loop, and makes exit_code_ readable here. TearDown then
  // finds nothing left to join.
  loop_.join();
  EXPECT_EQ(exit_code_, 0);
}

// --- the next-meeting section ---

using tray::TrayMeeting;

// Expects a valid RFC 3339 text; the tables pass constants, so the error case is not handled here.
tray::TimePoint at(const char* text) { return core::time::parse_rfc3339(text).value(); }

// Keeps each time both as text and as a point: the event's payload carries the text, while
// choosing and labelling need the point.
TrayMeeting meeting(std::string title, const char* start, const char* end, std::optional<std::string> link = {}) {
  TrayMeeting m;
  m.title = std::move(title);
  m.start_time = start;
  m.end_time = end;
  // Reads m.title, because the parameter has already been moved from.
  m.event_key = "key-" + m.title;
  m.meeting_link = std::move(link);
  m.start = at(start);
  m.end = at(end);
  return m;
}

struct SectionCase {
  const char* name;
  const char* zone;
  const char* now;
  std::vector<TrayMeeting> meetings;
  std::optional<std::string> label;  // the main meeting's, none for an empty section
  bool can_join;
  std::vector<std::string> later;
};

class Section : public ::testing::TestWithParam<SectionCase> {};

TEST_P(Section, PicksLabelsAndOffersJoining) {
  // Now and the zone are passed in, so the cases depend on neither the clock nor the machine's
  // settings.
  const auto section = tray::build_section(GetParam().meetings, at(GetParam().now), date::locate_zone(GetParam().zone));
  ASSERT_EQ(section.next.has_value(), GetParam().label.has_value());
  if (section.next) {
    EXPECT_EQ(section.next->label, *GetParam().label);
    // Looked at only when there is a main meeting; for an empty section the table's can_join has
    // no meaning.
    EXPECT_EQ(section.next->can_join, GetParam().can_join);
  }
  EXPECT_EQ(section.later_labels, GetParam().later);
}

const char* kNow = "2026-03-04T09:00:00Z";

// A running meeting beats one that starts in two minutes, and of two running ones the later start
// wins. Joining opens ten minutes before the start (09:10 yes, 09:11 no) or at any time with an
// https link. The later list holds at most two meetings, sorted by start, not yet begun and on the
// same local day: in the Berlin case 23:10Z is 00:10 on the next day and drops out. The main
// meeting may be tomorrow's. An ampersand is doubled, since menus commonly read a single one as a
// shortcut mark.
INSTANTIATE_TEST_SUITE_P(
    Tray, Section,
    ::testing::Values(
        SectionCase{"running_beats_soon",
                    "UTC",
                    kNow,
                    {meeting("Soon", "2026-03-04T09:02:00Z", "2026-03-04T09:30:00Z"),
                     meeting("Running", "2026-03-04T08:30:00Z", "2026-03-04T09:10:00Z")},
                    "08:30 Running \u00B7 now",
                    true,
                    {"09:02 Soon"}},
        SectionCase{"later_start_of_two_running",
                    "Europe/Berlin",
                    kNow,
                    {meeting("Early", "2026-03-04T08:00:00Z", "2026-03-04T10:00:00Z"),
                     meeting("Late", "2026-03-04T08:45:00Z", "2026-03-04T09:15:00Z")},
                    "09:45 Late \u00B7 now",
                    true,
                    {}},
        SectionCase{"equal_starts_first_is_main",
                    "UTC",
                    kNow,
                    {meeting("A", "2026-03-04T09:30:00Z", "2026-03-04T10:00:00Z"),
                     meeting("B", "2026-03-04T09:30:00Z", "2026-03-04T10:00:00Z")},
                    "09:30 A",
                    false,
                    {"09:30 B"}},
        SectionCase{"eleven_minutes_before",
                    "UTC",
                    kNow,
                    {meeting("M", "2026-03-04T09:11:00Z", "2026-03-04T10:00:00Z")},
                    "09:11 M",
                    false,
                    {}},
        SectionCase{"ten_minutes_before",
                    "UTC",
                    kNow,
                    {meeting("M", "2026-03-04T09:10:00Z", "2026-03-04T10:00:00Z")},
                    "09:10 M",
                    true,
                    {}},
        SectionCase{"https_any_time",
                    "UTC",
                    kNow,
                    {meeting("M", "2026-03-04T15:00:00Z", "2026-03-04T16:00:00Z", " https://meet.example/x ")},
                    "15:00 M",
                    true,
                    {}},
        SectionCase{"plain_http_is_no_link",
                    "UTC",
                    kNow,
                    {meeting("M", "2026-03-04T15:00:00Z", "2026-03-04T16:00:00Z", "http://meet.example/x")},
                    "15:00 M",
                    false,
                    {}},
        SectionCase{"blank_title_and_ampersand",
                    "UTC",
                    kNow,
                    {meeting("  ", "2026-03-04T09:20:00Z", "2026-03-04T10:00:00Z"),
                     meeting("A & B", "2026-03-04T09:40:00Z", "2026-03-04T10:00:00Z")},
                    "09:20 Meeting",
                    false,
                    {"09:40 A && B"}},
        SectionCase{"third_tomorrow_and_started_not_shown",
                    "UTC",
                    kNow,
                    {meeting("Started", "2026-03-04T08:00:00Z", "2026-03-04T08:59:00Z"),
                     meeting("Main", "2026-03-04T09:30:00Z", "2026-03-04T10:00:00Z"),
                     meeting("Two", "2026-03-04T11:00:00Z", "2026-03-04T12:00:00Z"),
                     meeting("One", "2026-03-04T10:00:00Z", "2026-03-04T11:00:00Z"),
                     meeting("Three", "2026-03-04T12:00:00Z", "2026-03-04T13:00:00Z"),
                     meeting("Tomorrow", "2026-03-05T08:00:00Z", "2026-03-05T09:00:00Z")},
                    "09:30 Main",
                    false,
                    {"10:00 One", "11:00 Two"}},
        SectionCase{"berlin_date_decides_today",
                    "Europe/Berlin",
                    "2026-03-04T22:30:00Z",
                    {meeting("Main", "2026-03-04T22:40:00Z", "2026-03-04T23:00:00Z"),
                     meeting("After midnight", "2026-03-04T23:10:00Z", "2026-03-04T23:30:00Z")},
                    "23:40 Main",
                    true,
                    {}},
        SectionCase{"main_tomorrow_shows_its_time",
                    "UTC",
                    kNow,
                    {meeting("Next day", "2026-03-05T07:00:00Z", "2026-03-05T08:00:00Z")},
                    "07:00 Next day",
                    false,
                    {}},
        SectionCase{"nothing_ahead",
                    "UTC",
                    kNow,
                    {meeting("Past", "2026-03-04T07:00:00Z", "2026-03-04T08:00:00Z")},
                    std::nullopt,
                    false,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The characters a panel can draw in the fonts fontconfig offers for `name`: the best match and the fonts it
// falls back on for a character the match lacks, as Pango does. A configuration of its own, which it frees:
// the default one stays allocated to the end of the process.
class Fonts {
 public:
  // `fallbacks` false: only the one font fontconfig matches for `name`.
  explicit Fonts(const char* name, bool fallbacks = true) : config_(FcInitLoadConfigAndFonts()) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
    // The configuration's rules and then the defaults have to be filled in before the sort, which
    // expects a completed pattern.
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcCharSet* all = nullptr;
    // FcTrue drops fonts that add no characters to those before them. With fallbacks, `all`
    // receives the union of the characters; without them no union is asked for and it stays null.
    FcFontSet* fonts = FcFontSort(config_, pattern, FcTrue, fallbacks ? &all : nullptr, &result);
    // Released right after the sort, so the early return below leaks nothing.
    FcPatternDestroy(pattern);
    if (!fonts) return;
    FcChar8* family = nullptr;
    FcCharSet* own = nullptr;
    // The family text belongs to the pattern, so it is copied into the string before the font set
    // is destroyed.
    if (fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &family) == FcResultMatch)
      family_ = reinterpret_cast<char*>(family);
    // The set read from the pattern is only borrowed. FcCharSetCopy takes a reference of its own,
    // which keeps it valid after the font set has gone.
    if (!fallbacks && fonts->nfont > 0 && FcPatternGetCharSet(fonts->fonts[0], FC_CHARSET, 0, &own) == FcResultMatch)
      all = FcCharSetCopy(own);
    // Owned here in both cases, so the destructor releases it once, whichever way it came.
    chars_ = all;
    FcFontSetDestroy(fonts);
  }
  ~Fonts() {
    if (chars_) FcCharSetDestroy(chars_);
    if (config_) FcConfigDestroy(config_);
  }
  // A copy would hold the same two handles and release them a second time.
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  bool found() const { return chars_ != nullptr; }
  const std::string& family() const { return family_; }
  // The characters of `text` none of the fonts has a glyph for, as "U+XXXX".
  std::vector<std::string> missing(const std::string& text) const {
    std::vector<std::string> out;
    const auto* p = reinterpret_cast<const FcChar8*>(text.data());
    int left = static_cast<int>(text.size());
    while (left > 0) {
      FcChar32 c = 0;
      const int used = FcUtf8ToUcs4(p, &c, left);
      // No length is known to step over a broken sequence, so the scan notes it and stops; going
      // on would loop forever.
      if (used <= 0) {
        out.push_back("invalid UTF-8");
        break;
      }
      // A character that is missing twice is listed twice; code points are padded to at least four
      // hex digits.
      if (!FcCharSetHasChar(chars_, c)) out.push_back(fmt::format("U+{:04X}", c));
      p += used;
      left -= used;
    }
    return out;
  }

 private:
  FcConfig* config_;
  FcCharSet* chars_ = nullptr;
  std::string family_;
};

void collect_texts(const std::vector<platform::shell::MenuItem>& items, std::set<std::string>& texts) {
  for (const auto& item : items) {
    if (!item.text.empty()) texts.insert(item.text);
    // Goes down into submenus. The set keeps a text once however many menus show it, and entries
    // without text are left out.
    collect_texts(item.items, texts);
  }
}

// Every fixed text the tray and the application menu show, in every state, with a meeting section whose labels
// carry their own marks (the time, the running mark, the shortened title's ellipsis).
TEST_F(Tray, EveryTrayAndMenuTextIsDrawnInTheDesktopsFonts) {
  // What the panel draws in here, and DejaVu Sans alone: the sans font of a Debian desktop that installed no
  // other (fontconfig's own package needs it), and the font other desktops fall back on for symbols.
  const Fonts desktop("sans");
  const Fonts baseline("DejaVu Sans", false);
  ASSERT_TRUE(desktop.found()) << "fontconfig has no sans font";
  // A code point for private use that no ordinary font draws. If it were reported as present, the
  // empty results further down would prove nothing.
  ASSERT_EQ(desktop.missing("\U0010FFFD"), std::vector<std::string>{"U+10FFFD"}) << "the check sees a missing glyph";
  // When the named font is not installed, fontconfig offers another one, so found() is not enough
  // and the family has to match too. Without it the strict comparison is left out.
  const bool dejavu = baseline.found() && baseline.family() == "DejaVu Sans";
  if (dejavu) {
    EXPECT_EQ(baseline.missing("\u23F8 Pause"), std::vector<std::string>{"U+23F8"}) << "the symbol that drew a box";
  }

  std::set<std::string> texts{tray::kTooltip, tray::kListeningTooltip};
  tray::NextMeeting next;
  const auto* zone = date::locate_zone("Europe/Berlin");
  const auto start = std::chrono::system_clock::now();
  // Sixty characters exceed the limit, so the label carries the ellipsis, and the last argument
  // adds the running mark.
  next.label = tray::meeting_label(std::string(60, 'x'), start, zone, true);
  next.can_join = true;
  // The empty title brings in the replacement word for meetings without one.
  tray::store_meeting_section(tray::TraySection{{tray::meeting_label("", start, zone, false)}, next});
  // Seven states with and without permission to record give fourteen menus, whose texts are
  // gathered together.
  for (auto state : {S::Stopped, S::Starting, S::Recording, S::Pausing, S::Paused, S::Resuming, S::Stopping})
    for (bool can_record : {true, false}) {
      auto items = tray::build_menu(*app_, state, can_record);
      ASSERT_TRUE(items) << items.error();
      collect_texts(*items, texts);
    }
  tray::store_meeting_section({});
  collect_texts(menu::app_menu::build(*app_), texts);

  for (const auto& text : texts) {
    // Expects an empty list of missing characters, so a failure names the code points to replace.
    EXPECT_EQ(desktop.missing(text), std::vector<std::string>{})
        << text << " in " << desktop.family() << " and its fallbacks";
    if (dejavu) {
      EXPECT_EQ(baseline.missing(text), std::vector<std::string>{}) << text << " in DejaVu Sans";
    }
  }
}

TEST(TrayTitles, ShortenedInCharactersWithTheEllipsis) {
  const std::string fortyeight(48, 'x');
  EXPECT_EQ(tray::truncate_title(""), "Meeting");
  EXPECT_EQ(tray::truncate_title(fortyeight), fortyeight);
  // 48 characters pass unchanged; 49 are cut to 47 and the ellipsis makes it 48 again.
  EXPECT_EQ(tray::truncate_title(fortyeight + "y"), std::string(47, 'x') + "\u2026");
  std::string umlauts;
  for (int i = 0; i < 49; ++i) umlauts += "\u00FC";
  // Each umlaut takes two bytes in UTF-8, so 47 characters are 94 bytes: the limit counts
  // characters, and no cut falls inside one.
  EXPECT_EQ(tray::truncate_title(umlauts), umlauts.substr(0, 47 * 2) + "\u2026");
  // Cut at 47 characters the title would end in a blank; it is removed, which leaves 46 and the
  // ellipsis.
  EXPECT_EQ(tray::truncate_title(std::string(46, 'x') + "  tail"), std::string(46, 'x') + "\u2026");
}

TEST(TrayZone, TheLabelsFollowTZ) {
  const char* before = std::getenv("TZ");
  // Copied into a string of its own, because the pointer from getenv may not survive the setenv
  // calls below.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // A leading colon is accepted and dropped, and a zone that does not exist gives UTC.
  for (const auto& [tz, zone] : std::vector<std::pair<const char*, const char*>>{
           {"Europe/Berlin", "Europe/Berlin"}, {":UTC", "UTC"}, {"Nowhere/Atlantis", "UTC"}}) {
    ::setenv("TZ", tz, 1);
    EXPECT_EQ(tray::local_zone()->name(), zone) << tz;
  }
  ::setenv("TZ", "Europe/Berlin", 1);
  // In July Berlin is two hours ahead of UTC, so 07:00Z reads 09:00. It also shows that the zone
  // follows TZ at each call.
  EXPECT_EQ(tray::meeting_label("Stand-up", at("2026-07-01T07:00:00Z"), tray::local_zone(), false), "09:00 Stand-up");
  // An unset variable is not the same as an empty one, so TZ is removed again if it was not there
  // before.
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
}

TEST(TrayLinks, OnlyHttpsAddressesInTheirNormalForm) {
  EXPECT_EQ(tray::https_link(std::nullopt), std::nullopt);
  // Blanks at the ends go, and scheme and host become lower case; the other inputs here give no
  // link at all.
  EXPECT_EQ(tray::https_link(" HTTPS://Meet.Example/a "), "https://meet.example/a");
  EXPECT_EQ(tray::https_link("http://meet.example/a"), std::nullopt);
  EXPECT_EQ(tray::https_link("not a url"), std::nullopt);
}

TEST(TrayMeetings, LiveMeetingsWithUnreadableTimesAreDropped) {
  parvolen::scheduler::LiveMeeting live;
  live.meeting.title = "Planning";
  live.meeting.start_time = "2026-03-04T09:00:00+01:00";
  live.meeting.end_time = "2026-03-04T09:30:00+01:00";
  live.meeting.event_key = "k";
  auto meeting = TrayMeeting::from_live(live);
  ASSERT_TRUE(meeting);
  // 09:00 at +01:00 is 08:00 in UTC, so the offset is applied when the text is read.
  EXPECT_EQ(meeting->start, at("2026-03-04T08:00:00Z"));
  // The payload returns the times as they were written, not converted, and a missing appointment
  // id becomes null instead of being left out.
  EXPECT_EQ(meeting->payload().to_json().dump(),
            R"({"title":"Planning","eventKey":"k","appointmentId":null,"startTime":"2026-03-04T09:00:00+01:00",)"
            R"("endTime":"2026-03-04T09:30:00+01:00","attendeeNames":[]})");
  // One unreadable time is enough to drop the meeting, though its start is still valid.
  live.meeting.end_time = "tomorrow";
  EXPECT_FALSE(TrayMeeting::from_live(live));
}

// --- the application menu ---

TEST_F(Tray, TheApplicationMenuHasItsSubmenusNavigationAndStandardEntries) {
  const auto menu = menu::app_menu::build(*app_);
  std::vector<std::string> titles;
  for (const auto& submenu : menu) titles.push_back(submenu.text);
  EXPECT_EQ(titles, (std::vector<std::string>{"parvolen log", "File", "Edit", "View", "Go", "Window"}));
  // A notation of its own: standard entries show their role in brackets, and own entries show id,
  // text and shortcut, so a changed shortcut is noticed.
  auto entries = [](const platform::shell::MenuItem& submenu) {
    std::vector<std::string> out;
    for (const auto& item : submenu.items) {
      if (item.kind == platform::shell::MenuItem::Kind::separator)
        out.push_back("-");
      else if (item.kind == platform::shell::MenuItem::Kind::standard)
        out.push_back("(" + item.role + ")");
      else
        out.push_back(item.id + "=" + item.text + "@" + item.accelerator.value_or(""));
    }
    return out;
  };
  EXPECT_EQ(entries(menu[0]), (std::vector<std::string>{"(about)", "-", "nav:settings=Settings\u2026@CmdOrCtrl+,", "-",
                                                        "(hide)", "-", "(quit)"}));
  EXPECT_EQ(entries(menu[1]), (std::vector<std::string>{"nav:new-note=New Note@CmdOrCtrl+N", "-", "(close_window)"}));
  EXPECT_EQ(entries(menu[2]),
            (std::vector<std::string>{"(undo)", "(redo)", "-", "(cut)", "(copy)", "(paste)", "(select_all)"}));
  EXPECT_EQ(entries(menu[3]), std::vector<std::string>{"(full_screen)"});
  // The shortcuts 1 to 6 follow the order of the entries, so moving an entry changes its key too.
  EXPECT_EQ(entries(menu[4]),
            (std::vector<std::string>{"nav:calendar=Calendar@CmdOrCtrl+1", "nav:notes=Notes@CmdOrCtrl+2",
                                      "nav:tasks=Tasks@CmdOrCtrl+3", "nav:chat=Team Chat@CmdOrCtrl+4",
                                      "nav:inbox=Inbox@CmdOrCtrl+5", "nav:time=Time@CmdOrCtrl+6"}));
  EXPECT_EQ(entries(menu[5]), (std::vector<std::string>{"(minimize)", "(maximize)", "-", "(close_window)"}));
}

TEST_F(Tray, NavigationEntriesFocusAndAskThePageToNavigate) {
  platform::shell::WindowOptions main;
  main.label = "main";
  main.visible = false;
  ASSERT_TRUE(shell_->create_window(main));
  // The menu is handed its way to bring the window forward as a hook; it is shared by the process
  // and taken back at the end.
  menu::app_menu::set_focus_main_window(tray::focus_main_window);
  std::mutex mutex;
  Json targets = Json::array();
  shell_->listen(menu::app_menu::kNavigateEvent, [&](const Json& payload) {
    std::lock_guard lock(mutex);
    targets.push_back(payload);
  });
  // Three of the six ids count. "nav:Calendar" fails on its capital letter, "nav:" names no target
  // and "settings" lacks the prefix; they send nothing.
  for (const char* id : {"nav:tasks", "nav:new-note", "nav:Calendar", "nav:", "settings", "nav:settings"})
    menu::app_menu::handle_event(*app_, id);
  // Core listeners run on the shell's loop.
  for (int i = 0; i < 500 &&
                  [&] {
                    // The lock lives only inside this lambda, so it is free during the sleep and
                    // the listener can add its entry.
                    std::lock_guard lock(mutex);
                    return targets.size() < 3;
                  }();
       ++i)
    std::this_thread::sleep_for(10ms);
  std::lock_guard lock(mutex);
  // Exactly the three accepted targets, in the order of the calls.
  EXPECT_EQ(targets.dump(), R"([{"target":"tasks"},{"target":"new-note"},{"target":"settings"}])");
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["visible"], true);
  menu::app_menu::set_focus_main_window(nullptr);
}

}  // namespace
