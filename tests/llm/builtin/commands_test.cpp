/*
 * Runs the builtin_ai_ commands against a temporary data folder and a loopback download host, and
 * checks their JSON results, error texts and progress events. Tests put sparse files into the
 * models folder, call a command by name through ok(), failure() or call(), and then look at the
 * folder or at the events the shell kept. The model manager lives in a state object shared with
 * the application, and a listing makes it if there is none. It remembers what it scanned, so a
 * file must be there before the scan or be followed by a refresh.
 */
#include "llm/builtin/commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/command_app.h"
#include "fakes/download_host.h"
#include "fakes/event_shell.h"
#include "llm/builtin/model_manager.h"
#include "llm/builtin/model_manager_state.h"
#include "llm/builtin/models.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace summary::summary_engine;
using core::Json;

constexpr std::uint64_t GiB = 1024 * kMiB;

// The builtin_ai_ commands through a real dispatcher, over a private data folder, with their events kept.
class BuiltinCommands : public ::testing::Test, public fakes::CommandApp<fakes::EventShell> {
 protected:
  BuiltinCommands() : fakes::CommandApp<fakes::EventShell>(fakes::Tasks::runtime, 3) {}
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pvln-builtin-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    ::setenv(models::kHubHostVariable, host_.base_url().c_str(), 1);
    // The application and the test hold the same state object, which lets a test see whether a
    // command has made the manager.
    app_.states().manage(state_);
    register_builtin_ai_commands(dispatcher_);
  }
  void TearDown() override {
    ::unsetenv(models::kHubHostVariable);
    fs::remove_all(root_);
  }
  fs::path models_dir() const { return root_ / "com.parvolen.app" / "models" / "summary"; }
  // A sparse file that begins like a GGUF model; a name "not-gguf:<file>" writes <file> with a page's bytes.
  void file(std::string name, std::uint64_t bytes) {
    fs::create_directories(models_dir());
    const bool gguf = !name.starts_with("not-gguf:");
    // The prefix "not-gguf:" is 9 characters long; what follows it is the real file name.
    if (!gguf) name = name.substr(9);
    std::ofstream(models_dir() / name, std::ios::binary) << (gguf ? "GGUF" : "<!DOCTYPE html>");
    // The stream above is a temporary, closed at the end of its statement, so the header is
    // written before the file is stretched. The added bytes are a hole, which lets a file of
    // several gigabytes take almost no room where the file system supports sparse files.
    fs::resize_file(models_dir() / name, bytes);
  }
  void model(const std::string& name, std::uint64_t bytes) { file(models::get_model_by_name(name)->gguf_file, bytes); }

  fs::path root_;
  fakes::DownloadHost host_;
  std::shared_ptr<ModelManagerState> state_ = std::make_shared<ModelManagerState>();
};

// The name becomes the last part of the test's name, so it must keep to letters, digits and
// underscores.
struct RamCase {
  std::string_view name;
  std::uint64_t bytes;
  std::string model;
};
class Recommendation : public ::testing::TestWithParam<RamCase> {};

// 8,000,000,000 bytes are about 7.45 GiB, and 8 GiB less one byte is not yet 8, so both get
// gemma4:e2b. At 8 GiB the answer becomes gemma4:e4b, and 16 GiB gives the same one.
TEST_P(Recommendation, FollowsWholeGibibytes) { EXPECT_EQ(recommended_model(GetParam().bytes), GetParam().model); }

