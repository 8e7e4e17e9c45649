/*
 * Drives the model manager's downloads against a fake HTTP host in the same process and checks the
 * returned error, the progress reports and the files left on disk. The fixture points the host
 * environment variables at that fake; a typical test then registers what each path serves, calls
 * download() and inspects the outcome. Tests that cancel, delete or restart run download() on a
 * second thread against a transfer that stalls, and wait until the host has seen the request
 * before they act. The progress callback may therefore run on another thread than the test, so the
 * collected reports are guarded by a mutex.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/log.h"
#include "diarization_engine/fixture.h"
#include "diarization_engine/model_manager.h"
#include "fakes/download_host.h"
#include "fakes/temp_home.h"

namespace diarization_engine {
namespace {

namespace fs = std::filesystem;
using fakes::Served;
using namespace std::chrono_literals;

constexpr const char* kSortformer = "nemotron-3-diarization";
using diarization_test::kBundle;
using diarization_test::kPrimaryPath;
// Begins with /hub because SetUp appends that to the hub's base URL. One fake host plays all the
// hosts, and the prefix is what tells a hub request from a primary one.
const std::string kHubPath = "/hub/nemotron-3-diarization/nemotron3_diar_v3.onnx";
const std::string kSegmentationPath =
    "/k2-fsa/sherpa-onnx/releases/download/speaker-segmentation-models/sherpa-onnx-pyannote-segmentation-3-0.tar.bz2";
// Has to equal the path the manager requests character for character, spelling included, or the
// fake host would not match the embedding request to what a test registered.
const std::string kEmbeddingPath =
    "/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/"
    "3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx";

// Returns the raw bytes. A file that cannot be opened gives an empty string rather than an error,
// so a missing file shows up as a failed comparison.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A bzip2 tar archive of (name, bytes) entries, plus a link entry.
std::string tar_bz2(const std::vector<std::pair<std::string, std::string>>& files, const std::string& link) {
  // The write callback appends to this string through a pointer, so it has to outlive the archive
  // handle.
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
        // The returned count tells libarchive how much of the block was consumed; here it is the
        // whole block.
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& [name, bytes] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // A tar header comes before its data and states the length, so the size must be set before the
    // header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
  }
  // A link has no body, so only a header is written. Its target is an absolute path, outside
  // whatever folder the archive is unpacked in.
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, link.c_str());
  archive_entry_set_filetype(e, AE_IFLNK);
  archive_entry_set_symlink(e, "/etc/passwd");
  archive_entry_set_perm(e, 0777);
  archive_write_header(a, e);
  archive_entry_free(e);
  // Closing writes the end-of-archive blocks and flushes the bzip2 filter into the string. Before
  // this call the bytes do not form a complete archive.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Holds one fake host, one temporary models folder and one manager per test. Members are destroyed
// in reverse order, so the manager goes before the host it downloads from; keep host_ declared
// ahead of manager_.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-diar-downloads", {"models"});
    base_ = root_ / "models" / "diarization";
    ::setenv("PARVOLEN_DIARIZATION_PRIMARY_HOST", host_.base_url().c_str(), 1);
    ::setenv("PARVOLEN_DIARIZATION_HUB_HOST", (host_.base_url() + "/hub").c_str(), 1);
    ::setenv("PARVOLEN_DIARIZATION_RELEASES_HOST", host_.base_url().c_str(), 1);
    manager_ = DiarizationModelManager::create(base_).value();
    manager_->set_cancel_grace(20ms);
  }
  void TearDown() override {
    // Stalled transfers are let go before the folder is removed and the members are destroyed, so
    // that none is still waiting on the host by then.
    host_.stalls().release();
    fakes::remove_temp_home(root_);
  }

  // Blocks until the download has ended, storing a copy of each report under the lock. Tests that
  // need to act in the middle run it through std::async.
  std::expected<void, std::string> download(const std::string& id) {
    return manager_->download(id, [this](const DownloadProgress& p) {
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
    });
  }
  // Hands out a copy taken under the lock, so a test can walk the list while a download may still
  // be adding to it.
  std::vector<DownloadProgress> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Waits until the host has seen `count` requests (a download reached its stalled transfer).
  void wait_for_requests(std::size_t count) {
    // Polls for at most 2000 times 5 ms, about ten seconds. The host's list grows over the whole
    // test, so the count includes requests of earlier downloads. A failed assertion leaves this
    // helper only, not the calling test.
    for (int i = 0; i < 2000 && host_.requests().size() < count; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_GE(host_.requests().size(), count);
  }
  // A body of 100,000 bytes that halts after 10,000, which keeps a download running until it is
  // cancelled or TearDown releases it.
  Served stalled() {
    Served s = Served::bytes(std::string(100'000, 'x'));
    s.kind = Served::Kind::stall;
    s.sent = 10'000;
    return s;
  }
  // Needed only where a bundle download gets past its segmentation stage; the tests that stop it
  // there leave the embedding unserved.
  void serve_bundle_embedding() {
    host_.serve(kEmbeddingPath, Served::file(diarization_test::models_dir() / "embedding.onnx"));
  }

  fakes::DownloadHost host_;
  fs::path root_, base_;
  std::shared_ptr<DiarizationModelManager> manager_;
  std::mutex mutex_;
  std::vector<DownloadProgress> reports_;
};

TEST_F(Downloads, WithoutALengthReportsZeroUntilTheFinalHundred) {
  // The false argument serves the file without a length. No percentage can be worked out then, so
  // progress and total stay at 0 until the end.
  host_.serve(kPrimaryPath, Served::file(diarization_test::models_dir() / "sortformer.onnx", false));
  auto done = download(kSortformer);
  ASSERT_TRUE(done) << done.error();
  const auto all = reports();
  ASSERT_GE(all.size(), 3u);
  // Stops one short of the end, because the last report is the one that differs. The size check
  // above guarantees that it exists.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    EXPECT_EQ(all[i].progress, 0) << i;
    EXPECT_EQ(all[i].total_bytes, 0u) << i;
  }
  const auto& last = all.back();
  EXPECT_EQ(last.progress, 100);
  // With no announced length, the total is filled in at the end from the bytes that arrived.
  EXPECT_EQ(last.total_bytes, last.downloaded_bytes);
  EXPECT_EQ(last.to_event()["status"], "completed");
  EXPECT_EQ(last.to_event().begin().key(), "downloaded_bytes");
  EXPECT_EQ(manager_->status_of(kSortformer).value(), DiarizationModelStatus::available());
  EXPECT_FALSE(fs::exists(base_ / kSortformer / "model.onnx.part"));
}

TEST_F(Downloads, QuickChunksAreReportedPerMebibyte) {
  // Two mebibytes and 100 bytes in chunks of 65,536 make 33 chunks. A report per chunk would break
  // the limit of six below.
  Served s = Served::bytes(std::string(2 * 1'048'576 + 100, 'm'));
  s.chunk = 65'536;
  host_.serve(kPrimaryPath, s);
  host_.serve(kHubPath, Served::missing());
  // The primary's body does not end as an installed model and the hub answers 404, so the download
  // fails as a whole. Only its reports matter here.
  ASSERT_FALSE(download(kSortformer));
  auto all = reports();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].downloaded_bytes, 0u);
  // The chunk that reaches the first mebibyte triggers the report, so the count can overshoot
  // 1,048,576 by less than one chunk.
  EXPECT_GE(all[1].downloaded_bytes, 1'048'576u);
  EXPECT_LT(all[1].downloaded_bytes, 1'048'576u + 65'536u);
  EXPECT_LE(all.size(), 6u);  // not one report per chunk
}

TEST_F(Downloads, A404OnTheFirstUrlFallsThroughToTheSecond) {
  host_.serve(kPrimaryPath, Served::missing());
  host_.serve(kHubPath, Served::missing());
  auto failed = download(kSortformer);
  ASSERT_FALSE(failed);
  // Both failed: the second URL's error, with the status's reason phrase.
  EXPECT_EQ(failed.error(), "HTTP 404 Not Found when downloading model stage from " + host_.url(kHubPath));
  EXPECT_FALSE(fs::exists(base_ / kSortformer / "model.onnx.part"));

  // Capturing starts after the first, failed download, so the warning checked below can only come
  // from the second one.
  core::log::CaptureSink logs;
  host_.serve(kHubPath, Served::file(diarization_test::models_dir() / "sortformer.onnx"));
  auto done = download(kSortformer);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(
      logs.contains(core::log::Level::warn, "Diarization model download from " + host_.url(kPrimaryPath) +
                                                " failed: HTTP 404 Not Found when downloading model stage from " +
                                                host_.url(kPrimaryPath)));
  // Two downloads make four requests: the second starts again at the primary URL although that had
  // just failed.
  EXPECT_EQ(host_.requests(), (std::vector<std::string>{kPrimaryPath, kHubPath, kPrimaryPath, kHubPath}));
  EXPECT_EQ(manager_->status_of(kSortformer).value(), DiarizationModelStatus::available());
}

TEST_F(Downloads, ASmallFileTriesTheNextUrlAndAShortBodyIsNoFile) {
  // This answer is complete and successful, yet too small to be accepted as a model, so the hub is
  // asked as well.
  host_.serve(kPrimaryPath, Served::bytes(std::string(1'000'000, 'a')));
  host_.serve(kHubPath, Served::file(diarization_test::models_dir() / "sortformer.onnx"));
  auto done = download(kSortformer);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(host_.requests().size(), 2u);

  // Removes the model just installed, so the final check for model.onnx can only see what the cut
  // download leaves.
  fs::remove_all(base_ / kSortformer);
  // Announces 3,000,000 bytes and ends after 1,000,000. Both URLs serve it, so no fallback can
  // rescue the download.
  Served cut = Served::bytes(std::string(3'000'000, 'b'));
  cut.kind = Served::Kind::short_body;
  cut.sent = 1'000'000;
  host_.serve(kPrimaryPath, cut);
  host_.serve(kHubPath, cut);
  // Cleared while no download is running, so the loop below sees only the reports of the cut
  // transfer.
  reports_.clear();
  auto failed = download(kSortformer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Stream error during model download: received 1000000 of 3000000 bytes");
  // The file never counted as complete: no report claimed its whole length.
  for (const auto& report : reports()) EXPECT_LT(report.downloaded_bytes, 3'000'000u);
  EXPECT_FALSE(fs::exists(base_ / kSortformer / "model.onnx"));
}

TEST_F(Downloads, ABundleInstallsTheFullSegmentationModelAndNothingOutside) {
  const std::string full = read(diarization_test::models_dir() / "segmentation.onnx");
  const std::string small = read(diarization_test::models_dir() / "segmentation.int8.onnx");
  // The int8 model comes first in the archive, so taking the first model found would fail the
  // comparison with the full one.
  host_.serve(kSegmentationPath,
              Served::bytes(tar_bz2(
                  {{"seg/segmentation.int8.onnx", small}, {"seg/segmentation.onnx", full}, {"../evil.onnx", small}},
                  "seg/link.onnx")));
  serve_bundle_embedding();
  auto done = download(kBundle);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read(base_ / kBundle / "segmentation" / "model.onnx"), full);
  EXPECT_EQ(manager_->status_of(kBundle).value(), DiarizationModelStatus::available());
  // From segmentation_extract_tmp, "../evil.onnx" leads to the bundle folder; from the bundle
  // folder it leads to base_. Both places are checked.
  EXPECT_FALSE(fs::exists(base_ / kBundle / "evil.onnx"));
  EXPECT_FALSE(fs::exists(base_ / "evil.onnx"));
  EXPECT_FALSE(fs::exists(base_ / kBundle / "segmentation_extract_tmp"));
  EXPECT_FALSE(fs::exists(base_ / kBundle / "segmentation.tar.bz2"));
  // Runs of equal stages collapse to one entry, so segmentation, segmentation, embedding gives
  // two. A return to an earlier stage would add a third and fail.
  std::vector<std::string> stages;
  for (const auto& r : reports()) {
    if (stages.empty() || stages.back() != r.stage) stages.push_back(r.stage);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"segmentation", "embedding"}));
}

TEST_F(Downloads, CancellingInTheSegmentationStageStopsIt) {
  host_.serve(kSegmentationPath, stalled());
  auto running = std::async(std::launch::async, [this] { return download(kBundle); });
  wait_for_requests(1);
  EXPECT_TRUE(manager_->is_downloading(kBundle));
  // The 10,000 bytes sent before the stall have not moved the progress, which still reads 0.
  EXPECT_EQ(manager_->discover().value()[1].status, DiarizationModelStatus::downloading(0));
  manager_->cancel(kBundle);
  // Asked before running.get(): once cancel() returns, the model no longer counts as downloading,
  // even if the caller on the other thread has yet to receive its error.
  EXPECT_FALSE(manager_->is_downloading(kBundle));
  auto outcome = running.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Download cancelled by user");
  EXPECT_FALSE(fs::exists(base_ / kBundle / "segmentation.tar.bz2"));
}

TEST_F(Downloads, ASecondStartIsRefusedWhileTheFirstGoesOn) {
  host_.serve(kSegmentationPath, stalled());
  auto running = std::async(std::launch::async, [this] { return download(kBundle); });
  wait_for_requests(1);
  auto second = manager_->download(kBundle, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Download already in progress for diarization model: " + kBundle);
  // Ends the first download; otherwise get() would wait on a transfer that stays stalled until
  // TearDown, which runs only after this body.
  manager_->cancel(kBundle);
  EXPECT_FALSE(running.get());
}

TEST_F(Downloads, ACancelStaysWithItsDownloadWhenAnotherModelStarts) {
  host_.serve(kSegmentationPath, stalled());
  auto first = std::async(std::launch::async, [this] { return download(kBundle); });
  wait_for_requests(1);
  manager_->cancel(kBundle);
  // Another model's start used to clear the one cancel request before the first download had seen it.
  host_.serve(kPrimaryPath, Served::file(diarization_test::models_dir() / "sortformer.onnx"));
  // The progress callback is empty, so a full download also has to work with nobody listening.
  auto done = manager_->download(kSortformer, {});
  ASSERT_TRUE(done) << done.error();
  auto outcome = first.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Download cancelled by user");
}

TEST_F(Downloads, ARestartAfterACancelWaitsForTheCancelledTask) {
  host_.serve(kSegmentationPath, stalled());
  auto first = std::async(std::launch::async, [this] { return download(kBundle); });
  wait_for_requests(1);
  manager_->cancel(kBundle);
  // Replaces the stalled answer before the restart. The model now sits at the top level as
  // model.onnx, where the other archive test has it in a folder as segmentation.onnx; both have to
  // be found.
  host_.serve(
      kSegmentationPath,
      Served::bytes(tar_bz2({{"model.onnx", read(diarization_test::models_dir() / "segmentation.onnx")}}, "x")));
  serve_bundle_embedding();
  // Had the two tasks overlapped, both would have written the one archive file.
  auto done = download(kBundle);
  ASSERT_TRUE(done) << done.error();
  // Each call keeps its own outcome: the first stays cancelled although the second installed the
  // same model.
  EXPECT_FALSE(first.get());
  EXPECT_EQ(manager_->status_of(kBundle).value(), DiarizationModelStatus::available());
}

TEST_F(Downloads, DeletingDuringTheDownloadCancelsItThenRemovesTheModel) {
  fs::create_directories(base_ / kBundle);
  host_.serve(kSegmentationPath, stalled());
  auto running = std::async(std::launch::async, [this] { return download(kBundle); });
  wait_for_requests(1);
  ASSERT_TRUE(manager_->delete_model(kBundle));
  // The task has left the manager before the delete went on; its caller gets the answer a moment later.
  EXPECT_EQ(running.get().error(), "Download cancelled by user");
  EXPECT_FALSE(fs::exists(base_ / kBundle));
  EXPECT_TRUE(manager_->delete_model(kSortformer));  // never downloaded
  // A catalogued model without files deletes successfully, while an id outside the catalogue is an
  // error.
  EXPECT_EQ(manager_->delete_model("nope").error(), "Diarization model 'nope' not in catalog");
}

// The variables change after SetUp has created the manager, so this passes only if they are read
// later than that. The next SetUp overwrites them again.
TEST_F(Downloads, UnreachableHostsAndUnknownModels) {
  ::setenv("PARVOLEN_DIARIZATION_PRIMARY_HOST", "http://127.0.0.1:9", 1);
  ::setenv("PARVOLEN_DIARIZATION_HUB_HOST", "http://127.0.0.1:9", 1);
  auto failed = download(kSortformer);
  ASSERT_FALSE(failed);
  // The text in the parentheses varies with the cause, so only the beginning and the end of the
  // message are compared.
  EXPECT_TRUE(failed.error().starts_with("Connection failed: 127.0.0.1:9 could not be reached (")) << failed.error();
  EXPECT_TRUE(failed.error().ends_with(". Please check your internet connection and try again.")) << failed.error();
  EXPECT_EQ(download("nope").error(), "Diarization model 'nope' not in catalog");
}

}  // namespace
}  // namespace diarization_engine
