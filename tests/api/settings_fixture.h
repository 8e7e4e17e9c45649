#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/settings_commands.h"
#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/stub_shell.h"
#include "core/runtime.h"
#include "database/commands.h"
#include "database/manager.h"
#include "database/sqlite.h"
#include "onboarding/onboarding.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"
#include "platform/launcher/recording_launcher.h"

namespace settings_test {

namespace fs = std::filesystem;
using app::CommandResult;
using core::Json;

// A shell that keeps the events the core emits.
class RecordingShell : public app::testing::StubShell {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Private HOME/XDG folders, the memory credential store, the recording launcher and the settings, database
// and onboarding commands on a real dispatcher; the database is a real SQLite file when opened.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-settings-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir : {"home", "data", "config", "run"}) fs::create_directories(root_ / dir);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    platform::kv_store::reset_cache();
    app_.states().manage<platform::credentials::CredentialStore>(secrets_);
    app_.states().manage<platform::launcher::Launcher>(launcher_);
    api::register_settings_commands(dispatcher_);
    database::commands::register_database_commands(dispatcher_);
    onboarding::register_onboarding_commands(dispatcher_);
    if (open_database_) open_database();
  }

  void TearDown() override {
    platform::kv_store::reset_cache();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void open_database() {
    auto manager = database::DatabaseManager::new_from_data_dir(data_dir());
    ASSERT_TRUE(manager) << manager.error().text();
    ASSERT_TRUE(database::register_app_state(app_, std::move(*manager)));
  }

  fs::path data_dir() const { return root_ / "data" / "com.parvolen.app"; }

  CommandResult call(const std::string& name, Json args = Json::object()) {
    std::optional<CommandResult> answer;
    platform::shell::Invoke invoke{name, std::move(args), "main",
                                   [&answer](CommandResult result) { answer = std::move(result); }};
    EXPECT_TRUE(dispatcher_.dispatch_command(std::move(invoke))) << name;
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  Json ok(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
    return answer.value_or(Json("failed"));
  }

  std::string failure(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.has_value()) << name << " answered " << answer->dump();
    return answer ? std::string() : answer.error();
  }

  static Json success(const std::string& message) { return Json{{"status", "success"}, {"message", message}}; }

  // One column of a settings table, read beside the pool.
  std::optional<std::string> column(const std::string& sql) {
    auto raw = database::Connection::open(data_dir() / database::kDatabaseFileName);
    EXPECT_TRUE(raw) << raw.error().text();
    auto value = raw->fetch_optional<std::optional<std::string>>(
        sql, [](database::Row& row) { return database::Result<std::optional<std::string>>(row.text_at(0)); });
    EXPECT_TRUE(value) << sql << ": " << value.error().text();
    return value && *value ? **value : std::nullopt;
  }
  void exec(const std::string& sql) {
    auto raw = database::Connection::open(data_dir() / database::kDatabaseFileName);
    ASSERT_TRUE(raw) << raw.error().text();
    auto done = raw->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }

  std::optional<std::string> secret(const std::string& account) const {
    return secrets_->secret(platform::credentials::kService, account);
  }

  bool open_database_ = true;
  fs::path root_;
  RecordingShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
  std::shared_ptr<platform::credentials::MemoryStore> secrets_ = std::make_shared<platform::credentials::MemoryStore>();
  std::shared_ptr<platform::launcher::RecordingLauncher> launcher_ =
      std::make_shared<platform::launcher::RecordingLauncher>();
  std::deque<std::function<void()>> tasks_;
  app::Dispatcher dispatcher_{app_, [this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
};

}  // namespace settings_test
