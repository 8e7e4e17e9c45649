#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/capture/output_route.h"
#include "core/clock.h"

// Removes the far side's voice (the system audio played through the speakers) from the microphone. At
// most one session exists in the process; each recording start replaces or clears it.
namespace audio::capture::echo_cancel {

inline constexpr std::size_t kFrameSamples = 480;  // 10 ms at 48 kHz
inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::chrono::milliseconds kSlowFrame{8};
inline constexpr std::uint32_t kSlowFramesToDisable = 50;
inline constexpr std::chrono::milliseconds kRenderWait{120};

enum class Skip { Headphones, NoSystemAudio };
const char* to_string(Skip skip);

// Reads the recording preferences; with echo cancellation on, starts a session unless there is no
// system audio or the output is a pair of headphones (is_headphones). Answers whether the output's route
// decides for this recording, that is whether a change of it is to be followed.
bool start_session(bool has_system_audio, const std::function<std::optional<OutputRoute>()>& read_output_route);

// The output's route changed while a recording whose route decides runs: headphones plugged in end the
// session, loudspeakers again start a fresh one. Does nothing for a recording whose route does not decide.
void follow_route(const std::optional<OutputRoute>& route);

// Answered synchronously to the settings page.
bool echo_cancellation_supported();

// One 10 ms frame in place; 0 on success, otherwise the library's error code.
class FrameProcessor {
 public:
  virtual ~FrameProcessor() = default;
  virtual int analyze_render(std::span<float> frame) = 0;
  virtual int process_capture(std::span<float> frame) = 0;
  // How many samples the processed sound lags behind what it was given: its output starts with that much
  // warm-up, and that much of its input is still inside it after any frame.
  virtual std::size_t delay() const { return 0; }
};

// The library's canceller for 48 kHz mono, configured once; the error text when it cannot be made.
std::expected<std::unique_ptr<FrameProcessor>, std::string> make_webrtc_processor();

// Cuts a running stream into 480-sample frames, keeping the remainder for the next push.
class Framer {
 public:
  std::vector<std::vector<float>> push(std::span<const float> samples);
  std::vector<float>& remainder() { return buffer_; }

 private:
  std::vector<float> buffer_;
};

namespace imp {

struct Render {
  Framer framer;
  std::optional<std::chrono::steady_clock::time_point> last_render;
};

struct Capture {
  Framer framer;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::vector<float>>> pending;
  std::uint32_t slow_frames = 0;
  std::size_t skip = 0;    // the processor's warm-up still to drop from what it gives
  std::size_t inside = 0;  // the microphone's samples inside the processor, not yet handed on
};

struct Session {
  Session(std::unique_ptr<FrameProcessor> processor, const core::Clock& clock = core::system_clock())
      : processor(std::move(processor)), clock(clock) {
    capture_state.skip = this->processor->delay();
  }
  std::unique_ptr<FrameProcessor> processor;
  std::mutex render;
  Render render_state;
  std::mutex capture;
  Capture capture_state;
  std::atomic<bool> disabled{false};
  const core::Clock& clock;

  // Sets `disabled` and warns, once per session, whoever gets there first.
  void switch_off(const std::string& reason);
};

// The session a start asks for (none with a skip or when the library cannot make one), logged as it is decided.
std::shared_ptr<Session> make_session(std::optional<Skip> skip);
void start(std::optional<Skip> skip);
void stop();
// Installs a ready session for a new recording (tests build theirs with a scripted processor and a manual
// clock); what an earlier session held is dropped with it.
void install(std::shared_ptr<Session> session);
// Replaces the session while the microphone's stream runs on: the old one processes every frame it queued
// or framed at once, and the next capture call returns those samples ahead of its own, so a switch loses
// and repeats no microphone sample.
void hand_over(std::shared_ptr<Session> session);
std::shared_ptr<Session> current();

void feed_render(std::span<const float> samples);
std::vector<float> process_capture(std::vector<float> samples);
// The end of the microphone's stream: `samples` and every frame still held, processed now without waiting
// for the render side (which has ended too); the last partial frame is processed padded with silence and
// handed on at its own length.
std::vector<float> finish_capture(std::vector<float> samples);
// `samples` and everything `session` holds, its processor's own delay included, processed by it now and handed on
// at their own length; the session is empty afterwards.
std::vector<float> drain_session(Session& session, std::vector<float> samples);
std::vector<float> drain_unprocessed(Capture& capture, std::span<const float> tail);

}  // namespace imp
}  // namespace audio::capture::echo_cancel
