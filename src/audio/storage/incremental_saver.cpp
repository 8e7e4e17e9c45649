#include "audio/storage/incremental_saver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>

#include "audio/storage/encode.h"
#include "audio/storage/ffmpeg.h"
#include "audio/storage/mp4_join.h"
#include "audio/storage/write_alarm.h"
#include "core/child_process.h"
#include "core/log.h"

namespace audio::storage {
namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "app_lib::audio::incremental_saver";
}  // namespace

std::string IncrementalAudioSaver::checkpoint_name(std::uint32_t number) {
  return fmt::format("audio_chunk_{:03}.mp4", number);
}

std::expected<IncrementalAudioSaver, std::string> IncrementalAudioSaver::create(
    const fs::path& meeting_folder, std::uint32_t sample_rate, const Locator& locate,
    std::shared_ptr<const FolderRoom> room) {
  const fs::path checkpoints = meeting_folder / ".checkpoints";
  std::error_code ec;
  if (!fs::is_directory(checkpoints, ec))
    return std::unexpected(fmt::format("Checkpoints directory does not exist: {}", checkpoints.string()));
  auto ffmpeg = locate ? locate() : ffmpeg::find_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::string(kFfmpegMissing));
  IncrementalAudioSaver saver;
  saver.checkpoints_dir_ = checkpoints;
  saver.meeting_folder_ = meeting_folder;
  saver.sample_rate_ = sample_rate;
  saver.chunk_size_samples_ = static_cast<std::size_t>(sample_rate) * 30;
  saver.next_attempt_samples_ = saver.chunk_size_samples_;
  saver.ffmpeg_ = *ffmpeg;
  saver.room_ = std::move(room);
  saver.pending_.start(checkpoints, 0, sample_rate, {}, saver.room_);
  saver.start_live();
  return saver;
}

fs::path IncrementalAudioSaver::partial_path() const {
  return checkpoints_dir_ / ("." + checkpoint_name(checkpoint_count_) + ".part");
}

// The checkpoint in the making holds room on the disk that the other writers' rules do not count; on a disk
// that is nearly full each checkpoint is encoded when it is due instead, as those rules expect.
constexpr std::uint64_t kLiveRoom = 4 * FolderRoom::kCheckpointRoom + FolderRoom::kSystemAudioRoom;

void IncrementalAudioSaver::start_live() {
  live_.reset();
  if (finishing_ || !buffer_.empty() || (room_ && room_->free_bytes() < kLiveRoom)) return;
  std::error_code ec;
  fs::remove(partial_path(), ec);
  auto encoder = encode::Encoder::start(sample_rate_, 1, partial_path(), ffmpeg_);
  if (!encoder) {
    core::log::warn(kTarget, "The next checkpoint is encoded when it is due: {}", encoder.error());
    return;
  }
  live_ = std::move(*encoder);
  live_number_ = checkpoint_count_;
}

// FFmpeg stopped taking audio (a full disk, a folder gone): what it wrote is given back at once, and the
// checkpoint is encoded when it is due, where the room rules apply.
void IncrementalAudioSaver::drop_live() {
  auto ended = live_->finish();
  live_.reset();
  std::error_code ec;
  fs::remove(partial_path(), ec);
  core::log::warn(kTarget, "The checkpoint is encoded when it is due: {}",
                  ended ? std::string("FFmpeg ended early") : ended.error());
}

std::size_t IncrementalAudioSaver::buffered_samples() const {
  std::size_t total = 0;
  for (const auto& block : buffer_) total += block.size();
  return total;
}

std::expected<void, std::string> IncrementalAudioSaver::add_chunk(const AudioChunk& chunk) {
  buffer_.push_back(chunk.samples);
  pending_.append(chunk.samples);
  if (live_ && !live_->feed(std::string_view(reinterpret_cast<const char*>(chunk.samples.data()),
                                             chunk.samples.size() * sizeof(float))))
    drop_live();
  if (buffered_samples() < next_attempt_samples_) return {};
  auto saved = save_and_move_pending();
  next_attempt_samples_ = saved ? chunk_size_samples_ : buffered_samples() + chunk_size_samples_;
  return saved;
}

bool IncrementalAudioSaver::short_of_room(const std::string& error) {
  const auto reason = WriteAlarm::system_reason(error);
  return reason && (*reason == std::strerror(ENOSPC) || *reason == std::strerror(EDQUOT));
}

// Likely: as the last checkpoint took, with a little over; at most: the encoder's 192 kbit/s and its container.
std::vector<std::uint64_t> IncrementalAudioSaver::checkpoint_room(std::size_t samples) const {
  const auto most = static_cast<std::uint64_t>(samples) * 24'600 / sample_rate_ + (64u << 10);
  const auto likely = static_cast<std::uint64_t>(static_cast<double>(samples) * bytes_per_sample_ * 1.05) + (32u << 10);
  if (bytes_per_sample_ <= 0 || likely >= most) return {most};
  return {likely, most};
}

