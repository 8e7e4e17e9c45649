/*
 * Checks how ModelManager turns a folder of model files into a list of models with a status each,
 * and how the start-up code installs it. Each test works in its own temporary folder: file() lays
 * out files, scanned() builds a manager and runs init(), and the results are compared as JSON or
 * by name. Files have to be in place before scanned(), because init() does the first scan; later
 * changes need scan_models(). The StartUp tests also point XDG_DATA_HOME at the temporary folder,
 * so the default paths resolve inside it.
 */
#include "llm/builtin/model_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/log.h"
#include "core/runtime.h"
#include "llm/builtin/model_manager_state.h"

namespace {

namespace fs = std::filesystem;
using namespace summary::summary_engine;
using core::Json;

// A private models folder; files are sparse, so multi-gigabyte sizes cost nothing.
class ModelsFolder : public ::testing::Test {
 protected:
  // Names the models folder without creating it, so a test can begin with the folder missing;
  // file() or init() makes it on demand.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pvln-models-XXXXXX";
    root_ = ::mkdtemp(pattern);
    dir_ = root_ / "models" / "summary";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes the signature first and then sets the length, so a size below four bytes cuts the
  // signature: 1 leaves "G", and 0 leaves an empty file.
  void file(const std::string& name, std::uint64_t bytes, std::string_view head = "GGUF") {
    fs::create_directories(dir_);
    std::ofstream(dir_ / name, std::ios::binary) << head;
    fs::resize_file(dir_ / name, bytes);
  }
  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  std::shared_ptr<ModelManager> scanned() {
    auto manager = ModelManager::new_with_models_dir(dir_);
    EXPECT_TRUE(manager);
    EXPECT_TRUE((*manager)->init());
    return *manager;
  }
  static std::vector<std::string> names(const std::vector<ModelInfo>& list) {
    std::vector<std::string> out;
    for (const auto& info : list) out.push_back(info.name);
    return out;
  }

