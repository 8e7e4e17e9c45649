#include "audio/storage/system_audio_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/storage/os_error.h"
#include "audio/storage/wav_file.h"
#include "core/log.h"

namespace audio::storage {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::system_audio_writer";
constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kHeaderSize = wav::kHeaderSize;
constexpr std::uint32_t kOutputRate = 16000;
constexpr std::uint64_t kResumeMargin = 256u << 10;

}  // namespace

SystemAudioWriter::SystemAudioWriter(int fd, std::filesystem::path path, std::uint32_t source_rate,
                                     std::shared_ptr<WriteAlarm> alarm, std::shared_ptr<const FolderRoom> room)
    : fd_(fd),
      path_(std::move(path)),
      buffer_at_(kHeaderSize),
      source_rate_(source_rate),
      alarm_(std::move(alarm)),
      room_(std::move(room)) {
  buffer_.reserve(kBufferSize);
}

SystemAudioWriter::SystemAudioWriter(SystemAudioWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      samples_written_(other.samples_written_),
      file_bytes_(other.file_bytes_),
      buffer_at_(other.buffer_at_),
      lost_bytes_(other.lost_bytes_),
      header_samples_(other.header_samples_),
      yielding_(other.yielding_),
      position_(other.position_),
      source_rate_(other.source_rate_),
      alarm_(std::move(other.alarm_)),
      room_(std::move(other.room_)) {}

SystemAudioWriter::~SystemAudioWriter() {
  if (fd_ < 0) return;
  if (flush()) (void)keep_header_true();
  ::close(fd_);
}

std::expected<SystemAudioWriter, std::string> SystemAudioWriter::create(const std::filesystem::path& meeting_folder,
                                                                        std::uint32_t source_rate,
                                                                        std::shared_ptr<WriteAlarm> alarm,
                                                                        std::shared_ptr<const FolderRoom> room) {
  auto path = meeting_folder / "audio_system.wav";
  // Made under another name and renamed once its header is in: a kill in between leaves no track at all
  // rather than one of zero bytes that no player reads.
  auto fresh = path;
  fresh += ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("Failed to create {}: {}", path.string(), os_error(errno)));
  SystemAudioWriter writer(fd, path, source_rate, std::move(alarm), std::move(room));
  // An empty track plays from the start; a disk too full even for the header gets it with the first samples.
  if (writer.keep_header_true()) writer.file_bytes_ = kHeaderSize;
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(fresh.c_str());
    return std::unexpected(fmt::format("Failed to create {}: {}", path.string(), os_error(error)));
  }
  core::log::info(kTarget, "System-audio writer started: {} (source {} Hz -> {} Hz mono)", path.string(), source_rate,
                  kOutputRate);
  return writer;
}

