#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Lines the two sources up in equal windows, mixes them and says who is audible.
namespace audio::capture {

// The RMS of the latest microphone block after echo cancellation and the high-pass filter, as float bits.
// Never reset: it keeps the last level from one recording to the next.
inline std::atomic<std::uint32_t> RAW_MIC_RMS_BITS{0};
inline void store_raw_mic_rms(float level) { RAW_MIC_RMS_BITS.store(std::bit_cast<std::uint32_t>(level)); }
inline float load_raw_mic_rms() { return std::bit_cast<float>(RAW_MIC_RMS_BITS.load()); }

inline constexpr float kWindowMs = 600.0f;
inline constexpr std::size_t kMaxWindows = 8;
// The longest device buffer (a Bluetooth headset's): a side no further behind than this is late, not missing.
inline constexpr std::size_t kLateAllowanceMs = 200;
// The longest a side is waited for while its sound server is away: the streams' wait for the server and more.
inline constexpr std::size_t kHoldLimitMs = 20000;

class AudioMixerRingBuffer {
 public:
  explicit AudioMixerRingBuffer(std::uint32_t sample_rate);
  void add_samples(bool is_system, std::span<const float> samples);
  // Both windows are exactly one window long. A side that lags by more than a device buffer (or has never
  // delivered) is padded with zeros, never waited for; one that is only a block or two late is waited for.
  std::optional<std::pair<std::vector<float>, std::vector<float>>> extract_window();
  // What is left once no whole window is: both sides as long as the longer one, the shorter padded with
  // zeros; nothing when both are empty. The end of a recording.
  std::optional<std::pair<std::vector<float>, std::vector<float>>> extract_rest();

  // A side that is away (its sound server went, and the silence for that time is still to come) is held: it is
  // waited for, never padded, and the other side's queue is not cut meanwhile, up to kHoldLimitMs of it. It stays
  // held after its return until it has caught up with the other side, as its first blocks after the return
  // come one by one.
  void hold(bool mic_away, bool sys_away);

  std::size_t window_size() const { return window_size_; }
  std::size_t max_samples() const { return max_samples_; }
  std::size_t mic_queued() const { return mic_.size(); }
  std::size_t sys_queued() const { return sys_.size(); }

 private:
  std::vector<float> take_window(std::deque<float>& queue) const;
  std::deque<float> mic_;
  std::deque<float> sys_;
  bool mic_seen_ = false;
  bool sys_seen_ = false;
  void release_caught_up();
  bool hold_mic_ = false;
  bool hold_sys_ = false;
  bool away_mic_ = false;
  bool away_sys_ = false;
  std::size_t window_size_;
  std::size_t max_samples_;
  std::size_t late_allowance_;
  std::size_t hold_limit_;
};

namespace add_samples {
inline std::atomic<std::uint64_t> SAMPLE_COUNTER{0};
}  // namespace add_samples

inline constexpr float kBleed = 0.18f;
inline constexpr float kRawMicThreshold = 0.006f;
inline constexpr float kSystemExcessThreshold = 0.008f;
inline constexpr float kMicExcessThreshold = 0.012f;
inline constexpr float kCrosstalkThreshold = 0.45f;
inline constexpr float kRemoteDominance = 1.2f;
inline constexpr std::size_t kCrosstalkMinSamples = 960;
inline constexpr std::size_t kCrosstalkMaxLag = 480;
inline constexpr std::size_t kCrosstalkLagStep = 16;

struct MixResult {
  std::vector<float> samples;
  std::string label;  // "You", "Remote" or "Silence"
  float mic_excess = 0.0f;
  float sys_excess = 0.0f;
  float crosstalk = 0.0f;
  float raw_mic_rms = 0.0f;
};

struct ProfessionalAudioMixer {
  static MixResult mix_window(std::span<const float> mic, std::span<const float> sys);
  // Largest normalised correlation of the microphone, shifted by 0..10 ms, against the system audio.
  static float crosstalk_score(std::span<const float> mic, std::span<const float> sys);
};

}  // namespace audio::capture
