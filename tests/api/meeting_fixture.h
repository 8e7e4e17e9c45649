#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/meeting_commands.h"
#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/stub_shell.h"
#include "core/runtime.h"
#include "database/manager.h"

namespace api_test {

namespace fs = std::filesystem;
using app::CommandResult;
using core::Json;

// The keys of an object in the order they were written.
inline std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

// A real database file in a private folder, the meeting commands bound to a real dispatcher over a stub
// shell; calls go through the dispatcher's argument taking exactly as the interface's do.
class MeetingCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-api-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir : {"home", "data", "config", "run"}) fs::create_directories(root_ / dir);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    api::register_meeting_commands(dispatcher_);
    if (open_database_) open_database();
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void open_database() {
    // A copy of a migrated file: migrating each test's file anew costs far more than the test itself.
    fs::copy_file(migrated_template(), data_dir() / database::kDatabaseFileName);
    auto manager = database::DatabaseManager::new_from_data_dir(data_dir());
    ASSERT_TRUE(manager) << manager.error().text();
    ASSERT_TRUE(database::register_app_state(app_, std::move(*manager)));
    auto opened = database::Connection::open(data_dir() / database::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().text();
    raw_.emplace(std::move(*opened));
  }

  static const fs::path& migrated_template() {
    struct Template {
      Template() {
        std::string pattern = (fs::temp_directory_path() / "pvln-api-template-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        auto manager = database::DatabaseManager::new_from_data_dir(dir);
        if (!manager) ADD_FAILURE() << manager.error().text();
        manager->cleanup();  // checkpoints: the whole database is in the one file
        file = dir / database::kDatabaseFileName;
      }
      ~Template() {
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
      fs::path dir, file;
    };
    static const Template once;
    return once.file;
  }

  fs::path data_dir() const { return root_ / "data"; }
  const fs::path& root() const { return root_; }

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

  static Json segment(const std::string& text, std::optional<double> start = std::nullopt,
                      std::optional<std::string> speaker = std::nullopt) {
    Json s{{"id", "live-" + text}, {"text", text}, {"timestamp", "00:00"}};
    if (start) {
      s["audio_start_time"] = *start;
      s["audio_end_time"] = *start + 1.5;
      s["duration"] = 1.5;
    }
    if (speaker) s["speaker"] = *speaker;
    return s;
  }

  // Saves through the command; answers the new meeting id.
  std::string save(const std::string& title, Json segments, std::optional<std::string> folder = std::nullopt) {
    Json args{{"meetingTitle", title}, {"transcripts", std::move(segments)}};
    if (folder) args["folderPath"] = *folder;
    Json answer = ok("api_save_transcript", std::move(args));
    return answer.value("meeting_id", std::string());
  }

  // What the file holds, read beside the pool.
  database::Connection& raw() { return *raw_; }
  template <class... A>
  std::int64_t count(const std::string& sql, const A&... args) {
    auto n = raw_->fetch_one<std::int64_t>(
        sql, [](database::Row& row) { return database::Result<std::int64_t>(row.int64_at(0)); }, args...);
    EXPECT_TRUE(n) << sql << ": " << n.error().text();
    return n.value_or(-1);
  }
  template <class... A>
  std::optional<std::string> text(const std::string& sql, const A&... args) {
    auto value = raw_->fetch_one<std::optional<std::string>>(
        sql, [](database::Row& row) { return database::Result<std::optional<std::string>>(row.text_at(0)); }, args...);
    EXPECT_TRUE(value) << sql << ": " << value.error().text();
    return value.value_or(std::nullopt);
  }
  template <class... A>
  void exec(const std::string& sql, const A&... args) {
    auto done = raw_->execute(sql, args...);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }

  bool open_database_ = true;
  fs::path root_;
  app::testing::StubShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
  std::deque<std::function<void()>> tasks_;
  app::Dispatcher dispatcher_{app_, [this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
  std::optional<database::Connection> raw_;
};

}  // namespace api_test
