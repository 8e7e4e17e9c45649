/*
 * Runs the HTTP client against a loopback server and checks replies, errors, limits, cancellation
 * and the asynchronous form. The HttpClient fixture owns the server; its routes either answer at
 * once or wait on a Gate, which lets a test hold a reply open for as long as it needs. Handlers
 * run on the server's threads, so what they record is guarded by mutex_. Tests of time limits give
 * the request a ManualClock and advance it by hand, with short real waits just to show that
 * nothing has ended yet. Failures come back as values with a kind, and after_head tells whether
 * the reply had begun.
 */
#include "core/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/clock_sleepers.h"
#include "fakes/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace http = core::http;

// Holds slow handlers until the test is done with them, so the server can stop promptly.
class Gate {
 public:
  // The predicate lets a wait that starts after open() return at once. The limit keeps a failing
  // test from hanging, and the caller is not told which of the two ended the wait.
  void wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return open_; });
  }
  // Opening is permanent, as nothing sets open_ back, so all present and later waiters pass.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The letters depend on the position, so a body resumed at a wrong offset would differ: byte 400
// is 'a' + 400 % 26, which is 'k'.
const std::string kResource = [] {
  std::string s;
  for (int i = 0; i < 1000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}();

class HttpClient : public ::testing::Test {
 protected:
  // Runs before any member is destroyed, so handlers still waiting in /slow or /stall are released
  // before the server goes away.
  ~HttpClient() override { gate_.open(); }

  void routes(httplib::Server& s) {
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Reply", "yes");
      res.set_content(req.get_header_value("X-Test"), "text/plain");
    });
    s.Post("/json", [](const httplib::Request& req, httplib::Response& res) {
      // The status shows which content type arrived, so a test can check a header that the client
      // sets by itself.
      res.status = req.get_header_value("Content-Type") == "application/json" ? 201 : 415;
      res.set_content("{\"got\":" + req.body + "}", "application/json");
    });
    s.Put("/put", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    });
    s.Get("/old", [](const httplib::Request&, httplib::Response& res) {
      // This header belongs to the redirect reply alone; finding it in the final response would
      // mean that the headers of two replies were mixed.
      res.set_header("X-Hop", "first");
      res.set_redirect("/echo");
    });
    s.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      for (const auto& [name, file] : req.files) files_[name] = file;
      res.set_content("ok", "text/plain");
    });
    s.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
      // The provider is called again and again with the number of bytes sent so far. Each chunk is
      // 8 bytes long, so offset / 8 is its number, and at offset 40 five chunks are out and the
      // body ends.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 5 * 8) {
          sink.done();
          return true;
        }
        std::string chunk = "chunk-" + std::to_string(offset / 8) + "\n";
        std::this_thread::sleep_for(5ms);
        return sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/resource", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The extra braces release the lock before the reply is filled in.
        std::lock_guard lock(mutex_);
        last_range_ = req.get_header_value("Range");
      }
      // The handler always supplies the whole body; httplib cuts it to the requested range and
      // turns the status into 206.
      res.set_content(kResource, "application/octet-stream");
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // Nothing is sent until the handler returns, so a client waiting here has not even received
      // the head.
      gate_.wait();
      res.set_content("late", "text/plain");
    });
    s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        // The first call sends 5 bytes, so the client has the head and one block. The second call
        // announces through stalled_ that this point is reached and then holds the body open until
        // gate_ opens.
        if (offset > 0) {
          stalled_.open();
          gate_.wait();
          sink.done();
          return true;
        }
        return sink.write("first", 5);
      });
    });
    s.Delete("/models", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.get_header_value("Content-Type") + " " + req.body, "text/plain");
    });
    // A body that never ends, in 64 KiB blocks.
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, 'z');
        return sink.write(block.data(), block.size());
      });
    });
    // A body of the announced length (the path's number of bytes), made as it is read.
    s.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t length = std::stoull(req.matches[1]);
      res.set_content_provider(length, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Called with the length still to send, so the last block shrinks
                                 // to fit and the total matches the announced length.
                                 std::string block(std::min<size_t>(length, 64 * 1024), 'y');
                                 (void)offset;
                                 return sink.write(block.data(), block.size());
                               });
    });
    s.Get("/many-headers", [](const httplib::Request&, httplib::Response& res) {
      // 400 values of 1000 bytes come to 400,000 bytes, well beyond the 262,144 bytes that make up
      // 256 KiB.
      for (int i = 0; i < 400; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
      res.set_content("small", "text/plain");
    });
    s.Get("/teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 418; });
    s.Get("/status/404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("missing", "text/plain");
    });
  }

  http::Request get(std::string_view path) {
    http::Request r;
    r.url = server_.url(path);
    return r;
  }

  std::mutex mutex_;
  std::map<std::string, httplib::MultipartFormData> files_;
  std::string last_range_;
  Gate gate_;
  Gate stalled_;
  // Declared last, so it is built after the members its handlers use and destroyed before them.
  fakes::LoopbackServer server_{[this](httplib::Server& s) { routes(s); }};
};

