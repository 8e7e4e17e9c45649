#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fakes/command_app.h"
#include "fakes/event_shell.h"
#include "fakes/temp_home.h"
#include "parakeet_engine/commands.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"

namespace parakeet_test {

namespace fs = std::filesystem;
using core::Json;

inline fs::path generated_models() { return fs::path(PARAKEET_TEST_MODELS_DIR); }

// A file of `size` bytes whose tail is a hole.
inline void write_sparse(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size);
}

// A private HOME and XDG tree, an empty engine slot, the Parakeet commands on a real dispatcher.
class ParakeetFixture : public ::testing::Test, protected fakes::CommandApp<fakes::EventShell> {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-parakeet");
    parakeet_engine::reset_for_tests();
    parakeet_engine::register_commands(dispatcher_);
  }

  void TearDown() override {
    parakeet_engine::reset_for_tests();
    fakes::remove_temp_home(root_);
  }

  fs::path base_dir() const { return root_ / "data" / "com.parvolen.app" / "models"; }
  fs::path engine_dir() const { return base_dir() / "parakeet"; }

  // Start-up: the models folder, then the engine.
  std::shared_ptr<parakeet_engine::ParakeetEngine> start() {
    parakeet_engine::set_models_directory(app_);
    EXPECT_TRUE(parakeet_engine::parakeet_init().has_value());
    return parakeet_engine::engine();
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

  fs::path root_;
};

// Frame script for the generated TDT decoder: one sample per encoder frame, its value the scripted row.
inline std::vector<float> frames(std::initializer_list<int> rows) {
  std::vector<float> out;
  for (int r : rows) out.push_back(static_cast<float>(r));
  return out;
}

}  // namespace parakeet_test