INSTANTIATE_TEST_SUITE_P(BuiltinAi, Recommendation,
                         ::testing::Values(RamCase{"exactly_8_gib", 8 * GiB, "gemma4:e4b"},
                                           RamCase{"a_byte_less", 8 * GiB - 1, "gemma4:e2b"},
                                           RamCase{"eight_decimal_gigabytes", 8'000'000'000, "gemma4:e2b"},
                                           RamCase{"sixteen", 16 * GiB, "gemma4:e4b"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BestCase {
  std::string_view name;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  // A JSON null here means that no installed model is usable.
  Json best;
};
// BuiltinCommands already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class BestInstalled : public BuiltinCommands, public ::testing::WithParamInterface<BestCase> {};

TEST_P(BestInstalled, PrefersByRankThenTheLastListed) {
  // The files are in place before the first command of the test, so its scan can find them.
  for (const auto& [name, bytes] : GetParam().files) file(name, bytes);
  EXPECT_EQ(ok("builtin_ai_get_available_summary_model"), GetParam().best);
}

// Sizes are part of each case: gemma3:1b counts at 1000 MiB but is corrupted at 10 MiB, and the
// right size does not help without the GGUF header. The first case shows that rank is not size,
// since the 1b wins over the much larger 12b.
INSTANTIATE_TEST_SUITE_P(
    BuiltinAi, BestInstalled,
    ::testing::Values(
        BestCase{"legacy_1b_over_12b",
                 {{"gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", 6716 * kMiB}, {"gemma-3-1b-it-Q8_0.gguf", 1000 * kMiB}},
                 "gemma3:1b"},
        BestCase{"12b_alone", {{"gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", 6716 * kMiB}}, "gemma4:12b"},
        BestCase{"nothing", {}, nullptr},
        BestCase{"e4b_first",
                 {{"gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", 4216 * kMiB}, {"gemma-3-4b-it-Q4_K_M.gguf", 2374 * kMiB}},
                 "gemma4:e4b"},
        // What an update, an older version or an aborted copy leaves is listed for removal, never installed.
        BestCase{"leftover_alone", {{"leftover-old.gguf", 2 * kMiB}}, nullptr},
        BestCase{"leftovers_alone", {{"b.gguf", kMiB}, {"a.gguf", 4216 * kMiB}}, nullptr},
        BestCase{"leftover_beside_the_1b",
                 {{"zz-old.gguf", 2 * kMiB}, {"gemma-3-1b-it-Q8_0.gguf", 1000 * kMiB}},
                 "gemma3:1b"},
        BestCase{"catalogue_name_without_gguf_header", {{"not-gguf:gemma-3-1b-it-Q8_0.gguf", 1000 * kMiB}}, nullptr},
        BestCase{"corrupted_does_not_count", {{"gemma-3-1b-it-Q8_0.gguf", 10 * kMiB}}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuiltinCommands, BeforeStartUpTheListMakesTheManagerButDeleteAndCancelDoNot) {
  EXPECT_EQ(failure("builtin_ai_delete_model", {{"modelName", "gemma4:e4b"}}), "Model manager not initialized");
  EXPECT_EQ(failure("builtin_ai_cancel_download", {{"modelName", "gemma4:e4b"}}), "Model manager not initialized");
  auto list = ok("builtin_ai_list_models");
  // The catalogue has five rows, but with an empty folder three of them are listed.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["name"], "gemma4:e4b");
  EXPECT_TRUE(state_->manager);
  // The same call that failed above now succeeds, although there is no file to delete: the listing
  // has made the manager.
  EXPECT_EQ(ok("builtin_ai_delete_model", {{"modelName", "gemma4:e4b"}}), nullptr);
}

TEST_F(BuiltinCommands, ReadyCheckSeesANewFileOnlyAfterARescan) {
  // This scan runs while the folder is still empty, and its result is what the checks without a
  // refresh go by.
  ok("builtin_ai_list_models");
  model("gemma4:e2b", 2620 * kMiB);
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "gemma4:e2b"}}), false);
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "gemma4:e2b"}, {"refresh", false}}), false);
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "gemma4:e2b"}, {"refresh", true}}), true);
  // An unknown name is simply not ready; it is not an error.
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "gemma4:nothing"}}), false);
  // The refresh updated the manager's own table, so a later query sees the file without another
  // scan.
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "gemma4:e2b"}})["status"], Json({{"type", "available"}}));
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "gemma4:E2B"}}), nullptr);
}

class OrphanName : public BuiltinCommands, public ::testing::WithParamInterface<std::string> {};

TEST_P(OrphanName, IsRefusedWithoutTouchingAFile) {
  file("keep.gguf", kMiB);
  // Without a manager the deletion would fail with "Model manager not initialized" and never reach
  // the check of the name.
  ok("builtin_ai_list_models");
  EXPECT_EQ(failure("builtin_ai_delete_model", {{"modelName", "orphan:" + GetParam()}}),
            "Invalid orphaned model file name: " + GetParam());
  EXPECT_TRUE(fs::exists(models_dir() / "keep.gguf"));
}

// The names cover a wrong extension, a parent folder, both kinds of separator, and two dots inside
// a name that has no separator at all. They hold characters that a test name may not have, so the
// cases are labelled by index.
INSTANTIATE_TEST_SUITE_P(BuiltinAi, OrphanName,
                         ::testing::Values("keep.bin", "../keep.gguf", "sub/keep.gguf", "sub\\keep.gguf", "a..gguf"),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(BuiltinCommands, DeletingRemovesFilesAndEntriesAndToleratesMissingOnes) {
  file("gone.gguf", kMiB);
  file("here.gguf", kMiB);
  ok("builtin_ai_list_models");
  // Removed behind the manager's back: its table still lists the file when the deletion is asked
  // for.
  fs::remove(models_dir() / "gone.gguf");
  EXPECT_EQ(ok("builtin_ai_delete_model", {{"modelName", "orphan:gone.gguf"}}), nullptr);
  EXPECT_EQ(ok("builtin_ai_delete_model", {{"modelName", "orphan:here.gguf"}}), nullptr);
  EXPECT_FALSE(fs::exists(models_dir() / "here.gguf"));
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "orphan:here.gguf"}}), nullptr);
  EXPECT_EQ(ok("builtin_ai_delete_model", {{"modelName", "gemma4:12b"}}), nullptr);
  // A deleted orphan loses its entry, while a catalogue model keeps one and goes back to
  // not_downloaded.
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "gemma4:12b"}})["status"]["type"], "not_downloaded");
  EXPECT_EQ(failure("builtin_ai_delete_model", {{"modelName", "llama:7b"}}), "Unknown model: llama:7b");
}

