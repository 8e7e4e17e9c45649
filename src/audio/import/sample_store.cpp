/*
 * Holds a growing run of float samples, in a vector until the count passes a limit, then in a
 * scratch file with the unwritten end still in the vector. Appends drive the change: the first one
 * past the limit spills, later ones flush once a block has gathered. Reads and rescaling cover
 * both parts through written_, the sample index where the file ends and memory_ begins. A failed
 * step is kept as text, and from then on appends are refused.
 */
#include "audio/import/sample_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace audio::import {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::import::samples";
constexpr std::size_t kWriteBlock = 1 << 18;  // samples gathered before a write once on disk (1 MiB)
std::atomic<std::size_t> g_limit{0};

// Writes at an explicit offset, so the descriptor's own position plays no part. After a short
// write the pointer, offset and remainder move on together; an interrupted call is repeated.
bool write_all(int fd, const float* data, std::size_t count, off_t at) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t n = ::pwrite(fd, bytes, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so one is supplied for fail() to print.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reaching the end of the file before `count` samples is a failure here, reported as EIO, since
// callers ask only for samples counted in written_.
bool read_all(int fd, float* data, std::size_t count, off_t at) {
  auto* bytes = reinterpret_cast<char*>(data);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t n = ::pread(fd, bytes, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Looked up when a store is constructed, so a change leaves existing stores as they are.
void set_sample_memory_limit(std::size_t samples) { g_limit = samples; }

SampleStore::SampleStore(std::filesystem::path folder)
    : folder_(std::move(folder)), limit_(g_limit.load() ? g_limit.load() : kSampleMemoryLimit) {}

SampleStore::~SampleStore() { release(); }

void SampleStore::release() {
  memory_ = {};
  size_ = written_ = 0;
  if (fd_ >= 0) {
    ::unlink(path_.c_str());
    ::close(fd_);  // the lock goes with the descriptor
    // Makes a second call, such as the destructor's after an explicit release, skip the file.
    fd_ = -1;
  }
}

bool SampleStore::fail(const char* step) {
  // Saved first, because locking, formatting and logging may overwrite errno.
  const int reason = errno;
  std::lock_guard lock(error_mutex_);
  error_ = fmt::format("Could not keep the converted audio ({} {}): {}", step, path_.string(), std::strerror(reason));
  core::log::error(kTarget, "{}", error_);
  return false;
}

// Past the limit: a private file, locked for as long as this job runs, takes what memory held.
bool SampleStore::spill() {
  std::string name = (folder_ / (std::string(kScratchPrefix) + "XXXXXX")).string();
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  // mkostemp has put the real name in place of the X's; it is stored before the checks so that
  // fail() can print it.
  path_ = name;
  if (fd_ < 0) return fail("cannot create");
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return fail("cannot lock");
  core::log::info(kTarget, "Keeping the converted audio in {} past {} samples", path_.string(), limit_);
  // written_ is still 0 here, so sample i lands at byte i * 4 and file positions match store
  // positions.
  if (!flush()) return false;
  memory_ = {};  // from here on memory holds one write's worth at most
  memory_.reserve(kWriteBlock);
  return true;
}

// On failure written_ and memory_ stay as they were, so the boundary between file and memory
// remains true.
bool SampleStore::flush() {
  if (memory_.empty()) return true;
  if (!write_all(fd_, memory_.data(), memory_.size(), static_cast<off_t>(written_ * sizeof(float))))
    return fail("cannot write");
  written_ += memory_.size();
  memory_.clear();
  return true;
}

bool SampleStore::append(std::span<const float> samples) {
  if (!error().empty()) return false;
  memory_.insert(memory_.end(), samples.begin(), samples.end());
  size_ += samples.size();
  // The samples are already in memory_, so spill() writes them too. Exactly limit_ samples still
  // stay in memory.
  if (fd_ < 0 && size_ > limit_) return spill();
  if (fd_ >= 0 && memory_.size() >= kWriteBlock) return flush();
  return true;
}

bool SampleStore::scale(float factor) {
  auto rescale = [factor](std::span<float> part) {
    for (float& s : part) s = std::clamp(s * factor, -1.0f, 1.0f);
  };
  rescale(memory_);
  if (fd_ < 0) return true;
  std::vector<float> block(kWriteBlock);
  // With 600,000 samples in the file the blocks hold 262,144, 262,144 and 75,712; each is written
  // back to the offset it came from.
  for (std::size_t at = 0; at < written_; at += block.size()) {
    const std::size_t count = std::min(block.size(), written_ - at);
    const auto offset = static_cast<off_t>(at * sizeof(float));
    if (!read_all(fd_, block.data(), count, offset)) return fail("cannot read");
    rescale(std::span(block.data(), count));
    if (!write_all(fd_, block.data(), count, offset)) return fail("cannot write");
  }
  return true;
}

// Keeps an existing scratch file, emptied and still locked, so later appends go on using it
// however few they are. A recorded error stays.
bool SampleStore::clear() {
  memory_.clear();
  size_ = written_ = 0;
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) return fail("cannot empty");
  return true;
}

std::span<const float> SampleStore::read(std::size_t offset, std::size_t count, std::vector<float>& buffer) {
  count = offset < size_ ? std::min(count, size_ - offset) : 0;
  if (fd_ < 0) return std::span<const float>(memory_).subspan(offset, count);
  buffer.resize(count);
  // What lies in the file, then what is still waiting in memory to be written.
  const std::size_t from_file = offset < written_ ? std::min(count, written_ - offset) : 0;
  if (from_file > 0 && !read_all(fd_, buffer.data(), from_file, static_cast<off_t>(offset * sizeof(float)))) {
    fail("cannot read");
    return {};
  }
  if (from_file < count) {
    // With 1000 samples in the file and 200 in memory, 250 from offset 900 take 100 from the file
    // and 150 from memory index 0; from offset 1050 nothing comes from the file and the copy
    // starts at index 50.
    const std::size_t in_memory = offset + from_file - written_;
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(in_memory), count - from_file,
                buffer.begin() + static_cast<std::ptrdiff_t>(from_file));
  }
  return buffer;
}

}  // namespace audio::import
