/*
 * Sets up and tears down the ground that the settings tests stand on. SetUp puts test doubles into
 * the app state, then registers the commands that look them up, then opens the database, and
 * TearDown clears what lives outside the object. Tests send commands through the dispatcher and
 * afterwards look behind them: column() and exec() reach the database file over a connection of
 * their own, and secret() asks the credential store directly. This shows where a value really
 * lies, not just what a command answers.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "account/credentials.h"
#include "database/commands.h"
#include "database/manager.h"
#include "database/registered_database.h"
#include "database/sqlite.h"
#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/temp_home.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"
#include "platform/launcher/recording_launcher.h"
#include "settings/custom_openai_commands.h"
#include "settings/custom_transcript_endpoint.h"
#include "settings/hosted_account.h"
#include "settings/onboarding.h"
#include "settings/profile_commands.h"
#include "settings/settings.h"
#include "settings/settings_commands.h"
#include "settings/transcript_settings_commands.h"

namespace settings_test {

namespace fs = std::filesystem;
using app::CommandResult;
using core::Json;

// Private HOME/XDG folders, the memory credential store, the recording launcher and the settings, database
// and onboarding commands on a real dispatcher; the database is a real SQLite file when opened.
class SettingsTest : public ::testing::Test, protected fakes::CommandApp<fakes::EventShell> {
 protected:
  void SetUp() override {
    // Comes first, because data_dir() and so the database path are built from root_.
    root_ = fakes::make_temp_home("pvln-settings");
    platform::kv_store::reset_cache();
    app_.states().manage<platform::credentials::CredentialStore>(secrets_);
    app_.states().manage<platform::launcher::Launcher>(launcher_);
    // The account, as the assembly connects it.
    api::set_hosted_account({parvolen::credentials::is_hosted_inference_endpoint, parvolen::credentials::hosted_auth});
    api::register_settings_commands(dispatcher_);
    api::register_custom_openai_commands(dispatcher_);
    api::register_transcript_settings_commands(dispatcher_);
    api::register_profile_commands(dispatcher_);
    database::commands::register_database_commands(dispatcher_);
    onboarding::register_onboarding_commands(dispatcher_);
    // SetUp reads the flag once, so a derived fixture that wants no database must clear it before
    // then, for instance in its constructor.
    if (open_database_) open_database();
  }

  void TearDown() override {
    // The account is set through a free function and not through app_, so it would outlast this
    // test if it were not cleared here.
    api::set_hosted_account({});
    platform::kv_store::reset_cache();
    fakes::remove_temp_home(root_);
  }

  void open_database() { pvln::testing::register_database(app_, data_dir()); }

  fs::path data_dir() const { return root_ / "data" / "com.parvolen.app"; }

  static Json success(const std::string& message) { return Json{{"status", "success"}, {"message", message}}; }

  // One column of a settings table, read beside the pool.
  std::optional<std::string> column(const std::string& sql) {
    auto raw = database::Connection::open(data_dir() / database::kDatabaseFileName);
    EXPECT_TRUE(raw) << raw.error().text();
    auto value = raw->fetch_optional<std::optional<std::string>>(
        sql, [](database::Row& row) { return database::Result<std::optional<std::string>>(row.text_at(0)); });
    EXPECT_TRUE(value) << sql << ": " << value.error().text();
    // A failed query, a missing row and a NULL column all come back as nullopt; only the failed
    // query is also recorded as a test failure.
    return value && *value ? **value : std::nullopt;
  }
  void exec(const std::string& sql) {
    auto raw = database::Connection::open(data_dir() / database::kDatabaseFileName);
    // ASSERT leaves just this helper: the calling test goes on with the failure recorded.
    ASSERT_TRUE(raw) << raw.error().text();
    auto done = raw->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }

  std::optional<std::string> secret(const std::string& account) const {
    return secrets_->secret(platform::credentials::kService, account);
  }

  bool open_database_ = true;
  fs::path root_;
  // Shared with the app state, so a test can make the store fail, or read the launches, on the
  // same object that the commands use.
  std::shared_ptr<platform::credentials::MemoryStore> secrets_ = std::make_shared<platform::credentials::MemoryStore>();
  std::shared_ptr<platform::launcher::RecordingLauncher> launcher_ =
      std::make_shared<platform::launcher::RecordingLauncher>();
};

}  // namespace settings_test
