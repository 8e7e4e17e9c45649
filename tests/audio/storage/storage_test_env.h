#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/child_process.h"
#include "platform/kv_store/kv_store.h"

namespace audio_test {

namespace fs = std::filesystem;

// A private HOME and XDG tree per test, so stores and folders never touch the real ones.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ranges::replace(name, '/', '_');
    root_ = fs::temp_directory_path() / ("pvln-storage-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    fs::create_directories(home());
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    platform::kv_store::reset_cache();
  }
  void TearDown() override {
    platform::kv_store::reset_cache();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root() const { return root_; }
  fs::path home() const { return root_ / "home"; }

 private:
  fs::path root_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs a tool of the test machine and answers its standard output; fails the test when it fails.
inline std::string run_tool(const std::vector<std::string>& argv) {
  auto run = core::run_process(argv);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
  if (!run) return {};
  EXPECT_EQ(run->exit_code, 0) << argv[0] << ": " << run->stderr_text;
  return run->stdout_text;
}

}  // namespace audio_test
