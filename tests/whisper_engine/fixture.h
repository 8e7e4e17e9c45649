#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/temp_home.h"
#include "whisper_engine/commands.h"
#include "whisper_engine/parallel_commands.h"
#include "whisper_engine/shared_engine.h"

namespace whisper_engine_test {

namespace fs = std::filesystem;
using core::Json;

// A private HOME and XDG folders, an empty engine slot, the Whisper commands on a real dispatcher.
class WhisperFixture : public ::testing::Test, protected fakes::CommandApp<fakes::EventShell> {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-whisper");
    whisper_engine::testing::reset_process_state();
    whisper_engine::register_commands(dispatcher_);
    whisper_engine::register_parallel_commands(dispatcher_);
  }

  void TearDown() override {
    whisper_engine::testing::reset_process_state();
    fakes::remove_temp_home(root_);
  }

  fs::path models_dir() const { return root_ / "data" / "com.parvolen.app" / "models"; }

  // Stores the models folder as start-up does.
  void set_models_directory() { whisper_engine::set_models_directory(app_); }

  // A file of `size` bytes starting with `header`; the rest is a hole.
  static void write_sparse(const fs::path& path, std::uint64_t size, std::string header = "lmgg") {
    fs::create_directories(path.parent_path());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(header.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(header.size(), size)));
    }
    fs::resize_file(path, size);
  }

  fs::path root_;
};

}  // namespace whisper_engine_test
