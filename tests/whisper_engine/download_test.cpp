/*
 * Runs model downloads against a loopback HTTP server whose answer is picked by mode_, and checks
 * the progress events, the error texts, the files on disk and the engine's status. The fixture
 * points the shared engine at that server before a download starts, so commands and direct engine
 * calls act on the same object. StalledDownload holds a transfer open after its first piece, which
 * gives the tests a steady moment to cancel, list or start a second download. What they guard is
 * that the model's final name only ever holds a complete, verified file, with the partial one kept
 * under a .part name.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "fakes/loopback_server.h"
#include "whisper_engine/fixture.h"
#include "whisper_engine/tiny_model.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine_test {
namespace {

using namespace whisper_engine;
using namespace std::chrono_literals;

// "tiny-q5_1" is the smallest catalogue row: 27 MiB is its smallest accepted file.
constexpr const char* kModel = "tiny-q5_1";
constexpr const char* kPath = "/resolve/main/ggml-tiny-q5_1.bin";
// This caps one server write and is also the offset at which the "stall" mode stops sending.
constexpr std::size_t kPiece = 256 * 1024;

// A sound model in whisper.cpp's layout just over the row's smallest accepted size, made once.
const std::string& body() {
  static const std::string bytes = [] {
    // The process id keeps test programs running side by side from writing the same file.
    fs::path path = fs::temp_directory_path() / ("pvln-whisper-body-" + std::to_string(::getpid()) + ".bin");
    write_blank_model(path, 28'311'552 + 4096);
    std::ifstream in(path, std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), {}};
    fs::remove(path);
    return all;
  }();
  return bytes;
}
// Computed before main starts; this works at that early point because body() builds its own static
// on first use. The size is 28,315,648 bytes: 108 whole pieces and a last one of 4096, so 109
// writes.
const std::size_t kBody = body().size();

// A length that runs past the end gives a shorter string, but an offset beyond the body throws.
std::string piece(std::size_t offset, std::size_t length) { return body().substr(offset, length); }

// A model host on 127.0.0.1 whose answers each test scripts.
class DownloadTest : public WhisperFixture {
 protected:
  void SetUp() override {
    WhisperFixture::SetUp();
    set_models_directory();
    // This fills the shared engine slot, and engine_ then points to the very engine the commands
    // use.
    ASSERT_TRUE(whisper_init());
    engine_ = engine();
    // Set before any download, so requests go to the loopback server and not to the default host.
    engine_->set_download_base_url(server_.base_url());
    // Fills the model map; status() looks its row up with at(), which throws when the row is
    // missing.
    engine_->discover_models();
  }
  void TearDown() override {
    // Comes before the rest of the teardown so that a handler still waiting in "stall" is let go
    // at once and not after its ten seconds.
    release_stall();
    WhisperFixture::TearDown();
  }

  void release_stall() {
    // The flag changes under the mutex the waiting handler uses; otherwise the wake-up could fall
    // between its test of the flag and its sleep and be lost.
    std::lock_guard lock(stall_mutex_);
    stalled_ = false;
    stall_cv_.notify_all();
  }

  void serve(httplib::Server& s) {
    s.Get(kPath, [this](const httplib::Request&, httplib::Response& res) {
      // The provider below captures this copy and runs after the handler has returned, so a test
      // may change mode_ for its next request while an older response is still open.
      std::string mode = mode_;
      // Counted before the test below, so "404-once" sees 1 on the first request and serves the
      // file from the second on.
      ++requests_;
      if (mode == "404" || (mode == "404-once" && requests_ == 1)) {
        res.status = 404;
        res.set_content("no such file", "text/plain");
        return;
      }
      // "short" announces and delivers 3 MiB in full, so the transfer itself succeeds and only the
      // check of the finished file can refuse it.
      std::size_t total = mode == "short" ? 3 * 1048576 : kBody;
      if (mode == "chunked") {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, total](std::size_t offset, httplib::DataSink& sink) {
                                           // No length is announced in this mode, so done() is
                                           // what marks the end of the body.
                                           if (offset >= total) {
                                             sink.done();
                                             return true;
                                           }
                                           // One pause of more than two seconds halfway: the heartbeat report falls
                                           // due.
                                           if (offset == kPiece * 8) std::this_thread::sleep_for(2100ms);
                                           std::string bytes = piece(offset, std::min(kPiece, total - offset));
                                           return sink.write(bytes.data(), bytes.size());
                                         });
        return;
      }
      res.set_content_provider(total, "application/octet-stream",
                               [this, mode, total](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (mode == "stall" && offset >= kPiece) {
                                   std::unique_lock lock(stall_mutex_);
                                   // The limit of ten seconds frees the server thread even if
                                   // nobody releases it. Returning false afterwards drops the
                                   // connection, so a stalled response never completes.
                                   stall_cv_.wait_for(lock, 10s, [&] { return !stalled_; });
                                   return false;
                                 }
                                 // The full length was announced, so the client sees a broken
                                 // transfer. Half is 14,157,824 bytes; with whole pieces the first
                                 // offset at or past it is 14,417,920, after 55 pieces.
                                 if (mode == "truncate" && offset >= total / 2) return false;
                                 // Long enough that a cancel finishing beside it would still meet it.
                                 if (mode == "paced") std::this_thread::sleep_for(5ms);
                                 std::string bytes = piece(offset, std::min(length, kPiece));
                                 return sink.write(bytes.data(), bytes.size());
                               });
    });
  }

  fs::path destination() const { return models_dir() / "ggml-tiny-q5_1.bin"; }
  ModelStatus status() const { return engine_->model_map().at(kModel).status; }

  std::string mode_ = "length";
  std::atomic<int> requests_{0};
  std::mutex stall_mutex_;
  std::condition_variable stall_cv_;
  bool stalled_ = true;
  // Declared after the mode, counter and stall members its handlers use, so those are built before
  // the server and destroyed after it.
  fakes::LoopbackServer server_{[this](httplib::Server& s) { serve(s); }};
  std::shared_ptr<WhisperEngine> engine_;
};

std::vector<int> progress_of(const fakes::EventShell& shell) {
  // The values keep the order in which the events were emitted, which the tests rely on.
  std::vector<int> values;
  for (const auto& e : shell.events("model-download-progress")) values.push_back(e.payload["progress"]);
  return values;
}

TEST_F(DownloadTest, WithALengthEveryWholePercentIsReported) {
  EXPECT_EQ(ok("whisper_download_model", {{"modelName", kModel}}), nullptr);
  auto values = progress_of(shell_);
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values.back(), 100);
  // 100 is reported twice at the end, so the loop below leaves out the last value: for 0, 1, ...,
  // 99, 100, 100 it still compares the first 100 with 99.
  EXPECT_EQ(values[values.size() - 2], 100);
  for (std::size_t i = 1; i + 1 < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);
  EXPECT_GE(values.size(), 50u);  // a 256 KiB piece is under 1 % of the body
  auto events = shell_.events();
  EXPECT_EQ(events.back().name, "model-download-complete");
  EXPECT_EQ(events.back().payload, Json({{"modelName", kModel}}));
  EXPECT_EQ(fs::file_size(destination()), kBody);
  // Success must leave the final name only, with no partial file beside it.
  EXPECT_FALSE(fs::exists(destination().string() + ".part"));
  EXPECT_EQ(status(), ModelStatus{Available{}});
}

TEST_F(DownloadTest, WithoutALengthTheHeartbeatReportsThenOneHundred) {
  mode_ = "chunked";
  EXPECT_EQ(ok("whisper_download_model", {{"modelName", kModel}}), nullptr);
  // The start report, at least one heartbeat for the pause (a loaded machine may add more), then 100.
  auto values = progress_of(shell_);
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.back(), 100);
  // With the closing 100 taken off, the rest must be 0, since no percentage can be worked out
  // without a length.
  values.pop_back();
  EXPECT_EQ(std::count(values.begin(), values.end(), 0), static_cast<long>(values.size()));
  EXPECT_EQ(status(), ModelStatus{Available{}});
}

TEST_F(DownloadTest, NotFoundFailsAndARetryWorks) {
  mode_ = "404-once";
  // The command puts "Failed to download model: " before the engine's text, while the event below
  // carries that text alone.
  EXPECT_EQ(failure("whisper_download_model", {{"modelName", kModel}}),
            "Failed to download model: Download failed with status: 404 Not Found");
  auto errors = shell_.events("model-download-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, Json({{"error", "Download failed with status: 404 Not Found"}, {"modelName", kModel}}));
  EXPECT_FALSE(fs::exists(destination()));
  // The retry also shows that the failed attempt was cleared away; a leftover one would be refused
  // as already in progress.
  EXPECT_EQ(ok("whisper_download_model", {{"modelName", kModel}}), nullptr);
  EXPECT_TRUE(fs::exists(destination()));
}

TEST_F(DownloadTest, UnknownNamesAreRefused) {
  EXPECT_EQ(engine_->download_model("my-custom").error(), "Unsupported model: my-custom");
  // The name is refused before a request is made.
  EXPECT_EQ(requests_.load(), 0);
}

TEST_F(DownloadTest, ATruncatedOrShortBodyNeverBecomesTheModel) {
  mode_ = "truncate";
  auto cut = engine_->download_model(kModel);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Failed to read chunk: ")) << cut.error();
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_FALSE(fs::exists(destination().string() + ".part"));

  mode_ = "short";
  auto small = engine_->download_model(kModel);
  ASSERT_FALSE(small);
  // 3145728 is the 3 MiB the server sent and 28311552 is the row's 27 MiB minimum.
  EXPECT_EQ(small.error(),
            "Downloaded file failed verification: Corrupted { file_size: 3145728, expected_min_size: 28311552 }");
  EXPECT_FALSE(fs::exists(destination()));
  // The new listing reads the folder again, so Missing here means the refused file left nothing
  // behind that counts as the model.
  engine_->discover_models();
  EXPECT_EQ(status(), ModelStatus{Missing{}});
}

class StalledDownload : public DownloadTest {
 protected:
  // Starts the download on its own thread and waits until its first piece has arrived.
  std::future<std::expected<void, std::string>> start() {
    mode_ = "stall";
    // The promise and the flag are shared because the download thread goes on using them after
    // start() has returned.
    auto first = std::make_shared<std::promise<void>>();
    auto seen = std::make_shared<std::atomic<bool>>(false);
    auto arrived = first->get_future();
    // The future of std::async waits in its destructor, so a test that does not cancel is held
    // until the stall runs out.
    auto run = std::async(std::launch::async, [this, first, seen] {
      return engine_->download_model(kModel, [first, seen](std::uint8_t) {
        // Progress is reported more than once, and setting a promise a second time throws, so only
        // the first report does it.
        if (!seen->exchange(true)) first->set_value();
      });
    });
    // An ASSERT cannot be used here because it returns void from a function that has a result.
    EXPECT_EQ(arrived.wait_for(5s), std::future_status::ready);
    return run;
  }
};

TEST_F(StalledDownload, CancelStopsItAndRemovesThePartialFile) {
  auto run = start();
  engine_->cancel_download(kModel);
  // The status is already back to Missing when cancel_download returns, before the download
  // thread's result has been collected.
  EXPECT_EQ(status(), ModelStatus{Missing{}});
  ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(run.get().error(), "Download cancelled by user");
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_FALSE(fs::exists(destination().string() + ".part"));
}

// The user presses Download again right after Cancel: the new download runs alone and ends installed,
// whatever the cancel still does.
TEST_F(StalledDownload, ADownloadStartedRightAfterACancelRunsCleanToTheEnd) {
  auto run = start();
  // The cancel gets its own thread, so the second download can begin while that call is still at
  // work.
  auto cancel = std::async(std::launch::async, [this] { engine_->cancel_download(kModel); });
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.get().error(), "Download cancelled by user");
  // Changed once the first run has ended. At 5 ms for each of at least 109 pieces the new transfer
  // lasts over half a second.
  mode_ = "paced";
  auto again = engine_->download_model(kModel);
  EXPECT_TRUE(again) << again.error();
  // Waits for the cancel to finish before the checks, so anything it does late would show in them.
  cancel.get();
  EXPECT_EQ(fs::file_size(destination()), kBody);
  EXPECT_FALSE(fs::exists(destination().string() + ".part"));
  EXPECT_EQ(status(), ModelStatus{Available{}});
}

// The model list asked for during a download (the record page and the model list do) shows the download
// with its progress, not a missing model to download again.
TEST_F(StalledDownload, AListingWhileItRunsShowsTheDownloadWithItsProgress) {
  auto run = start();
  // Read once and compared twice; the stalled server sends nothing more that could move the
  // progress meanwhile.
  const ModelStatus reported = status();
  ASSERT_TRUE(std::holds_alternative<Downloading>(reported));
  const Json models = ok("whisper_get_available_models");
  auto entry = std::find_if(models.begin(), models.end(), [](const Json& m) { return m["name"] == kModel; });
  ASSERT_NE(entry, models.end());
  // A status with data is an object holding its name and fields, while a plain one such as
  // Available is just a string.
  EXPECT_EQ((*entry)["status"], (Json{{"Downloading", {{"progress", std::get<Downloading>(reported).progress}}}}));
  // Listing scans the folder, where the model is not yet present, and must not overwrite the
  // running download's status with that finding.
  EXPECT_EQ(status(), reported);
  engine_->cancel_download(kModel);
  EXPECT_EQ(run.get().error(), "Download cancelled by user");
  ok("whisper_get_available_models");
  EXPECT_EQ(status(), ModelStatus{Missing{}}) << "the listing after the end finds nothing downloading";
}

TEST_F(StalledDownload, ASecondDownloadIsRefusedWhileOneRuns) {
  auto run = start();
  EXPECT_EQ(failure("whisper_download_model", {{"modelName", kModel}}),
            "Failed to download model: Download already in progress for model: tiny-q5_1");
  EXPECT_EQ(shell_.events("model-download-error").at(0).payload["error"],
            "Download already in progress for model: tiny-q5_1");
  // Ends the first download and waits for it, so its thread is finished before the fixture is
  // taken down.
  engine_->cancel_download(kModel);
  run.wait();
}

TEST_F(StalledDownload, CancellingAReplacementKeepsTheInstalledModel) {
  { std::ofstream(destination(), std::ios::binary) << body(); }
  // The file was written behind the engine's back, so a listing is needed before the model counts
  // as installed.
  engine_->discover_models();
  ASSERT_EQ(status(), ModelStatus{Available{}});
  auto run = start();
  engine_->cancel_download(kModel);
  EXPECT_EQ(run.get().error(), "Download cancelled by user");
  EXPECT_EQ(fs::file_size(destination()), kBody);
  // A cancel puts back what is true on disk, so the status is Available here and not the Missing
  // of a first download.
  EXPECT_EQ(status(), ModelStatus{Available{}});
  // With nothing running a cancel touches nothing.
  engine_->cancel_download(kModel);
  EXPECT_TRUE(fs::exists(destination()));
}

}  // namespace
}  // namespace whisper_engine_test
