#include "whisper_engine/model_store.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "whisper_engine/fixture.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine_test {
namespace {

using namespace whisper_engine;
constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kTinyFloor = 69'206'016;  // 66 MiB

class ModelStoreTest : public WhisperFixture {
 protected:
  void SetUp() override {
    WhisperFixture::SetUp();
    fs::create_directories(models_dir());
    engine_ = std::make_shared<WhisperEngine>(models_dir());
  }

  ModelInfo find(const std::vector<ModelInfo>& list, const std::string& name) {
    for (const auto& m : list)
      if (m.name == name) return m;
    ADD_FAILURE() << "no model " << name;
    return {};
  }

  std::vector<ModelInfo> discover() { return engine_->discover_models().value(); }

  std::shared_ptr<WhisperEngine> engine_;
};

// Engines are made while other threads run; a setenv there can crash a getenv elsewhere.
TEST_F(ModelStoreTest, MakingAnEngineLeavesTheEnvironmentAlone) {
  char** const before = environ;
  const char* const level = std::getenv("WHISPER_LOG_LEVEL");
  const std::string level_before = level ? level : "(unset)";
  ASSERT_TRUE(WhisperEngine::new_with_models_dir(models_dir()).has_value());
  EXPECT_EQ(environ, before);
  const char* const level_after = std::getenv("WHISPER_LOG_LEVEL");
  EXPECT_EQ(level_after ? level_after : "(unset)", level_before);
}

TEST_F(ModelStoreTest, CatalogueFileStatusFollowsSizeAndHeader) {
  struct Row {
    std::uint64_t size;
    std::string header;
    ModelStatus expected;
  };
  const std::vector<Row> rows = {
      {kTinyFloor, "lmgg", Available{}},
      {kTinyFloor, "GGUF", Available{}},
      {kTinyFloor, "ggmf", Available{}},
      {kTinyFloor - kMiB, "lmgg", Corrupted{kTinyFloor - kMiB, kTinyFloor}},
      {kTinyFloor, "<htm", Corrupted{kTinyFloor, kTinyFloor}},
      {kMiB - 1, "lmgg", Missing{}},
      {kMiB, "lmgg", Corrupted{kMiB, kTinyFloor}},
  };
  for (const auto& row : rows) {
    write_sparse(models_dir() / "ggml-tiny.bin", row.size, row.header);
    auto tiny = find(discover(), "tiny");
    EXPECT_EQ(tiny.status, row.expected) << row.size << " " << row.header << " -> " << status_debug(tiny.status);
  }
}

TEST_F(ModelStoreTest, ListsTheCatalogueThenExtraFiles) {
  write_sparse(models_dir() / "ggml-my-model.bin", 3 * kMiB);
  write_sparse(models_dir() / "model.BIN", 3 * kMiB);
  write_sparse(models_dir() / "x.bin", 1'500'000);
  write_sparse(models_dir() / "notes.txt", 3 * kMiB);
  auto list = discover();
  ASSERT_EQ(list.size(), 14u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(list[i].name, catalogue()[i].name);
  EXPECT_EQ(list[0].status, ModelStatus{Missing{}});
  EXPECT_EQ(list[0].path, models_dir() / "ggml-tiny.bin");

  auto mine = find(list, "my-model");
  EXPECT_EQ(mine.status, ModelStatus{Available{}});
  EXPECT_EQ(mine.size_mb, 3u);
  EXPECT_EQ(mine.accuracy, "Unknown");
  EXPECT_EQ(mine.description, "Custom model: ggml-my-model.bin");
  EXPECT_EQ(find(list, "x").status, (ModelStatus{Corrupted{1'500'000, kMiB}}));
  EXPECT_EQ(find(list, "x").size_mb, 1u);
}

TEST_F(ModelStoreTest, ExtraModelNames) {
  EXPECT_EQ(extra_model_name("ggml-my-model.bin"), "my-model");
  EXPECT_EQ(extra_model_name("my-model.bin"), "my-model");
  EXPECT_EQ(extra_model_name("ggml-.bin"), "");
  EXPECT_EQ(extra_model_name("ggml.bin"), "ggml");
}

TEST_F(ModelStoreTest, ShortDownloadKeepsItsProgressWhileTheMapSaysDownloading) {
  write_sparse(models_dir() / "ggml-tiny.bin", kMiB * 10);
  discover();
  engine_->set_model_status("tiny", Downloading{40});
  EXPECT_EQ(find(discover(), "tiny").status, ModelStatus{Downloading{40}});
}

TEST_F(ModelStoreTest, AnExtraFileNamedLikeARowReplacesItInTheMap) {
  write_sparse(models_dir() / "tiny.bin", 3 * kMiB);
  auto list = discover();
  ASSERT_EQ(list.size(), 13u);
  EXPECT_EQ(list[12].name, "tiny");
  EXPECT_EQ(engine_->model_map().at("tiny").path, models_dir() / "tiny.bin");
}

TEST_F(ModelStoreTest, MissingFolderGivesTwelveMissingRows) {
  WhisperEngine engine(root_ / "nowhere");
  auto list = engine.discover_models().value();
  ASSERT_EQ(list.size(), 12u);
  for (const auto& m : list) EXPECT_EQ(m.status, ModelStatus{Missing{}});
}

TEST_F(ModelStoreTest, HeaderCheckTexts) {
  write_sparse(models_dir() / "short.bin", 3, "lmg");
  EXPECT_EQ(validate_model_file(models_dir() / "short.bin").error(), "Failed to read model file header: early eof");
  write_sparse(models_dir() / "page.bin", 100, "<ht\"");
  EXPECT_EQ(validate_model_file(models_dir() / "page.bin").error(),
            "Invalid model file: missing GGML/GGUF magic number. Found: \"<ht\\\"\"");
  EXPECT_TRUE(validate_model_file(models_dir() / "absent.bin").error().starts_with("Failed to open model file: "));
}

TEST_F(ModelStoreTest, JsonForms) {
  EXPECT_EQ(status_to_json(Available{}), "Available");
  EXPECT_EQ(status_to_json(Downloading{7}), Json::parse(R"({"Downloading":{"progress":7}})"));
  EXPECT_EQ(status_to_json(Error{"x"}), Json::parse(R"({"Error":"x"})"));
  EXPECT_EQ(status_to_json(Corrupted{1, 2}), Json::parse(R"({"Corrupted":{"file_size":1,"expected_min_size":2}})"));
  EXPECT_EQ(status_debug(Corrupted{1, 2}), "Corrupted { file_size: 1, expected_min_size: 2 }");
  EXPECT_EQ(status_debug(Error{"bad"}), "Error(\"bad\")");
}

TEST_F(ModelStoreTest, StandaloneScanNeedsTheFolderAndTrustsSizeOnly) {
  EXPECT_EQ(discover_models_standalone().error(), "Models directory not initialized");
  set_models_directory();
  write_sparse(models_dir() / "ggml-base.bin", kMiB, "junk");
  auto list = discover_models_standalone().value();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list[1].status, ModelStatus{Available{}});
  EXPECT_EQ(list[0].status, ModelStatus{Missing{}});
}

}  // namespace
}  // namespace whisper_engine_test
