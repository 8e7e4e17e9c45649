#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/storage/folder_room.h"
#include "audio/storage/write_alarm.h"

namespace audio::storage {

// Writes the computer's audio output of a recording as "audio_system.wav": 16 kHz mono 16-bit PCM. Every block
// reaches the file before the next one is taken and the header is rewritten after it, so a process killed at any
// moment leaves a track that plays up to the last block (recovery also mends one killed between the two).
// Samples the disk does not take are lost, but what it took stays a whole file in time with the recording: a
// stretch refused in the middle reads as silence (a hole in the file, which takes no space), one refused at the
// end is cut off, and the header describes what the file holds. The track also yields when the disk runs short
// of the room the mix's checkpoints need. The seconds lost are told to the alarm.
class SystemAudioWriter {
 public:
  // `alarm`, when given, hears when writing starts failing and when it works again; `room`, when given, says
  // when the track must leave the disk's last room to the mix.
  static std::expected<SystemAudioWriter, std::string> create(const std::filesystem::path& meeting_folder,
                                                              std::uint32_t source_rate,
                                                              std::shared_ptr<WriteAlarm> alarm = nullptr,
                                                              std::shared_ptr<const FolderRoom> room = nullptr);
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
  SystemAudioWriter(int fd, std::filesystem::path path, std::uint32_t source_rate, std::shared_ptr<WriteAlarm> alarm,
                    std::shared_ptr<const FolderRoom> room);
  std::expected<void, std::string> put(const void* data, std::size_t size);
  std::expected<void, std::string> flush();
  void yield(std::size_t bytes);
  void keep_whole_samples();
  std::expected<void, std::string> keep_header_true();

  int fd_ = -1;
  std::filesystem::path path_;
  std::vector<char> buffer_;
  std::uint64_t samples_written_ = 0;
  std::uint64_t file_bytes_ = 0;                      // where the file ends, header place included
  std::uint64_t buffer_at_ = 0;                       // where the buffer's first byte belongs in the file
  std::uint64_t lost_bytes_ = 0;                      // samples the disk refused, in bytes
  std::uint64_t header_samples_ = ~std::uint64_t{0};  // what the header on disk says
  bool yielding_ = false;
  double position_ = 0.0;
  std::uint32_t source_rate_;
  std::shared_ptr<WriteAlarm> alarm_;
  std::shared_ptr<const FolderRoom> room_;
};

}  // namespace audio::storage