// The checkpoint the disk had no room for is the recording itself: the pending copy of its audio goes first,
// then what the system-audio track holds.
bool IncrementalAudioSaver::make_room(std::uint64_t needed) {
  const std::uint64_t before = room_ ? room_->free_bytes() : 0;
  pending_.discard();
  if (!room_) return false;
  const std::uint64_t given = room_->give_back(needed);
  given_up_bytes_ += given;
  return given > 0 || room_->free_bytes() > before;
}

std::expected<void, std::string> IncrementalAudioSaver::save_and_move_pending() {
  const std::uint32_t before = checkpoint_count_;
  auto saved = save_checkpoints();
  if (checkpoint_count_ != before) pending_.start(checkpoints_dir_, checkpoint_count_, sample_rate_, buffer_, room_);
  if (!live_) start_live();
  return saved;
}

std::expected<void, std::string> IncrementalAudioSaver::save_checkpoints() {
  std::vector<float> samples;
  samples.reserve(buffered_samples());
  for (const auto& block : buffer_) samples.insert(samples.end(), block.begin(), block.end());
  if (samples.empty()) {
    core::log::warn(kTarget, "Attempted to save empty checkpoint, skipping");
    return {};
  }
  // Audio kept through failed tries goes out in pieces of 30 seconds or more, the last one taking the rest:
  // a disk with room for some of them keeps those.
  const std::size_t pieces = std::max<std::size_t>(1, samples.size() / chunk_size_samples_);
  std::size_t at = 0;
  std::expected<void, std::string> outcome;
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const std::size_t size = piece + 1 == pieces ? samples.size() - at : chunk_size_samples_;
    outcome = write_checkpoint(std::span<const float>(samples).subspan(at, size));
    if (!outcome) break;
    at += size;
  }
  buffer_.clear();
  if (at < samples.size()) buffer_.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return outcome;
}

std::expected<void, std::string> IncrementalAudioSaver::write_checkpoint(std::span<const float> samples) {
  const fs::path file = checkpoints_dir_ / checkpoint_name(checkpoint_count_);
  // Encoded under a name recovery ignores and renamed into place, so a failed attempt never leaves a
  // partial checkpoint that blocks the next one.
  const fs::path partial = partial_path();
  std::error_code ec;
  const std::string_view bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
  std::optional<std::expected<void, std::string>> live;
  if (live_ && live_number_ == checkpoint_count_ && live_->fed_bytes() == bytes.size()) live = live_->finish();
  live_.reset();
  if (live && !*live) core::log::warn(kTarget, "Encoding the checkpoint again: {}", live->error());
  std::expected<void, std::string> encoded;
  if (!live || !*live) {
    fs::remove(partial, ec);
    encoded = encode::encode_single_audio(bytes, sample_rate_, 1, partial, ffmpeg_);
  }
  // Short of room, the checkpoint tries again with the room it is likely to need, then with the most it can.
  for (const std::uint64_t needed : checkpoint_room(samples.size())) {
    if (encoded || !short_of_room(encoded.error())) break;
    fs::remove(partial, ec);
    if (!make_room(needed)) continue;
    encoded = encode::encode_single_audio(bytes, sample_rate_, 1, partial, ffmpeg_);
  }
  if (!encoded) {
    fs::remove(partial, ec);
    return encoded;
  }
  fs::rename(partial, file, ec);
  if (ec) return std::unexpected(fmt::format("Failed to move checkpoint into place: {}", ec.message()));
  bytes_per_sample_ = static_cast<double>(fs::file_size(file, ec)) / static_cast<double>(samples.size());
  ++checkpoint_count_;
  core::log::info(kTarget, "Saved checkpoint {}: {:.2f}s of audio ({} samples)", checkpoint_count_,
                  static_cast<double>(samples.size()) / sample_rate_, samples.size());
  return {};
}

