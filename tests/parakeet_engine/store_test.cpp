/*
 * Checks how the engine judges model folders on disk: which catalogue entries it lists, the status
 * it gives them, the error text for a broken folder and the name it falls back to. The tests write
 * files of chosen sizes below the engine's models folder and then ask the engine again. Some tests
 * damage one folder step by step, so their later expectations rest on the damage done before.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "fixture.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_test {
namespace {

using parakeet_engine::ModelStatus;
using parakeet_engine::ParakeetEngine;

class Store : public ParakeetFixture {
 protected:
  void SetUp() override {
    ParakeetFixture::SetUp();
    engine_ = start();
    // A fatal failure in SetUp keeps the test body from running, so the tests use engine_ without
    // a null check.
    ASSERT_TRUE(engine_);
  }
  // A v3 int8 folder whose every file has exactly its minimum size (sparse).
  fs::path install_v3(std::uint64_t vocab_size = 5000) {
    fs::path dir = engine_dir() / "parakeet-tdt-0.6b-v3-int8";
    write_sparse(dir / "encoder-model.int8.onnx", 580000000);
    write_sparse(dir / "decoder_joint-model.int8.onnx", 8000000);
    write_sparse(dir / "nemo128.onnx", 100000);
    write_sparse(dir / "vocab.txt", vocab_size);
    return dir;
  }
  // Asks for a fresh listing on each call, so it sees files changed since the last one. An
  // unlisted name fails the test but lets it go on with a default status.
  ModelStatus status_of(const std::string& name) {
    for (const auto& m : engine_->discover_models())
      if (m.name == name) return m.status;
    ADD_FAILURE() << name;
    return {};
  }
  std::shared_ptr<ParakeetEngine> engine_;
};

TEST_F(Store, AnEmptyFolderListsTheCatalogueAsMissing) {
  EXPECT_EQ(engine_->models_dir(), engine_dir());
  auto models = engine_->discover_models();
  ASSERT_EQ(models.size(), 4u);
  std::vector<std::string> names;
  for (const auto& m : models) {
    names.push_back(m.name);
    EXPECT_EQ(m.status, ModelStatus::missing());
    EXPECT_EQ(m.path, engine_dir() / m.name);
  }
  // The JSON test relies on this order when it reads rows 0 and 3 by index.
  EXPECT_EQ(names, (std::vector<std::string>{"razed-azurar-pro-int8", "parakeet-tdt-0.6b-v3-int8",
                                             "parakeet-tdt-0.6b-v2-int8", "canary-1b-v2-int8"}));
}

TEST_F(Store, ClassifiesFoldersBySize) {
  install_v3();
  // The files add up to 588105000 bytes, below the 670 MiB (702545920 bytes) that a corrupted
  // status reports as its minimum, yet the folder is available: the per-file minimums decide, not
  // the total.
  EXPECT_EQ(status_of("parakeet-tdt-0.6b-v3-int8"), ModelStatus::available());

  core::log::CaptureSink logs;
  install_v3(4999);
  auto corrupted = status_of("parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(corrupted, ModelStatus::corrupted(580000000ULL + 8000000 + 100000 + 4999, 670ULL * 1048576));
  EXPECT_TRUE(logs.contains(core::log::Level::warn, "Model directory parakeet-tdt-0.6b-v3-int8 appears corrupted"));

  // vocab.txt is still one byte short here, so an absent file outranks an undersized one.
  fs::remove(engine_dir() / "parakeet-tdt-0.6b-v3-int8" / "nemo128.onnx");
  EXPECT_EQ(status_of("parakeet-tdt-0.6b-v3-int8"), ModelStatus::missing());
}

TEST_F(Store, ValidationNamesTheFirstProblem) {
  fs::path dir = install_v3();
  EXPECT_TRUE(ParakeetEngine::validate_model_directory(dir).has_value());
  // The faults pile up from here on, so the expected texts show the order of the checks:
  // vocab.txt, then the model files, then the preprocessor, then the sizes.
  write_sparse(dir / "decoder_joint-model.int8.onnx", 7999999);
  EXPECT_EQ(ParakeetEngine::validate_model_directory(dir).error(),
            "decoder_joint-model.int8.onnx is incomplete: 7999999 bytes (expected at least 8000000 bytes)");
  fs::remove(dir / "nemo128.onnx");
  EXPECT_EQ(ParakeetEngine::validate_model_directory(dir).error(), "Preprocessor (nemo128.onnx) not found");
  // The decoder file is still in the folder, so a decoder without an encoder does not count as
  // model files.
  fs::remove(dir / "encoder-model.int8.onnx");
  EXPECT_EQ(ParakeetEngine::validate_model_directory(dir).error(), "No ONNX model files found");
  fs::remove(dir / "vocab.txt");
  EXPECT_EQ(ParakeetEngine::validate_model_directory(dir).error(), "vocab.txt not found");

  // Full-precision files alone are held to the full-precision minimums, and an Int8 row stays Missing.
  fs::path fp = engine_dir() / "parakeet-tdt-0.6b-v2-int8";
  write_sparse(fp / "encoder-model.onnx", 2199999999ULL);
  write_sparse(fp / "decoder_joint-model.onnx", 65000000);
  write_sparse(fp / "nemo128.onnx", 100000);
  write_sparse(fp / "vocab.txt", 5000);
  EXPECT_EQ(ParakeetEngine::validate_model_directory(fp).error(),
            "encoder-model.onnx is incomplete: 2199999999 bytes (expected at least 2200000000 bytes)");
  EXPECT_EQ(status_of("parakeet-tdt-0.6b-v2-int8"), ModelStatus::missing());
}

TEST_F(Store, RazedFolderNeedsTheFileTableSizes) {
  fs::path dir = install_razed();
  EXPECT_EQ(status_of("razed-azurar-pro-int8"), ModelStatus::available());
  // The same length would pass in the v3 folder, where 5000 bytes are enough; this folder is held
  // to its own sizes.
  fs::resize_file(dir / "vocab.txt", 93938);
  EXPECT_EQ(ParakeetEngine::validate_model_directory(dir).error(),
            "vocab.txt is incomplete: 93938 bytes (expected at least 93939 bytes)");
}

TEST_F(Store, ModelInfoJsonKeepsItsFieldOrder) {
  parakeet_engine::ModelInfo info{
      "canary-1b-v2-int8", "/m/parakeet/canary-1b-v2-int8",       1030, parakeet_engine::QuantizationType::Int8,
      "High Accuracy",     ModelStatus::corrupted(5, 1080033280), "d"};
  // Comparing the compact text, not parsed JSON, is what makes the field order count.
  EXPECT_EQ(core::to_compact(info.to_json()),
            R"({"name":"canary-1b-v2-int8","path":"/m/parakeet/canary-1b-v2-int8","size_mb":1030,)"
            R"("quantization":"Int8","speed":"High Accuracy",)"
            R"("status":{"Corrupted":{"file_size":5,"expected_min_size":1080033280}},"description":"d"})");
  // A status without data becomes a plain JSON string, one with data an object with a single key.
  struct Row {
    ModelStatus status;
    std::string json;
    std::string debug;
  };
  for (const auto& row : std::vector<Row>{
           {ModelStatus::available(), R"("Available")", "Available"},
           {ModelStatus::missing(), R"("Missing")", "Missing"},
           {ModelStatus::downloading(42), R"({"Downloading":{"progress":42}})", "Downloading { progress: 42 }"},
           {ModelStatus::failed("boom"), R"({"Error":"boom"})", "Error(\"boom\")"},
       }) {
    EXPECT_EQ(core::to_compact(row.status.to_json()), row.json);
    EXPECT_EQ(row.status.debug(), row.debug);
  }
  info.quantization = parakeet_engine::QuantizationType::FP32;
  EXPECT_EQ(info.to_json()["quantization"], "FP32");
  auto listed = parakeet_engine::to_json(engine_->discover_models());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["description"],
            "Most accurate, fast. German, English and 23 more European languages. Razed Azurar Pro by ZadirAdara. "
            "Built on NVIDIA Parakeet TDT 0.6B v3 and Moondream Parakeet Ultra. CC BY 4.0.");
  EXPECT_EQ(listed[3]["speed"], "High Accuracy");
}

TEST_F(Store, FallbackPrefersTheRequestedThenTheFirstInt8) {
  // With nothing installed the requested name comes back unchanged.
  EXPECT_EQ(engine_->installed_or_fallback("canary-1b-v2-int8"), "canary-1b-v2-int8");
  install_razed();
  install_v3();
  EXPECT_EQ(engine_->installed_or_fallback("parakeet-tdt-0.6b-v3-int8"), "parakeet-tdt-0.6b-v3-int8");
  // Two models are installed and canary is not, so the one listed first in the catalogue wins.
  EXPECT_EQ(engine_->installed_or_fallback("canary-1b-v2-int8"), "razed-azurar-pro-int8");
}

TEST_F(Store, EngineFolderFallsBackToTheConfigurationFolder) {
  // Without a given folder the engine uses one below the configuration folder and creates it, so
  // it exists before a model is installed.
  auto made = ParakeetEngine::new_with_models_dir(std::nullopt);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->models_dir(), root_ / "config" / "parvolen log" / "models" / "parakeet");
  EXPECT_TRUE(fs::is_directory(made->models_dir()));
}

}  // namespace
}  // namespace parakeet_test
