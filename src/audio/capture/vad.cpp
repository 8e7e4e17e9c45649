/*
 * Finds speech segments in audio, either live through ContinuousVadProcessor or over a whole
 * signal through detect_speech_segments(). The processor brings input to 16 kHz, feeds it to a
 * SileroRunner in fixed frames, and queues a segment when a speech ends, when one grows too long,
 * or at the flush. Long signals may be divided: threads run the model over separate parts while
 * the calling thread sends the audio through one processor that takes its probabilities from those
 * parts. Segments therefore still come out in time order from a single pass.
 */
#include "audio/capture/vad.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/processors.h"

namespace audio::capture {
namespace {

constexpr const char* kTarget = "app_lib::audio::vad";
constexpr std::uint32_t kVadRate = 16000;
// 60 seconds at 16 kHz; a signal up to this length is read whole and processed without progress
// calls.
constexpr std::size_t kOnePassLimit = 960000;
// 10 seconds at 16 kHz. Progress and cancellation are looked at between chunks, so this also sets
// how quickly a single pass can stop.
constexpr std::size_t kBatchChunk = 160000;

}  // namespace

// Averages up to five neighbouring samples, then interpolates linearly between the averages. At
// 48000 Hz the ratio is 3, so 480 samples give 160 and output 1 reads position 3; at 44100 Hz
// output 1 lies at 2.75625, between averages 2 and 3. Nothing carries over from one call to the
// next.
std::vector<float> downsample_to_16k(std::span<const float> x, std::uint32_t input_rate) {
  const double ratio = static_cast<double>(input_rate) / kVadRate;
  const std::size_t n = x.size();
  std::vector<float> smooth(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t from = j >= 2 ? j - 2 : 0;
    const std::size_t to = std::min(j + 2, n - 1);
    float sum = 0.0f;
    for (std::size_t k = from; k <= to; ++k) sum += x[k];
    // Near either end fewer than five samples are in reach, so the sum is divided by the number
    // really added: 3 for the first sample of a longer input.
    smooth[j] = sum / static_cast<float>(to - from + 1);
  }
  const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(n) / ratio));
  std::vector<float> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const double p = ratio * static_cast<double>(k);
    const auto i = static_cast<std::size_t>(std::floor(p));
    if (i + 1 < n) {
      const float fraction = static_cast<float>(p - static_cast<double>(i));
      out.push_back(smooth[i] + (smooth[i + 1] - smooth[i]) * fraction);
    } else if (i < n) {
      // The last input sample has no right neighbour to interpolate towards.
      out.push_back(smooth[i]);
    }
  }
  core::log::debug(kTarget, "VAD resample: {} samples @ {}Hz -> {} samples @ 16kHz", n, input_rate, out.size());
  return out;
}

ContinuousVadProcessor::ContinuousVadProcessor(SileroRunner runner, std::uint32_t input_sample_rate)
    : runner_(std::move(runner)), input_sample_rate_(input_sample_rate) {
  buffer_.reserve(2 * kVadChunk);
}

std::expected<ContinuousVadProcessor, std::string> ContinuousVadProcessor::create(std::uint32_t input_sample_rate,
                                                                                  std::uint32_t redemption_ms,
                                                                                  const std::filesystem::path& model) {
  SileroConfig config;
  config.redemption_ms = redemption_ms;
  auto runner = SileroRunner::create(config, model);
  if (!runner) return std::unexpected("Failed to create VAD session: " + runner.error());
  core::log::debug(kTarget,
                   "VAD config: positive threshold {}, negative threshold {}, pre-speech pad {}ms, post-speech pad "
                   "{}ms, redemption {}ms, min speech {}ms",
                   config.positive_speech_threshold, config.negative_speech_threshold, config.pre_speech_pad_ms,
                   config.post_speech_pad_ms, config.redemption_ms, config.min_speech_ms);
  core::log::info(kTarget, "VAD processor: input {}Hz, VAD {}Hz, chunk size {} samples", input_sample_rate, kVadRate,
                  kVadChunk);
  return ContinuousVadProcessor(std::move(*runner), input_sample_rate);
}