std::expected<IncrementalAudioSaver::FinalAudio, std::string> IncrementalAudioSaver::finalize() {
  core::log::info(kTarget, "Finalizing incremental recording...");
  finishing_ = true;
  FinalAudio final_audio;
  if (!buffer_.empty()) {
    core::log::info(kTarget, "Saving final checkpoint with remaining {} chunks", buffer_.size());
    if (auto saved = save_and_move_pending(); !saved) {
      if (checkpoint_count_ == 0) return std::unexpected(saved.error());
      const double seconds = static_cast<double>(buffered_samples()) / sample_rate_;
      core::log::error(kTarget, "The last {:.1f}s of audio could not be saved: {}", seconds, saved.error());
      final_audio.incomplete =
          fmt::format("The last {:.0f} seconds of audio could not be saved: {}", seconds, saved.error());
    }
    buffer_.clear();
  }
  live_.reset();
  if (checkpoint_count_ == 0)
    return std::unexpected(std::string("No audio checkpoints to merge - recording may have failed"));
  const fs::path output = meeting_folder_ / "audio.mp4";
  core::log::info(kTarget, "Merging {} checkpoints into final audio file...", checkpoint_count_);
  std::string list;
  std::vector<fs::path> files;
  for (std::uint32_t i = 0; i < checkpoint_count_; ++i) {
    const fs::path file = checkpoints_dir_ / checkpoint_name(i);
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::unexpected(fmt::format("Checkpoint file missing: {}", file.string()));
    const fs::path absolute = fs::canonical(file, ec);
    if (ec) return std::unexpected(ec.message());
    list += encode::concat_line(absolute);
    files.push_back(absolute);
  }
  const fs::path list_path = checkpoints_dir_ / "concat_list.txt";
  auto joined = join(list_path, list, files, output);
  if (!joined && short_of_room(joined.error()) && make_room(join_room())) joined = join(list_path, list, files, output);
  if (given_up_bytes_ > 0) {
    const std::string given_up =
        fmt::format("{:.1f} s of the system-audio track were made silent to keep the recording's audio",
                    static_cast<double>(given_up_bytes_) / 32000);
    final_audio.incomplete = final_audio.incomplete ? *final_audio.incomplete + "; " + given_up : given_up;
  }
  if (!joined) {
    if (checkpoint_count_ != 1) {
      std::string failure = fmt::format("{}; the audio stays in {} checkpoint files in {}", joined.error(),
                                        checkpoint_count_, checkpoints_dir_.string());
      if (final_audio.incomplete) failure = *final_audio.incomplete + "; " + failure;
      return std::unexpected(failure);
    }
    // A lone checkpoint already is the file the join makes; moving it needs no room on the disk.
    std::error_code ec;
    fs::rename(checkpoints_dir_ / checkpoint_name(0), output, ec);
    if (ec) return std::unexpected(joined.error());
    core::log::warn(kTarget, "Joining failed ({}); the only checkpoint became {}", joined.error(), output.string());
  }
  core::log::info(kTarget, "Cleaning up {} checkpoint files", checkpoint_count_);
  std::error_code ec;
  fs::remove_all(checkpoints_dir_, ec);
  if (ec) core::log::warn(kTarget, "Failed to clean up checkpoints directory: {}", ec.message());
  core::log::info(kTarget, "Finalized recording: {}", output.string());
  final_audio.path = output;
  return final_audio;
}

// The join writes a copy of every checkpoint.
std::uint64_t IncrementalAudioSaver::join_room() const {
  std::uint64_t total = 64u << 10;
  for (std::uint32_t i = 0; i < checkpoint_count_; ++i) {
    std::error_code ec;
    const auto size = fs::file_size(checkpoints_dir_ / checkpoint_name(i), ec);
    if (!ec) total += size;
  }
  return total;
}

std::expected<void, std::string> IncrementalAudioSaver::join(const fs::path& list_path, const std::string& list,
                                                             const std::vector<fs::path>& files,
                                                             const fs::path& output) const {
  {
    std::ofstream out(list_path, std::ios::binary | std::ios::trunc);
    out << list;
    out.close();
    if (!out) return std::unexpected(fmt::format("Failed to write {}", list_path.string()));
  }
  // FFmpeg's join goes through every packet (a second for an hour); the checkpoints' own index is enough.
  auto copied = mp4::join(files, output);
  if (copied) {
    core::log::info(kTarget, "Successfully merged {} checkpoints → {}", checkpoint_count_, output.string());
    return {};
  }
  core::log::info(kTarget, "Joining with FFmpeg: {}", copied.error());
  core::log::info(kTarget, "Using FFmpeg at: \"{}\"", ffmpeg_.string());
  auto run = core::run_process(encode::concat_arguments(ffmpeg_, list_path, output));
  if (!run) return std::unexpected(run.error());
  std::error_code ec;
  if (run->exit_code != 0 || encode::unfinished(run->stderr_text)) {
    core::log::error(kTarget, "FFmpeg merge failed: {}", run->stderr_text);
    // A join cut short by a full disk leaves a file that plays nothing and holds the space the rest needs.
    fs::remove(output, ec);
    return std::unexpected(fmt::format("FFmpeg concat failed: {}", encode::failure_reason(run->stderr_text)));
  }
  if (!fs::exists(output, ec))
    return std::unexpected(fmt::format("Merged audio file was not created: {}", output.string()));
  core::log::info(kTarget, "Successfully merged {} checkpoints → {}", checkpoint_count_, output.string());
  return {};
}

}  // namespace audio::storage
