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
#include "parakeet_engine/commands.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_test {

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
  std::vector<Event> named(const std::string& name) const {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

inline fs::path generated_models() { return fs::path(PARAKEET_TEST_MODELS_DIR); }

// A file of `size` bytes whose tail is a hole.
inline void write_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size);
}

// A private HOME and XDG tree, an empty engine slot, the Parakeet commands on a real dispatcher.
class ParakeetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-parakeet-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    for (const char* dir : {"home", "data", "config", "run"}) fs::create_directories(root_ / dir);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    parakeet_engine::commands::reset_for_tests();
    parakeet_engine::register_commands(dispatcher_);
  }

  void TearDown() override {
    parakeet_engine::commands::reset_for_tests();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path base_dir() const { return root_ / "data" / "com.parvolen.app" / "models"; }
  fs::path engine_dir() const { return base_dir() / "parakeet"; }

  // Start-up: the models folder, then the engine.
  std::shared_ptr<parakeet_engine::ParakeetEngine> start() {
    parakeet_engine::commands::set_models_directory(app_);
    EXPECT_TRUE(parakeet_engine::commands::parakeet_init().has_value());
    return parakeet_engine::commands::engine();
  }

  // A complete Razed Azurar folder built from the generated tiny models; the weight files are sparse.
  fs::path install_razed(const std::string& name = "razed-azurar-pro-int8") {
    fs::path dir = engine_dir() / name;
    fs::create_directories(dir);
    for (auto& entry : fs::directory_iterator(generated_models() / "razed")) {
      fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    write_sparse(dir / "encoder-model.int8.onnx.data", 745971712);
    write_sparse(dir / "decoder_joint-model.int8.onnx.data", 53817344);
    return dir;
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

// Frame script for the generated TDT decoder: one sample per encoder frame, its value the scripted row.
inline std::vector<float> frames(std::initializer_list<int> rows) {
  std::vector<float> out;
  for (int r : rows) out.push_back(static_cast<float>(r));
  return out;
}

}  // namespace parakeet_test
