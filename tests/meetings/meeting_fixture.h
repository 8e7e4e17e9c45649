#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/manager.h"
#include "database/registered_database.h"
#include "fakes/command_app.h"
#include "fakes/temp_home.h"
#include "meetings/meeting_commands.h"

namespace api_test {

namespace fs = std::filesystem;
using app::CommandResult;
using core::Json;

// The keys of an object in the order they were written.
// What a command answers for a blank meeting id.
inline constexpr const char* kBlank = "encountered unexpected or invalid data: meeting_id cannot be empty";

inline std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (const auto& item : object.items()) names.push_back(item.key());
  return names;
}

// A real database file in a private folder, the meeting commands bound to a real dispatcher over a stub
// shell; calls go through the dispatcher's argument taking exactly as the interface's do.
class MeetingCommandsTest : public ::testing::Test, protected fakes::CommandApp<> {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-api");
    api::register_meeting_commands(dispatcher_);
    if (open_database_) open_database();
  }

  void TearDown() override { fakes::remove_temp_home(root_); }

  void open_database() {
    // A copy of a migrated file: migrating each test's file anew costs far more than the test itself.
    fs::copy_file(migrated_template(), data_dir() / database::kDatabaseFileName);
    pvln::testing::register_database(app_, data_dir());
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
  std::optional<database::Connection> raw_;
};

}  // namespace api_test