// The buffer goes to its own place in the file, whatever became of the ones before it: a stretch the disk did
// not take is a hole that reads as silence and holds no space, so the track keeps time with the recording.
std::expected<void, std::string> SystemAudioWriter::flush() {
  if (buffer_.empty()) return {};
  const std::uint64_t at = buffer_at_;
  // Once yielding, the track waits for room well beyond its next write, so it does not flap at the edge.
  const std::uint64_t wanted = buffer_.size() + (yielding_ ? kResumeMargin : 0);
  if (room_ && !room_->spare(FolderRoom::Writer::system_audio, wanted)) {
    yield(buffer_.size());
    return {};
  }
  if (yielding_) {
    yielding_ = false;
    core::log::info(kTarget, "The disk has room again: {} goes on", path_.string());
  }
  std::size_t done = 0;
  std::string error;
  // The header's place comes first, so the header can always be written over it.
  if (file_bytes_ < kHeaderSize) {
    if (auto written = keep_header_true(); !written)
      error = written.error();
    else
      file_bytes_ = std::max<std::uint64_t>(file_bytes_, kHeaderSize);
  }
  while (error.empty() && done < buffer_.size()) {
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = os_error(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_at_ = at + buffer_.size();
  if (done > 0) file_bytes_ = std::max<std::uint64_t>(file_bytes_, at + done);
  if (error.empty()) {
    buffer_.clear();
    if (alarm_) alarm_->succeeded(WriteAlarm::Write::system_audio);
    return {};
  }
  keep_whole_samples();
  const std::uint64_t kept_to = std::max<std::uint64_t>(std::min(file_bytes_, buffer_at_), kHeaderSize);
  lost_bytes_ += buffer_at_ > kept_to ? buffer_at_ - std::max<std::uint64_t>(at, kept_to) : 0;
  buffer_.clear();
  if (alarm_) alarm_->failed(WriteAlarm::Write::system_audio, error);
  return std::unexpected(error);
}

// The mix's next checkpoint needs the room more than this track does: the stretch is a hole, told once.
void SystemAudioWriter::yield(std::size_t bytes) {
  buffer_at_ += bytes;
  lost_bytes_ += bytes;
  buffer_.clear();
  if (yielding_) return;
  yielding_ = true;
  core::log::warn(kTarget, "{}: {} pauses", FolderRoom::kYieldReason, path_.string());
  if (alarm_) alarm_->failed(WriteAlarm::Write::system_audio, FolderRoom::kYieldReason);
}

// Written after the data it describes: a kill between the two leaves a header one block short, never one
// that promises what is not there.
std::expected<void, std::string> SystemAudioWriter::keep_header_true() {
  const std::uint64_t in_file = file_bytes_ < kHeaderSize ? 0 : (file_bytes_ - kHeaderSize) / 2;
  if (in_file == header_samples_) return {};
  const auto header = wav::header(kOutputRate, in_file);
  if (::pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return std::unexpected(os_error(errno));
  header_samples_ = in_file;
  return {};
}

// A write the disk took only in part ends the file inside a sample, or inside the header's place; the file is
// cut back to whole samples (or to nothing).
void SystemAudioWriter::keep_whole_samples() {
  std::uint64_t keep = file_bytes_ < kHeaderSize ? 0 : file_bytes_ - (file_bytes_ - kHeaderSize) % 2;
  if (keep == file_bytes_) return;
  if (::ftruncate(fd_, static_cast<off_t>(keep)) != 0) {
    core::log::warn(kTarget, "Could not cut {} back to whole samples: {}", path_.string(), os_error(errno));
    return;
  }
  file_bytes_ = keep;
  if (keep < kHeaderSize) header_samples_ = ~std::uint64_t{0};
}

// The bytes are kept even when the buffer before them could not be written, so the track goes on in time.
std::expected<void, std::string> SystemAudioWriter::put(const void* data, std::size_t size) {
  std::expected<void, std::string> flushed;
  if (buffer_.size() + size > kBufferSize) flushed = flush();
  const auto* bytes = static_cast<const char*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  return flushed;
}

std::expected<void, std::string> SystemAudioWriter::write_chunk(std::span<const float> x) {
  if (fd_ < 0) return std::unexpected(std::string("System-audio writer is finalized"));
  const std::size_t n = x.size();
  if (n == 0) return {};
  const double step = static_cast<double>(source_rate_) / kOutputRate;
  std::expected<void, std::string> outcome;
  while (static_cast<std::size_t>(std::floor(position_)) + 1 < n) {
    const auto i = static_cast<std::size_t>(std::floor(position_));
    const auto f = static_cast<float>(position_ - static_cast<double>(i));
    const auto sample = wav::to_pcm(x[i] + (x[i + 1] - x[i]) * f);
    const unsigned char le[2] = {static_cast<unsigned char>(sample & 0xFF),
                                 static_cast<unsigned char>((static_cast<std::uint16_t>(sample) >> 8) & 0xFF)};
    if (auto written = put(le, 2); !written && outcome) outcome = std::move(written);
    ++samples_written_;
    position_ += step;
  }
  position_ = std::max(position_ - static_cast<double>(n), 0.0);
  // Nothing handed over waits in memory for the next block: a kill loses at most the block being written.
  if (auto flushed = flush(); !flushed && outcome) outcome = std::move(flushed);
  if (auto described = keep_header_true(); !described && outcome) outcome = std::move(described);
  return outcome;
}

std::expected<std::filesystem::path, std::string> SystemAudioWriter::finalize() {
  if (fd_ < 0) return std::unexpected(std::string("System-audio writer is finalized"));
  auto flushed = flush();
  const double lost = static_cast<double>(lost_bytes_ / 2) / kOutputRate;
  auto fail = [&](std::string text) {
    ::close(std::exchange(fd_, -1));
    if (alarm_) alarm_->lost(fmt::format("The system-audio track could not be written: {}", text));
    return std::unexpected(std::move(text));
  };
  if (file_bytes_ < kHeaderSize) return fail(flushed ? std::string("Nothing was written") : flushed.error());
  // The samples the file reaches to, holes included; what the disk refused at the end is not among them.
  const std::uint64_t in_file = (file_bytes_ - kHeaderSize) / 2;
  if (auto described = keep_header_true(); !described) return fail(described.error());
  if (::fdatasync(fd_) != 0) return fail(os_error(errno));
  ::close(std::exchange(fd_, -1));
  if (lost_bytes_ > 0) {
    core::log::warn(kTarget, "System-audio file {}: {:.1f}s of audio could not be written", path_.string(), lost);
    if (alarm_)
      alarm_->lost(
          fmt::format("{:.1f} s of the system-audio track could not be written (silent or cut off there)", lost));
  }
  core::log::info(kTarget, "System-audio file finalized: {} ({:.1f}s, {:.1f} MB)", path_.string(),
                  static_cast<double>(in_file) / kOutputRate, static_cast<double>(file_bytes_) / 1048576.0);
  return path_;
}

}  // namespace audio::storage
