#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/storage/encode.h"
#include "audio/storage/ffmpeg.h"
#include "audio/storage/folder_room.h"
#include "audio/storage/pending_mix.h"

namespace audio::storage {

inline constexpr std::string_view kFfmpegMissing = ffmpeg::kMissingToSave;

// Writes the mixed audio of a recording as 30-second AAC checkpoints in ".checkpoints" and joins them into
// "audio.mp4" at the end. The audio since the last checkpoint is also kept there as it arrives (PendingMix),
// where the disk has room for it, so a process killed between checkpoints loses none of it. Each checkpoint is
// encoded as its audio arrives, so that one is written, and a stop saved, without waiting for FFmpeg to go
// through 30 seconds of audio; should that encoding fail, the buffer is encoded again as a whole.
class IncrementalAudioSaver {
 public:
  using Locator = std::function<std::optional<std::filesystem::path>()>;

  // FFmpeg is looked up here, once: a recording whose audio could never be encoded fails at its start.
  // `room`, when given, tells how much of the disk the pending audio may take.
  static std::expected<IncrementalAudioSaver, std::string> create(const std::filesystem::path& meeting_folder,
                                                                  std::uint32_t sample_rate, const Locator& locate = {},
                                                                  std::shared_ptr<const FolderRoom> room = nullptr);

  std::expected<void, std::string> add_chunk(const AudioChunk& chunk);
  // Encodes the buffer into the next checkpoints, 30 seconds or more each; what could not be written stays
  // in the buffer.
  std::expected<void, std::string> save_checkpoints();

  struct FinalAudio {
    std::filesystem::path path;
    // Why some of the audio is not in it (the last checkpoint could not be written) or what the system-audio
    // track gave up for it, for the user.
    std::optional<std::string> incomplete;
  };
  // Saves what is buffered, joins every checkpoint into "audio.mp4" and removes ".checkpoints". What is on
  // disk is kept when the rest cannot be: the checkpoints written so far are joined even when the buffer
  // cannot be saved, and a lone checkpoint becomes "audio.mp4" by a rename when there is no room to join it.
  std::expected<FinalAudio, std::string> finalize();

  std::uint32_t checkpoint_count() const { return checkpoint_count_; }
  std::size_t buffered_samples() const;
  const std::filesystem::path& checkpoints_dir() const { return checkpoints_dir_; }
  // "audio_chunk_" + at least three digits + ".mp4"
  static std::string checkpoint_name(std::uint32_t number);

 private:
  IncrementalAudioSaver() = default;
  std::expected<void, std::string> write_checkpoint(std::span<const float> samples);
  // save_checkpoints(), then a new pending file for what is left once a checkpoint has taken the old one's audio.
  std::expected<void, std::string> save_and_move_pending();
  // An encoding for the next checkpoint, fed from here on; only while nothing is buffered, so that it holds
  // exactly what that checkpoint will.
  void start_live();
  void drop_live();
  std::filesystem::path partial_path() const;
  static bool short_of_room(const std::string& error);
  std::vector<std::uint64_t> checkpoint_room(std::size_t samples) const;
  std::uint64_t join_room() const;
  bool make_room(std::uint64_t needed);
  std::expected<void, std::string> join(const std::filesystem::path& list_path, const std::string& list,
                                        const std::vector<std::filesystem::path>& files,
                                        const std::filesystem::path& output) const;

  std::vector<std::vector<float>> buffer_;
  std::filesystem::path checkpoints_dir_;
  std::filesystem::path meeting_folder_;
  std::size_t chunk_size_samples_ = 0;
  std::uint32_t checkpoint_count_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::filesystem::path ffmpeg_;
  // After a failed checkpoint the next try waits for another 30 seconds of audio instead of re-encoding
  // the growing buffer on every block.
  std::size_t next_attempt_samples_ = 0;
  std::shared_ptr<const FolderRoom> room_;
  PendingMix pending_;
  std::optional<encode::Encoder> live_;
  std::uint32_t live_number_ = 0;  // the checkpoint live_ encodes
  bool finishing_ = false;
  std::uint64_t given_up_bytes_ = 0;  // of the system-audio track, to make room for checkpoints
  double bytes_per_sample_ = 0;       // of the last checkpoint written
};

}  // namespace audio::storage
