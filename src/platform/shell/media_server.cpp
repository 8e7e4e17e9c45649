/*
 * Streams admitted media files over HTTP and runs the loopback server that players load them from.
 * A request to that server passes carries_secret() on its raw head, then admitted() before
 * routing, and then reaches serve_media(), which picks the file and lets httplib pull its bytes
 * block by block. The secret and the port tie these steps together: both are fixed before the
 * listening thread starts and appear in the address that base() returns.
 */
#include "platform/shell/media_server.h"

#include <fmt/format.h>

#include <array>
#include <fstream>

#include "core/ids.h"
#include "core/log.h"
#include "platform/shell/headless/connection_server.h"
#include "platform/shell/headless/requests.h"
#include "platform/shell/media.h"

namespace platform::shell::media {
namespace {

constexpr std::string_view kTarget = "app_lib::shell::media";
// The desktop window's own pages; a player's plain load sends no Origin at all.
constexpr std::string_view kWindowOrigin = "app://localhost";

void answer_text(httplib::Response& response, int status, std::string_view text) {
  response.status = status;
  response.set_content(fmt::format("{}\n", text), "text/plain; charset=utf-8");
}

// The view points into the request, so it holds only while the request lives. A missing header and
// an empty one look the same here, which is why admitted() asks separately whether Origin is
// present.
std::string_view header(const httplib::Request& request, const char* name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string_view() : std::string_view(it->second);
}

// Host first (a page of another site reaching 127.0.0.1 by a name of its own), then Origin, then the secret.
bool admitted(const httplib::Request& request, int port, std::string_view token) {
  const std::string_view host = header(request, "Host");
  if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) return false;
  if (request.headers.contains("Origin") && header(request, "Origin") != kWindowOrigin) return false;
  std::string_view path = request.path;
  if (!path.starts_with('/')) return false;
  path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || !headless::same_secret(path.substr(0, slash), token)) return false;
  // The slash stays on the remainder, so "/SECRET/media/audio" leaves "/media/audio" to compare; a
  // longer or shorter path is refused.
  return path.substr(slash) == kAudioPath;
}

// "GET /SECRET/… HTTP/1.1": the secret is the first segment of the path.
bool carries_secret(std::string_view head, std::string_view token) {
  const auto space = head.find(' ');
  if (space == std::string_view::npos) return false;
  // In "GET /abc/media HTTP/1.1" the first space is at 3 and the next at 14, so 10 characters from
  // position 4 give "/abc/media". With no second space or line end, the count is huge and substr()
  // stops at the end of the head.
  std::string_view target = head.substr(space + 1, head.find_first_of(" \r", space + 1) - space - 1);
  if (!target.starts_with('/')) return false;
  target.remove_prefix(1);
  const auto slash = target.find('/');
  return slash != std::string_view::npos && headless::same_secret(target.substr(0, slash), token);
}

}  // namespace

void serve_media(const httplib::Request& request, httplib::Response& response) {
  // A missing parameter arrives as an empty string, which admitted_file() refuses. A file that is
  // not admitted and one that does not exist get the same 404.
  auto file = admitted_file(request.get_param_value("path"));
  if (!file) return answer_text(response, 404, "no such media");
  std::error_code ec;
  const auto size = std::filesystem::file_size(*file, ec);
  // Shared because httplib calls the provider after this function has returned; the provider's
  // copy of the pointer keeps the stream open until then.
  auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
  if (ec || !*in) return answer_text(response, 404, "no such media");
  response.set_header("Cache-Control", "no-store");
  response.set_header("Accept-Ranges", "bytes");
  // httplib drops the connection on a range the file cannot satisfy; a player seeking past the end must learn the
  // size instead. Several ranges at once are left to httplib.
  if (const std::string range = request.get_header_value("Range");
      !range.empty() && range.find(',') == std::string::npos && !parse_range(range, size)) {
    response.status = 416;
    response.set_header("Content-Range", fmt::format("bytes */{}", size));
    return;
  }
  response.set_content_provider(static_cast<std::size_t>(size), content_type(*file),
                                [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  std::array<char, 64 * 1024> block{};
                                  // A read that met the end of the file leaves the stream failed,
                                  // and seekg() would then not move it. The provider may be called
                                  // again for another offset.
                                  in->clear();
                                  in->seekg(static_cast<std::streamoff>(offset));
                                  while (length > 0) {
                                    in->read(block.data(),
                                             static_cast<std::streamsize>(std::min(length, block.size())));
                                    const auto got = static_cast<std::size_t>(in->gcount());
                                    // No bytes although some are still due means that the file
                                    // became shorter or cannot be read; false ends the transfer,
                                    // as it does when the client is gone. A length of 100000 is
                                    // otherwise sent as 65536 and then 34464 bytes.
                                    if (got == 0 || !sink.write(block.data(), got)) return false;
                                    length -= got;
                                  }
                                  return true;
                                });
}

MediaServer::MediaServer()
    : token_(core::ids::random_hex(24)),
      server_(std::make_unique<headless::ConnectionServer>(
          headless::ConnectionLimits{}, [this](std::string_view head) { return carries_secret(head, token_); })) {
  // Bound before the handlers are set, since the Host check needs the port that was given.
  const int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    core::log::warn(kTarget, "Meeting audio cannot be played: no port of 127.0.0.1 is free for it");
    return;
  }
  server_->set_pre_routing_handler([this, port](const httplib::Request& request, httplib::Response& response) {
    response.set_header("X-Content-Type-Options", "nosniff");
    if (admitted(request, port, token_)) return httplib::Server::HandlerResponse::Unhandled;
    answer_text(response, 403, "forbidden");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Matches any path because the pre-routing handler has already compared the whole of it, secret
  // included.
  server_->Get(".*", [](const httplib::Request& request, httplib::Response& response) {
    headless::ConnectionServer::request_arrived();
    serve_media(request, response);
  });
  server_->before_listening();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a running server: one destroyed at once must not leave the thread listening.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set only once the server runs, so a base() that is not empty names an address that is being
  // listened on.
  origin_ = fmt::format("http://127.0.0.1:{}", port);
  base_ = fmt::format("{}/{}", origin_, token_);
}

MediaServer::~MediaServer() {
  // Not joinable when no port could be bound: nothing was started then, so there is nothing to
  // stop.
  if (thread_.joinable()) {
    server_->cut_all();
    server_->stop();
    // The thread runs inside server_ and must have ended before the members go; destroying a
    // std::thread that is still joinable would also end the process.
    thread_.join();
  }
}

}  // namespace platform::shell::media
