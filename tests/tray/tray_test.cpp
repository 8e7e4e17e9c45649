#include "tray/tray.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_handle.h"
#include "audio/recording/recording_flag.h"
#include "core/runtime.h"
#include "onboarding/onboarding.h"
#include "platform/shell/headless/headless_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using platform::shell::headless::HeadlessShell;

// Holds every delayed refresh at its wait until the test lets it go, and records what it was asked to wait.
class HeldSleep {
 public:
  void operator()(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    delays_.push_back(delay);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= delays_.size(); });
  }
  bool wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return delays_.size() >= count; });
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    released_ = 1'000'000;
    changed_.notify_all();
  }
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
    char pattern[] = "/tmp/pvln-tray-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("PARVOLEN_RESOURCES_DIR", (root_ / "resources").c_str(), 1);
    fs::create_directories(icon_path().parent_path());
    fs::copy_file(fs::path(PVLN_SOURCE_DIR) / "src/tray/tray_icon.png", icon_path());
    platform::shell::headless::Options options;
    options.token = "t";
    options.url_file = root_ / "headless-url";
    shell_ = std::make_unique<HeadlessShell>(options);
    app_ = std::make_unique<app::AppHandle>(*shell_, *runtime_);
    loop_ = std::thread([this] { exit_code_ = shell_->run(); });
    tray::MEETING_REFRESH_STARTED = false;
    tray::set_sleep([this](std::chrono::milliseconds delay) { (*sleep_)(delay); });
  }
  void TearDown() override {
    sleep_->release_all();
    audio::recording::IS_RECORDING = false;
    if (loop_.joinable()) {
      shell_->request_exit(0);
      loop_.join();
    }
    // The runtime first: its refresh tasks use the handle, the shell and the data folder.
    runtime_.reset();
    app_.reset();
    shell_.reset();
    tray::set_sleep(nullptr);
    ::unsetenv("PARVOLEN_RESOURCES_DIR");
    fs::remove_all(root_);
  }

  fs::path icon_path() const { return root_ / "resources" / "resources" / "tray_icon.png"; }
  Json trays() const { return shell_->recorded_state()["trays"]; }
  Json menu() const { return trays()[tray::kTrayId]["menu"]; }
  static std::vector<std::string> ids(const Json& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) out.push_back(item["kind"] == "separator" ? "-" : item["id"].get<std::string>());
    return out;
  }
  bool wait_for_menu_with(const std::string& id) const {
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
  std::unique_ptr<core::Runtime> runtime_ = std::make_unique<core::Runtime>(2);
  std::thread loop_;
  int exit_code_ = -1;
};

struct MenuCase {
  const char* name;
  tray::TrayState state;
  bool available;
  std::vector<std::string> ids;
  std::vector<std::string> enabled;
};

