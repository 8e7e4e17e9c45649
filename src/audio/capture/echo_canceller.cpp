#include "audio/capture/echo_canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>

#include "audio/storage/recording_preferences.h"
#include "core/log.h"

namespace audio::capture::echo_cancel {
namespace {

constexpr const char* kTarget = "app_lib::audio::echo_cancel";

std::shared_mutex active_lock;
std::shared_ptr<imp::Session> ACTIVE;
// The microphone's path through the canceller: one capture call at a time, and a session replaced while a
// recording runs leaves what it held here, processed, for the next call to hand on first.
std::mutex capture_path_lock;
std::vector<float> handed_over;
// Set by each start: the preference is on and there is system audio, so headphones alone decide.
std::atomic<bool> ROUTE_DECIDES{false};

std::string error_text(int code) { return fmt::format("webrtc error {}", code); }

std::expected<std::unique_ptr<webrtc::AudioProcessing>, std::string> configured_apm() {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return std::unexpected(std::string("could not create the audio processor"));
  const webrtc::StreamConfig mono(static_cast<int>(kSampleRate), 1, false);
  webrtc::ProcessingConfig processing({mono, mono, mono, mono});
  if (int code = apm->Initialize(processing); code != webrtc::AudioProcessing::kNoError)
    return std::unexpected(error_text(code));
  int code = apm->high_pass_filter()->Enable(true);
  if (!code) code = apm->echo_cancellation()->enable_drift_compensation(false);
  if (!code) code = apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
  if (!code) code = apm->echo_cancellation()->Enable(true);
  if (!code) code = apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
  if (!code) code = apm->noise_suppression()->Enable(true);
  if (!code) code = apm->gain_control()->Enable(false);
  if (code) return std::unexpected(error_text(code));
  return apm;
}

// webrtc-audio-processing 0.3 carries the older desktop canceller: its extended filter and internal delay
// estimation stand in for the newer canceller's own delay handling.
class WebrtcProcessor final : public FrameProcessor {
 public:
  // Primed with one silent render frame: the canceller's own buffering of the microphone grows the first time
  // it hears the render side, which would otherwise shift the microphone's sound mid-recording.
  explicit WebrtcProcessor(std::unique_ptr<webrtc::AudioProcessing> apm) : apm_(std::move(apm)) {
    std::vector<float> silence(kFrameSamples, 0.0f);
    analyze_render(silence);
  }

  int analyze_render(std::span<float> frame) override {
    float* channel = frame.data();
    return ok(apm_->ProcessReverseStream(&channel, config_, config_, &channel));
  }

  int process_capture(std::span<float> frame) override {
    // With delay-agnostic cancellation the reported delay only has to be present.
    apm_->set_stream_delay_ms(0);
    float* channel = frame.data();
    return ok(apm_->ProcessStream(&channel, config_, config_, &channel));
  }

  std::size_t delay() const override { return measured_delay(); }

 private:
  // A warning about the stream parameters still processes the frame.
  static int ok(int code) { return code == webrtc::AudioProcessing::kBadStreamParameterWarning ? 0 : code; }

  // The band splitting, the noise suppressor and the canceller's blocks hold the microphone's sound back by a
  // fixed number of samples; an impulse through a fresh processor of the same configuration shows how many.
  static std::size_t measured_delay() {
    static const std::size_t delay = [] {
      auto apm = configured_apm();
      if (!apm) return std::size_t{0};
      WebrtcProcessor probe(std::move(*apm));
      constexpr std::size_t kAt = 4 * kFrameSamples;
      std::vector<float> frame(kFrameSamples);
      float loudest = 0.0f;
      std::size_t found = kAt;
      for (std::size_t start = 0; start < kAt + 8 * kFrameSamples; start += kFrameSamples) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        if (start == kAt) frame[0] = 0.9f;
        if (probe.process_capture(frame) != 0) return std::size_t{0};
        for (std::size_t i = 0; i < frame.size(); ++i)
          if (std::fabs(frame[i]) > loudest) {
            loudest = std::fabs(frame[i]);
            found = start + i;
          }
      }
      return found >= kAt ? found - kAt : std::size_t{0};
    }();
    return delay;
  }

  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::StreamConfig config_{static_cast<int>(kSampleRate), 1, false};
};

}  // namespace

const char* to_string(Skip skip) { return skip == Skip::Headphones ? "Headphones" : "NoSystemAudio"; }

bool echo_cancellation_supported() { return true; }

std::expected<std::unique_ptr<FrameProcessor>, std::string> make_webrtc_processor() {
  auto apm = configured_apm();
  if (!apm) return std::unexpected(apm.error());
  return std::make_unique<WebrtcProcessor>(std::move(*apm));
}

