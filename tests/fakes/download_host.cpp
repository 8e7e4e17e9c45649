/*
 * Answers each GET on a loopback server from a table of paths, logging the request before choosing
 * the answer. Tests fill the table and read the log from their own thread while handlers run on
 * the server's, so one mutex guards both and a condition variable wakes the waiters. A handler
 * copies its entry under the lock and streams from that copy, piece by piece, without it. Stalled
 * answers park at a gate that stays shut until a test or the destructor releases it.
 */
#include "fakes/download_host.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace fakes {

Served Served::bytes(std::string body, bool announce_length) {
  Served s;
  // Shared, so the copy of the entry taken for each request does not copy the bytes.
  s.body = std::make_shared<const std::string>(std::move(body));
  s.announce_length = announce_length;
  return s;
}

Served Served::file(const std::filesystem::path& path, bool announce_length) {
  // A path that cannot be opened gives an empty body, not an error.
  std::ifstream in(path, std::ios::binary);
  return bytes(std::string(std::istreambuf_iterator<char>(in), {}), announce_length);
}

Served Served::virtual_file(std::uint64_t size, std::string head) {
  Served s;
  s.size = size;
  s.head = std::move(head);
  // body stays null, which is what makes handle() use size and head.
  s.honour_range = true;
  return s;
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
  // Set before the gate opens, so paced answers also stop at their next piece. server_ is the last
  // member and so is destroyed first, while the gate and mutex its handlers use still exist.
  stopping_ = true;
  stalls_.release();
}

void DownloadHost::serve(const std::string& path, Served how) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier entry for the path; answers already under way keep their copy.
  files_[path] = std::move(how);
}

std::vector<std::string> DownloadHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::optional<std::string>> DownloadHost::ranges() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}

bool DownloadHost::wait_for_stall(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The count never goes down, so a stall that happened before this call satisfies it at once.
  return changed_.wait_for(lock, limit, [&] { return stalled_ > 0; });
}

bool DownloadHost::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void DownloadHost::handle(const httplib::Request& req, httplib::Response& res) {
  Served how;
  std::optional<std::string> range;
  if (req.has_header("Range")) range = req.get_header_value("Range");
  // The host answers a range itself (or refuses it); left in place, cpp-httplib would cut the answer again.
  const_cast<httplib::Request&>(req).ranges.clear();
  {
    std::lock_guard lock(mutex_);
    // Logged ahead of the lookup, so unknown paths count as requests too.
    requests_.push_back(req.path);
    ranges_.push_back(range);
    changed_.notify_all();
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
  if (how.status) {
    res.status = how.status;
    return;
  }
  if (range && how.refuse_range) {
    res.status = 416;
    return;
  }
  const std::uint64_t total = how.body ? how.body->size() : how.size;
  std::uint64_t from = 0;
  if (range && how.honour_range && range->starts_with("bytes=")) {
    // Only the start is read: "bytes=100-" on 1000 bytes gives from 100, "bytes 100-999/1000" and
    // a length of 900. The cap at total keeps the subtraction below from wrapping.
    from = std::min<std::uint64_t>(std::stoull(range->substr(6)), total);
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(total ? total - 1 : 0) +
                                        "/" + std::to_string(total));
  }
  const std::uint64_t length = total - from;
  // Counted from the range's start. A short_body of 10 bytes with sent 4 announces 10 and stops
  // after 4.
  const std::uint64_t limit = how.kind == Served::Kind::whole ? length : std::min<std::uint64_t>(how.sent, length);
  // Bytes of the file from `at` on: the held body, or the virtual file's head and zeros.
  auto bytes_at = [how](std::uint64_t at, std::size_t n) {
    if (how.body) return how.body->substr(at, n);
    std::string out(n, '\0');
    // With head "GGUF", at 2 and n 4 this yields "UF" and two zeros.
    for (std::uint64_t i = at; i < how.head.size() && i < at + n; ++i) out[i - at] = how.head[i];
    return out;
  };
  auto write_from = [this, how, from, limit, bytes_at](std::uint64_t offset, httplib::DataSink& sink) {
    // offset counts within this answer, hence from + offset for the file position. With a chunk of
    // 65536, a body of 100000 goes out as 65536 and then 34464 bytes.
    if (offset < limit) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(how.chunk, limit - offset));
      if (how.pause.count() > 0 && offset > 0) std::this_thread::sleep_for(how.pause);
      const std::string piece = bytes_at(from + offset, n);
      return !stopping_ && sink.write(piece.data(), piece.size());
    }
    if (how.kind == Served::Kind::stall) {
      {
        std::lock_guard lock(mutex_);
        ++stalled_;
        changed_.notify_all();
      }
      // Waits outside the lock, or other requests and the waiting test would block.
      stalls_.pass();
      return false;
    }
    // A body cut short of an announced length breaks the connection; without a length it simply ends.
    if (how.kind == Served::Kind::short_body && how.announce_length) return false;
    sink.done();
    return true;
  };
  if (how.announce_length) {
    res.set_content_provider(
        length, "application/octet-stream",
        [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write_from(offset, sink); });
  } else {
    auto sent = std::make_shared<std::uint64_t>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [write_from, sent, how, limit](std::size_t, httplib::DataSink& sink) {
                                       // Advances by the same step write_from takes and stops at
                                       // limit, so the following call reaches the ending branch.
                                       // The counter is shared because the callback cannot change
                                       // its own captures.
                                       const std::uint64_t before = *sent;
                                       const bool more = write_from(before, sink);
                                       *sent = std::min<std::uint64_t>(limit, before + how.chunk);
                                       return more;
                                     });
  }
}

}  // namespace fakes
