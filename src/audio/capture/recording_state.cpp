/*
 * Carries audio chunks from capture to the pipeline through a held sender, and keeps the flags,
 * times, devices and error counts of the recording around that path. Starting sets the clock mark
 * and resets the counts, and pausing makes chunks vanish quietly. Stopping drops the sender, so
 * that later chunks are refused. Reported errors are counted and can stop the recording from
 * inside. Flags and counters are atomics, while the other mutable fields sit behind small separate
 * mutexes, so a reader of one group does not wait for another. Cleanup stops first, then clears
 * what stopping leaves in place.
 */
#include "audio/capture/recording_state.h"

#include "core/log.h"

namespace audio::capture {
namespace {

constexpr const char* kTarget = "app_lib::audio::recording_state";
// Reached by the tenth recoverable error since the start: nine leave the recording running.
constexpr std::uint32_t kMaxRecoverableErrors = 10;
// Counts recoverable and non-recoverable errors together; sound server notices are not included.
constexpr std::uint32_t kMaxTotalErrors = 15;

struct ErrorInfo {
  const char* name;
  const char* message;
  bool recoverable;
};

// Indexed by the numeric value of AudioError, so the rows must keep the order of the enum.
// BufferOverflow has the value 8 and therefore reads the ninth row. A new enumerator needs its row
// at the same position, since the lookup does no range check.
constexpr ErrorInfo kErrors[] = {
    {"DeviceDisconnected", "Audio device was disconnected", true},
    {"StreamFailed", "Audio stream encountered an error", true},
    {"ProcessingFailed", "Audio processing failed", true},
    {"TranscriptionFailed", "Speech transcription failed", true},
    {"ChannelClosed", "Audio channel was closed unexpectedly", false},
    {"InitializationFailed", "Failed to initialize audio system", false},
    {"ConfigurationError", "Audio configuration error", false},
    {"PermissionDenied", "Microphone permission denied", false},
    {"BufferOverflow", "Audio buffer overflow", true},
    {"SampleRateUnsupported", "Audio sample rate not supported", false},
    {"SoundServerInterrupted",
     "The sound server stopped. The recording goes on when it is back; the time without it is kept as silence.", true},
    {"SoundServerGone", "The sound server did not come back. The recording was stopped and saved.", true},
};

const ErrorInfo& info(AudioError error) { return kErrors[static_cast<int>(error)]; }

double to_seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

const char* to_string(AudioError error) { return info(error).name; }
const char* user_message(AudioError error) { return info(error).message; }
bool is_recoverable(AudioError error) { return info(error).recoverable; }
bool is_sound_server_notice(AudioError error) {
  return error == AudioError::SoundServerInterrupted || error == AudioError::SoundServerGone;
}

std::shared_ptr<RecordingState> RecordingState::create(const core::Clock& clock) {
  return std::make_shared<RecordingState>(clock);
}

// The clock is kept as a reference and must outlive this state.
RecordingState::RecordingState(const core::Clock& clock) : clock_(clock) {}

// Uses the steady clock, so a change of the system's wall time does not distort durations.
double RecordingState::seconds_since(Instant instant) const { return to_seconds(clock_.steady_now() - instant); }

void RecordingState::start_recording() {
  is_recording_ = true;
  {
    std::lock_guard lock(start_lock_);
    recording_start_ = clock_.steady_now();
  }
  error_count_ = 0;
  recoverable_error_count_ = 0;
  // Re-arms both notices, so that a new recording can tell the user again.
  told_server_interrupted_ = false;
  told_server_gone_ = false;
}

std::expected<void, std::string> RecordingState::pause_recording() {
  if (!is_recording_) return std::unexpected(std::string("Cannot pause when not recording"));
  if (is_paused_) return std::unexpected(std::string("Recording is already paused"));
  is_paused_ = true;
  {
    std::lock_guard lock(pause_start_lock_);
    pause_start_ = clock_.steady_now();
  }
  core::log::info(kTarget, "Recording paused");
  return {};
}

std::expected<void, std::string> RecordingState::resume_recording() {
  if (!is_recording_) return std::unexpected(std::string("Cannot resume when not recording"));
  if (!is_paused_) return std::unexpected(std::string("Recording is not paused"));
  {
    std::lock_guard lock(pause_start_lock_);
    // Taking the start and emptying it in one step under the lock means a pause is added to the
    // total once, even if a stop arrives at the same time as the resume.
    if (auto started = std::exchange(pause_start_, std::nullopt)) {
      const auto pause = clock_.steady_now() - *started;
      {
        std::lock_guard total(pause_total_lock_);
        total_pause_duration_ += pause;
      }
      core::log::info(kTarget, "Recording resumed after pause of {:.2f}s", to_seconds(pause));
    }
  }
  is_paused_ = false;
  return {};
}

// May be called repeatedly, as report_error can do: the second call finds no pause start and no
// sender left.
void RecordingState::stop_recording() {
  is_recording_ = false;
  {
    // A stop during a pause ends that pause first: its time was never recorded.
    std::lock_guard lock(pause_start_lock_);
    if (auto started = std::exchange(pause_start_, std::nullopt); started && is_paused_) {
      std::lock_guard total(pause_total_lock_);
      total_pause_duration_ += clock_.steady_now() - *started;
    }
  }
  // Cleared only after the block above, which reads the flag to decide whether an open pause has
  // to be added.
  is_paused_ = false;
  // The sender is moved out under the lock but destroyed after its release, so whatever its
  // destruction sets off does not hold up a thread waiting in send_audio_chunk.
  std::optional<AudioSender> dropped;
  {
    std::lock_guard lock(sender_lock_);
    dropped = std::exchange(audio_sender_, std::nullopt);
  }
  dropped.reset();
  set_microphone_device(nullptr);
  set_system_device(nullptr);
  {
    std::lock_guard lock(disconnected_lock_);
    disconnected_device_.reset();
  }
  core::log::info(kTarget, "Recording stopped, device references cleared");
}

void RecordingState::cleanup() {
  // Must come before the pause total is zeroed: stopping during a pause adds that pause to the
  // total, which would otherwise survive the cleanup.
  stop_recording();
  stop_reconnecting();
  {
    std::lock_guard lock(callback_lock_);
    error_callback_ = nullptr;
  }
  {
    std::lock_guard lock(start_lock_);
    recording_start_.reset();
  }
  {
    std::lock_guard lock(pause_start_lock_);
    pause_start_.reset();
  }
  {
    std::lock_guard lock(pause_total_lock_);
    total_pause_duration_ = std::chrono::nanoseconds{0};
  }
  error_count_ = 0;
  recoverable_error_count_ = 0;
  buffer_pool_.clear();
}

std::expected<void, std::string> RecordingState::send_audio_chunk(AudioChunk chunk) {
  // A chunk that arrives during a pause is discarded and reported as success, so the capture side
  // need not treat a pause as an error.
  if (is_paused_) return {};
  // Held through the send, so the sender cannot be replaced or dropped halfway.
  std::lock_guard lock(sender_lock_);
  if (!audio_sender_) return std::unexpected(std::string("Audio pipeline not ready - no sender available"));
  if (!audio_sender_->send(std::move(chunk))) return std::unexpected(std::string("Failed to send audio chunk"));
  return {};
}

void RecordingState::set_audio_sender(AudioSender sender) {
  // Outlives the locked block, so the replaced sender is destroyed with the lock already released.
  std::optional<AudioSender> previous;
  {
    std::lock_guard lock(sender_lock_);
    previous = std::exchange(audio_sender_, std::move(sender));
  }
}

void RecordingState::set_microphone_device(SharedDevice device) {
  std::lock_guard lock(microphone_lock_);
  microphone_device_ = std::move(device);
}

void RecordingState::set_system_device(SharedDevice device) {
  std::lock_guard lock(system_lock_);
  system_device_ = std::move(device);
}

SharedDevice RecordingState::get_microphone_device() const {
  // The caller gets its own shared reference, which keeps the device alive even if it is replaced
  // or cleared here.
  std::lock_guard lock(microphone_lock_);
  return microphone_device_;
}

SharedDevice RecordingState::get_system_device() const {
  std::lock_guard lock(system_lock_);
  return system_device_;
}

std::optional<std::pair<SharedDevice, DeviceType>> RecordingState::get_disconnected_device() const {
  std::lock_guard lock(disconnected_lock_);
  return disconnected_device_;
}

void RecordingState::stop_reconnecting() {
  is_reconnecting_ = false;
  {
    std::lock_guard lock(disconnected_lock_);
    disconnected_device_.reset();
  }
  core::log::info(kTarget, "Stopped reconnection attempt");
}

void RecordingState::set_error_callback(ErrorCallback callback) {
  std::lock_guard lock(callback_lock_);
  error_callback_ = std::move(callback);
}

// Notices take a short path that skips the counters. For other errors a non-recoverable one stops
// at once and a recoverable one at its limit; the callback runs after that stop.
void RecordingState::report_error(AudioError error) {
  if (is_sound_server_notice(error)) {
    // Each stream tells the same server's going; the user hears of it once.
    auto& told = error == AudioError::SoundServerInterrupted ? told_server_interrupted_ : told_server_gone_;
    core::log::warn(kTarget, "Sound server notice: {}", to_string(error));
    // The exchange returns the old value atomically, so of two streams reporting together just one
    // gets past. Repeats are still logged above.
    if (told.exchange(true)) return;
    std::lock_guard lock(callback_lock_);
    if (error_callback_) error_callback_(error);
    return;
  }
  // The value is kept locally, so the check at the end judges this report's own count even if
  // other threads add errors meanwhile.
  const std::uint32_t total = ++error_count_;
  if (is_recoverable(error)) {
    const std::uint32_t count = ++recoverable_error_count_;
    core::log::warn(kTarget, "Recoverable audio error ({}): {}", count, to_string(error));
    if (count >= kMaxRecoverableErrors) {
      core::log::error(kTarget, "Too many recoverable errors ({}), stopping recording", count);
      stop_recording();
    }
  } else {
    core::log::error(kTarget, "Non-recoverable audio error: {}", to_string(error));
    stop_recording();
  }
  {
    // The callback runs with this lock held, so it must not call set_error_callback, report_error
    // or cleanup, which take the same lock. stop_recording does not take it.
    std::lock_guard lock(callback_lock_);
    if (error_callback_) error_callback_(error);
  }
  if (total >= kMaxTotalErrors) {
    core::log::error(kTarget, "Too many total audio errors ({}), stopping recording", total);
    stop_recording();
  }
}

void RecordingState::mark_away(DeviceType side, std::uint64_t next_chunk) {
  (side == DeviceType::System ? system_away_until_ : microphone_away_until_).store(next_chunk);
}

std::optional<std::uint64_t> RecordingState::away_until(DeviceType side) const {
  const std::uint64_t mark = (side == DeviceType::System ? system_away_until_ : microphone_away_until_).load();
  // The all-ones value marks a side that was not marked away, so it cannot serve as a chunk
  // number.
  if (mark == kNotAway) return std::nullopt;
  return mark;
}

std::optional<double> RecordingState::get_recording_duration() const {
  std::lock_guard lock(start_lock_);
  if (!recording_start_) return std::nullopt;
  return seconds_since(*recording_start_);
}

double RecordingState::get_total_pause_duration() const {
  std::lock_guard lock(pause_total_lock_);
  return to_seconds(total_pause_duration_);
}

std::optional<double> RecordingState::get_current_pause_duration() const {
  if (!is_paused_) return std::nullopt;
  std::lock_guard lock(pause_start_lock_);
  // pause_recording sets the flag before the start time, so a reader in between can see a pause
  // without a start.
  if (!pause_start_) return std::nullopt;
  return seconds_since(*pause_start_);
}

// Elapsed time less finished pauses less the open one. At 60 s, with 5 s of earlier pauses and a
// pause begun at 50 s, this gives 60 - 5 - 10 = 45, and it stays at 45 until the resume. Locks
// nest in the order start, pause start, pause total; keep that order elsewhere to avoid a
// deadlock.
std::optional<double> RecordingState::get_active_recording_duration() const {
  std::lock_guard lock(start_lock_);
  if (!recording_start_) return std::nullopt;
  const double elapsed = seconds_since(*recording_start_);
  const double paused = get_total_pause_duration();
  double current = 0.0;
  if (is_paused_) {
    std::lock_guard pause_lock(pause_start_lock_);
    if (pause_start_) current = seconds_since(*pause_start_);
  }
  return elapsed - paused - current;
}

}  // namespace audio::capture
