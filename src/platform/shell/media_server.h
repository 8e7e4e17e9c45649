#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace platform::shell::headless {
class ConnectionServer;
}

// The HTTP answer of a media address, shared by the headless server and the desktop window's media server.
namespace platform::shell::media {

// GET kAudioPath?path=<file>: the admitted file streamed from disk on the server's thread; httplib answers a
// Range with 206 and its Content-Range from the provider's length. Anything else: 404.
void serve_media(const httplib::Request& request, httplib::Response& response);

// The desktop window's media engine streams only http(s): it refuses the window's own app:// scheme and blob:
// addresses. So the window's players get a loopback address of their own, guarded like the headless transport:
// 127.0.0.1 only, the Host and Origin checked, and a secret of this run as the first path segment.
class MediaServer {
 public:
  // Listens on a free port of 127.0.0.1 at once; base() stays empty when that fails.
  MediaServer();
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:PORT/SECRET": a player's address is this followed by kAudioPath and its query.
  const std::string& base() const { return base_; }
  // "http://127.0.0.1:PORT", for the pages' content policy.
  const std::string& origin() const { return origin_; }

 private:
  std::string token_;
  std::string origin_;
  std::string base_;
  std::unique_ptr<headless::ConnectionServer> server_;
  std::thread thread_;  // last: stops before what it uses
};

}  // namespace platform::shell::media
