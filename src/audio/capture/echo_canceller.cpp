#include "audio/capture/echo_canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "audio/storage/recording_preferences.h"
#include "core/log.h"

namespace audio::capture::echo_cancel {
namespace {

constexpr const char* kTarget = "app_lib::audio::echo_cancel";

std::shared_mutex active_lock;
std::shared_ptr<imp::Session> ACTIVE;
// Set by each start: the preference is on and there is system audio, so headphones alone decide.
std::atomic<bool> ROUTE_DECIDES{false};

// webrtc-audio-processing 0.3 carries the older desktop canceller: its extended filter and internal delay
// estimation stand in for the newer canceller's own delay handling.
class WebrtcProcessor final : public FrameProcessor {
 public:
  explicit WebrtcProcessor(std::unique_ptr<webrtc::AudioProcessing> apm) : apm_(std::move(apm)) {}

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

 private:
  // A warning about the stream parameters still processes the frame.
  static int ok(int code) { return code == webrtc::AudioProcessing::kBadStreamParameterWarning ? 0 : code; }

  std::unique_ptr<webrtc::AudioProcessing> apm_;
  webrtc::StreamConfig config_{static_cast<int>(kSampleRate), 1, false};
};

std::string error_text(int code) { return fmt::format("webrtc error {}", code); }

}  // namespace

const char* to_string(Skip skip) { return skip == Skip::Headphones ? "Headphones" : "NoSystemAudio"; }

bool echo_cancellation_supported() { return true; }

std::expected<std::unique_ptr<FrameProcessor>, std::string> make_webrtc_processor() {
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
  return std::make_unique<WebrtcProcessor>(std::move(apm));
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
  imp::start(headphones ? std::optional(Skip::Headphones) : std::nullopt);
}

namespace imp {

void Session::switch_off(const std::string& reason) {
  if (!disabled.exchange(true)) core::log::warn(kTarget, "🔇 Echo cancellation off for this recording: {}", reason);
}

void start(std::optional<Skip> skip) {
  std::shared_ptr<Session> session;
  if (skip) {
    core::log::info(kTarget, "🔇 Echo cancellation enabled but skipped for this recording: {}", to_string(*skip));
  } else if (auto processor = make_webrtc_processor(); !processor) {
    core::log::warn(kTarget, "🔇 Echo cancellation unavailable: {}", processor.error());
  } else {
    core::log::info(kTarget,
                    "🔇 Echo cancellation active for this recording (WebRTC AEC with extended filter and "
                    "delay-agnostic estimation, 10 ms frames)");
    session = std::make_shared<Session>(std::move(*processor));
  }
  install(std::move(session));
}

void stop() { install(nullptr); }

void install(std::shared_ptr<Session> session) {
  std::shared_ptr<Session> previous;
  {
    std::unique_lock lock(active_lock);
    previous = std::exchange(ACTIVE, std::move(session));
  }
  // `previous` is released here, outside the lock, so a user still holding it keeps it alive.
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

std::vector<float> process_capture(std::vector<float> samples) {
  auto session = current();
  if (!session) return samples;
  std::lock_guard lock(session->capture);
  Capture& capture = session->capture_state;
  if (session->disabled.load()) return drain_unprocessed(capture, samples);

  const auto now = session->clock.steady_now();
  for (auto& frame : capture.framer.push(samples)) capture.pending.emplace_back(now, std::move(frame));
  std::optional<std::chrono::steady_clock::time_point> last_render;
  {
    std::lock_guard render_lock(session->render);
    last_render = session->render_state.last_render;
  }

  std::vector<float> out;
  out.reserve(samples.size() + kFrameSamples);
  while (!capture.pending.empty()) {
    auto& [cut, frame] = capture.pending.front();
    const bool render_behind = !last_render || *last_render < cut;
    if (render_behind && now - cut < kRenderWait) break;
    std::vector<float> taken = std::move(frame);
    capture.pending.pop_front();
    const auto began = session->clock.steady_now();
    const int code = session->processor->process_capture(taken);
    const auto took = session->clock.steady_now() - began;
    if (code != 0) {
      session->switch_off("capture frame rejected: " + error_text(code));
      out.insert(out.end(), taken.begin(), taken.end());
      auto rest = drain_unprocessed(capture, {});
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    }
    if (took > kSlowFrame) {
      if (++capture.slow_frames >= kSlowFramesToDisable)
        session->switch_off("processing cannot keep up with real time");
    } else {
      capture.slow_frames = 0;
    }
    out.insert(out.end(), taken.begin(), taken.end());
  }
  return out;
}

std::vector<float> finish_capture(std::vector<float> samples) {
  auto session = current();
  if (!session) return samples;
  std::lock_guard lock(session->capture);
  Capture& capture = session->capture_state;
  if (session->disabled.load()) return drain_unprocessed(capture, samples);
  for (auto& frame : capture.framer.push(samples))
    capture.pending.emplace_back(session->clock.steady_now(), std::move(frame));
  const std::size_t rest = capture.framer.remainder().size();
  if (rest > 0) {
    auto padded = std::exchange(capture.framer.remainder(), {});
    padded.resize(kFrameSamples, 0.0f);
    capture.pending.emplace_back(session->clock.steady_now(), std::move(padded));
  }
  std::vector<float> out;
  while (!capture.pending.empty()) {
    std::vector<float> frame = std::move(capture.pending.front().second);
    capture.pending.pop_front();
    if (const int code = session->processor->process_capture(frame); code != 0) {
      session->switch_off("capture frame rejected: " + error_text(code));
      out.insert(out.end(), frame.begin(), frame.end());
      auto unprocessed = drain_unprocessed(capture, {});
      out.insert(out.end(), unprocessed.begin(), unprocessed.end());
      break;
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  if (rest > 0) out.resize(out.size() - (kFrameSamples - rest));
  return out;
}

}  // namespace imp
}  // namespace audio::capture::echo_cancel
