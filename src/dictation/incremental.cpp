/*
 * Splits a recording at pauses and transcribes the pieces, either planned over finished audio or
 * live while it grows. Cutter reduces samples to one loudness value per frame and picks cuts from
 * those; plan_cuts and the live worker both use it. The worker started by spawn feeds it new
 * samples, commits the text of each stretch up to a cut, and in between shows a throwaway preview
 * of the uncommitted tail. It ends when the stop flag is set, the generation changes or a stretch
 * fails, and its result arrives through a shared future.
 */
#include "dictation/incremental.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "app/app_handle.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/unicode_text.h"
#include "dictation/capture.h"
#include "dictation/control.h"
#include "dictation/dictation_state.h"
#include "dictation/session.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"

namespace dictation::incremental {
namespace {

constexpr std::size_t kFewestFrames = 300;  // 6 s: no cut before
constexpr std::size_t kMostFrames = 1250;   // 25 s: a cut is forced within
constexpr std::size_t kQuietRun = 25;       // 500 ms of quiet
constexpr std::size_t kCutBack = 11;        // the cut sits this far back from the run's end
constexpr std::size_t kForcedFrom = 1000;   // forced cuts look for the quietest 200 ms from here
constexpr std::size_t kForcedWindows = 240;
constexpr std::size_t kWindow = 10;
constexpr float kSilence = 0.003F;
constexpr const char* kTarget = "app_lib::dictation::incremental";
constexpr auto kLoop = std::chrono::milliseconds(50);
constexpr std::size_t kPreviewSeconds = 12;

// Samples in 20 ms: 960 at 48000 Hz. The minimum of 1 keeps the frame loops advancing at rates
// below 50.
std::size_t frame_for(std::uint32_t rate) { return std::max<std::size_t>(rate / 50, 1); }

// The frame must not be empty, since the sum is divided by its size.
float rms(std::span<const float> frame) {
  float sum = 0;
  for (float x : frame) sum += x * x;
  return std::sqrt(sum / static_cast<float>(frame.size()));
}

}  // namespace

Cutter::Cutter(std::uint32_t rate) : frame_(frame_for(rate)) {}

// Samples short of a whole frame wait in pending_ for the next push. At 16000 Hz a frame is 320,
// so pushing 1000 samples adds 3 energies and keeps 40.
void Cutter::push(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  std::size_t at = 0;
  for (; at + frame_ <= pending_.size(); at += frame_)
    energies_.push_back(rms(std::span<const float>(pending_).subspan(at, frame_)));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Looks at the frames since the last cut. Without a decision nothing changes, and the next call
// scans them again with whatever has been pushed since.
std::optional<std::size_t> Cutter::next_cut() {
  const std::span<const float> e = std::span<const float>(energies_).subspan(cursor_);
  const std::size_t count = e.size();
  if (count < kFewestFrames) return std::nullopt;
  std::vector<float> sorted(e.begin(), e.end());
  std::sort(sorted.begin(), sorted.end());
  // Quiet is relative to the recording: three times the level at the lowest tenth, kept within
  // 0.0015 and 0.02. A level of 0.002 there gives 0.006. It depends on all frames present, so live
  // cuts can differ from those of plan_cuts.
  const float threshold = std::min(std::max(sorted[count / 10] * 3.0F, 0.0015F), 0.02F);

  std::optional<std::size_t> cut;
  std::size_t run = 0;
  for (std::size_t i = 0; i < std::min(count, kMostFrames); ++i) {
    run = e[i] < threshold ? run + 1 : 0;
    // Quiet from frame 300 on reaches a run of 25 at i = 324 and cuts at 313, near the middle of
    // the pause. Adding kCutBack to the minimum keeps the cut itself at frame 300 or later.
    if (i >= kFewestFrames + kCutBack && run >= kQuietRun) {
      cut = i - kCutBack;
      break;
    }
  }
  if (!cut) {
    // No pause yet, but still room to wait for one before a cut has to be forced.
    if (count < kMostFrames) return std::nullopt;
    std::size_t best = kForcedFrom;
    float best_sum = 0;
    // The last window covers frames 1239 to 1248, inside the 1250 known to exist. Equal sums keep
    // the earliest window; a best start of 1100 cuts at its middle, 1105.
    for (std::size_t start = kForcedFrom; start < kForcedFrom + kForcedWindows; ++start) {
      float sum = 0;
      for (std::size_t k = 0; k < kWindow; ++k) sum += e[start + k];
      // The total order of floats: a NaN window never wins over a number.
      if (start == kForcedFrom || std::strong_order(sum, best_sum) < 0) {
        best = start;
        best_sum = sum;
      }
    }
    cut = best + kWindow / 2;
  }
  // The cut is relative to the previous one; adding it to cursor_ makes the returned sample index
  // count from the start of the recording.
  cursor_ += *cut;
  return cursor_ * frame_;
}

std::vector<std::size_t> plan_cuts(std::span<const float> samples, std::uint32_t rate) {
  // Compared in 64-bit integers, so exactly 25 s, such as 400000 samples at 16000 Hz, still counts
  // as short.
  if (static_cast<std::uint64_t>(samples.size()) * 1000 <= static_cast<std::uint64_t>(rate) * 25000) return {};
  Cutter cutter(rate);
  cutter.push(samples);
  std::vector<std::size_t> cuts;
  while (auto cut = cutter.next_cut()) cuts.push_back(*cut);
  return cuts;
}

std::string join_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) {
    const std::string_view trimmed = core::unicode::trim(text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return joined;
}

bool silent(std::span<const float> samples, std::uint32_t rate) {
  const std::size_t frame = frame_for(rate);
  // The last frame may be shorter and is measured over its own length.
  for (std::size_t at = 0; at < samples.size(); at += frame)
    if (rms(samples.subspan(at, std::min(frame, samples.size() - at))) >= kSilence) return false;
  return true;
}

std::size_t LiveAudio::len() const {
  std::lock_guard lock(buffer_->mutex);
  return buffer_->samples.size();
}

// Copies the half-open range [from, to), clamped to what is there: with 1000 samples, 900 to 1200
// gives 100, and a start past the end gives none.
std::vector<float> LiveAudio::copy(std::size_t from, std::size_t to) const {
  std::lock_guard lock(buffer_->mutex);
  to = std::min(to, buffer_->samples.size());
  if (from >= to) return {};
  return {buffer_->samples.begin() + static_cast<std::ptrdiff_t>(from),
          buffer_->samples.begin() + static_cast<std::ptrdiff_t>(to)};
}

namespace {

// Empty text returns early, so silence alone does not bring up the pill.
void show_partial(app::AppHandle& app, const std::string& text) {
  if (text.empty()) return;
  pill::show_live(app);
  app.emit_to(pill::kLabel, "dictation-partial", text);
}

bool parakeet_ready() {
  auto engine = parakeet_engine::engine();
  return engine && engine->is_model_loaded();
}

Committed work(app::AppHandle& app, const LiveRequest& request, const std::atomic<bool>& stop) {
  Committed committed;
  const std::uint32_t rate = request.audio.rate();
  if (rate == 0) return committed;
  Cutter cutter(rate);
  // All three count samples, so the first preview interval is one second of audio.
  std::size_t fed = 0, last_preview = 0, interval = rate;
  while (!stop.load() && GENERATION.load() == request.generation) {
    // Read once per pass, because the buffer can grow between calls; fed then matches exactly what
    // was pushed.
    const std::size_t length = request.audio.len();
    if (length > fed) {
      cutter.push(request.audio.copy(fed, length));
      fed = length;
    }
    if (auto cut = cutter.next_cut()) {
      // Silent stretches are not transcribed but still count as consumed. After a failure consumed
      // stays at the start of the failed stretch.
      const auto stretch = request.audio.copy(committed.consumed, *cut);
      if (!silent(stretch, rate)) {
        auto converted = capture::resample_complete(stretch, rate);
        auto text =
            converted ? session::transcribe(std::move(*converted), request.language, request.vocabulary, request.boost)
                      : std::unexpected(converted.error());
        if (!text) {
          core::log::warn(kTarget, "Dictation: background transcription failed: {}", text.error());
          committed.failed = true;
          return committed;
        }
        committed.texts.push_back(*text);
      }
      committed.consumed = *cut;
      last_preview = *cut;
      // These unsigned differences rely on the buffer not shrinking below an earlier length.
      show_partial(app, join_texts(committed.texts));
    } else if (length - last_preview >= interval && length - committed.consumed >= rate && parakeet_ready()) {
      // Previews at most the last 12 s and nothing already committed. At 20 s with 6 s consumed,
      // it starts at 8 s.
      const std::size_t start =
          std::max(length > kPreviewSeconds * rate ? length - kPreviewSeconds * rate : 0, committed.consumed);
      const auto tail = request.audio.copy(start, length);
      last_preview = length;
      if (!silent(tail, rate)) {
        const auto began = std::chrono::steady_clock::now();
        auto converted = capture::resample_complete(tail, rate);
        auto text = converted ? session::transcribe(std::move(*converted), request.language, {}, false)
                              : std::unexpected(converted.error());
        // stop is tested again because transcribing takes time. A failed preview is dropped
        // without marking the result failed.
        if (text && !stop.load()) {
          auto shown = committed.texts;
          shown.push_back(*text);
          show_partial(app, join_texts(shown));
        }
        const auto took = static_cast<std::size_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
        // Waits four times as long as the preview took, at least 1 s: 500 ms at 16000 Hz gives
        // 32000 samples, or 2 s.
        interval = std::max<std::size_t>(rate, took * rate / 250);
      }
    }
    core::sleep_for(clock(), kLoop);
  }
  return committed;
}

}  // namespace

LiveWork spawn(app::AppHandle& app, LiveRequest request) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto promise = std::make_shared<std::promise<Committed>>();
  LiveWork live{stop, promise->get_future().share()};
  // app is captured by reference and must outlive the task. The promise is shared because
  // std::promise itself cannot be copied with the closure.
  app.runtime().spawn_blocking([&app, request = std::move(request), stop, promise] {
    try {
      promise->set_value(work(app, request, *stop));
    } catch (...) {
      // Passes the exception on to whoever calls get on the future.
      promise->set_exception(std::current_exception());
    }
  });
  return live;
}

}  // namespace dictation::incremental