class MenuFor : public Tray, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuFor, HoldsTheEntriesOfItsState) {
  const auto items = tray::build_menu(*app_, GetParam().state, GetParam().available);
  std::vector<std::string> ids, enabled;
  for (const auto& item : items) {
    ids.push_back(item.kind == platform::shell::MenuItem::Kind::separator ? "-" : item.id);
    if (item.enabled && item.kind != platform::shell::MenuItem::Kind::separator) enabled.push_back(item.id);
  }
  EXPECT_EQ(ids, GetParam().ids);
  EXPECT_EQ(enabled, GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Tray, MenuFor,
                         ::testing::Values(MenuCase{"idle",
                                                    tray::TrayState::Idle,
                                                    true,
                                                    {"start_recording", "-", "open_main_window", "-", "quit"},
                                                    {"start_recording", "open_main_window", "quit"}},
                                           MenuCase{"idle_not_ready",
                                                    tray::TrayState::Idle,
                                                    false,
                                                    {"start_recording", "-", "open_main_window", "-", "quit"},
                                                    {"open_main_window", "quit"}},
                                           MenuCase{"recording",
                                                    tray::TrayState::Recording,
                                                    true,
                                                    {"recording_status", "pause_recording", "stop_recording", "-",
                                                     "open_main_window", "-", "quit"},
                                                    {"pause_recording", "stop_recording", "open_main_window", "quit"}},
                                           MenuCase{"paused",
                                                    tray::TrayState::Paused,
                                                    true,
                                                    {"recording_status", "resume_recording", "stop_recording", "-",
                                                     "open_main_window", "-", "quit"},
                                                    {"resume_recording", "stop_recording", "open_main_window", "quit"}},
                                           MenuCase{"stopping",
                                                    tray::TrayState::Stopping,
                                                    true,
                                                    {"recording_status", "-", "open_main_window", "-", "quit"},
                                                    {"open_main_window", "quit"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tray, CreatesTheItemWithTheIdleMenuThenRefreshesItAfter100ms) {
  ASSERT_TRUE(tray::create_tray(*app_));
  const Json item = trays()[tray::kTrayId];
  EXPECT_EQ(item["tooltip"], "parvolen log");
  EXPECT_EQ(item["icon"], icon_path().string());
  EXPECT_EQ(ids(item["menu"]), (std::vector<std::string>{"start_recording", "-", "open_main_window", "-", "quit"}));
  EXPECT_EQ(item["menu"][0]["enabled"], true);

  // The delayed refresh reads the real state: no finished onboarding, so starting is not offered yet.
  ASSERT_TRUE(sleep_->wait_for_calls(1));
  EXPECT_EQ(sleep_->delays().front(), 100ms);
  EXPECT_EQ(menu()[0]["enabled"], true) << "rebuilt before its wait ended";
  sleep_->release_all();
  for (int i = 0; i < 500 && menu()[0]["enabled"] == true; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(menu()[0]["enabled"], false);
  EXPECT_TRUE(tray::MEETING_REFRESH_STARTED);
}

TEST_F(Tray, UpdateFollowsTheRecordingAndTheOnboarding) {
  platform::shell::TrayOptions options;
  options.id = tray::kTrayId;
  ASSERT_TRUE(shell_->create_tray(options));
  complete_onboarding();
  audio::recording::IS_RECORDING = true;
  tray::update_tray_menu(*app_);
  ASSERT_TRUE(sleep_->wait_for_calls(1));
  EXPECT_TRUE(menu().empty()) << "rebuilt before its wait ended";
  sleep_->release_all();
  ASSERT_TRUE(wait_for_menu_with("stop_recording")) << menu();

  audio::recording::IS_RECORDING = false;
  tray::update_tray_menu_async(*app_);
  EXPECT_EQ(ids(menu()), (std::vector<std::string>{"start_recording", "-", "open_main_window", "-", "quit"}));
  EXPECT_EQ(menu()[0]["enabled"], true);

  tray::set_tray_state(*app_, tray::TrayState::Stopping);
  EXPECT_EQ(menu()[0]["text"], "Stopping recording...");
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
  EXPECT_TRUE(created.error().starts_with("could not read the tray icon at " + icon_path().string() + ": "))
      << created.error();
  EXPECT_TRUE(trays().empty());
  EXPECT_FALSE(tray::MEETING_REFRESH_STARTED);
}

INSTANTIATE_TEST_SUITE_P(Tray, BadIcon,
                         ::testing::Values(IconCase{"missing", [](const fs::path& p) { fs::remove(p); }},
                                           IconCase{"not_an_image",
                                                    [](const fs::path& p) { std::ofstream(p) << "not an image"; }},
                                           IconCase{"cut_short",
                                                    [](const fs::path& p) {
                                                      const auto size = fs::file_size(p);
                                                      fs::resize_file(p, size / 2);
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tray, MeetingRefreshStartsOnceAndEveryAppointmentUpdateRefreshes) {
  EXPECT_TRUE(tray::start_meeting_refresh(*app_));
  EXPECT_FALSE(tray::start_meeting_refresh(*app_));
  EXPECT_EQ(tray::meeting_section(), tray::MeetingSection{}) << "no calendar source yet";
  shell_->emit(tray::kAppointmentsEvent, Json::object());
  shell_->emit(tray::kAppointmentsEvent, Json::object());
  EXPECT_TRUE(sleep_->wait_for_calls(2));
}

TEST_F(Tray, StopEntryRunsTheBackendStopOffTheMainThread) {
  std::promise<std::thread::id> completed;
  shell_->listen("recording-stop-complete",
                 [&completed](const Json&) { completed.set_value(std::this_thread::get_id()); });
  tray::handle_menu_event(*app_, tray::kStopRecording);
  auto done = completed.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_NE(done.get(), std::this_thread::get_id());
}

TEST_F(Tray, MenuClicksOpenTheMainWindowAndQuit) {
  platform::shell::WindowOptions main;
  main.label = "main";
  main.visible = false;
  ASSERT_TRUE(shell_->create_window(main));
  ASSERT_TRUE(tray::create_tray(*app_));

  platform::shell::headless::Script click;
  click.tray_click = platform::shell::headless::TrayClick{tray::kTrayId, tray::kOpenMainWindow};
  shell_->apply_script(click);
  for (int i = 0; i < 500 && !shell_->recorded_state()["windows"]["main"]["focused"].get<bool>(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["visible"], true);
  EXPECT_EQ(shell_->recorded_state()["windows"]["main"]["focused"], true);

  click.tray_click->item = tray::kQuit;
  shell_->apply_script(click);
  loop_.join();
  EXPECT_EQ(exit_code_, 0);
}

}  // namespace
