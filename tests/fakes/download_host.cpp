#include "fakes/download_host.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace fakes {

Served Served::bytes(std::string body, bool announce_length) {
  Served s;
  s.body = std::make_shared<const std::string>(std::move(body));
  s.announce_length = announce_length;
  return s;
}

Served Served::file(const std::filesystem::path& path, bool announce_length) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::string(std::istreambuf_iterator<char>(in), {}), announce_length);
}

Served Served::missing() {
  Served s;
  s.kind = Kind::not_found;
  return s;
}

DownloadHost::DownloadHost()
    : server_([this](httplib::Server& s) {
        // A client that went away closes its socket and ends a write at once; a slow one on a loaded machine
        // must still get the whole body.
        s.set_write_timeout(30, 0);
        s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
      }) {
  stalls_.hold();
}

DownloadHost::~DownloadHost() {
  stopping_ = true;
  stalls_.release();
}

void DownloadHost::serve(const std::string& path, Served how) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(how);
}

std::vector<std::string> DownloadHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void DownloadHost::handle(const httplib::Request& req, httplib::Response& res) {
  Served how;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req.path);
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    how = it->second;
  }
  if (how.kind == Served::Kind::not_found) {
    res.status = 404;
    return;
  }
  const auto body = how.body ? how.body : std::make_shared<const std::string>();
  const std::size_t limit = how.kind == Served::Kind::whole ? body->size() : std::min(how.sent, body->size());
  auto write_from = [this, how, body, limit](std::size_t offset, httplib::DataSink& sink) {
    if (offset < limit) {
      const std::size_t n = std::min(how.chunk, limit - offset);
      if (how.pause.count() > 0 && offset > 0) std::this_thread::sleep_for(how.pause);
      return !stopping_ && sink.write(body->data() + offset, n);
    }
    if (how.kind == Served::Kind::stall) {
      stalls_.pass();
      return false;
    }
    if (how.kind == Served::Kind::short_body) return false;
    sink.done();
    return true;
  };
  if (how.announce_length) {
    res.set_content_provider(
        body->size(), "application/octet-stream",
        [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write_from(offset, sink); });
  } else {
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [write_from, sent, how, limit](std::size_t, httplib::DataSink& sink) {
                                       const std::size_t before = *sent;
                                       const bool more = write_from(before, sink);
                                       *sent = std::min(limit, before + how.chunk);
                                       return more;
                                     });
  }
}

}  // namespace fakes
