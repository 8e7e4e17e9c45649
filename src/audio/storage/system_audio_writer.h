#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace audio::storage {

// Writes the computer's audio output of a recording as "audio_system.wav": 16 kHz mono 16-bit PCM. The
// header stays zero until finalize(), so an interrupted recording leaves the samples behind a blank header.
class SystemAudioWriter {
 public:
  static std::expected<SystemAudioWriter, std::string> create(const std::filesystem::path& meeting_folder,
                                                              std::uint32_t source_rate);
  SystemAudioWriter(SystemAudioWriter&& other) noexcept;
  SystemAudioWriter& operator=(SystemAudioWriter&&) = delete;
  SystemAudioWriter(const SystemAudioWriter&) = delete;
  ~SystemAudioWriter();

  // Each block is resampled on its own by linear interpolation (no low-pass filter).
  std::expected<void, std::string> write_chunk(std::span<const float> samples);
  // Writes the header, syncs and closes the file; the writer is spent afterwards.
  std::expected<std::filesystem::path, std::string> finalize();

  std::uint64_t samples_written() const { return samples_written_; }
  double position() const { return position_; }

 private:
  SystemAudioWriter(int fd, std::filesystem::path path, std::uint32_t source_rate);
  std::expected<void, std::string> put(const void* data, std::size_t size);
  std::expected<void, std::string> flush();

  int fd_ = -1;
  std::filesystem::path path_;
  std::vector<char> buffer_;
  std::uint64_t samples_written_ = 0;
  double position_ = 0.0;
  std::uint32_t source_rate_;
};

}  // namespace audio::storage
