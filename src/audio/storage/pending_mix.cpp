/*
 * Keeps the audio recorded since the last checkpoint on disk as a 16-bit WAV that grows block by
 * block. start() opens the file, writes a header for zero samples and feeds the blocks already
 * held through append(), which writes at an offset worked out from samples_ and then rewrites the
 * header. The first failure closes the descriptor, and from then on append() does nothing. The
 * file itself stays until discard() removes it.
 */
#include "audio/storage/pending_mix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "audio/storage/wav_file.h"
#include "core/log.h"

namespace audio::storage {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "app_lib::audio::incremental_saver";
constexpr std::string_view kPrefix = "audio_chunk_";
constexpr std::string_view kSuffix = ".pending.wav";

// pwrite may take only part of the data, so the loop advances until all is written. An interrupted
// call is retried, and the descriptor's own offset is never used.
bool write_all(int fd, const char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

// Pads to at least three digits: 7 gives audio_chunk_007.pending.wav, while 1000 keeps its four
// digits.
std::string PendingMix::file_name(std::uint32_t checkpoint) {
  return fmt::format("{}{:03}{}", kPrefix, checkpoint, kSuffix);
}

std::optional<std::uint32_t> PendingMix::number_of(const fs::path& file) {
  const std::string name = file.filename().string();
  // The prefix and suffix cannot overlap, so equal sizes mean that no digits stand between them.
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() == kPrefix.size() + kSuffix.size())
    return std::nullopt;
  std::uint32_t number = 0;
  const char* first = name.data() + kPrefix.size();
  const char* last = name.data() + name.size() - kSuffix.size();
  auto [end, error] = std::from_chars(first, last, number);
  // Refuses trailing characters, as in "12x", and numbers too large for 32 bits.
  if (error != std::errc() || end != last) return std::nullopt;
  return number;
}

PendingMix::PendingMix(PendingMix&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      samples_(other.samples_),
      rate_(other.rate_),
      room_(std::move(other.room_)) {}

PendingMix& PendingMix::operator=(PendingMix&& other) noexcept {
  if (this != &other) {
    // Only closes: the file this object was writing stays on disk.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    samples_ = other.samples_;
    rate_ = other.rate_;
    room_ = std::move(other.room_);
  }
  return *this;
}

PendingMix::~PendingMix() { close(); }

void PendingMix::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void PendingMix::start(const fs::path& checkpoints_dir, std::uint32_t number, std::uint32_t rate,
                       std::span<const std::vector<float>> blocks, std::shared_ptr<const FolderRoom> room) {
  // Removes the file of the previous start(), so one object has at most one pending file.
  discard();
  path_ = checkpoints_dir / file_name(number);
  rate_ = rate;
  samples_ = 0;
  room_ = std::move(room);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    core::log::warn(kTarget, "The audio since the last checkpoint is kept in memory only: {}", std::strerror(errno));
    return;
  }
  const auto header = wav::header(rate_, 0);
  if (!write_all(fd_, reinterpret_cast<const char*>(header.data()), header.size(), 0)) {
    stop(std::strerror(errno));
    return;
  }
  for (const auto& block : blocks) append(block);
}

void PendingMix::append(std::span<const float> samples) {
  if (fd_ < 0 || samples.empty()) return;
  std::vector<char> bytes(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(wav::to_pcm(samples[i]));
    bytes[2 * i] = static_cast<char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  // Asked before anything is written, so a refusal leaves the file whole. Without a room_ there is
  // no limit.
  if (room_ && !room_->spare(FolderRoom::Writer::pending_mix, bytes.size())) {
    stop("the disk is nearly full");
    return;
  }
  // Two bytes per sample: after 48000 samples the next block starts 96000 bytes past the header.
  const std::uint64_t end = wav::kHeaderSize + samples_ * 2;
  if (!write_all(fd_, bytes.data(), bytes.size(), end)) {
    // Taken first because ftruncate may overwrite errno. The cut drops a partly written block, so
    // the data ends where the header says.
    const std::string why = std::strerror(errno);
    if (::ftruncate(fd_, static_cast<off_t>(end)) != 0)
      core::log::warn(kTarget, "Could not cut {} back: {}", path_.string(), std::strerror(errno));
    stop(why);
    return;
  }
  samples_ += samples.size();
  // After the data it describes: a kill between the two leaves the header a block short, which recovery mends.
  const auto header = wav::header(rate_, samples_);
  if (!write_all(fd_, reinterpret_cast<const char*>(header.data()), header.size(), 0)) stop(std::strerror(errno));
}

// The file keeps what it holds, a prefix of the audio since its checkpoint, and takes nothing more.
void PendingMix::stop(const std::string& why) {
  // 72000 samples at a rate of 48000 are reported as 1.5s; a zero rate skips the division.
  core::log::warn(kTarget, "The audio since the last checkpoint is kept in memory only from {:.1f}s on: {}",
                  rate_ ? static_cast<double>(samples_) / rate_ : 0.0, why);
  close();
}

void PendingMix::discard() {
  close();
  // path_ outlives stop(), so a file that was given up early is still removed here.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
  path_.clear();
  samples_ = 0;
}

}  // namespace audio::storage