TEST_F(HttpClient, GetSendsHeadersAndLowerCasesResponseHeaders) {
  auto r = get("/echo");
  r.headers.push_back({"X-Test", "value 1"});
  auto res = http::send(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "value 1");
  EXPECT_EQ(res->header("x-reply"), "yes");
  EXPECT_EQ(res->header("X-REPLY"), "yes");
  // Stored names are lower case, yet the lookups above succeed with either spelling.
  for (const auto& h : res->headers) EXPECT_EQ(h.name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(res->header("content-type"), "text/plain");
  EXPECT_EQ(res->header("absent"), std::nullopt);
}

TEST_F(HttpClient, RedirectKeepsOnlyTheFinalHeaders) {
  auto res = http::send(get("/old"));
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->header("x-hop"), std::nullopt);
  EXPECT_EQ(res->header("x-reply"), "yes");

  auto r = get("/old");
  // With redirects off, the 302 itself is the response and counts as a success.
  r.follow_redirects = false;
  auto direct = http::send(r);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 302);
}

TEST_F(HttpClient, PostJsonAndOtherMethods) {
  // No content type is passed here, so the 201 from the route proves that post_json adds it.
  auto res = http::post_json(server_.url("/json"), R"({"a":1})", {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"got":{"a":1}})");

  auto r = get("/put");
  r.method = "PUT";
  r.body = "payload";
  auto put = http::send(r);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, "PUT:payload");
}

TEST_F(HttpClient, ErrorStatusIsAResponseNotAFailure) {
  auto res = http::send(get("/status/404"));
  // The expected type holds an error when the exchange fails; a complete reply is a value whatever
  // its status.
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "missing");
}

TEST_F(HttpClient, MultipartCarriesFieldsAndFile) {
  // The length is given because of the NULs in the middle: 4 + 4 + 8 = 16 bytes.
  std::string content("RIFF\0\0\0\0WAVEdata", 16);
  auto path = std::filesystem::path(::testing::TempDir()) / "http_client_test_clip.wav";
  std::ofstream(path, std::ios::binary) << content;
  auto r = get("/upload");
  r.method = "POST";
  r.multipart = {{.name = "model", .data = "whisper-1"},
                 {.name = "file", .file = path, .filename = "clip.wav", .content_type = "audio/wav"}};
  auto res = http::send(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  // The handler filled files_ on a server thread, so reading it takes the same lock.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(files_["model"].content, "whisper-1");
  EXPECT_EQ(files_["file"].content, content);
  EXPECT_EQ(files_["file"].filename, "clip.wav");
  EXPECT_EQ(files_["file"].content_type, "audio/wav");
  std::filesystem::remove(path);
}

TEST_F(HttpClient, MultipartWithMissingFileFailsBeforeSending) {
  auto r = get("/upload");
  r.method = "POST";
  // The part's file does not exist, and the empty map below shows that the upload handler stored
  // nothing.
  r.multipart = {{.name = "file", .file = std::filesystem::path("/no/such/upload.wav")}};
  auto res = http::send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::other);
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(files_.empty());
}

TEST_F(HttpClient, StreamingDeliversChunksAndStopsOnRequest) {
  std::string seen;
  auto res = http::send_streaming(get("/stream"), [&](std::string_view chunk) {
    seen += chunk;
    return true;
  });
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(seen, "chunk-0\nchunk-1\nchunk-2\nchunk-3\nchunk-4\n");
  // A streamed body goes to the callback and is not also collected in the response.
  EXPECT_TRUE(res->body.empty());

  int calls = 0;
  // The first call raises calls to 1 and 1 < 1 is false, so the callback asks to stop at once. The
  // count checked below shows that no further chunk is delivered after that.
  auto stopped = http::send_streaming(get("/stream"), [&](std::string_view) { return ++calls < 1; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, http::ErrorKind::cancelled);
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpClient, RangeRequestResumes) {
  auto r = get("/resource");
  r.range_from = 400;
  auto res = http::send(r);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, kResource.substr(400));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(last_range_, "bytes=400-");
}