ContinuousVadProcessor ContinuousVadProcessor::with_probabilities(std::uint32_t redemption_ms,
                                                                  WindowProbabilities given) {
  SileroConfig config;
  config.redemption_ms = redemption_ms;
  // No resampling on this path: the input must already be at 16 kHz, so that the window numbers
  // asked of `given` match the caller's sample positions.
  return ContinuousVadProcessor(SileroRunner::with_probabilities(config, std::move(given)), kVadRate);
}

void ContinuousVadProcessor::queue(SpeechSegment segment) {
  core::log::info(kTarget, "VAD: Completed speech segment: {:.1f}ms duration, {} samples",
                  segment.end_timestamp_ms - segment.start_timestamp_ms, segment.samples.size());
  speech_segments_.push_back(std::move(segment));
}

std::expected<std::vector<SpeechSegment>, std::string> ContinuousVadProcessor::process_audio(
    std::span<const float> samples) {
  if (input_sample_rate_ == kVadRate) {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  } else {
    auto converted = downsample_to_16k(samples, input_sample_rate_);
    buffer_.insert(buffer_.end(), converted.begin(), converted.end());
  }
  std::vector<SpeechSegment> result;
  std::size_t offset = 0;
  // Frames are taken by offset and erased once after the loop; samples short of a frame wait in
  // buffer_ for the next call or the flush.
  while (buffer_.size() - offset >= kVadChunk) {
    auto done = process_chunk(std::span(buffer_).subspan(offset, kVadChunk));
    offset += kVadChunk;
    if (!done) {
      // The failed frame is removed with those before it, so a later call does not feed it to the
      // runner again.
      buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
      return std::unexpected(done.error());
    }
    while (!speech_segments_.empty()) {
      result.push_back(std::move(speech_segments_.front()));
      speech_segments_.pop_front();
    }
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
  return result;
}

// Transitions are applied before the frame is collected, so the frame that reports a start is
// added to current_speech_ and the one that reports an end is not. total_samples_ still names the
// frame's first sample until the last step.
std::expected<void, std::string> ContinuousVadProcessor::process_chunk(std::span<const float> frame) {
  if (current_speech_.size() > 1000000)
    core::log::warn(kTarget, "VAD: Accumulated speech buffer is large: {} samples ({:.1f}s) - possible memory issue",
                    current_speech_.size(), current_speech_.size() / 16000.0);
  auto transitions = runner_.process(frame);
  if (!transitions) return std::unexpected("VAD processing failed: " + transitions.error());
  if (!transitions->empty())
    core::log::debug(kTarget, "VAD at sample {}: {} transitions", total_samples_, transitions->size());

  take(*transitions);

  if (in_speech_) {
    current_speech_.insert(current_speech_.end(), frame.begin(), frame.end());
    // Unbroken speech is handed out in pieces so it cannot grow without limit. The piece ends with
    // this frame and its start is worked out from its length: with 320000 samples in and 160000
    // collected it spans 10000 to 20000 ms.
    if (current_speech_.size() >= kForcedSplitSamples) {
      const double length = static_cast<double>(current_speech_.size());
      core::log::info(kTarget,
                      "VAD: Forcing segment split after {:.1f}s of continuous speech (no pause detected) so "
                      "diarization has separable segments",
                      length / 16000.0);
      // Any value above 0 tells take() that part of this speech has already been handed out.
      split_offset_ += current_speech_.size();
      const double end = static_cast<double>(total_samples_ + frame.size()) / 16.0;
      queue({std::move(current_speech_), end - length / 16.0, end, kRunnerConfidence});
      current_speech_ = {};
      speech_start_sample_ = total_samples_ + frame.size();
      // Lets the runner drop the audio just queued; otherwise its history would hold the whole
      // unbroken speech until it ends.
      runner_.release_before(speech_start_sample_);
    }
  }
  total_samples_ += frame.size();
  return {};
}

// Applies the runner's transitions in order. The runner's samples are preferred at a speech end
// because they include the pre-pad and the windows heard before the start was confirmed;
// current_speech_ begins with the frame that confirmed it and serves as the fallback.
void ContinuousVadProcessor::take(std::vector<VadTransition>& transitions, float confidence) {
  for (VadTransition& t : transitions) {
    if (t.kind == VadTransition::Kind::SpeechStart) {
      in_speech_ = true;
      speech_start_sample_ = static_cast<std::uint64_t>(t.start_ms * 16.0);
      current_speech_.clear();
      split_offset_ = 0;
      if (!start_logged_) {
        core::log::debug(kTarget, "VAD: Speech started at {:.1f}ms", t.start_ms);
        start_logged_ = true;
      }
      continue;
    }
    in_speech_ = false;
    const double a = t.start_ms;
    const double b = t.end_ms;
    // After a forced split the segment starts where the last piece stopped, but never after its
    // own end: silence found later can place the end before the split.
    const double s = split_offset_ ? std::min(static_cast<double>(speech_start_sample_) / 16.0, b) : a;
    if (!t.samples.empty()) {
      // The runner lets go of what forced splits handed out, so its samples may begin after a; they end at b.
      const double from = b - static_cast<double>(t.samples.size()) / 16.0;
      // Skips what the forced splits already handed out. Say a split fell at 20000 ms, the speech
      // ends at 25000 and the runner still holds 85312 samples: they begin at 19668 ms, so 332 ms
      // or 5312 samples are skipped.
      const auto skip = static_cast<std::size_t>(std::floor(std::max(s - from, 0.0) * 16.0));
      // When the splits have covered everything up to the end, nothing is left and no segment is
      // queued.
      if (skip < t.samples.size()) {
        std::vector<float> rest(t.samples.begin() + skip, t.samples.end());
        queue({std::move(rest), s, b, confidence});
      }
    } else if (!current_speech_.empty() && s < b) {
      queue({current_speech_, s, b, confidence});
    }
    current_speech_.clear();
    if (start_logged_) {
      core::log::debug(kTarget, "VAD: Speech ended at {:.1f}ms ({:.1f}ms)", b, b - a);
      start_logged_ = false;
    }
  }
}

std::expected<std::vector<SpeechSegment>, std::string> ContinuousVadProcessor::flush_with_duration(
    std::optional<double> duration_ms) {
  core::log::debug(kTarget, "VAD flush: in_speech={}, current_speech={}, buffer={}, queued={}", in_speech_,
                   current_speech_.size(), buffer_.size(), speech_segments_.size());
  // The samples short of a frame are real audio: the runner takes them as they are, and its end hands out
  // the speech in progress whole, from its pre-pad on.
  if (!buffer_.empty()) {
    // Empties buffer_ in the same step, so a repeated flush does not feed these samples twice.
    std::vector<float> last = std::exchange(buffer_, {});
    auto transitions = runner_.process(last);
    if (!transitions) return std::unexpected("VAD processing failed: " + transitions.error());
    take(*transitions);
    total_samples_ += last.size();
  }
  auto ended = runner_.finish();
  if (!ended.empty()) core::log::debug(kTarget, "VAD flush: speech in progress ends at {:.1f}ms", ended.back().end_ms);
  // Must follow the last process() call, since finish() closes the speech at the last sample the
  // runner was given. These segments carry the flush confidence, as the input ended them.
  take(ended, kFlushConfidence);
  in_speech_ = false;
  current_speech_.clear();
  std::vector<SpeechSegment> result;
  while (!speech_segments_.empty()) {
    SpeechSegment segment = std::move(speech_segments_.front());
    speech_segments_.pop_front();
    if (duration_ms && segment.end_timestamp_ms > *duration_ms) {
      core::log::debug(kTarget, "VAD flush: clamping segment end {:.1f}ms to {:.1f}ms", segment.end_timestamp_ms,
                       *duration_ms);
      // Moves the end time and leaves the samples as they are.
      segment.end_timestamp_ms = *duration_ms;
    }
    result.push_back(std::move(segment));
  }
  return result;
}

namespace {

constexpr std::size_t kWindow = SileroModel::kWindow;
constexpr std::size_t kPartReadWindows = 320;  // what a part reads at a time (10.24 s)
constexpr const char* kCancelled = "VAD processing cancelled";

// One part's run of the model: from a fresh state at `begin` on, past `end` until it agrees with the run of
// the part whose windows it reaches.
struct ModelPart {
  std::size_t begin = 0, end = 0;  // its own windows
  // Sized to the end of the signal before the threads start, because a run may go far past its own
  // end and others read entries while it writes new ones.
  std::vector<float> probability;  // window begin + i at i; the first `done` are computed
  std::size_t done = 0;
  bool settled = false;  // the run ended: at `handover`, where part `successor` is followed, or at the end
  std::size_t handover = 0, successor = 0;
};

// State shared by the part threads and the calling thread. The mutex guards done, settled,
// handover, successor, stop and failure. Probabilities are written without it, each by the one
// thread that owns the part, and become readable to others when done is raised past them. The
// parts list and the window count are fixed before the threads start.
struct SharedParts {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ModelPart> parts;
  std::size_t windows = 0;
  bool stop = false;
  std::optional<std::string> failure;

  void fail(std::string error) {
    {
      std::lock_guard lock(mutex);
      // The first failure is kept: the ones that follow could hide the cause.
      if (!failure) failure = std::move(error);
      stop = true;
    }
    changed.notify_all();
  }
};

// The side of the two thresholds a probability falls on: all that the segment cutting sees of it.
int side_of(float p, const SileroConfig& config) {
  // The comparisons match those in SileroRunner::on_window(): a value equal to either threshold
  // lies in the middle.
  if (p > config.positive_speech_threshold) return 2;
  return p < config.negative_speech_threshold ? 0 : 1;
}

// Runs a model of its own over part k and on into the parts after it. A part's model starts with
// empty state, so its first values may differ from those of a model that heard everything before.
// The earlier run therefore continues until both give nearly the same values for enough windows in
// a row, and hands over there.
void run_part(SharedParts& shared, std::size_t k, const SignalReader& read, const std::filesystem::path& model_path,
              const VadParts& plan) {
  auto model = SileroModel::create(model_path);
  if (!model) return shared.fail("Failed to create VAD session: " + model.error());
  ModelPart& me = shared.parts[k];
  const std::size_t windows = shared.windows;
  std::vector<float> buffer;
  if (me.begin > 0) {
    // Cannot go below zero: a later part begins at window 1 or beyond, at least 512 samples in.
    const std::size_t from = me.begin * kWindow - SileroModel::kContext;
    auto before = read(from, SileroModel::kContext, buffer);
    if (!before || before->size() != SileroModel::kContext)
      return shared.fail(before ? fmt::format("could not read the audio at sample {}", from) : before.error());
    model->set_context(*before);
  }
  const SileroConfig config;
  std::size_t target = k + 1;  // the part whose windows this run is in once past its own
  std::size_t agreeing = 0;
  for (std::size_t j = me.begin; j < windows;) {
    const std::size_t count = std::min(kPartReadWindows, windows - j);
    auto samples = read(j * kWindow, count * kWindow, buffer);
    if (!samples) return shared.fail(samples.error());
    if (samples->size() != count * kWindow)
      return shared.fail(fmt::format("could not read the audio at sample {}", j * kWindow));
    for (std::size_t w = 0; w < count; ++w, ++j) {
      auto p = model->probability(samples->subspan(w * kWindow, kWindow));
      if (!p) return shared.fail("VAD processing failed: " + p.error());
      // Written without the lock; no other thread reads this entry until done covers it.
      me.probability[j - me.begin] = *p;
      if (j < me.end) continue;
      // The run has passed the windows of the part it was compared with, so it turns to the next
      // one, and the count restarts because agreement must be with a single part. The last part
      // ends at the last window, which keeps target in range.
      while (j >= shared.parts[target].end) {
        ++target;
        agreeing = 0;
      }
      const ModelPart& next = shared.parts[target];
      float theirs = 0;
      {
        std::unique_lock lock(shared.mutex);
        // Published before the wait, so whoever follows this run can use the new window meanwhile.
        // Runs wait for later parts and the last part waits for none, so they cannot block each
        // other in a circle.
        me.done = j + 1 - me.begin;
        shared.changed.wait(lock, [&] { return shared.stop || next.done > j - next.begin; });
        if (shared.stop) return;
        theirs = next.probability[j - next.begin];
      }
      // Closeness alone is not enough: 0.49 and 0.51 are near each other but fall on different
      // sides of the speech threshold, which could change where a segment starts.
      const bool agree =
          side_of(*p, config) == side_of(theirs, config) && std::fabs(*p - theirs) <= plan.agreement;
      agreeing = agree ? agreeing + 1 : 0;
      if (agreeing >= plan.agreeing_windows) {
        {
          std::lock_guard lock(shared.mutex);
          me.settled = true;
          // The first window to be read from the successor. If the last agreeing window is 2014,
          // this run supplies values up to 2014 and the successor from 2015 on.
          me.handover = j + 1;
          me.successor = target;
        }
        shared.changed.notify_all();
        return;
      }
    }
    {
      std::lock_guard lock(shared.mutex);
      // Before its own end a run publishes once per batch rather than per window, which keeps
      // locking rare. This is also where it notices a stop.
      me.done = j - me.begin;
      if (shared.stop) return;
    }
    shared.changed.notify_all();
  }
  {
    std::lock_guard lock(shared.mutex);
    me.done = windows - me.begin;
    me.settled = true;
    me.handover = windows;
    // Ran to the end of the signal, so there is nobody to follow; no window number reaches this
    // handover, and the index one past the last part is never used.
    me.successor = shared.parts.size();
  }
  shared.changed.notify_all();
}

// Every exit of the pass stops the parts' runs and waits for them.
struct PartThreads {
  SharedParts& shared;
  std::vector<std::thread> threads;
  ~PartThreads() {
    {
      std::lock_guard lock(shared.mutex);
      shared.stop = true;
    }
    shared.changed.notify_all();
    // Joining is required: destroying a joinable std::thread ends the program, and the threads
    // hold references to the caller's locals. The object is declared after the shared state, so it
    // is destroyed first.
    for (auto& t : threads) t.join();
  }
};

// No more parts than workers, and none shorter than min_part: 4800000 samples with a min_part of
// 960000 and 8 workers give 5. Zero workers means one per available processor, up to 8.
std::size_t parts_for(std::size_t total, const VadParts& plan) {
  const unsigned workers = plan.workers ? plan.workers : std::min(8u, core::available_processors());
  const std::size_t by_length = plan.min_part ? total / plan.min_part : total;
  return std::max<std::size_t>(1, std::min<std::size_t>(workers, by_length));
}

// Starts one thread per part, then passes the whole signal through a single processor whose
// probabilities come from those runs. `read` is called from the part threads and from this one at
// the same time, so it must allow concurrent calls; each caller brings its own buffer.
std::expected<std::size_t, std::string> detect_in_parts(std::size_t n, std::size_t part_count, const SignalReader& read,
                                                        const VadProgress& progress, const SegmentSink& found,
                                                        const std::filesystem::path& model, const VadParts& plan,
                                                        VadPartsReport* report) {
  SharedParts shared;
  // Whole windows only. A shorter tail gets no probability, and the runner does not ask for one.
  shared.windows = n / kWindow;
  for (std::size_t k = 0; k < part_count; ++k) {
    ModelPart part;
    // Neighbouring parts share their boundary, so no window is missed or owned twice: 1000 windows
    // in 3 parts give 0-333, 333-666 and 666-1000.
    part.begin = shared.windows * k / part_count;
    part.end = shared.windows * (k + 1) / part_count;
    part.probability.resize(shared.windows - part.begin);
    shared.parts.push_back(std::move(part));
  }
  core::log::info(kTarget, "VAD: {} parts side by side over {} samples ({:.1f}s)", part_count, n, n / 16000.0);
  // The model file is checked here, so that a missing one fails as a single pass fails.
  if (auto probe = SileroModel::create(model); !probe) return std::unexpected("Failed to create VAD session: " + probe.error());

  std::size_t count = 0;
  std::uint32_t last_percent = 0;
  bool cancelled = false;
  // The share of the signal the parts have run over, reported in steps of 5 as a single pass reports it.
  auto report_progress = [&]() -> bool {
    std::size_t own = 0;
    {
      std::lock_guard lock(shared.mutex);
      // Windows run beyond a part's own end are left out, so the share cannot pass 100%.
      for (const auto& part : shared.parts) own += std::min(part.done, part.end - part.begin);
    }
    const auto percent = static_cast<std::uint32_t>(own * 100 / std::max<std::size_t>(shared.windows, 1));
    if (percent < last_percent + 5) return true;
    last_percent = percent;
    core::log::debug(kTarget, "VAD: {}% done, {} segments so far", percent, count);
    if (progress && !progress(percent, count)) {
      core::log::info(kTarget, "VAD: Cancelled by callback at {}%", percent);
      return false;
    }
    return true;
  };
  std::size_t current = 0;  // the part whose run is followed
  std::size_t handovers = 0;
  // Gives the processor the probability of one window, waiting until the followed part has
  // computed it. Windows must be asked for in rising order, since the walk from part to part never
  // goes back.
  auto chain = [&](std::uint64_t window) -> std::expected<float, std::string> {
    std::unique_lock lock(shared.mutex);
    for (;;) {
      if (shared.failure) return std::unexpected(*shared.failure);
      if (cancelled) return std::unexpected(std::string(kCancelled));
      const ModelPart& part = shared.parts[current];
      if (part.settled && window >= part.handover) {
        current = part.successor;
        ++handovers;
        // Checked again from the top, because the new part may itself have handed over before this
        // window.
        continue;
      }
      if (window - part.begin < part.done) return part.probability[window - part.begin];
      // The time limit keeps progress and cancellation going even when no part signals for a
      // while.
      shared.changed.wait_for(lock, std::chrono::milliseconds(200));
      // Released because report_progress() locks the same mutex and calls out to the caller's
      // code.
      lock.unlock();
      const bool go_on = report_progress();
      lock.lock();
      if (!go_on) cancelled = shared.stop = true;
    }
  };

  PartThreads threads{shared, {}};
  for (std::size_t k = 0; k < part_count; ++k)
    threads.threads.emplace_back(run_part, std::ref(shared), k, std::cref(read), std::cref(model), std::cref(plan));

  auto processor = ContinuousVadProcessor::with_probabilities(kBatchRedemptionMs, chain);
  auto hand_on = [&](std::vector<SpeechSegment>&& more) -> std::expected<void, std::string> {
    for (auto& segment : more) {
      if (auto taken = found(std::move(segment)); !taken) return taken;
      ++count;
    }
    return {};
  };
  auto failed = [&](const std::string& error) {
    // The processor puts its own words in front of the error chain() returned, so the plain reason
    // is given back instead: cancellation first, then the failure of a part, then the error as it
    // came.
    return std::unexpected(cancelled ? std::string(kCancelled) : shared.failure.value_or(error));
  };
  std::vector<float> buffer;
  const std::size_t chunks = (n + kBatchChunk - 1) / kBatchChunk;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t from = c * kBatchChunk;
    const std::size_t length = std::min(kBatchChunk, n - from);
    // The audio is read a second time here, because the part threads keep probabilities and the
    // segments need samples.
    auto samples = read(from, length, buffer);
    if (!samples) return std::unexpected(samples.error());
    if (samples->size() != length) return std::unexpected(fmt::format("could not read the audio at sample {}", from));
    auto more = processor.process_audio(*samples);
    if (!more) return failed(more.error());
    if (auto taken = hand_on(std::move(*more)); !taken) return std::unexpected(taken.error());
    if (!report_progress()) {
      cancelled = true;
      return std::unexpected(std::string(kCancelled));
    }
  }
  auto flushed = processor.flush_with_duration(std::nullopt);
  if (!flushed) return failed(flushed.error());
  if (auto taken = hand_on(std::move(*flushed)); !taken) return std::unexpected(taken.error());
  std::size_t computed = 0;
  {
    std::lock_guard lock(shared.mutex);
    for (const auto& part : shared.parts) computed += part.done;
  }
  // Every window is computed at least once; what exceeds the window count was run twice so that
  // neighbouring runs could be compared.
  const std::size_t overlap = computed > shared.windows ? computed - shared.windows : 0;
  core::log::info(kTarget, "VAD: {} parts, {} handovers, {:.1f}s of audio run twice at the seams", part_count,
                  handovers, overlap * kWindow / 16000.0);
  if (report) *report = {part_count, handovers, overlap};
  core::log::info(kTarget, "VAD: Complete! Found {} speech segments", count);
  return count;
}

}  // namespace

