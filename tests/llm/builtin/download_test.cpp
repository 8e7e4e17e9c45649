/*
 * Tests ModelManager's downloads against a loopback host that can stall, cut a body short, ignore
 * or refuse a range, or leave out the length. A test usually lays down a partial file, scripts the
 * host's answer and runs download(), which records the reports and can cancel after a given number
 * of them. It then checks the returned error, the manager's status, the requests the host saw and
 * the size of the file. Both host variables point to the same host, so the legacy address and its
 * mirror differ by path alone. Timeouts run on a manual clock that the test must advance itself.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "core/log.h"
#include "fakes/download_host.h"
#include "llm/builtin/model_manager.h"
#include "llm/builtin/models.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace summary::summary_engine;
using core::Json;
using fakes::DownloadHost;
using fakes::Served;

constexpr const char* kE2b = "/unsloth/gemma-4-E2B-it-qat-GGUF/resolve/main/gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf";
// The two addresses of gemma3:1b, in the order they are tried; different paths let a test script
// them separately on one host.
constexpr const char* kOneBLegacy = "/models/gemma-3-1b-it-Q8_0.gguf";
constexpr const char* kOneBMirror = "/ggml-org/gemma-3-1b-it-GGUF/resolve/main/gemma-3-1b-it-Q8_0.gguf";

// A virtual model file of `size` bytes with one way of being served changed.
Served file(std::uint64_t size, void (*change)(Served&) = nullptr) {
  Served s = Served::virtual_file(size);
  // A plain function pointer takes lambdas without captures only, so each change has to be written
  // with constants.
  if (change) change(s);
  return s;
}

// A models folder whose two download hosts are one loopback host; every wait runs on a hand-held clock.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pvln-download-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv(models::kHubHostVariable, host_.base_url().c_str(), 1);
    ::setenv(models::kLegacyHostVariable, host_.base_url().c_str(), 1);
    manager_ = *ModelManager::new_with_models_dir(root_ / "summary");
    ASSERT_TRUE(manager_->init());
    DownloadSettings settings;
    settings.clock = &clock_;
    // The pause before the file check would wait on a clock nobody moves.
    settings.check_delay = std::chrono::milliseconds(0);
    manager_->set_download_settings(settings);
  }
  void TearDown() override {
    // Lets an answer still held in a stall go on before the fixture's host is destroyed.
    host_.stalls().release();
    ::unsetenv(models::kHubHostVariable);
    ::unsetenv(models::kLegacyHostVariable);
    fs::remove_all(root_);
  }

  fs::path path_of(const std::string& model) const {
    return root_ / "summary" / models::get_model_by_name(model)->gguf_file;
  }
  // Writes a GGUF header and stretches the file to the given size with a hole. The models folder
  // must exist already, which SetUp's init has seen to. The manager is not told about the file.
  void partial(const std::string& model, std::uint64_t bytes) {
    std::ofstream(path_of(model), std::ios::binary) << "GGUF";
    fs::resize_file(path_of(model), bytes);
  }
  // Gives the status as JSON text, so comparisons cover the key order too. The model must be in
  // the manager's table, because the lookup is dereferenced unchecked.
  std::string status(const std::string& model) const { return to_json(manager_->get_model_info(model)->status).dump(); }
  // Runs the download, keeping its reports; `cancel_after` reports cancels it.
  std::expected<void, std::string> download(const std::string& model, std::optional<std::size_t> cancel_after = {}) {
    return manager_->download_model_detailed(model, [this, model, cancel_after](const DownloadProgress& p) {
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
      // Equality makes the cancellation go out once. It is sent from inside the report and with
      // mutex_ held, so cancel_download must not report on this thread: the mutex is not
      // recursive.
      if (cancel_after && reports_.size() == *cancel_after) manager_->cancel_download(model);
    });
  }
  // Returns a copy made under the lock, so a test can read it while a download is still reporting.
  std::vector<DownloadProgress> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  fs::path root_;
  // Declared before manager_, whose settings point to this clock, and therefore destroyed after
  // it.
  core::ManualClock clock_;
  DownloadHost host_;
  std::shared_ptr<ModelManager> manager_;
  std::mutex mutex_;
  std::vector<DownloadProgress> reports_;
};

TEST_F(Download, UsableFileEndsAtOnceWithoutARequest) {
  // The file appears after init, so the download itself has to notice that it is usable; the
  // status is right afterwards without a rescan.
  partial("gemma4:e2b", 2500 * kMiB);
  ASSERT_TRUE(download("gemma4:e2b"));
  EXPECT_EQ(status("gemma4:e2b"), R"({"type":"available"})");
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].percent, 100);
  EXPECT_EQ(reports()[0].speed_mbps, 0.0);
  EXPECT_EQ(reports()[0].downloaded_bytes, 2500 * kMiB);
  EXPECT_TRUE(host_.requests().empty());
}

TEST_F(Download, PartialFileIsResumedWithARangeAndAppended) {
  partial("gemma4:e2b", 1000 * kMiB);
  host_.serve(kE2b, file(2400 * kMiB));
  // Cancelling at the second report leaves time to see the resumed start without moving the
  // remaining 1400 MiB.
  auto ended = download("gemma4:e2b", 2);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "CANCELLED: Download cancelled by user");
  ASSERT_EQ(host_.requests().size(), 1u);
  // 1000 MiB are 1,048,576,000 bytes, and the range starts at the first byte that is missing.
  EXPECT_EQ(host_.ranges()[0], "bytes=1048576000-");
  // The first report already counts what was on disk, and the total is the whole file, not just
  // the part still to come.
  EXPECT_EQ(reports()[0].downloaded_bytes, 1000 * kMiB);
  EXPECT_EQ(reports()[0].total_bytes, 2400 * kMiB);
  EXPECT_GT(fs::file_size(path_of("gemma4:e2b")), 1000 * kMiB);
  // The partial file stays, yet a cancelled model is shown as not_downloaded rather than as an
  // error.
  EXPECT_EQ(status("gemma4:e2b"), R"({"type":"not_downloaded"})");
}

TEST_F(Download, FullAnswerToARangeStartsFromTheBeginning) {
  partial("gemma4:e2b", 1000 * kMiB);
  host_.serve(kE2b, file(2400 * kMiB, [](Served& s) { s.honour_range = false; }));
  core::log::CaptureSink log;
  ASSERT_FALSE(download("gemma4:e2b", 2));
  EXPECT_EQ(reports()[0].downloaded_bytes, 0u);
  // The old 1000 MiB must be cut off; appending a full answer to them would give a file with two
  // beginnings.
  EXPECT_LT(fs::file_size(path_of("gemma4:e2b")), 1000 * kMiB);
  EXPECT_TRUE(log.contains(core::log::Level::warn, "Server doesn't support resume, starting fresh download"));
}

TEST_F(Download, OversizedFileIsReplacedFromByteZero) {
  partial("gemma4:e2b", 3000 * kMiB);
  host_.serve(kE2b, file(2400 * kMiB));
  ASSERT_FALSE(download("gemma4:e2b", 2));
  ASSERT_EQ(host_.requests().size(), 1u);
  // No Range header is sent, since a file already larger than the model may be has nothing to
  // resume.
  EXPECT_EQ(host_.ranges()[0], std::nullopt);
  EXPECT_LT(fs::file_size(path_of("gemma4:e2b")), 1000 * kMiB);
}

TEST_F(Download, RefusedRangeFailsTheAddress) {
  partial("gemma4:e2b", 1000 * kMiB);
  host_.serve(kE2b, file(2400 * kMiB, [](Served& s) { s.refuse_range = true; }));
  auto ended = download("gemma4:e2b");
  ASSERT_FALSE(ended);
  // The returned text wraps the last address's error in a summary, while the status below keeps
  // that error alone.
  EXPECT_EQ(ended.error(),
            "Download failed - all download servers failed (tried 1 servers). Last error: HTTP 416 Range Not "
            "Satisfiable. This may be a server issue; please try again later.");
  EXPECT_EQ(status("gemma4:e2b"), R"({"type":"error","Error":"HTTP 416 Range Not Satisfiable"})");
  // The refusal leaves the partial file untouched; it is neither removed nor fetched again from
  // byte zero.
  EXPECT_EQ(fs::file_size(path_of("gemma4:e2b")), 1000 * kMiB);
}

TEST_F(Download, StalledAddressGivesWayToTheMirrorWhichResumes) {
  partial("gemma3:1b", 916 * kMiB);
  // The legacy address sends 1 MiB and then falls silent, so 917 of 918 MiB are on disk when the
  // mirror takes over.
  host_.serve(kOneBLegacy, file(918 * kMiB, [](Served& s) { s.kind = Served::Kind::stall, s.sent = 1 * kMiB; }));
  host_.serve(kOneBMirror, file(918 * kMiB));
  core::log::CaptureSink log;
  auto running = std::async(std::launch::async, [this] { return download("gemma3:1b"); });
  ASSERT_TRUE(host_.wait_for_stall());
  // One second short of the 30-second limit; the brief real wait that follows shows that the
  // download has not given up yet.
  clock_.advance(29s);
  EXPECT_EQ(running.wait_for(100ms), std::future_status::timeout);
  // The client may read the last block only now; the HTTP client's own tests time the stall exactly.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (running.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < end)
    clock_.advance(1s);
  // Checked before get(), which would otherwise wait without a limit.
  ASSERT_EQ(running.wait_for(0s), std::future_status::ready);
  auto ended = running.get();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(log.contains(
      core::log::Level::warn,
      "URL failed (Stream stalled - no data for 30 seconds), trying fallback 1/1: " + host_.base_url() + kOneBMirror));
  ASSERT_EQ(host_.requests().size(), 2u);
  EXPECT_EQ(host_.ranges()[1], "bytes=" + std::to_string(917 * kMiB) + "-");
  EXPECT_EQ(fs::file_size(path_of("gemma3:1b")), 918 * kMiB);
  EXPECT_EQ(status("gemma3:1b"), R"({"type":"available"})");
  EXPECT_EQ(manager_->get_model_info("gemma3:1b")->path, path_of("gemma3:1b"));
}

TEST_F(Download, BodyCutShortOfItsLengthIsResumedByTheNextAddress) {
  partial("gemma3:1b", 916 * kMiB);
  // The announced length makes the early end visible at once, so unlike a stall this case needs no
  // movement of the clock. The mirror starts at 916 + 1 = 917 MiB.
  host_.serve(kOneBLegacy, file(918 * kMiB, [](Served& s) { s.kind = Served::Kind::short_body, s.sent = 1 * kMiB; }));
  host_.serve(kOneBMirror, file(918 * kMiB));
  ASSERT_TRUE(download("gemma3:1b"));
  ASSERT_EQ(host_.requests().size(), 2u);
  EXPECT_EQ(host_.ranges()[1], "bytes=" + std::to_string(917 * kMiB) + "-");
  EXPECT_EQ(fs::file_size(path_of("gemma3:1b")), 918 * kMiB);
}

TEST_F(Download, ShortFileIsNeverAvailable) {
  // Without an announced length, a body that stops after 2 MiB looks complete, and the size check
  // is what catches it. A failed check ends the download there: the error is not the one for
  // exhausted servers, so the mirror is not tried.
  host_.serve(kOneBLegacy, file(918 * kMiB, [](Served& s) {
                s.kind = Served::Kind::short_body, s.sent = 2 * kMiB, s.announce_length = false;
              }));
  auto ended = download("gemma3:1b");
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "File validation failed: Downloaded file has 2 MB, expected 917-1120 MB");
  EXPECT_EQ(status("gemma3:1b"),
            R"({"type":"error","Error":"Validation failed: Downloaded file has 2 MB, expected 917-1120 MB"})");
  // The short file is kept, unlike one whose header is wrong.
  EXPECT_EQ(fs::file_size(path_of("gemma3:1b")), 2 * kMiB);
}

TEST_F(Download, HtmlPageFailsTheCheckAndIsRemoved) {
  host_.serve(kE2b, Served::bytes("<!DOCTYPE html><html><body>Sign in</body></html>"));
  auto ended = download("gemma4:e2b");
  ASSERT_FALSE(ended);
  // The four numbers are the bytes of "<!DO". The page is also far too small for a model, but the
  // header is what gets reported.
  const std::string failure = "Invalid model file: magic number [60, 33, 68, 79] doesn't match GGUF/GGML";
  EXPECT_EQ(ended.error(), "File validation failed: " + failure);
  const Json expected{{"type", "error"}, {"Error", "Validation failed: " + failure}};
  EXPECT_EQ(status("gemma4:e2b"), expected.dump());
  // Left in place, the page would become the beginning of a later resumed download.
  EXPECT_FALSE(fs::exists(path_of("gemma4:e2b")));
}

TEST_F(Download, WithoutALengthEveryBlockIsReportedAtPercentZero) {
  host_.serve(kE2b, file(2400 * kMiB, [](Served& s) { s.announce_length = false; }));
  // With no total there is nothing to take a percentage of, so total and percent stay at zero for
  // as long as blocks arrive.
  ASSERT_FALSE(download("gemma4:e2b", 4));
  for (const auto& r : reports()) {
    EXPECT_EQ(r.total_bytes, 0u);
    EXPECT_EQ(r.total_mb, 0.0);
    EXPECT_EQ(r.percent, 0);
  }
  // The fourth report cancels the download, and no further report may follow it.
  EXPECT_EQ(reports().size(), 4u);
}

TEST_F(Download, ResumedWithoutALengthReportsPastOneHundred) {
  partial("gemma3:1b", 916 * kMiB);
  // The file is 926 MiB, so 10 MiB are still to come, but the answer does not say so.
  host_.serve(kOneBLegacy, file(926 * kMiB, [](Served& s) { s.announce_length = false; }));
  std::vector<std::string> table;
  ASSERT_TRUE(manager_->download_model_detailed("gemma3:1b", [&](const DownloadProgress& p) {
    reports_.push_back(p);
    // Asks for the status from inside the report, so the manager must not hold a lock that
    // get_model_info needs while it reports.
    table.push_back(to_json(manager_->get_model_info("gemma3:1b")->status).dump());
  }));
  // For lack of a length, the 916 MiB on disk are taken as the total. The last block then gives
  // 926 / 916, about 101 percent, which the reports pass on while the status table stops at 100.
  EXPECT_EQ(reports_.front().total_bytes, 916 * kMiB);
  // The last report is the closing one, so the one before it belongs to the last block.
  EXPECT_GT(reports_[reports_.size() - 2].percent, 100);
  for (std::size_t i = 1; i + 1 < table.size(); ++i) EXPECT_EQ(table[i], R"({"type":"downloading","progress":100})");
  EXPECT_EQ(status("gemma3:1b"), R"({"type":"available"})");
}

TEST_F(Download, UnreachableAddressIsTheLastError) {
  {
    // The host is gone at the end of this block, but its address stays in the variable. The
    // manager was made before that, so the test relies on the address being read when the download
    // starts.
    DownloadHost gone;
    ::setenv(models::kHubHostVariable, gone.base_url().c_str(), 1);
  }
  auto ended = download("gemma4:e2b");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().starts_with(
      "Download failed - all download servers failed (tried 1 servers). Last error: Connection failed: "))
      << ended.error();
  auto info = manager_->get_model_info("gemma4:e2b");
  EXPECT_TRUE(to_json(info->status)["Error"].get<std::string>().starts_with("Connection failed: "));
}

TEST_F(Download, FailureAfterRegistrationLeavesTheErrorCaseAndAcceptsTheNextDownload) {
  // A folder with something in it stands where the model file belongs, so the file cannot be
  // created although the host answers normally.
  fs::create_directories(path_of("gemma4:e2b") / "in-the-way");
  host_.serve(kE2b, file(8 * kMiB));
  auto ended = download("gemma4:e2b");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().starts_with("Failed to create file: ")) << ended.error();
  EXPECT_EQ(to_json(manager_->get_model_info("gemma4:e2b")->status)["type"], "error");
  // The name left the active set: a new download is accepted (and fails the same way).
  EXPECT_TRUE(download("gemma4:e2b").error().starts_with("Failed to create file: "));
}

TEST_F(Download, SecondDownloadOfTheSameModelIsRefusedWhileTheFirstRuns) {
  // The stall keeps the first download active for as long as the clock stands still, so the second
  // call is sure to meet it.
  host_.serve(kE2b, file(2400 * kMiB, [](Served& s) { s.kind = Served::Kind::stall, s.sent = 1 * kMiB; }));
  auto first = std::async(std::launch::async, [this] { return download("gemma4:e2b"); });
  ASSERT_TRUE(host_.wait_for_stall());
  auto second = manager_->download_model_detailed("gemma4:e2b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Download already in progress");
  manager_->cancel_download("gemma4:e2b");
  // Ends the first download whichever wait it is in, so that get() below returns; the test asks
  // for a failure, not for a particular error.
  host_.stalls().release();
  clock_.advance(30s);
  EXPECT_FALSE(first.get());
  EXPECT_EQ(manager_->download_model_detailed("gemma4:x").error(), "Unknown model: gemma4:x");
}

}  // namespace
