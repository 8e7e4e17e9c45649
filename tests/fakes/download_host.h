#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/gate.h"
#include "fakes/loopback_server.h"

// A loopback download host: files by path, each with its own way of being served, and a log of every GET.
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
  std::size_t sent = 0;                // short_body and stall

  static Served bytes(std::string body, bool announce_length = true);
  static Served file(const std::filesystem::path& path, bool announce_length = true);
  static Served missing();
};

class DownloadHost {
 public:
  DownloadHost();
  ~DownloadHost();  // releases stalled answers before the server stops

  void serve(const std::string& path, Served how);
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string base_url() const { return server_.base_url(); }
  std::vector<std::string> requests() const;
  // Stalled answers wait here; release() lets them end (with a closed connection).
  Gate& stalls() { return stalls_; }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  std::map<std::string, Served> files_;
  std::vector<std::string> requests_;
  Gate stalls_;
  std::atomic<bool> stopping_{false};
  LoopbackServer server_;
};

}  // namespace fakes