// Chooses between a single pass and the divided run, which needs both a signal above the one-pass
// limit and more than one part. Segments go to `found` as they complete, so after an error or a
// cancellation the caller already holds the earlier ones.
std::expected<std::size_t, std::string> detect_speech_segments(std::size_t n, const SignalReader& read,
                                                               const VadProgress& progress, const SegmentSink& found,
                                                               const std::filesystem::path& model,
                                                               const VadParts& parts, VadPartsReport* report) {
  // Cleared first, so a single pass leaves an empty report and not values from an earlier run.
  if (report) *report = {};
  if (n > kOnePassLimit) {
    if (const std::size_t count = parts_for(n, parts); count > 1)
      return detect_in_parts(n, count, read, progress, found, model, parts, report);
  }
  auto processor = ContinuousVadProcessor::create(kVadRate, kBatchRedemptionMs, model);
  if (!processor) return std::unexpected(processor.error());
  std::size_t count = 0;
  auto hand_on = [&](std::vector<SpeechSegment>&& more) -> std::expected<void, std::string> {
    for (auto& segment : more) {
      if (auto taken = found(std::move(segment)); !taken) return taken;
      ++count;
    }
    return {};
  };
  std::vector<float> buffer;
  auto piece = [&](std::size_t from, std::size_t length) -> std::expected<std::span<const float>, std::string> {
    auto samples = read(from, length, buffer);
    // A short read counts as a failure: going on would shift the time of everything after it.
    if (samples && samples->size() != length)
      return std::unexpected(fmt::format("could not read the audio at sample {}", from));
    return samples;
  };
  if (n <= kOnePassLimit) {
    auto samples = piece(0, n);
    if (!samples) return std::unexpected(samples.error());
    auto more = processor->process_audio(*samples);
    if (!more) return std::unexpected(more.error());
    if (auto taken = hand_on(std::move(*more)); !taken) return std::unexpected(taken.error());
  } else {
    core::log::info(kTarget, "VAD: Processing large file ({} samples, {:.1f}s), will log progress...", n, n / 16000.0);
    // Rounded up, so a remainder gets its own chunk: 1000000 samples make 7, the last with 40000.
    const std::size_t chunks = (n + kBatchChunk - 1) / kBatchChunk;
    std::uint32_t last_percent = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t from = c * kBatchChunk;
      const std::size_t length = std::min(kBatchChunk, n - from);
      auto samples = piece(from, length);
      if (!samples) return std::unexpected(samples.error());
      const auto began = std::chrono::steady_clock::now();
      auto more = processor->process_audio(*samples);
      const auto took = std::chrono::steady_clock::now() - began;
      if (!more) return std::unexpected(more.error());
      const double seconds = std::chrono::duration<double>(took).count();
      core::log::debug(kTarget, "VAD: chunk {}/{} took {:.3f}s, {} segments", c + 1, chunks, seconds, more->size());
      // The cast drops the fraction: 1.9 s counts as 1, so the warning begins at 2 s.
      if (std::chrono::duration_cast<std::chrono::seconds>(took).count() > 1)
        core::log::warn(kTarget, "VAD: Chunk {} took {:.3f}s - possible performance issue", c + 1, seconds);
      if (auto taken = hand_on(std::move(*more)); !taken) return std::unexpected(taken.error());
      const auto percent = static_cast<std::uint32_t>((from + length) * 100 / n);
      // At most one report per 5%. With 16000000 samples a chunk is 1%, so every fifth chunk
      // reports.
      if (percent >= last_percent + 5) {
        core::log::debug(kTarget, "VAD: {}% done, {} segments so far", percent, count);
        if (progress && !progress(percent, count)) {
          core::log::info(kTarget, "VAD: Cancelled by callback at {}%", percent);
          return std::unexpected(std::string("VAD processing cancelled"));
        }
        last_percent = percent;
      }
    }
  }
  // Speech still running at the end of the signal comes out here; without the flush it would be
  // lost.
  auto flushed = processor->flush_with_duration(std::nullopt);
  if (!flushed) return std::unexpected(flushed.error());
  if (auto taken = hand_on(std::move(*flushed)); !taken) return std::unexpected(taken.error());
  core::log::info(kTarget, "VAD: Complete! Found {} speech segments", count);
  return count;
}

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_segments(std::span<const float> samples,
                                                                              const VadProgress& progress,
                                                                              const std::filesystem::path& model) {
  std::vector<SpeechSegment> all;
  auto done = detect_speech_segments(
      samples.size(),
      [samples](std::size_t from, std::size_t count,
                std::vector<float>&) -> std::expected<std::span<const float>, std::string> {
        // Points straight into the caller's samples and ignores the buffer, so nothing is copied.
        // It changes no state, so several part threads may call it at once.
        return samples.subspan(from, count);
      },
      progress,
      [&all](SpeechSegment&& segment) -> std::expected<void, std::string> {
        all.push_back(std::move(segment));
        return {};
      },
      model);
  // An error discards the segments collected so far, unlike the overload above, which has already
  // passed them on.
  if (!done) return std::unexpected(done.error());
  return all;
}

}  // namespace audio::capture
