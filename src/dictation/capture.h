#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dictation/incremental.h"

// The dictation's own microphone: mono samples at one capture rate on a thread of its own, kept whole while
// a dictation runs (armed, up to 30 minutes) or only for the last 450 ms in standby, so that a dictation
// begins with the words said just before the key press. The thread reopens a microphone that stops
// delivering or disappears, keeping the buffer and the first microphone's rate.
namespace dictation::capture {

// The root mean square of the latest block of any running capture.
inline std::atomic<float> LEVEL{0};

struct CapturedAudio {
  std::vector<float> samples;  // the pre-roll before `lead` included
  std::size_t lead = 0;
  std::uint32_t rate = 0;
  bool reconnected = false;  // the microphone was reopened while the dictation ran
};

class DictationCapture {
 public:
  // Starts the capture thread; opening errors arrive through wait_ready.
  static DictationCapture launch(std::optional<std::string> preferred, bool armed);
  // Until the first samples (or 5 s): the capture, or why it did not start (the capture is then dropped).
  static std::expected<DictationCapture, std::string> wait_ready(DictationCapture capture);
  // Stops after a 250 ms tail and hands over everything buffered.
  static std::expected<CapturedAudio, std::string> finish(DictationCapture capture);
  // Waits, up to `limit`, for the threads of dropped captures to end; the application's end calls it so
  // that none of them still runs while the process takes its statics down. False if one still runs.
  static bool drain(std::chrono::milliseconds limit);

  DictationCapture(DictationCapture&&) noexcept = default;
  DictationCapture& operator=(DictationCapture&&) noexcept = default;
  ~DictationCapture();  // asks the thread to stop and lets it end by itself

  // A standby capture taken over by a dictation keeps everything from now on.
  void arm();
  // The growing buffer for the live results; none before the capture rate is known.
  std::optional<incremental::LiveAudio> live_audio() const;
  // Whether the capture thread still runs (it ends on an opening failure or silence before the first sample).
  bool running() const;
  const std::optional<std::string>& preferred() const { return preferred_; }
  std::size_t lead() const { return lead_; }

  struct Shared;
  struct Ready;

 private:
  DictationCapture() = default;

  std::shared_ptr<Ready> ready_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<bool>> ended_;
  std::optional<std::string> preferred_;
  std::size_t lead_ = 0;
  std::unique_ptr<std::thread> thread_;
};

// Any capture rate to the engines' 16 kHz in one pass of a linear-phase windowed-sinc converter with
// 512 taps' precision and its cut-off at 0.95 of the lower Nyquist frequency (libsoxr's).
std::expected<std::vector<float>, std::string> resample_complete(std::span<const float> samples, std::uint32_t rate);

}  // namespace dictation::capture
