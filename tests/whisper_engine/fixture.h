#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/dispatcher.h"
#include "app/stub_shell.h"
#include "core/runtime.h"
#include "whisper_engine/commands.h"

namespace whisper_engine_test {

namespace fs = std::filesystem;
using core::Json;

// A shell that keeps every event sent to all windows.
class RecordingShell : public app::testing::StubShell {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  void emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events_named(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// A private HOME and XDG folders, an empty engine slot, the Whisper commands on a real dispatcher.
class WhisperFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-whisper-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir : {"home", "data", "config", "run"}) fs::create_directories(root_ / dir);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    whisper_engine::commands::testing::reset_process_state();
    whisper_engine::commands::register_commands(dispatcher_);
  }

  void TearDown() override {
    whisper_engine::commands::testing::reset_process_state();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path models_dir() const { return root_ / "data" / "com.parvolen.app" / "models"; }

  // Stores the models folder as start-up does.
  void set_models_directory() { whisper_engine::commands::set_models_directory(app_); }

  // A file of `size` bytes starting with `header`; the rest is a hole.
  static void write_sparse(const fs::path& path, std::uint64_t size, std::string header = "lmgg") {
    fs::create_directories(path.parent_path());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(header.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(header.size(), size)));
    }
    fs::resize_file(path, size);
  }

  app::CommandResult call(const std::string& name, Json args = Json::object()) {
    std::optional<app::CommandResult> answer;
    platform::shell::Invoke invoke{name, std::move(args), "main",
                                   [&answer](app::CommandResult result) { answer = std::move(result); }};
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
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error());
    return answer.value_or(Json("failed"));
  }

  std::string failure(const std::string& name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.has_value()) << name << " answered " << answer->dump();
    return answer ? std::string() : answer.error();
  }

  fs::path root_;
  RecordingShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
  std::deque<std::function<void()>> tasks_;
  app::Dispatcher dispatcher_{app_, [this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
};

}  // namespace whisper_engine_test