  fs::path root_;
  fs::path dir_;
};

struct SizeCase {
  const char* name;
  std::uint64_t bytes;
  const char* status;  // the status as JSON
  std::string_view head = "GGUF";
};

class CatalogueFileSize : public ModelsFolder, public ::testing::WithParamInterface<SizeCase> {};

// The file carries the catalogue name of gemma4:e4b, so the status read back depends on just the
// size and the first bytes of each row.
TEST_P(CatalogueFileSize, DecidesTheStatus) {
  file("gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", GetParam().bytes, GetParam().head);
  auto info = scanned()->get_model_info("gemma4:e4b");
  ASSERT_TRUE(info);
  EXPECT_EQ(to_json(info->status), Json::parse(GetParam().status));
}

// Sizes are cut down to whole MiB before they are compared with the window 3794 to 4637, both ends
// included. One byte under 3794 MiB counts as 3793 and is refused, while one byte under 4638 MiB
// counts as 4637 and still passes. A file that is too large is reported with the lower bound too,
// since the status has no field for the upper one.
INSTANTIATE_TEST_SUITE_P(
    ModelManager, CatalogueFileSize,
    ::testing::Values(
        SizeCase{"lower_end", 3794 * kMiB, R"({"type":"available"})"},
        SizeCase{"byte_below_lower_end", 3794 * kMiB - 1,
                 R"({"type":"corrupted","file_size":3793,"expected_min_size":3794})"},
        SizeCase{"byte_below_past_upper_end", 4638 * kMiB - 1, R"({"type":"available"})"},
        SizeCase{"past_upper_end", 4638 * kMiB, R"({"type":"corrupted","file_size":4638,"expected_min_size":3794})"},
        SizeCase{"empty", 0, R"({"type":"corrupted","file_size":0,"expected_min_size":3794})"},
        // The signatures the helper loads; anything else of the right size is no model.
        SizeCase{"older_ggjt", 3794 * kMiB, R"({"type":"available"})", "ggjt"},
        SizeCase{"zeros", 4000 * kMiB, R"({"type":"corrupted","file_size":4000,"expected_min_size":3794})",
                 std::string_view("\0\0\0\0", 4)},
        SizeCase{"saved_page", 4000 * kMiB, R"({"type":"corrupted","file_size":4000,"expected_min_size":3794})",
                 "<htm"},
        SizeCase{"lower_case_gguf", 4000 * kMiB, R"({"type":"corrupted","file_size":4000,"expected_min_size":3794})",
                 "gguf"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window is ten percent either way, rounded down at both ends: 4216 gives 3794.4 and 4637.6,
// hence 3794 and 4637.
TEST(SizeWindow, MatchesTheCatalogueRows) {
  const std::pair<std::uint64_t, SizeWindow> rows[] = {
      {4216, {3794, 4637}}, {2620, {2358, 2882}}, {6716, {6044, 7387}}, {1019, {917, 1120}}, {2374, {2136, 2611}}};
  for (const auto& [size, window] : rows) {
    SCOPED_TRACE(size);
    EXPECT_EQ(size_window(size).min_mb, window.min_mb);
    EXPECT_EQ(size_window(size).max_mb, window.max_mb);
  }
}

// A fresh folder shows the difference between listing and looking up: the two gemma3 models are
// left out of the list, yet get_model_info still answers for them, and the scan counts all five.
TEST_F(ModelsFolder, MissingFolderIsCreatedAndListsTheThreeCurrentModels) {
  core::log::CaptureSink log;
  auto manager = scanned();
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_TRUE(log.contains("Created models directory: " + dir_.string()));
  EXPECT_EQ(names(manager->list_models()), (std::vector<std::string>{"gemma4:e4b", "gemma4:e2b", "gemma4:12b"}));
  for (const char* name : {"gemma4:e4b", "gemma4:e2b", "gemma4:12b", "gemma3:1b", "gemma3:4b"})
    EXPECT_EQ(to_json(manager->get_model_info(name)->status), Json::parse(R"({"type":"not_downloaded"})")) << name;
  EXPECT_TRUE(log.contains("Model scan complete: 5 models checked in "));
}

// The file's presence brings a legacy model into the list, not its validity: 10 MiB is far too
// small for gemma3:4b, which is listed as corrupted all the same.
TEST_F(ModelsFolder, LegacyModelsAppearOnlyWithAFile) {
  file("gemma-3-1b-it-Q8_0.gguf", 1000 * kMiB);
  file("gemma-3-4b-it-Q4_K_M.gguf", 10 * kMiB);
  auto manager = scanned();
  const auto list = manager->list_models();
  EXPECT_EQ(names(list),
            (std::vector<std::string>{"gemma4:e4b", "gemma4:e2b", "gemma4:12b", "gemma3:1b", "gemma3:4b"}));
  EXPECT_EQ(to_json(list[3].status)["type"], "available");
  EXPECT_EQ(to_json(list[4].status)["type"], "corrupted");
}

// Byte order puts "Z" (0x5A) before "a" (0x61). The extension is matched by case, so notes.GGUF is
// passed over like model.bin, and a one-byte .gguf file is still listed.
TEST_F(ModelsFolder, OtherGgufFilesAreOrphansInByteOrder) {
  file("custom.gguf", 300 * kMiB);
  file("b.gguf", 1);
  file("Z.gguf", 1);
  file("a.gguf", 1);
  file("notes.GGUF", 1);
  file("model.bin", 1);
  file("gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", 1);  // a catalogue file of the wrong size stays that model's
  auto list = scanned()->list_models();
  EXPECT_EQ(names(list), (std::vector<std::string>{"gemma4:e4b", "gemma4:e2b", "gemma4:12b", "orphan:Z.gguf",
                                                   "orphan:a.gguf", "orphan:b.gguf", "orphan:custom.gguf"}));
  // An orphan has no catalogue row, so its size comes from the file (300 MiB gives 300), and the
  // context size and description stay at zero and empty.
  EXPECT_EQ(to_json(list.back()), (Json{{"name", "orphan:custom.gguf"},
                                        {"display_name", "custom.gguf"},
                                        {"status", {{"type", "available"}}},
                                        {"path", (dir_ / "custom.gguf").string()},
                                        {"size_mb", 300},
                                        {"context_size", 0},
                                        {"description", ""},
                                        {"gguf_file", "custom.gguf"}}));
}

// No file exists here, so size_mb is the catalogue's 4216 and the path is where a download would
// go. Comparing the dumped text makes the written form count, not just the values.
TEST_F(ModelsFolder, CatalogueEntryKeepsItsDeclaredKeysAndLookUpIsExact) {
  auto manager = scanned();
  auto info = manager->get_model_info("gemma4:e4b");
  ASSERT_TRUE(info);
  EXPECT_EQ(to_json(*info).dump(),
            Json({{"name", "gemma4:e4b"},
                  {"display_name", "Gemma 4 E4B (Recommended)"},
                  {"status", {{"type", "not_downloaded"}}},
                  {"path", (dir_ / "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf").string()},
                  {"size_mb", 4216},
                  {"context_size", 65536},
                  {"description",
                   "Recommended default. Excellent quality with 128K context, structured JSON output, and native "
                   "system prompts. Requires ~5 GB RAM. Best all-rounder for meeting summaries."},
                  {"gguf_file", "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf"}})
                .dump());
  // Names are neither trimmed, case-folded nor completed from a prefix.
  EXPECT_FALSE(manager->get_model_info("gemma4:E4B"));
  EXPECT_FALSE(manager->get_model_info(" gemma4:e4b"));
  EXPECT_FALSE(manager->get_model_info("gemma4"));
}

// A status set from outside lasts until the next scan, unless the model is marked as downloading.
// The mark, not the Downloading status, is what holds the scan off.
TEST_F(ModelsFolder, ScanKeepsARunningDownloadAndErrorsAreListed) {
  auto manager = scanned();
  manager->set_download_active("gemma4:e2b", true);
  manager->set_status("gemma4:e2b", Downloading{42});
  manager->set_status("gemma4:12b", Error{"all download addresses failed"});
  file("gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", 5 * kMiB);  // the partial file
  // Listing alone does not wipe the error that was set.
  const auto list = manager->list_models();
  EXPECT_EQ(to_json(list[2].status), Json::parse(R"({"type":"error","Error":"all download addresses failed"})"));

  // The 5 MiB partial file would read as corrupted here; the active mark keeps the progress
  // visible. The 12b model has no mark, so its error gives way to what the disk shows.
  manager->scan_models();
  EXPECT_EQ(to_json(manager->get_model_info("gemma4:e2b")->status),
            Json::parse(R"({"type":"downloading","progress":42})"));
  EXPECT_EQ(to_json(manager->get_model_info("gemma4:12b")->status)["type"], "not_downloaded");

  // With the mark gone, the same partial file is judged by its size.
  manager->set_download_active("gemma4:e2b", false);
  manager->scan_models();
  EXPECT_EQ(to_json(manager->get_model_info("gemma4:e2b")->status)["type"], "corrupted");
}

// One bad entry does not fail the whole scan: scanned() expects init() to succeed, and the message
// travels in that model's status.
TEST_F(ModelsFolder, UnreadableEntryBecomesTheErrorCase) {
  // A folder where the file should be: it exists, but has no file size.
  fs::create_directories(dir_ / "gemma-3-1b-it-Q8_0.gguf");
  auto info = scanned()->get_model_info("gemma3:1b");
  ASSERT_TRUE(info);
  const Json status = to_json(info->status);
  EXPECT_EQ(status["type"], "error");
  EXPECT_TRUE(status["Error"].get<std::string>().starts_with("Failed to read metadata: ")) << status;
}

// A plain file named "models" blocks the path, so "models/summary" cannot be created. Construction
// still succeeds, as the disk is first needed in init().
TEST_F(ModelsFolder, InitFailsWhenTheFolderCannotBeMade) {
  fs::create_directories(root_);
  std::ofstream(root_ / "models") << "not a folder";
  auto manager = ModelManager::new_with_models_dir(dir_);
  ASSERT_TRUE(manager);
  auto made = (*manager)->init();
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().empty());
}

// The start-up installs the store of the application data folder, or leaves the slot empty.
class StartUp : public ModelsFolder {
 protected:
  // The base set-up comes first because root_ is the new value of the variable.
  void SetUp() override {
    ModelsFolder::SetUp();
    // The old value is copied into a string, since the pointer from getenv may no longer be valid
    // after setenv.
    saved_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME")) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    app_.states().manage(state_);
  }
  // An unset variable is unset again rather than left empty, so later tests in the process see the
  // environment they would have had.
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    ModelsFolder::TearDown();
  }
  fs::path data_dir() const { return root_ / "com.parvolen.app"; }

  std::optional<std::string> saved_;
  // The shell and the runtime stand before app_, which is built from them and has to be destroyed
  // before them.
  app::testing::StubShell shell_;
  core::Runtime runtime_{1};
  app::AppHandle app_{shell_, runtime_};
  std::shared_ptr<ModelManagerState> state_ = std::make_shared<ModelManagerState>();
};

// The fallback path lies beside data_dir(), not inside it, and taking it is logged as a warning
// rather than returned as an error.
TEST_F(StartUp, WithoutAFolderFallsBackUnderTheUserDataFolder) {
  core::log::CaptureSink log;
  auto manager = ModelManager::new_with_models_dir(std::nullopt);
  ASSERT_TRUE(manager);
  EXPECT_EQ((*manager)->models_dir(), root_ / "parvolen log" / "models" / "summary");
  EXPECT_TRUE(log.contains(core::log::Level::warn, "ModelManager: No models directory provided, using fallback path"));
}

// state_ is the object handed to app_ in SetUp, so the test sees the manager that the start-up put
// there. Three models are listed because the new folder holds no legacy files.
TEST_F(StartUp, InstallsTheScannedStore) {
  core::log::CaptureSink log;
  ASSERT_TRUE(init_model_manager_at_startup(app_));
  ASSERT_TRUE(state_->manager);
  EXPECT_EQ(state_->manager->models_dir(), data_dir() / "models" / "summary");
  EXPECT_EQ(state_->manager->list_models().size(), 3u);
  EXPECT_TRUE(log.contains(core::log::Level::info, "ModelManager initialized at startup"));
}

// The same obstacle as in the init() test, placed under the application data folder; the manager
// that failed must not be left in the slot.
TEST_F(StartUp, FailureLeavesTheSlotEmpty) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "models") << "not a folder";
  auto made = init_model_manager_at_startup(app_);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Failed to initialize ModelManager: ")) << made.error();
  EXPECT_FALSE(state_->manager);
}

}  // namespace
