/*
 * Checks how the model manager judges what is on disk and how find_first_onnx picks a model from
 * an unpacked archive. The files are sparse and hold no model data, so the results rest on paths,
 * names and lengths alone. The Catalog fixture builds a manager over a fresh folder, and its tests
 * then change files under that folder and ask the same manager again. FindFirstOnnx needs no
 * manager and builds one small tree for each case.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "diarization_engine/fixture.h"
#include "diarization_engine/model_manager.h"
#include "fakes/temp_home.h"

namespace diarization_engine {
namespace {

namespace fs = std::filesystem;

// A sparse file of `size` bytes: only its length matters to the checks.
void sparse(const fs::path& path, std::uintmax_t size) {
  // The order matters: the folder must exist before the stream can create the file, and
  // resize_file fails on a file that does not exist.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

class Catalog : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-diar-catalog", {"models"});
    base_ = root_ / "models" / "diarization";
    auto made = DiarizationModelManager::create(base_);
    // A fatal failure here makes GoogleTest skip the test body, so manager_ is never used while
    // null.
    ASSERT_TRUE(made) << made.error();
    manager_ = *made;
  }
  void TearDown() override { fakes::remove_temp_home(root_); }
  // value() throws for an id outside the catalogue, which fails the test; the unknown id case
  // therefore calls status_of directly.
  DiarizationModelStatus status(const std::string& id) { return manager_->status_of(id).value(); }

  fs::path root_, base_;
  std::shared_ptr<DiarizationModelManager> manager_;
};

TEST_F(Catalog, AFreshFolderListsSixMissingModels) {
  EXPECT_TRUE(fs::is_directory(base_));
  auto rows = manager_->discover();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 6u);
  // Comparing the dumped text is stricter than comparing values, since 107 and 107.0 are equal as
  // JSON numbers but print differently. The description is taken from the catalogue, so rewording
  // it does not break this test.
  EXPECT_EQ(to_json((*rows)[0]).dump(), core::Json({{"id", "nemotron-3-diarization"},
                                                    {"display_name", "Nemotron 3 Diarization (recommended)"},
                                                    {"path", (base_ / "nemotron-3-diarization").string()},
                                                    {"size_mb", 107},
                                                    {"description", catalog()[0].description},
                                                    {"is_default", true},
                                                    {"status", {{"kind", "missing"}}}})
                                            .dump());
  for (const auto& row : *rows) {
    EXPECT_EQ(row.status, DiarizationModelStatus::missing()) << row.id;
    EXPECT_EQ(row.is_default, row.id == kDefaultModelId);
  }
  EXPECT_EQ((*rows)[1].id, "pyannote-3.0+campplus-en-voxceleb");
  EXPECT_EQ((*rows)[5].size_mb, 30u);
}

// The minimum is inclusive: 50 * 1024 * 1024 = 52428800 bytes is available and one byte less is
// corrupted. The same manager sees each resize, so a status must not be remembered from an earlier
// call.
TEST_F(Catalog, SizesDecideBetweenCorruptedAndAvailable) {
  const auto model = base_ / "nemotron-3-diarization" / "model.onnx";
  sparse(model, 52'428'799);
  EXPECT_EQ(status("nemotron-3-diarization"),
            DiarizationModelStatus::corrupted(model.string() +
                                              " is too small (52428799 bytes, expected at least 52428800 bytes)"));
  fs::resize_file(model, 52'428'800);
  EXPECT_EQ(status("nemotron-3-diarization"), DiarizationModelStatus::available());

  const std::string bundle = diarization_test::kBundleId;
  sparse(base_ / bundle / "segmentation" / "model.onnx", 3'000'000);
  // An absent file outranks a short one: the segmentation model is already too small here, yet the
  // bundle counts as missing until embedding.onnx exists as well.
  EXPECT_EQ(status(bundle), DiarizationModelStatus::missing());
  sparse(base_ / bundle / "embedding.onnx", 20'000'000);
  const auto corrupted = status(bundle);
  EXPECT_EQ(corrupted.kind, DiarizationModelStatus::Kind::corrupted);
  // With both files present the reason must name the short one, so that a user can tell which part
  // of the bundle is bad.
  EXPECT_NE(corrupted.text.find((base_ / bundle / "segmentation" / "model.onnx").string()), std::string::npos);
  fs::resize_file(base_ / bundle / "segmentation" / "model.onnx", 4'194'304);
  EXPECT_EQ(status(bundle), DiarizationModelStatus::available());
}

// Ids match exactly, without trimming: the trailing space makes a known id unknown, and the error
// repeats it unchanged. The debug text escapes quotes inside a reason.
TEST_F(Catalog, StatusTextsAndUnknownIds) {
  EXPECT_EQ(manager_->status_of("nemotron-3-diarization ").error(),
            "Diarization model 'nemotron-3-diarization ' not in catalog");
  EXPECT_EQ(debug_text(DiarizationModelStatus::missing()), "Missing");
  EXPECT_EQ(debug_text(DiarizationModelStatus::downloading(0)), "Downloading { progress: 0 }");
  EXPECT_EQ(debug_text(DiarizationModelStatus::corrupted("a \"b\"")), "Corrupted { reason: \"a \\\"b\\\"\" }");
  EXPECT_EQ(to_json(DiarizationModelStatus::downloading(0)).dump(), R"({"kind":"downloading","progress":0})");
}

struct OnnxTreeCase {
  const char* name;
  // Paths relative to the root, with sizes in bytes; sparse() creates any subfolder they need.
  std::vector<std::pair<const char*, std::uintmax_t>> files;
  std::string chosen;  // empty: the search fails
};
class FindFirstOnnx : public ::testing::TestWithParam<OnnxTreeCase> {
 protected:
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_ = fs::temp_directory_path() / ("pvln-onnx-tree-" + std::to_string(::getpid()) + "-" + GetParam().name);
};

TEST_P(FindFirstOnnx, ChoosesTheFullModel) {
  fs::create_directories(root_);
  for (const auto& [name, size] : GetParam().files) sparse(root_ / name, size);
  auto chosen = find_first_onnx(root_);
  if (GetParam().chosen.empty()) {
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), "No .onnx file found inside extracted archive at " + root_.string());
  } else {
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, root_ / GetParam().chosen);
  }
}

// A file called exactly model.onnx wins even over a larger one, here 5 MB over 90 MB. Without it,
// full models come before those marked int8 or q8, whatever their size, and the largest full one
// is taken: s/b.onnx with 2000 bytes beats s/a.onnx with 1000 and c.q8.onnx with 9000. A quantised
// model is still chosen when it is alone.
INSTANTIATE_TEST_SUITE_P(
    Catalog, FindFirstOnnx,
    ::testing::Values(
        OnnxTreeCase{"exact_name_wins", {{"a/big.onnx", 90'000'000}, {"b/model.onnx", 5'000'000}}, "b/model.onnx"},
        OnnxTreeCase{"full_over_quantised", {{"x.int8.onnx", 30'000'000}, {"y.onnx", 10'000'000}}, "y.onnx"},
        OnnxTreeCase{"quantised_alone", {{"x.int8.onnx", 30'000'000}}, "x.int8.onnx"},
        OnnxTreeCase{"upper_case_extension", {{"MODEL.ONNX", 1'000}}, "MODEL.ONNX"},
        OnnxTreeCase{"largest_full", {{"s/a.onnx", 1'000}, {"s/b.onnx", 2'000}, {"c.q8.onnx", 9'000}}, "s/b.onnx"},
        OnnxTreeCase{"no_onnx", {{"README", 10}, {"d/model.bin", 10}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace diarization_engine
