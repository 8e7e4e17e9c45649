/*
 * Binds a port on the calling thread, then serves it from a second thread until destruction.
 */
#include "fakes/loopback_server.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace fakes {

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes, std::string host)
    : host_(std::move(host)) {
  if (routes) routes(server_);
  port_ = server_.bind_to_any_port(host_);
  if (port_ < 0) throw std::runtime_error("loopback server: cannot bind " + host_);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // listen_after_bind() returns only once the server stops, so joining first would hang.
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::base_url() const {
  const bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

}  // namespace fakes
