#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/gate.h"
#include "fakes/loopback_server.h"

// A loopback download host: files by path, each with its own way of being served, and a log of every GET.
// A file is either bytes held in memory or a large virtual file that exists only as a size (its head and
// then zeros), so multi-gigabyte models cost nothing; a range request ("Range: bytes=N-") is answered with
// 206 and the rest of the file when the file honours ranges, and refused with 416 when it refuses them.
namespace fakes {

struct Served {
  enum class Kind {
    whole,       // the body, with or without its length announced
    not_found,   // 404
    short_body,  // announces the body's length, sends `sent` bytes and closes
    stall,       // sends `sent` bytes, then nothing until the host is released or stopped
  };
  Kind kind = Kind::whole;
  std::shared_ptr<const std::string> body;
  bool announce_length = true;
  std::size_t chunk = 65'536;          // bytes per write
  std::chrono::milliseconds pause{0};  // between writes
  std::size_t sent = 0;                // short_body and stall: bytes of this answer's body
  // A virtual file of `size` bytes: `head`, then zeros (used when `body` is null).
  std::uint64_t size = 0;
  std::string head;
  bool honour_range = false;  // a range request gets 206 and the rest; otherwise the whole file with 200
  bool refuse_range = false;  // a range request gets 416
  int status = 0;             // when set, every answer is this status without a body

  static Served bytes(std::string body, bool announce_length = true);
  static Served file(const std::filesystem::path& path, bool announce_length = true);
  static Served missing();
  // A large file made of `head` and zeros, which honours ranges.
  static Served virtual_file(std::uint64_t size, std::string head = "GGUF");
};

class DownloadHost {
 public:
  DownloadHost();
  ~DownloadHost();  // releases stalled answers before the server stops

  void serve(const std::string& path, Served how);
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string base_url() const { return server_.base_url(); }
  std::vector<std::string> requests() const;
  // The "Range" header of each request, in the order of requests().
  std::vector<std::optional<std::string>> ranges() const;
  // Stalled answers wait here; release() lets them end (with a closed connection).
  Gate& stalls() { return stalls_; }
  // Waits until an answer has stalled, or `count` requests have arrived; false after `limit`.
  bool wait_for_stall(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Served> files_;
  std::vector<std::string> requests_;
  std::vector<std::optional<std::string>> ranges_;
  int stalled_ = 0;
  Gate stalls_;
  std::atomic<bool> stopping_{false};
  LoopbackServer server_;
};

}  // namespace fakes
