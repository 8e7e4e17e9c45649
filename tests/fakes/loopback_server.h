#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <thread>

// A cpp-httplib server on 127.0.0.1 (or another loopback address) and a free port, serving on its own thread for
// the test's lifetime.
namespace fakes {

class LoopbackServer {
 public:
  // `routes` registers the handlers before the server starts listening; the constructor returns once it
  // accepts connections.
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes, std::string host = "127.0.0.1");
  ~LoopbackServer();  // stops serving and joins the thread
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT", "http://[::1]:PORT"
  std::string url(std::string_view path) const { return base_url() + std::string(path); }
  httplib::Server& server() { return server_; }

 private:
  httplib::Server server_;
  std::string host_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace fakes