TEST_F(HttpClient, TotalTimeoutIsReported) {
  auto r = get("/slow");
  // The handler would wait up to 10 s, so ending within 3 s shows that the client's own limit
  // acted.
  r.timeout = 200ms;
  auto start = Clock::now();
  auto res = http::send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::timeout);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(HttpClient, CancelFlagStopsAWaitingRequest) {
  std::atomic<bool> cancel{false};
  auto r = get("/slow");
  // The request holds a pointer, so the flag must outlive send(), which it does as a local of this
  // test.
  r.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  auto start = Clock::now();
  auto res = http::send(r);
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // joinable thread terminates the program.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::cancelled);
  EXPECT_LT(Clock::now() - start, 4s);  // libcurl checks about once a second while idle
}

TEST_F(HttpClient, TokenFiredWhileTheServerWaitsAbandonsTheRequestAtOnce) {
  core::CancellationToken token;
  auto r = get("/slow");
  // The request takes the token by assignment and the thread cancels the original, so both must
  // refer to the same state.
  r.cancel_token = token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  auto start = Clock::now();
  auto res = http::send(r);
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::cancelled);
  EXPECT_FALSE(res.error().after_head);
  // Tighter than the bound for the plain flag: firing the token has to wake the waiting client
  // instead of being noticed at a periodic check.
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST_F(HttpClient, AFiredTokenSendsNothing) {
  core::CancellationToken token;
  token.cancel();
  auto r = get("/resource");
  r.cancel_token = token;
  auto res = http::send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::cancelled);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(last_range_, "");
}

// What a caller keeps of a reply: a server may answer endlessly, or announce more than the caller takes.
struct SizeCase {
  std::string_view name;
  std::string_view path;
  // Without a value the default applies. A collected body then stops at 16 MiB, while a streamed
  // one has no limit, as the 3,145,728-byte row shows for a body passed on in full.
  std::optional<std::size_t> max_body;
  // Selects what happens at the limit: true keeps the first max_body bytes and succeeds, false
  // fails with too_large.
  bool cut = false;
  bool streamed = false;
  std::optional<std::string_view> failure;  // the text of a too_large failure; none: a success
  std::size_t kept = 0;                     // the body bytes a success holds
};

class HttpSize : public HttpClient, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(HttpSize, StopsReadingAtTheCallersLimit) {
  const auto& c = GetParam();
  auto r = get(c.path);
  r.max_body = c.max_body;
  r.cut_body = c.cut;
  // Generous, so that the size limit and not the clock ends the endless bodies.
  r.timeout = 60s;
  std::size_t streamed = 0;
  auto res = c.streamed ? http::send_streaming(r,
                                               [&](std::string_view chunk) {
                                                 streamed += chunk.size();
                                                 return true;
                                               })
                        : http::send(r);
  if (c.failure) {
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, http::ErrorKind::too_large);
    EXPECT_EQ(res.error().message, *c.failure);
    EXPECT_TRUE(res.error().after_head);
    if (c.max_body) {
      // The callback must never be handed bytes beyond the limit, even though the exchange fails
      // in the end.
      EXPECT_LE(streamed, *c.max_body);
    }
    return;
  }
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(c.streamed ? streamed : res->body.size(), c.kept);
  EXPECT_EQ(res->body_cut, c.cut);
}

