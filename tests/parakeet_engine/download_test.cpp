/*
 * Runs the engine's model downloads against HTTP servers on the loopback interface and checks the
 * requests they send, the files they leave, the progress reports and the final model status. A
 * test gives a fake host one behaviour per file name, usually lays out a partly filled model
 * folder with sparse files, and then starts a download that blocks until it ends. The host records
 * every GET under a mutex, so the Range headers show where a transfer resumed. Behaviours must be
 * set before the download starts, because a file without one is answered with 404. The closing
 * test needs no server and checks only the planned locations and thresholds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "core/log.h"
#include "fakes/loopback_server.h"
#include "fixture.h"
#include "parakeet_engine/parakeet_engine.h"

namespace parakeet_test {
namespace {

using namespace std::chrono_literals;
using parakeet_engine::DownloadProgress;
using parakeet_engine::ModelStatus;

constexpr const char* kV3 = "parakeet-tdt-0.6b-v3-int8";
// No test here creates a folder for this model, so a download of it starts with its first file,
// encoder-model.int8.onnx, and one behaviour for that file decides the outcome.
constexpr const char* kV2 = "parakeet-tdt-0.6b-v2-int8";

// How the fake model host answers for one file name.
struct Behaviour {
  // honour_range and complete_but_short send the same kind of answer. They differ in the size a
  // test gives them: the full file, or a body that ends properly but is far too small.
  enum Kind { honour_range, ignore_range, answer_416, not_found, stall, slow, complete_but_short, truncated, refuse };
  Kind kind = honour_range;
  // Length of the whole file. The stall and slow kinds don't read it, since neither of them
  // finishes a body.
  std::size_t size = 0;
  // The truncated kind reads this too, as the number of bytes sent from the requested offset
  // before the connection ends.
  std::size_t stall_after = 0;  // stall: bytes sent before the body goes quiet
  int status = 0;               // refuse: the answer, with a page of its own
};

struct Seen {
  std::string path;
  // The raw header value, such as "bytes=100000-", or empty when the request asked for the whole
  // file.
  std::string range;
};

// Byte i depends only on i (28 bytes give a to z, then a and b), so a slice taken at an offset
// equals the same stretch of the whole body.
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

// A loopback model host: every GET is recorded; the file name picks the behaviour.
class ModelHost {
 public:
  ModelHost()
      : server_([this](httplib::Server& s) {
          // A client that went away must not hold the host's threads for the default five seconds.
          s.set_write_timeout(0, 200000);
          s.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        }) {}
  // Runs before the members are destroyed, so a stall or slow body still being sent sees the flag
  // and returns instead of holding up the server's shutdown.
  ~ModelHost() { stop_ = true; }

  // Replaces an earlier behaviour for the same name. A response already under way keeps the copy
  // that handle() took.
  void set(const std::string& file, Behaviour b) {
    std::lock_guard lock(mutex_);
    files_[file] = b;
  }
  // Returns a copy in order of arrival, so a test can index it while server threads may still be
  // adding entries.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string url() const { return server_.base_url(); }

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    // Only the part after the last slash counts:
    // "/parakeet-tdt-0.6b-v3-onnx/resolve/main/vocab.txt" gives "vocab.txt". Files of the same
    // name in different models or repositories therefore share one behaviour.
    std::string file = req.path.substr(req.path.rfind('/') + 1);
    Behaviour b;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the lookup, so requests for files without a behaviour show up in seen() as
      // well.
      seen_.push_back({req.path, req.get_header_value("Range")});
      auto it = files_.find(file);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      // Copied out so that the lock is released before the answer is built. A stalled body can
      // last two seconds and must not block set() or seen().
      b = it->second;
    }
    std::size_t from = 0;
    // "bytes=100000-" loses its first six characters, and stoull stops at the dash, giving 100000.
    // Without the header the offset stays 0.
    if (auto r = req.get_header_value("Range"); r.starts_with("bytes=")) from = std::stoull(r.substr(6));
    switch (b.kind) {
      case Behaviour::honour_range:
        res.set_content(body_of(b.size), "application/octet-stream");  // the server slices it for a range
        return;
      case Behaviour::ignore_range:
        // A 200 tells the client that the body starts at byte 0, even though it asked for a later
        // offset. The chunked answer also announces no total length.
        res.status = 200;
        res.set_chunked_content_provider("application/octet-stream", [b](std::size_t, httplib::DataSink& sink) {
          std::string body = body_of(b.size);
          sink.write(body.data(), body.size());
          sink.done();
          return true;
        });
        return;
      case Behaviour::answer_416:
        // Only a request with a range is turned away, so a client that drops the header and asks
        // again gets the whole file.
        if (!req.get_header_value("Range").empty()) {
          res.status = 416;
          return;
        }
        res.set_content(body_of(b.size), "application/octet-stream");
        return;
      case Behaviour::not_found:
        res.status = 404;
        return;
      case Behaviour::refuse:
        res.status = b.status;
        // The page gives the answer a body of its own. The expected error texts hold only the
        // status and its reason phrase, so none of this HTML may leak into them.
        res.set_content("<html>go away</html>", "text/html");
        return;
      case Behaviour::stall:
        // With 206 the client takes the bytes as a continuation and appends them; with 200 it
        // would begin the file again.
        res.status = from > 0 ? 206 : 200;
        res.set_chunked_content_provider("application/octet-stream", [this, b](std::size_t, httplib::DataSink& sink) {
          std::string part = body_of(b.stall_after);
          sink.write(part.data(), part.size());
          // Stays quiet for up to 100 x 20 ms = 2 s, well past the fixture's 300 ms stall timeout,
          // so it is the client that gives up first.
          for (int i = 0; i < 100 && !stop_; ++i) std::this_thread::sleep_for(20ms);
          return false;
        });
        return;
      case Behaviour::slow:
        res.status = 200;
        // There is no end to this body: 1000 bytes about every 20 ms until a write fails because
        // the client has gone, or the host stops. The pauses are far below the stall timeout, so
        // the download stays alive until it is cancelled.
        res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
          std::string part(1000, 'x');
          if (stop_ || !sink.write(part.data(), part.size())) return false;
          std::this_thread::sleep_for(20ms);
          return true;
        });
        return;
      case Behaviour::complete_but_short:
        res.set_content(body_of(b.size), "application/octet-stream");
        return;
      case Behaviour::truncated:
        // Announces the whole length, then closes the connection part-way.
        res.set_content_provider(b.size, "application/octet-stream",
                                 [b](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // For "bytes=100000-" the offset is 100000, so with a
                                   // stall_after of 15000 the client receives bytes 100000 to
                                   // 114999 of the 140000.
                                   std::string part = body_of(b.size).substr(offset, b.stall_after);
                                   sink.write(part.data(), part.size());
                                   // Returning false ends the transfer without completing the
                                   // announced length, which is how the client can tell a cut body
                                   // from a finished one.
                                   return false;
                                 });
        return;
    }
  }

  // Guards files_ and seen_, which the test thread and the server's threads both use. It is
  // mutable because seen() is const.
  mutable std::mutex mutex_;
  std::map<std::string, Behaviour> files_;
  std::vector<Seen> seen_;
  // Atomic because the body providers poll it without holding the mutex.
  std::atomic<bool> stop_{false};
  // Declared last on purpose: its handler uses all the members above, so they must exist before
  // the server starts and outlive it when members are destroyed in reverse order.
  fakes::LoopbackServer server_;
};

// A port with nothing listening: connections are refused.
std::string refused_url() {
  // Starting a server yields a port that was free a moment ago. The inner scope then shuts that
  // server down, so nothing listens there when the URL is returned.
  int port;
  {
    fakes::LoopbackServer closed([](httplib::Server&) {});
    port = closed.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

class Download : public ParakeetFixture {
 protected:
  // The order matters: the base creates the temporary home that the engine starts in, and the
  // hosts must point at the loopback server before any download. Discovery runs while the folders
  // are still absent, so a test that needs the status of files it writes must discover again.
  void SetUp() override {
    ParakeetFixture::SetUp();
    engine_ = start();
    ASSERT_TRUE(engine_);
    use(host_.url(), host_.url());
    engine_->discover_models();
  }
  void use(const std::string& primary, const std::string& hub) {
    // Starts from the current settings, so fields not named here keep their values. 300 ms is
    // short enough to catch a stalled body quickly and still far above the 20 ms gaps of a slow
    // one.
    auto s = engine_->download_settings();
    s.primary_host = primary;
    s.hub_host = hub;
    s.stall_timeout = 300ms;
    s.connect_timeout = 2000ms;
    engine_->set_download_settings(s);
  }
  fs::path v3_dir() const { return engine_dir() / kV3; }
  // The two large v3 files already complete (sparse), the small ones valid but short of their size.
  void partial_v3(std::uint64_t nemo = 100000, std::uint64_t vocab = 5000) {
    write_sparse(v3_dir() / "encoder-model.int8.onnx", 652000000);
    write_sparse(v3_dir() / "decoder_joint-model.int8.onnx", 18200000);
    write_sparse(v3_dir() / "nemo128.onnx", nemo);
    // The full sizes are 140000 and 93900, so partial_v3(100000, 93900) leaves nemo128.onnx as the
    // one file to fetch, and partial_v3(140000, 93900) leaves none.
    write_sparse(v3_dir() / "vocab.txt", vocab);
  }
  // Blocks until the download ends. The callback may run on another thread than the one reading
  // reports(), hence the lock around the list.
  std::expected<void, std::string> download(const std::string& name) {
    return engine_->download_model_detailed(name, [this](const DownloadProgress& p) {
      std::lock_guard lock(progress_mutex_);
      reports_.push_back(p);
    });
  }
  std::vector<DownloadProgress> reports() {
    std::lock_guard lock(progress_mutex_);
    return reports_;
  }

  ModelHost host_;
  std::shared_ptr<parakeet_engine::ParakeetEngine> engine_;
  std::mutex progress_mutex_;
  std::vector<DownloadProgress> reports_;
};

TEST_F(Download, ACompleteFolderMakesNoRequest) {
  // All four files have their full size, so the engine has nothing to ask the host for and sends
  // just one final report.
  partial_v3(140000, 93900);
  ASSERT_TRUE(download(kV3).has_value());
  EXPECT_TRUE(host_.seen().empty());
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].progress, 100);
  EXPECT_EQ(r[0].downloaded_bytes, r[0].total_bytes);
  EXPECT_EQ(engine_->model_info(kV3)->status, ModelStatus::available());
  EXPECT_FALSE(engine_->is_downloading(kV3));
}

TEST_F(Download, ARefusedPrimaryFallsBackAndResumesWithARange) {
  // The first location of each file now refuses the connection, so every request that reaches
  // host_ comes from the fallback.
  use(refused_url(), host_.url());
  partial_v3();
  host_.set("nemo128.onnx", {Behaviour::honour_range, 140000});
  host_.set("vocab.txt", {Behaviour::honour_range, 93900});
  core::log::CaptureSink logs;
  auto done = download(kV3);
  ASSERT_TRUE(done.has_value()) << done.error();
  auto seen = host_.seen();
  // One request for each short file; the two large ones are complete and are not asked for.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/parakeet-tdt-0.6b-v3-onnx/resolve/main/nemo128.onnx");
  EXPECT_EQ(seen[0].range, "bytes=100000-");
  EXPECT_EQ(seen[1].range, "bytes=5000-");
  EXPECT_EQ(fs::file_size(v3_dir() / "nemo128.onnx"), 140000u);
  EXPECT_EQ(fs::file_size(v3_dir() / "vocab.txt"), 93900u);
  EXPECT_TRUE(logs.contains(core::log::Level::warn, "URL failed for nemo128.onnx (Connection failed: "));
  // 140000 expected minus the 100000 already on disk.
  EXPECT_TRUE(logs.contains("Server supports resume, remaining: 40000 bytes"));
  auto r = reports();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0].speed_mbps, 0.0);  // the report on switching to the fallback
  EXPECT_EQ(r.back().progress, 100);
  EXPECT_EQ(engine_->model_info(kV3)->status, ModelStatus::available());
}

TEST_F(Download, AStalledBodyResumesAtTheNextLocation) {
  ModelHost primary;
  use(primary.url(), host_.url());
  partial_v3(100000, 93900);
  // Sends 20000 bytes and then goes quiet. Those bytes stay in the file, so the next location is
  // asked to continue at 100000 + 20000 = 120000.
  primary.set("nemo128.onnx", {Behaviour::stall, 140000, 20000});
  host_.set("nemo128.onnx", {Behaviour::honour_range, 140000});
  core::log::CaptureSink logs;
  auto done = download(kV3);
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_EQ(primary.seen().size(), 1u);
  EXPECT_EQ(primary.seen()[0].range, "bytes=100000-");
  ASSERT_EQ(host_.seen().size(), 1u);
  EXPECT_EQ(host_.seen()[0].range, "bytes=120000-");
  EXPECT_TRUE(
      logs.contains("URL failed for nemo128.onnx (Stream stalled - no data for 30 seconds), trying fallback 1/1"));
  EXPECT_EQ(fs::file_size(v3_dir() / "nemo128.onnx"), 140000u);
}

TEST_F(Download, ABodyCutShortIsResumedNotTakenForTheFile) {
  ModelHost primary;
  use(primary.url(), host_.url());
  partial_v3(100000, 93900);
  // The connection ends 25000 bytes early. The 15000 bytes that did arrive are kept, and the
  // fallback continues at 115000.
  primary.set("nemo128.onnx", {Behaviour::truncated, 140000, 15000});
  host_.set("nemo128.onnx", {Behaviour::honour_range, 140000});
  auto done = download(kV3);
  ASSERT_TRUE(done.has_value()) << done.error();
  ASSERT_EQ(host_.seen().size(), 1u);
  EXPECT_EQ(host_.seen()[0].range, "bytes=115000-");
  EXPECT_EQ(fs::file_size(v3_dir() / "nemo128.onnx"), 140000u);
}

TEST_F(Download, EveryLocationFailingLeavesTheModelMissing) {
  // The error counts one server although the fixture sets two hosts: this model's file has a
  // single location, on the hub host, as the recorded path below confirms.
  host_.set("encoder-model.int8.onnx", {Behaviour::not_found});
  auto done = download(kV2);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(),
            "Download failed for encoder-model.int8.onnx - all download servers failed (tried 1 servers). Last error: "
            "HTTP 404 Not Found. This may be a server issue; please try again later.");
  EXPECT_EQ(engine_->model_info(kV2)->status, ModelStatus::missing());
  EXPECT_FALSE(engine_->is_downloading(kV2));
  EXPECT_EQ(host_.seen()[0].path, "/parakeet-tdt-0.6b-v2-onnx/resolve/main/encoder-model.int8.onnx");
}

// A refusal keeps the server's answer with its reason phrase; an address nothing answers at points at the
// user's connection instead of the server.
TEST_F(Download, EachWayOfFailingSaysWhatHappened) {
  const std::string head =
      "Download failed for encoder-model.int8.onnx - all download servers failed (tried 1 servers). Last error: ";
  const std::string server = ". This may be a server issue; please try again later.";
  // Both rounds use the same model, so the second also shows that a failed download gives its name
  // back; otherwise the error would be that one is already in progress.
  for (auto [status, text] : {std::pair{403, "HTTP 403 Forbidden"}, std::pair{503, "HTTP 503 Service Unavailable"}}) {
    host_.set("encoder-model.int8.onnx", {Behaviour::refuse, 0, 0, status});
    EXPECT_EQ(download(kV2).error(), head + text + server);
  }
  const std::string closed = refused_url();
  use(closed, closed);
  auto unreachable = download(kV2).error();
  // Everything after the last colon, since the one in "http:" comes first.
  const std::string port = closed.substr(closed.rfind(':') + 1);
  // The text in the parentheses comes from the system or library, so only the fixed parts before
  // and after it are compared.
  EXPECT_TRUE(unreachable.starts_with(head + "Connection failed: 127.0.0.1:" + port + " could not be reached ("))
      << unreachable;
  EXPECT_TRUE(unreachable.ends_with("). Please check your internet connection and try again.")) << unreachable;
  EXPECT_EQ(engine_->model_info(kV2)->status, ModelStatus::missing());
}

TEST_F(Download, AServerIgnoringTheRangeRestartsTheFile) {
  partial_v3(100000, 93900);
  host_.set("nemo128.onnx", {Behaviour::ignore_range, 140000});
  core::log::CaptureSink logs;
  ASSERT_TRUE(download(kV3).has_value());
  EXPECT_EQ(host_.seen()[0].range, "bytes=100000-");
  EXPECT_TRUE(logs.contains("Server doesn't support resume for nemo128.onnx, starting fresh download"));
  // Appending the whole body to the old 100000 bytes would have given 240000, so this size proves
  // that the file was started over.
  EXPECT_EQ(fs::file_size(v3_dir() / "nemo128.onnx"), 140000u);
}

TEST_F(Download, A416BelowTheThresholdFetchesTheFileAgain) {
  partial_v3(100000, 93900);
  // The threshold for this file is 138600 of 140000 bytes. With 100000 on disk a 416 can't mean
  // that the file is finished, so it is deleted and requested again without a range.
  host_.set("nemo128.onnx", {Behaviour::answer_416, 140000});
  core::log::CaptureSink logs;
  ASSERT_TRUE(download(kV3).has_value());
  auto seen = host_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "bytes=100000-");
  EXPECT_EQ(seen[1].range, "");
  EXPECT_TRUE(logs.contains("File nemo128.onnx incomplete (100000/140000 bytes), deleting for fresh download"));
  EXPECT_EQ(fs::file_size(v3_dir() / "nemo128.onnx"), 140000u);
}

TEST_F(Download, ShortFilesAreNeverReportedAvailable) {
  // A server that answers a whole but far too small file: the folder does not verify.
  partial_v3(100000, 93900);
  // At 100 bytes the folder no longer counts as valid, so the large files go too and all four are
  // fetched from the host. Otherwise they would be kept and the short answers never asked for.
  write_sparse(v3_dir() / "vocab.txt", 100);  // invalid folder: the clean-up removes every file
  host_.set("encoder-model.int8.onnx", {Behaviour::complete_but_short, 1000});
  host_.set("decoder_joint-model.int8.onnx", {Behaviour::complete_but_short, 1000});
  host_.set("nemo128.onnx", {Behaviour::complete_but_short, 1000});
  host_.set("vocab.txt", {Behaviour::complete_but_short, 1000});
  auto done = download(kV3);
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("Downloaded files failed verification: encoder-model.int8.onnx is incomplete"))
      << done.error();
  EXPECT_EQ(engine_->model_info(kV3)->status.kind, ModelStatus::Kind::Corrupted);
  // No report may reach 100 before the check of the finished files has passed, or a listener would
  // take the model for ready.
  for (const auto& r : reports()) EXPECT_LT(r.progress, 100);
  EXPECT_FALSE(engine_->is_downloading(kV3));
}

TEST_F(Download, CancelStopsTheRunningDownloadAndASecondOneIsRefused) {
  host_.set("encoder-model.int8.onnx", {Behaviour::slow});
  // Written by the other thread, so it may be read only after the join.
  std::expected<void, std::string> first;
  std::thread running([&] { first = download(kV3); });
  // Wait until the body is flowing (a body without a length reports every chunk).
  for (int i = 0; i < 500 && reports().empty(); ++i) std::this_thread::sleep_for(10ms);
  // Up to the join the checks use EXPECT. ASSERT would return from the test with the thread still
  // joinable, and its destructor would then end the whole process.
  EXPECT_FALSE(reports().empty());
  // Both waits give up after 500 x 10 ms = 5 s, so a download that never starts fails the test
  // instead of hanging it.
  for (int i = 0; i < 500 && !engine_->is_downloading(kV3); ++i) std::this_thread::sleep_for(10ms);

  // This call runs on the test thread and has to return at once with the error, while the first
  // download keeps its name and goes on.
  EXPECT_EQ(download(kV3).error(), "Download already in progress for model: parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(failure("parakeet_retry_download", {{"modelName", kV3}}),
            "Failed to download Parakeet model: Download already in progress for model: parakeet-tdt-0.6b-v3-int8");
  EXPECT_TRUE(engine_->is_downloading(kV3));

  // The slow body never ends by itself, so without the cancel the join below would wait forever.
  engine_->cancel_download(kV3);
  running.join();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "Download cancelled by user");
  EXPECT_FALSE(engine_->is_downloading(kV3));
  EXPECT_EQ(engine_->model_info(kV3)->status, ModelStatus::missing());
  EXPECT_FALSE(fs::exists(v3_dir())) << "the folder this download made is gone with what it wrote";
}

// The cancel arrives while the download task is inside its progress report, so the task provably has not
// ended yet: its name must still be taken. Afterwards only what it wrote is gone.
TEST_F(Download, CancelKeepsTheNameUntilTheTaskEndsAndRemovesOnlyWhatItWrote) {
  partial_v3();
  host_.set("nemo128.onnx", {Behaviour::slow});
  std::atomic<bool> asked{false};
  bool taken_while_running = false;
  std::optional<std::string> second;
  auto first = engine_->download_model_detailed(kV3, [&](const DownloadProgress&) {
    // Only the first report runs the steps below. Later ones return at once, so the cancel and the
    // second attempt happen exactly once.
    if (asked.exchange(true)) return;
    engine_->cancel_download(kV3);
    taken_while_running = engine_->is_downloading(kV3);
    auto again = engine_->download_model_detailed(kV3, nullptr);
    second = again ? std::string("started") : again.error();
  });
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "Download cancelled by user");
  EXPECT_TRUE(taken_while_running);
  // The optional is still empty if no report ever came, and then this comparison fails too.
  EXPECT_EQ(second, "Download already in progress for model: parakeet-tdt-0.6b-v3-int8");
  EXPECT_FALSE(engine_->is_downloading(kV3));
  // Removed although 100000 bytes of it were there before, because this download had written to
  // it.
  EXPECT_FALSE(fs::exists(v3_dir() / "nemo128.onnx"));
  EXPECT_EQ(fs::file_size(v3_dir() / "encoder-model.int8.onnx"), 652000000u) << "complete files were not written";
  EXPECT_EQ(fs::file_size(v3_dir() / "decoder_joint-model.int8.onnx"), 18200000u);
  EXPECT_EQ(engine_->model_info(kV3)->status, ModelStatus::missing());
}

TEST_F(Download, TheCommandReportsProgressWithTheEventKeys) {
  // A complete folder gives exactly one progress event, so its keys and values can be checked
  // without a transfer.
  partial_v3(140000, 93900);
  EXPECT_EQ(ok("parakeet_download_model", {{"modelName", kV3}}), nullptr);
  auto progress = shell_.events("parakeet-model-download-progress");
  ASSERT_EQ(progress.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [key, value] : progress[0].payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"downloaded_bytes", "downloaded_mb", "modelName", "progress", "speed_mbps",
                                            "status", "total_bytes", "total_mb"}));
  EXPECT_EQ(progress[0].payload["status"], "completed");
  // The four full sizes add up to 670433900 bytes.
  EXPECT_EQ(progress[0].payload["total_bytes"], 652000000ULL + 18200000 + 140000 + 93900);
  auto events = shell_.events();
  EXPECT_EQ(events.back().name, "parakeet-model-download-complete");
  EXPECT_EQ(core::to_compact(events.back().payload), R"({"modelName":"parakeet-tdt-0.6b-v3-int8"})");

  host_.set("encoder-model.int8.onnx", {Behaviour::not_found});
  EXPECT_TRUE(failure("parakeet_download_model", {{"modelName", kV2}})
                  .starts_with("Failed to download Parakeet model: Download failed for encoder-model.int8.onnx"));
  auto error = shell_.events("parakeet-model-download-error");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].payload["modelName"], kV2);
  // A name that is not among the known models gets its own error rather than a download failure.
  EXPECT_EQ(failure("parakeet_download_model", {{"modelName", "../x"}}),
            "Failed to download Parakeet model: Model ../x not found");
}

TEST_F(Download, RetryStartsAgainFromMissing) {
  partial_v3(100000, 93900);
  // The discovery in SetUp saw no files. This one finds a folder that is short but still passes as
  // Available, the state that the retry must reset to Missing.
  engine_->discover_models();
  host_.set("nemo128.onnx", {Behaviour::honour_range, 140000});
  core::log::CaptureSink logs;
  EXPECT_EQ(ok("parakeet_retry_download", {{"modelName", kV3}}), nullptr);
  EXPECT_TRUE(logs.contains("Retrying download for: parakeet-tdt-0.6b-v3-int8"));
  EXPECT_TRUE(logs.contains("Retry: Resetting model parakeet-tdt-0.6b-v3-int8 status from Available to Missing"));
  EXPECT_EQ(shell_.events().back().name, "parakeet-model-download-complete");
  EXPECT_EQ(engine_->model_info(kV3)->status, ModelStatus::available());
}

TEST(DownloadPlan, LocationsFollowTheModelName) {
  parakeet_engine::DownloadSettings s;
  s.primary_host = "http://p";
  s.hub_host = "http://h";
  // The preprocessor comes from the v3 repository and has two locations, primary first and hub
  // second. Canary's own files are on the hub only.
  auto canary = parakeet_engine::download_plan("canary-1b-v2-int8", parakeet_engine::QuantizationType::Int8, s);
  ASSERT_EQ(canary.size(), 4u);
  EXPECT_EQ(canary[2].name, "nemo128.onnx");
  EXPECT_EQ(canary[2].locations, (std::vector<std::string>{"http://p/models/parakeet-tdt-0.6b-v3-onnx",
                                                           "http://h/parakeet-tdt-0.6b-v3-onnx/resolve/main"}));
  EXPECT_EQ(canary[0].locations, (std::vector<std::string>{"http://h/canary-1b-v2-onnx/resolve/main"}));
  auto razed = parakeet_engine::download_plan("razed-azurar-pro-int8", parakeet_engine::QuantizationType::Int8, s);
  ASSERT_EQ(razed.size(), 6u);
  // The same size that the fixture gives encoder-model.int8.onnx.data.
  EXPECT_EQ(razed[1].expected, 745971712u);
  // These locations name a fixed revision where the Canary ones use main.
  EXPECT_EQ(razed[4].locations[0],
            "http://h/parakeet-tdt-0.6b-v3-onnx/resolve/8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce");
  EXPECT_EQ(razed[0].locations[0], "http://h/razed-azurar-pro-onnx/resolve/fa588e9f87f1b9ad0ca2e2d8f7eaf84dc3803581");
  // This model must match its expected size to the byte, while v3 is accepted from 99 percent:
  // 140000 x 0.99 = 138600.
  EXPECT_EQ(parakeet_engine::completeness_threshold("razed-azurar-pro-int8", 93939), 93939u);
  EXPECT_EQ(parakeet_engine::completeness_threshold(kV3, 140000), 138600u);
}

}  // namespace
}  // namespace parakeet_test