TEST_F(BuiltinCommands, DownloadReportsProgressAndEndsWithOneCompletedEvent) {
  host_.serve("/unsloth/gemma-4-E2B-it-qat-GGUF/resolve/main/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf",
              fakes::Served::virtual_file(2358 * kMiB));
  // A partial file close to the end keeps the transfer small.
  model("gemma4:e2b", 2350 * kMiB);
  // The command returns after the transfer has ended, so the events read next are complete. 2350
  // MiB is too small to count as installed and 2358 MiB is accepted, which leaves 8 MiB to fetch.
  EXPECT_EQ(ok("builtin_ai_download_model", {{"modelName", "gemma4:e2b"}}), nullptr);
  auto events = shell_.payloads("builtin-ai-download-progress");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["status"], "downloading");
  EXPECT_EQ(events.front()["downloaded_mb"], 2350.0);
  // The comparison above would also hold for the integer 2350, so the number's type is checked
  // separately.
  EXPECT_TRUE(events.front()["downloaded_mb"].is_number_float());
  // The whole text is compared, because the closing event has a fixed form: progress 100 with the
  // amounts and the speed at zero, whatever was transferred.
  EXPECT_EQ(
      events.back().dump(),
      R"({"downloaded_mb":0,"model":"gemma4:e2b","progress":100,"speed_mbps":0,"status":"completed","total_mb":0})");
  for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i]["status"], "downloading");
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "gemma4:e2b"}}), true);
}

TEST_F(BuiltinCommands, FailedDownloadSendsOneErrorEvent) {
  // The host serves no path in this test, so the request gets a 404 before any block arrives, and
  // no downloading event comes before the error.
  EXPECT_TRUE(
      failure("builtin_ai_download_model", {{"modelName", "gemma4:e2b"}})
          .starts_with(
              "Download failed - all download servers failed (tried 1 servers). Last error: HTTP 404 Not Found"));
  auto events = shell_.payloads("builtin-ai-download-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "error");
  EXPECT_EQ(events[0]["progress"], 0);
  EXPECT_EQ(events[0]["total_mb"], 0);
  EXPECT_TRUE(events[0]["error"].get<std::string>().starts_with("Download failed"));
}

TEST_F(BuiltinCommands, CancelledDownloadKeepsItsPartialFileAndSendsNoErrorEvent) {
  host_.serve("/unsloth/gemma-4-E2B-it-qat-GGUF/resolve/main/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf",
              fakes::Served::virtual_file(2400 * kMiB));
  // Makes the manager before the second thread starts, since cancelling without one is an error.
  ok("builtin_ai_list_models");
  // The command blocks until the download ends, so it needs a thread of its own for the
  // cancellation to overtake it.
  auto downloading = std::async(std::launch::async, [this] {
    return call("builtin_ai_download_model", {{"modelName", "gemma4:e2b"}});
  });
  // Waits for the first event, so that the cancellation meets a running transfer; the limit keeps
  // a download that never reports from hanging this loop.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (shell_.payloads("builtin-ai-download-progress").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ok("builtin_ai_cancel_download", {{"modelName", "gemma4:e2b"}}), nullptr);
  auto ended = downloading.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().starts_with("CANCELLED:"));
  auto events = shell_.payloads("builtin-ai-download-progress");
  std::size_t cancelled = 0;
  // The cancelled event is counted wherever it stands among the others, so its position is not
  // part of the check.
  for (const auto& e : events) {
    EXPECT_NE(e["status"], "error");
    if (e["status"] == "cancelled") {
      ++cancelled;
      EXPECT_EQ(e.dump(), R"({"model":"gemma4:e2b","progress":0,"status":"cancelled"})");
    }
  }
  EXPECT_EQ(cancelled, 1u);
  // The partial file has to survive, because a later download resumes from it.
  EXPECT_TRUE(fs::exists(models_dir() / "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf"));
}

}  // namespace
