/*
 * Pairs microphone and system audio into windows of equal length, then mixes each pair into one
 * signal and labels who is speaking. add_samples() queues each side separately, extract_window()
 * takes both sides out together once neither is worth waiting for, and extract_rest() empties the
 * queues at the end. A hold makes one side wait for the other after an interruption, within a
 * limit. mix_window() works on the extracted pair alone, apart from the separately loaded raw
 * microphone level.
 */
#include "audio/capture/mixer.h"

#include <algorithm>
#include <cmath>

#include "audio/capture/conditioning.h"
#include "core/log.h"

namespace audio::capture {
namespace {
constexpr const char* kTarget = "app_lib::audio::pipeline";
}

AudioMixerRingBuffer::AudioMixerRingBuffer(std::uint32_t sample_rate)
    : window_size_(static_cast<std::size_t>(static_cast<float>(sample_rate) * kWindowMs / 1000.0f)),
      max_samples_(window_size_ * kMaxWindows),
      late_allowance_(static_cast<std::size_t>(sample_rate) * kLateAllowanceMs / 1000),
      hold_limit_(static_cast<std::size_t>(sample_rate) * kHoldLimitMs / 1000) {}

// The away flags follow each call, while a hold, once set, outlasts the side's return until
// release_caught_up() finds its queue level with the other.
void AudioMixerRingBuffer::hold(bool mic_away, bool sys_away) {
  away_mic_ = mic_away;
  away_sys_ = sys_away;
  hold_mic_ = hold_mic_ || mic_away;
  hold_sys_ = hold_sys_ || sys_away;
  release_caught_up();
}

void AudioMixerRingBuffer::release_caught_up() {
  // With an allowance of 100 samples and 1000 queued for the system, a returned microphone is
  // released at 900 samples but not at 899. Adding the allowance instead of subtracting the sizes
  // keeps the unsigned arithmetic from wrapping.
  if (hold_mic_ && !away_mic_ && mic_.size() + late_allowance_ >= sys_.size()) hold_mic_ = false;
  if (hold_sys_ && !away_sys_ && sys_.size() + late_allowance_ >= mic_.size()) hold_sys_ = false;
}

void AudioMixerRingBuffer::add_samples(bool is_system, std::span<const float> samples) {
  if (++add_samples::SAMPLE_COUNTER % 200 == 0)
    core::log::debug(kTarget, "📊 Ring buffer status: mic={} samples, sys={} samples (max={})", mic_.size(), sys_.size(),
                     max_samples_);
  auto& queue = is_system ? sys_ : mic_;
  queue.insert(queue.end(), samples.begin(), samples.end());
  release_caught_up();
  // An empty block does not count as having been heard: extract_window() grants lateness only to a
  // side that has delivered sound.
  if (!samples.empty()) (is_system ? sys_seen_ : mic_seen_) = true;
  if (mic_.size() > max_samples_ && !hold_sys_)
    core::log::warn(kTarget, "⚠️ Microphone buffer overflow: {} > {} samples, dropping oldest {} samples",
                    mic_.size(), max_samples_, mic_.size() - max_samples_);
  if (sys_.size() > max_samples_ && !hold_mic_)
    core::log::error(kTarget,
                     "🔴 SYSTEM AUDIO BUFFER OVERFLOW: {} > {} samples, dropping {} samples - THIS CAUSES DISTORTION!",
                     sys_.size(), max_samples_, sys_.size() - max_samples_);
  for (auto* q : {&mic_, &sys_}) {
    // The side that came back first keeps its sound until the other, still away, catches up.
    const bool waiting = q == &mic_ ? hold_sys_ : hold_mic_;
    // The larger of the two limits, so a hold can raise the cap but not lower it. It also lets the
    // queue reach hold_limit_, the length at which extract_window() stops waiting.
    const std::size_t most = waiting ? std::max(max_samples_, hold_limit_) : max_samples_;
    if (q->size() > most) q->erase(q->begin(), q->begin() + static_cast<std::ptrdiff_t>(q->size() - most));
  }
}

std::vector<float> AudioMixerRingBuffer::take_window(std::deque<float>& queue) const {
  std::vector<float> window(window_size_, 0.0f);
  // A short queue is emptied and the end of its window stays silent.
  const std::size_t n = std::min(queue.size(), window_size_);
  std::copy_n(queue.begin(), n, window.begin());
  queue.erase(queue.begin(), queue.begin() + n);
  return window;
}

std::optional<std::pair<std::vector<float>, std::vector<float>>> AudioMixerRingBuffer::extract_window() {
  if (mic_.size() < window_size_ && sys_.size() < window_size_) return std::nullopt;
  // Padding a side whose next block is merely on its way would push all its later audio a block further
  // and make the recording longer than it lasted, a little more at every window.
  const bool mic_late = mic_seen_ && mic_.size() < window_size_ && mic_.size() + late_allowance_ >= window_size_;
  const bool sys_late = sys_seen_ && sys_.size() < window_size_ && sys_.size() + late_allowance_ >= window_size_;
  if (mic_late || sys_late) return std::nullopt;
  // Taking windows out changes the queue lengths too, so a hold may be due for release without new
  // samples.
  release_caught_up();
  // Once the longer queue reaches the limit, the held side is padded with silence, so a side that
  // stays away cannot stall the output.
  const bool waited_for = std::max(mic_.size(), sys_.size()) < hold_limit_;
  if (waited_for && ((hold_mic_ && mic_.size() < window_size_) || (hold_sys_ && sys_.size() < window_size_)))
    return std::nullopt;
  auto mic = take_window(mic_);
  auto sys = take_window(sys_);
  return std::pair{std::move(mic), std::move(sys)};
}

// Ignores holds and lateness, since nothing more is awaited; the shorter side is padded to the
// longer one's length, which need not be a whole window.
std::optional<std::pair<std::vector<float>, std::vector<float>>> AudioMixerRingBuffer::extract_rest() {
  const std::size_t length = std::max(mic_.size(), sys_.size());
  if (length == 0) return std::nullopt;
  std::vector<float> mic(mic_.begin(), mic_.end());
  std::vector<float> sys(sys_.begin(), sys_.end());
  mic_.clear();
  sys_.clear();
  mic.resize(length, 0.0f);
  sys.resize(length, 0.0f);
  return std::pair{std::move(mic), std::move(sys)};
}

float ProfessionalAudioMixer::crosstalk_score(std::span<const float> mic, std::span<const float> sys) {
  const std::size_t n = std::min(mic.size(), sys.size());
  if (n <= kCrosstalkMinSamples) return 0.0f;
  float best = 0.0f;
  // Each lag compares the microphone with earlier system sound, as an echo arrives after its
  // source. The energies are summed over the same overlap as the product, so the score stays
  // within 0 to 1 up to rounding: a microphone carrying exactly half the system signal scores 1,
  // and so does an inverted copy.
  for (std::size_t lag = 0; lag <= kCrosstalkMaxLag; lag += kCrosstalkLagStep) {
    double dot = 0.0, mic_energy = 0.0, sys_energy = 0.0;
    for (std::size_t i = 0; i + lag < n; ++i) {
      const double m = mic[lag + i];
      const double s = sys[i];
      dot += m * s;
      mic_energy += m * m;
      sys_energy += s * s;
    }
    const double root = std::sqrt(mic_energy * sys_energy);
    // Near silence on either side has no meaningful correlation and would divide by almost zero.
    if (root > 1e-9) best = std::max(best, static_cast<float>(std::fabs(dot) / root));
  }
  return best;
}

MixResult ProfessionalAudioMixer::mix_window(std::span<const float> mic, std::span<const float> sys) {
  MixResult result;
  const float mic_rms = rms(mic);
  const float sys_rms = rms(sys);
  // What remains of each side's level after the share expected to leak in from the other, floored
  // at zero.
  result.mic_excess = std::max(mic_rms - kBleed * sys_rms, 0.0f);
  result.sys_excess = std::max(sys_rms - kBleed * mic_rms, 0.0f);
  result.raw_mic_rms = load_raw_mic_rms();

  const bool mic_live = result.raw_mic_rms > kRawMicThreshold;
  const bool sys_live = result.sys_excess > kSystemExcessThreshold;
  // The costliest step, run only when the system side is live, since the label depends on it only
  // then.
  if (sys_live) result.crosstalk = crosstalk_score(mic, sys);
  // With the system live, "You" needs all of it: a live raw microphone, little crosstalk, enough
  // microphone excess, and a system excess no more than kRemoteDominance times that. Failing one
  // gives "Remote".
  if (!sys_live) {
    result.label = mic_live && result.mic_excess > kMicExcessThreshold ? "You" : "Silence";
  } else if (!mic_live || result.crosstalk > kCrosstalkThreshold || result.mic_excess <= kMicExcessThreshold ||
             result.sys_excess > kRemoteDominance * result.mic_excess) {
    result.label = "Remote";
  } else {
    result.label = "You";
  }

  const std::size_t length = std::max(mic.size(), sys.size());
  result.samples.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    const float sum = (i < mic.size() ? mic[i] : 0.0f) + (i < sys.size() ? sys[i] : 0.0f);
    // Hard clipping to full scale with the sign kept: 0.7 + 0.6 becomes 1.0, and -1.3 becomes
    // -1.0.
    result.samples[i] = std::fabs(sum) > 1.0f ? std::copysign(1.0f, sum) : sum;
  }
  return result;
}

}  // namespace audio::capture