std::vector<std::vector<float>> Framer::push(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::vector<std::vector<float>> frames;
  std::size_t offset = 0;
  while (buffer_.size() - offset >= kFrameSamples) {
    frames.emplace_back(buffer_.begin() + offset, buffer_.begin() + offset + kFrameSamples);
    offset += kFrameSamples;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
  return frames;
}

bool start_session(bool has_system_audio, const std::function<std::optional<OutputRoute>()>& read_output_route) {
  ROUTE_DECIDES = false;
  const storage::RecordingPreferences preferences = storage::recording_preferences::load_recording_preferences();
  if (!preferences.echo_cancellation) {
    imp::stop();
    return false;
  }
  if (!has_system_audio) {
    imp::start(Skip::NoSystemAudio);
    return false;
  }
  const auto route = read_output_route ? read_output_route() : std::nullopt;
  const bool headphones = is_headphones(route);
  core::log::info(kTarget, "🔇 Output route: {}", describe(route));
  imp::start(headphones ? std::optional(Skip::Headphones) : std::nullopt);
  ROUTE_DECIDES = true;
  return true;
}

void follow_route(const std::optional<OutputRoute>& route) {
  if (!ROUTE_DECIDES) return;
  const bool headphones = is_headphones(route);
  if (headphones == !imp::current()) return;  // the session already is as the route wants it
  core::log::info(kTarget, "🔇 Output route changed while recording: {}", describe(route));
  imp::hand_over(imp::make_session(headphones ? std::optional(Skip::Headphones) : std::nullopt));
}

namespace imp {

void Session::switch_off(const std::string& reason) {
  if (!disabled.exchange(true)) core::log::warn(kTarget, "🔇 Echo cancellation off for this recording: {}", reason);
}

std::shared_ptr<Session> make_session(std::optional<Skip> skip) {
  if (skip) {
    core::log::info(kTarget, "🔇 Echo cancellation enabled but skipped for this recording: {}", to_string(*skip));
    return nullptr;
  }
  auto processor = make_webrtc_processor();
  if (!processor) {
    core::log::warn(kTarget, "🔇 Echo cancellation unavailable: {}", processor.error());
    return nullptr;
  }
  core::log::info(kTarget,
                  "🔇 Echo cancellation active for this recording (WebRTC AEC with extended filter and "
                  "delay-agnostic estimation, 10 ms frames)");
  return std::make_shared<Session>(std::move(*processor));
}

void start(std::optional<Skip> skip) { install(make_session(skip)); }

void stop() { install(nullptr); }

namespace {
std::shared_ptr<Session> exchange_active(std::shared_ptr<Session> session) {
  std::unique_lock lock(active_lock);
  return std::exchange(ACTIVE, std::move(session));
}
}  // namespace

void install(std::shared_ptr<Session> session) {
  std::shared_ptr<Session> previous;
  {
    std::lock_guard path(capture_path_lock);
    // A new recording: what an earlier one left behind is not its audio.
    handed_over.clear();
    previous = exchange_active(std::move(session));
  }
  // `previous` is released here, outside the locks, so a user still holding it keeps it alive.
}

void hand_over(std::shared_ptr<Session> session) {
  std::shared_ptr<Session> previous;
  std::lock_guard path(capture_path_lock);
  previous = exchange_active(std::move(session));
  if (!previous) return;
  // No capture call runs while the path is held: what the old session queued and framed is processed by it
  // now, as its stream ends, and comes out ahead of everything the next session gives.
  auto rest = drain_session(*previous, {});
  handed_over.insert(handed_over.end(), rest.begin(), rest.end());
}

std::shared_ptr<Session> current() {
  std::shared_lock lock(active_lock);
  return ACTIVE;
}

void feed_render(std::span<const float> samples) {
  auto session = current();
  if (!session || session->disabled.load()) return;
  std::unique_lock lock(session->render);
  for (auto& frame : session->render_state.framer.push(samples)) {
    if (int code = session->processor->analyze_render(frame); code != 0) {
      lock.unlock();
      session->switch_off("render frame rejected: " + error_text(code));
      return;
    }
  }
  session->render_state.last_render = session->clock.steady_now();
}

std::vector<float> drain_unprocessed(Capture& capture, std::span<const float> tail) {
  std::vector<float> out;
  for (auto& [cut, frame] : capture.pending) out.insert(out.end(), frame.begin(), frame.end());
  capture.pending.clear();
  auto& rest = capture.framer.remainder();
  out.insert(out.end(), rest.begin(), rest.end());
  rest.clear();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

namespace {

// Ahead of `out`: what a replaced session handed on.
std::vector<float> with_handed_over(std::vector<float> out) {
  if (handed_over.empty()) return out;
  std::vector<float> all = std::exchange(handed_over, {});
  all.insert(all.end(), out.begin(), out.end());
  return all;
}

// One processed frame into `out`, `real` of its samples the microphone's: the processor's warm-up is
// dropped, and no more is handed on than the microphone gave it.
void hand_on(Capture& capture, std::span<const float> frame, std::size_t real, std::vector<float>& out) {
  capture.inside += real;
  const std::size_t warm_up = std::min(capture.skip, frame.size());
  capture.skip -= warm_up;
  const std::size_t given = std::min(capture.inside, frame.size() - warm_up);
  out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(warm_up),
             frame.begin() + static_cast<std::ptrdiff_t>(warm_up + given));
  capture.inside -= given;
}

// What the processor still holds of the microphone's sound, pushed out with silent frames; a processor that
// refuses them gives silence of that length, so the sound after it stays in its place.
void flush(Session& session, std::vector<float>& out) {
  Capture& capture = session.capture_state;
  std::vector<float> frame(kFrameSamples);
  while (capture.inside > 0) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    if (session.processor->process_capture(frame) != 0) {
      out.insert(out.end(), capture.inside, 0.0f);
      capture.inside = 0;
      capture.skip = 0;
      return;
    }
    hand_on(capture, frame, 0, out);
  }
}

// A switched-off session: what its processor holds, then everything queued and framed, then `tail`, as it is.
std::vector<float> hand_back(Session& session, std::span<const float> tail) {
  std::vector<float> out;
  flush(session, out);
  auto rest = drain_unprocessed(session.capture_state, tail);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<float> run_capture(Session& session, std::vector<float> samples) {
  std::lock_guard lock(session.capture);
  Capture& capture = session.capture_state;
  if (session.disabled.load()) return hand_back(session, samples);

  const auto now = session.clock.steady_now();
  for (auto& frame : capture.framer.push(samples)) capture.pending.emplace_back(now, std::move(frame));
  std::optional<std::chrono::steady_clock::time_point> last_render;
  {
    std::lock_guard render_lock(session.render);
    last_render = session.render_state.last_render;
  }

  std::vector<float> out;
  out.reserve(samples.size() + kFrameSamples);
  while (!capture.pending.empty()) {
    auto& [cut, frame] = capture.pending.front();
    const bool render_behind = !last_render || *last_render < cut;
    if (render_behind && now - cut < kRenderWait) break;
    std::vector<float> taken = std::move(frame);
    capture.pending.pop_front();
    const auto began = session.clock.steady_now();
    const int code = session.processor->process_capture(taken);
    const auto took = session.clock.steady_now() - began;
    if (code != 0) {
      session.switch_off("capture frame rejected: " + error_text(code));
      // The refused frame is the microphone's sound after what the processor holds.
      flush(session, out);
      out.insert(out.end(), taken.begin(), taken.end());
      auto rest = drain_unprocessed(capture, {});
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    }
    if (took > kSlowFrame) {
      if (++capture.slow_frames >= kSlowFramesToDisable) session.switch_off("processing cannot keep up with real time");
    } else {
      capture.slow_frames = 0;
    }
    hand_on(capture, taken, kFrameSamples, out);
  }
  return out;
}

}  // namespace

std::vector<float> process_capture(std::vector<float> samples) {
  std::lock_guard path(capture_path_lock);
  auto session = current();
  if (!session) return with_handed_over(std::move(samples));
  return with_handed_over(run_capture(*session, std::move(samples)));
}

std::vector<float> drain_session(Session& session, std::vector<float> samples) {
  std::lock_guard lock(session.capture);
  Capture& capture = session.capture_state;
  if (session.disabled.load()) return hand_back(session, samples);
  for (auto& frame : capture.framer.push(samples))
    capture.pending.emplace_back(session.clock.steady_now(), std::move(frame));
  // The last partial frame, padded with silence: only its own samples are handed on.
  const std::size_t rest = capture.framer.remainder().size();
  std::vector<float> out;
  while (!capture.pending.empty() || rest > 0) {
    const bool last = capture.pending.empty();
    std::vector<float> frame =
        last ? std::exchange(capture.framer.remainder(), {}) : std::move(capture.pending.front().second);
    if (!last) capture.pending.pop_front();
    frame.resize(kFrameSamples, 0.0f);
    if (const int code = session.processor->process_capture(frame); code != 0) {
      session.switch_off("capture frame rejected: " + error_text(code));
      flush(session, out);
      frame.resize(last ? rest : kFrameSamples);
      out.insert(out.end(), frame.begin(), frame.end());
      auto unprocessed = drain_unprocessed(capture, {});
      out.insert(out.end(), unprocessed.begin(), unprocessed.end());
      return out;
    }
    hand_on(capture, frame, last ? rest : kFrameSamples, out);
    if (last) break;
  }
  flush(session, out);
  return out;
}

std::vector<float> finish_capture(std::vector<float> samples) {
  std::lock_guard path(capture_path_lock);
  auto session = current();
  if (!session) return with_handed_over(std::move(samples));
  return with_handed_over(drain_session(*session, std::move(samples)));
}

}  // namespace imp
}  // namespace audio::capture::echo_cancel