// The limit is inclusive, as 1000 bytes pass a limit of 1000. A body announced as 1,048,576 bytes
// and one of unknown length are treated alike, both when refused and when cut to 4096.
INSTANTIATE_TEST_SUITE_P(
    Http, HttpSize,
    ::testing::Values(
        SizeCase{"announced_past_the_limit", "/sized/1048576", 1000, false, false, "reply body larger than 1000 bytes"},
        SizeCase{"endless_past_the_default", "/endless", std::nullopt, false, false, "reply body larger than 16 MiB"},
        SizeCase{"endless_stream_with_a_limit", "/endless", 256 * 1024, false, true, "reply body larger than 256 KiB"},
        SizeCase{"endless_cut", "/endless", 4096, true, false, std::nullopt, 4096},
        SizeCase{"announced_and_cut", "/sized/1048576", 4096, true, false, std::nullopt, 4096},
        SizeCase{"exactly_the_limit", "/sized/1000", 1000, false, false, std::nullopt, 1000},
        SizeCase{"stream_without_a_limit", "/sized/3145728", std::nullopt, false, true, std::nullopt, 3145728}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClient, AnOverlongHeadIsRefused) {
  auto res = http::send(get("/many-headers"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::too_large);
  EXPECT_EQ(res.error().message, "reply head larger than 256 KiB");
}

TEST_F(HttpClient, AHeaderHttpDoesNotAllowIsRefusedUnsent) {
  // The line break in the first value would start a header line of its own if it were sent. The
  // second entry fails on the blank in its name.
  for (const http::Header& bad : {http::Header{"X-Token", "a\r\nHost: elsewhere"}, http::Header{"Bad Name", "v"}}) {
    auto r = get("/echo");
    r.headers.push_back(bad);
    auto res = http::send(r);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, http::ErrorKind::refused) << bad.name;
  }
}

std::future<std::expected<http::Response, http::Error>> send_async(http::Request request) {
  // A promise can be moved but not copied. Sharing it keeps the callback copyable and the promise
  // alive until the answer arrives, whatever happens to this function's locals.
  auto answer = std::make_shared<std::promise<std::expected<http::Response, http::Error>>>();
  auto future = answer->get_future();
  http::send_async(std::move(request), [answer](auto result) { answer->set_value(std::move(result)); });
  return future;
}

// Linux lists one entry per thread of the process in this folder.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(HttpClient, AsyncExchangesAnswerAsBlockingOnesDo) {
  auto echo = get("/echo");
  echo.headers.push_back({"X-Test", "async"});
  auto endless = get("/endless");
  endless.max_body = 100'000;
  // All three exchanges are started before any is awaited, so they may overlap; each answer has to
  // reach its own future.
  auto answered = send_async(echo);
  auto refused = send_async(endless);
  auto missing = send_async(get("/status/404"));
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  auto res = answered.get();
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "async");
  EXPECT_EQ(res->header("x-reply"), "yes");
  auto big = refused.get();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, http::ErrorKind::too_large);
  auto gone = missing.get();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, "missing");

  auto bad = get("/echo");
  bad.headers.push_back({"X-Bad", "a\nb"});
  // A request refused before sending still answers through the callback, so a caller has one place
  // to look for failures.
  auto unsent = send_async(bad);
  ASSERT_EQ(unsent.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(unsent.get().error().kind, http::ErrorKind::refused);
}

TEST_F(HttpClient, AnAsyncPauseBeforeSendingRunsOnTheRequestClock) {
  core::ManualClock clock;
  auto r = get("/echo");
  r.headers.push_back({"X-Test", "after the pause"});
  r.clock = &clock;
  r.send_after = 2s;
  r.timeout = 1s;  // counts from the end of the pause
  auto answer = send_async(r);
  // Waits until the exchange is sleeping on the clock. Advancing earlier could let the pause begin
  // after the jump, and it would then never end.
  EXPECT_TRUE(core::wait_for_sleepers(clock, 1));
  EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
  // The jump of 2 s is longer than the 1 s timeout, so the request would fail here if the timeout
  // counted from the start of the pause.
  clock.advance(2s);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  auto res = answer.get();
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "after the pause");
  // With the answer delivered, nothing of the exchange may remain asleep on the clock, which is a
  // local of this test.
  EXPECT_FALSE(core::wait_for_sleepers(clock, 1, 0ms));
}

