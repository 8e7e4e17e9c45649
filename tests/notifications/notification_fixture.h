#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/stub_shell.h"
#include "core/log.h"
#include "fakes/command_app.h"
#include "fakes/temp_home.h"
#include "notifications/notification_manager.h"

namespace notifications::testing {

namespace fs = std::filesystem;
using core::Json;

// A shell that keeps the notifications it was asked to show and can be told to refuse them.
class NotifyingShell : public app::testing::StubShell {
 public:
  std::expected<void, std::string> show_notification(const platform::shell::Notification& n) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    shown_.push_back(n);
    return {};
  }
  std::vector<platform::shell::Notification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::shell::Notification> shown_;
  std::optional<std::string> failure_;
};

// Private HOME and XDG folders, the notification slot registered empty, and the notification commands on a
// real dispatcher whose tasks run inline.
class NotificationTest : public ::testing::Test, protected fakes::CommandApp<NotifyingShell> {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-notify", {"home", "data", "config"});
    app_.states().manage(slot_, "NotificationManagerSlot");
    register_notification_commands(dispatcher_);
  }

  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "config", fs::perms::owner_all, ec);
    fakes::remove_temp_home(root_);
  }

  fs::path settings_path() const { return root_ / "config" / "parvolen log" / "notifications.json"; }

  std::string file_text() const {
    std::ifstream in(settings_path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  Json file_json() const { return Json::parse(file_text()); }
  void write_file(const std::string& text) const {
    fs::create_directories(settings_path().parent_path());
    std::ofstream(settings_path(), std::ios::binary) << text;
  }
  void write_settings(const NotificationSettings& settings) const { write_file(settings_file_text(settings)); }

  // Settings under which every notification whose switch is on is shown.
  static NotificationSettings allowing() {
    NotificationSettings s;
    s.consent_given = true;
    s.system_permission_granted = true;
    s.notification_preferences.show_recording_started = true;
    s.notification_preferences.show_recording_stopped = true;
    return s;
  }

  // Makes the configuration folder impossible to create: XDG_CONFIG_HOME points below a regular file.
  void break_config_dir() {
    std::ofstream(root_ / "not-a-folder") << "x";
    ::setenv("XDG_CONFIG_HOME", (root_ / "not-a-folder" / "config").c_str(), 1);
  }

  std::shared_ptr<NotificationManager> manager() {
    auto made = NotificationManager::create(app_);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }

  bool logged(const std::string& message) const {
    for (const auto& record : log_.records())
      if (record.message == message) return true;
    return false;
  }

  fs::path root_;
  core::log::CaptureSink log_;
  std::shared_ptr<NotificationManagerSlot> slot_ = std::make_shared<NotificationManagerSlot>();
};

}  // namespace notifications::testing
