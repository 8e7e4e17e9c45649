#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace audio::storage {

// Who may take the room left on a meeting folder's disk while its recording runs. The mix's checkpoints come
// first and take what they need; the system-audio track leaves room for the next checkpoint; the pending mix
// (the audio since the last checkpoint, kept on disk against a crash) leaves room for both, since it only
// matters if the process dies before that checkpoint. When the mix still finds no room, the system-audio track
// gives back what it holds: the mix carries the same sound, the track only tells the sides apart.
class FolderRoom {
 public:
  enum class Writer { system_audio, pending_mix };

  // A 30-second checkpoint at the encoder's 192 kbit/s with its container and a block over, and some slack for
  // the transcript and metadata rewrites beside it.
  static constexpr std::uint64_t kCheckpointRoom = 31 * 24'600 + (64u << 10);
  // The system-audio track's next 30 seconds (16 kHz, 16-bit).
  static constexpr std::uint64_t kSystemAudioRoom = 30 * 32'000;
  // What the system-audio track's alarm says while it yields.
  static constexpr std::string_view kYieldReason =
      "The disk is nearly full; what room is left is kept for the recording's audio";

  explicit FolderRoom(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // True when `bytes` more from `writer` still leave the room the writers before it need. A disk whose free
  // space cannot be read is taken as roomy: the write itself then tells.
  bool spare(Writer writer, std::uint64_t bytes) const;
  // Makes `needed` bytes free by turning the system-audio track's oldest sound into silence (a hole: the
  // track keeps its length, its header and its time), when the track holds enough to make them up. Answers
  // the bytes given up, 0 when nothing was done.
  std::uint64_t give_back(std::uint64_t needed) const;
  std::uint64_t free_bytes() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace audio::storage