// A server that takes connections and never answers: 200 exchanges wait on it together on the client's one
// thread, each ends with its own limit or token, and the thread count does not grow with them.
TEST(HttpClientAsync, ManyWaitingExchangesShareOneThread) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname reads the chosen port back for
  // the URL.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The queue is longer than the 200 connections, so the kernel completes them although accept is
  // never called.
  ASSERT_EQ(::listen(listener, 1024), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/never";

  http::send_async(http::Request{.url = "http://127.0.0.1:1/"}, [](auto) {});  // the client's thread is up
  const std::size_t before = thread_count();
  core::ManualClock clock;
  core::CancellationToken token;
  std::vector<std::future<std::expected<http::Response, http::Error>>> waiting;
  for (int i = 0; i < 200; ++i) {
    http::Request r;
    r.url = url;
    // Even exchanges get a limit on the manual clock and odd ones share a token, so the loop at
    // the end can tell from the index how each must finish.
    if (i % 2 == 0) {
      r.clock = &clock;
      r.timeout = 15s;
    } else {
      r.cancel_token = token;
    }
    waiting.push_back(send_async(std::move(r)));
  }
  // Real time for the exchanges to get under way before the threads are counted.
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(thread_count(), before + 1);
  for (auto& w : waiting) EXPECT_EQ(w.wait_for(0s), std::future_status::timeout);

  // One step passes the limit of all 100 even exchanges; the odd ones have no manual clock and
  // wait for the token.
  clock.advance(15s);
  token.cancel();
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_EQ(waiting[i].wait_for(20s), std::future_status::ready) << i;
    auto res = waiting[i].get();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, i % 2 == 0 ? http::ErrorKind::timeout : http::ErrorKind::cancelled) << i;
  }
  ::close(listener);
}

// Limits run on the request's clock: each case moves a hand-held clock past one limit while the server waits.
struct LimitCase {
  std::string_view name;
  std::string_view path;
  http::ErrorKind kind;
  bool after_head;
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  void (*set)(http::Request&);
};

class HttpLimit : public HttpClient, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(HttpLimit, PassesOnTheRequestClock) {
  core::ManualClock clock;
  auto r = get(GetParam().path);
  r.clock = &clock;
  GetParam().set(r);
  std::promise<void> first_block;
  std::once_flag once;
  // send_streaming blocks, so it runs on another thread while this one moves the clock.
  auto sending = std::async(std::launch::async, [&] {
    return http::send_streaming(r, [&](std::string_view) {
      // The callback may run more than once, and setting a promise a second time would throw.
      std::call_once(once, [&] { first_block.set_value(); });
      return true;
    });
  });
  // For limits on the body, the clock must not move until the first block is in, or the jump could
  // fall before the limit begins to count.
  if (GetParam().after_head) first_block.get_future().wait();
  EXPECT_EQ(sending.wait_for(100ms), std::future_status::timeout);
  // Brackets the limit from both sides: the request still runs at 29 s and must end at 30 s.
  clock.advance(29s);
  EXPECT_EQ(sending.wait_for(100ms), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
  auto res = sending.get();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, GetParam().kind) << res.error().message;
  EXPECT_EQ(res.error().after_head, GetParam().after_head);
}

