#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell/headless/headless_shell.h"
#include "platform/shell/shell_test_sites.h"

namespace platform::shell::headless {

inline constexpr const char* kToken = "test-token";

// A running headless shell on a free port, serving the test site, with a fake command handler:
// echo_cancellation_supported -> true, fail -> "boom", echo_args -> the arguments, on_main_thread -> where it
// ran, slow -> true after 200 ms from another thread; anything else is not found.
class HeadlessFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("pvln-headless-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(folder_);
    Options options;
    options.token = kToken;
    options.url_file = folder_ / "headless-url";
    options.assets = &test_sites::site_assets();
    options.keep_alive = std::chrono::milliseconds(200);
    adjust(options);
    shell_ = std::make_unique<HeadlessShell>(options);
    shell_->set_invoke_handler([this](Invoke call) { handle(std::move(call)); });
    loop_ = std::thread([this] { exit_code_ = shell_->run(); });
  }

  void TearDown() override {
    stop();
    for (auto& t : slow_) t.join();
    shell_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Where a test's fixture changes the shell's options.
  virtual void adjust(Options&) {}

  void stop() {
    if (!loop_.joinable()) return;
    shell_->request_exit(0);
    loop_.join();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", shell_->port());
    c.set_read_timeout(10, 0);
    return c;
  }
  static httplib::Headers auth(httplib::Headers extra = {}) {
    extra.emplace("X-Parvolen-Token", kToken);
    return extra;
  }
  core::Json post_json(const std::string& path, const core::Json& body) {
    auto result = client().Post(path.c_str(), auth(), body.dump(), "application/json");
    EXPECT_TRUE(result);
    if (!result) return {};
    EXPECT_EQ(result->status, 200) << result->body;
    return core::Json::parse(result->body, nullptr, false);
  }
  core::Json invoke(const std::string& cmd, const core::Json& args = core::Json::object()) {
    return post_json("/ipc/invoke", {{"cmd", cmd}, {"args", args}, {"window", "main"}});
  }
  std::vector<std::string> handled() {
    std::lock_guard lock(mutex_);
    return handled_;
  }

  std::filesystem::path folder_;
  std::unique_ptr<HeadlessShell> shell_;
  std::thread loop_;
  int exit_code_ = -1;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  void handle(Invoke call) {
    {
      std::lock_guard lock(mutex_);
      handled_.push_back(call.command);
    }
    if (call.command == "echo_cancellation_supported") return call.respond(core::Json(true));
    if (call.command == "fail") return call.respond(std::unexpected(std::string("boom")));
    if (call.command == "echo_args") return call.respond(call.args);
    if (call.command == "on_main_thread") return call.respond(core::Json(shell_->on_main_thread()));
    if (call.command == "slow") {
      std::lock_guard lock(mutex_);
      slow_.emplace_back([respond = call.respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        respond(core::Json(true));
      });
      return;
    }
    call.respond(std::unexpected("Command " + call.command + " not found"));
  }

  std::mutex mutex_;
  std::vector<std::string> handled_;
  std::vector<std::thread> slow_;
};

// Reads one event stream on a thread of its own and lets the test wait for text in it.
class StreamReader {
 public:
  StreamReader(int port, const std::string& window) {
    thread_ = std::thread([this, port, window] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30, 0);
      c.Get(("/ipc/events?window=" + window).c_str(), {{"X-Parvolen-Token", kToken}},
            [this](const char* data, std::size_t size) {
              std::lock_guard lock(mutex_);
              text_.append(data, size);
              changed_.notify_all();
              return !stop_;
            });
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~StreamReader() {
    stop_soon();
    thread_.join();
  }
  // The reader ends at its next chunk (many readers are told at once, then joined).
  void stop_soon() {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  bool wait_for(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return text_.find(part) != std::string::npos; });
  }
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool stop_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace platform::shell::headless
