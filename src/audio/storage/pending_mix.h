#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/storage/folder_room.h"

namespace audio::storage {

// The mixed audio since the last checkpoint, kept on disk beside the checkpoints as
// "audio_chunk_<n>.pending.wav" (mono 16-bit PCM, header true after every block), so a process killed between
// two checkpoints loses none of it: recovery encodes the file as checkpoint <n>, or drops it when checkpoint
// <n> was written after all. It takes only the room the checkpoints and the system-audio track can spare; a
// block it cannot take ends it until the next checkpoint starts a new file, so it always holds the audio from
// its checkpoint's start without a gap.
class PendingMix {
 public:
  static std::string file_name(std::uint32_t checkpoint);
  // The checkpoint number of a pending file's name.
  static std::optional<std::uint32_t> number_of(const std::filesystem::path& file);

  PendingMix() = default;
  PendingMix(PendingMix&& other) noexcept;
  PendingMix& operator=(PendingMix&& other) noexcept;
  PendingMix(const PendingMix&) = delete;
  PendingMix& operator=(const PendingMix&) = delete;
  ~PendingMix();

  // Replaces the file kept so far by the one for checkpoint `number`, holding `blocks`.
  void start(const std::filesystem::path& checkpoints_dir, std::uint32_t number, std::uint32_t rate,
             std::span<const std::vector<float>> blocks, std::shared_ptr<const FolderRoom> room);
  void append(std::span<const float> samples);
  // Removes the file: its audio is in the checkpoints.
  void discard();

 private:
  void stop(const std::string& why);
  void close();

  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t samples_ = 0;
  std::uint32_t rate_ = 0;
  std::shared_ptr<const FolderRoom> room_;
};

}  // namespace audio::storage