// The second limit of 1 s in two rows proves that it is not in force. In "head" the stall watch
// must not count before the reply begins, and in "body" the head limit must end once the head is
// in; otherwise both would fail at the 29 s step.
INSTANTIATE_TEST_SUITE_P(Http, HttpLimit,
                         ::testing::Values(LimitCase{"whole", "/slow", http::ErrorKind::timeout, false,
                                                     [](http::Request& r) { r.timeout = 30s; }},
                                           LimitCase{"head", "/slow", http::ErrorKind::timeout, false,
                                                     [](http::Request& r) {
                                                       r.head_timeout = 30s;
                                                       r.stall_timeout = 1s;
                                                     }},
                                           LimitCase{"body", "/stall", http::ErrorKind::timeout, true,
                                                     [](http::Request& r) {
                                                       r.head_timeout = 1s;
                                                       r.body_timeout = 30s;
                                                     }},
                                           LimitCase{"stall", "/stall", http::ErrorKind::stalled, true,
                                                     [](http::Request& r) { r.stall_timeout = 30s; }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClient, StallWatchCountsFromTheLastBlockNotTheStart) {
  core::ManualClock clock;
  auto r = get("/stall");
  r.clock = &clock;
  r.stall_timeout = 30s;
  // The clock reads 3600 s when the request starts, so a watch counting from zero would exceed its
  // 30 s at the first block.
  clock.advance(1h);  // a long time before the first block is no stall
  std::string seen;
  auto sending = std::async(std::launch::async, [&] {
    return http::send_streaming(r, [&](std::string_view chunk) {
      seen += chunk;
      return true;
    });
  });
  // Returns once the server is in its second provider call, with the first block already written;
  // opening the gate then ends the body normally.
  stalled_.wait();
  gate_.open();
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
  auto res = sending.get();
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(seen, "first");
}

TEST_F(HttpClient, HeadArrivesBeforeTheBodyWithItsReasonPhrase) {
  long head_status = 0;
  std::string seen_at_head = "unset";
  std::string seen;
  auto r = get("/stream");
  r.on_head = [&](long status, const std::vector<http::Header>& headers) {
    head_status = status;
    // Copies what the body callback has collected so far. The initial "unset" turning into an
    // empty string shows both that on_head ran and that no body came before it.
    seen_at_head = seen;
    // The blank line that ends a head must not be passed on as a header without a name.
    for (const auto& h : headers) EXPECT_NE(h.name, "");
  };
  auto res = http::send_streaming(r, [&](std::string_view chunk) {
    seen += chunk;
    return true;
  });
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(seen_at_head, "");
  EXPECT_EQ(res->reason, "OK");

  auto teapot = http::send(get("/teapot"));
  ASSERT_TRUE(teapot);
  EXPECT_EQ(teapot->status, 418);
  EXPECT_EQ(teapot->reason, "I'm a teapot");
}

TEST_F(HttpClient, DeleteCarriesItsBody) {
  auto r = get("/models");
  r.method = "DELETE";
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = R"({"name":"llama3"})";
  auto res = http::send(r);
  ASSERT_TRUE(res) << res.error().message;
  // The route returns method, content type and body in one line, so a dropped body would show in
  // this comparison.
  EXPECT_EQ(res->body, R"(DELETE application/json {"name":"llama3"})");
}

TEST(HttpStatus, CodesReadWithTheirReasonPhrase) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(416), "416 Range Not Satisfiable");
  // A code without a known phrase yields the bare number, with no trailing blank.
  EXPECT_EQ(http::status_text(599), "599");
  EXPECT_EQ(http::reason_phrase(503), "Service Unavailable");
}

struct HeaderCase {
  std::string_view name;
  std::string_view header_name;
  std::string_view value;
  bool name_ok;
  bool value_ok;
};

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, NamesAreTokensAndValuesHoldNoControlByte) {
  EXPECT_EQ(http::is_valid_header_name(GetParam().header_name), GetParam().name_ok);
  EXPECT_EQ(http::is_valid_header_value(GetParam().value), GetParam().value_ok);
}

// Values may hold a tab and bytes above 0x7f, but no line feed and no delete byte, and they may be
// empty. Names may not be empty or contain a blank or a colon. The two checks are independent, so
// each bad row fails just one of them.
INSTANTIATE_TEST_SUITE_P(Http, HeaderCheck,
                         ::testing::Values(HeaderCase{"plain", "x-api-key", "Bearer abc", true, true},
                                           HeaderCase{"tab_in_value", "X-Custom_1", "a\tb", true, true},
                                           HeaderCase{"line_feed", "Authorization", "Bearer k\n", true, false},
                                           HeaderCase{"delete_byte", "a", "\x7f", true, false},
                                           HeaderCase{"high_bytes", "a", "caf\xc3\xa9", true, true},
                                           HeaderCase{"space_in_name", "X Test", "", false, true},
                                           HeaderCase{"colon_in_name", "X:Test", "", false, true},
                                           HeaderCase{"empty_name", "", "", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClient, TlsToAPlainServerIsATlsError) {
  http::Request r;
  // The port accepts the connection but speaks plain HTTP, so the handshake fails after connecting
  // and the kind is tls, not connect.
  r.url = "https://127.0.0.1:" + std::to_string(server_.port()) + "/echo";
  r.timeout = 5s;
  auto res = http::send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::tls) << res.error().message;
}

TEST(HttpClientScheme, OnlyHttpSchemesAreFetched) {
  http::Request r;
  // This file exists on ordinary Linux systems, so the failure comes from the scheme and not from
  // a missing file.
  r.url = "file:///etc/passwd";
  auto res = http::send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::other);
}

TEST(HttpClientConnect, RefusedConnectionIsAConnectError) {
  int port;
  {
    // The server lives just long enough to be given a free port. After the block nothing listens
    // there, so the connection is refused at once instead of timing out.
    fakes::LoopbackServer closed{[](httplib::Server&) {}};
    port = closed.port();
  }
  http::Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  r.connect_timeout = 2s;
  auto res = http::send(r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, http::ErrorKind::connect) << res.error().message;
}

}  // namespace
