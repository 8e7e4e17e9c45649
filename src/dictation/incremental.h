#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace app {
class AppHandle;
}

// Transcribing a dictation in pieces while the user speaks: where to cut the growing recording.
namespace dictation::incremental {

// Finds pauses in audio as it arrives, in 20 ms frames.
class Cutter {
 public:
  explicit Cutter(std::uint32_t rate);
  void push(std::span<const float> samples);
  // The sample index of the next cut since the last one; none while it is too early to decide.
  std::optional<std::size_t> next_cut();

 private:
  std::vector<float> pending_;
  std::vector<float> energies_;
  std::size_t frame_;
  std::size_t cursor_ = 0;
};

// Every cut of a finished recording, ascending; none for 25 s or less.
std::vector<std::size_t> plan_cuts(std::span<const float> samples, std::uint32_t rate);
// Each text trimmed, empty ones dropped, the rest joined by one space.
std::string join_texts(const std::vector<std::string>& texts);
// Empty, or every 20 ms frame quieter than 0.003 root mean square.
bool silent(std::span<const float> samples, std::uint32_t rate);

// Read access to a running capture's samples, at the capture's own rate; copies are short, under the lock.
class LiveAudio {
 public:
  struct Buffer {
    std::mutex mutex;
    std::vector<float> samples;
  };
  LiveAudio(std::shared_ptr<Buffer> buffer, std::uint32_t rate) : buffer_(std::move(buffer)), rate_(rate) {}
  std::uint32_t rate() const { return rate_; }
  std::size_t len() const;
  std::vector<float> copy(std::size_t from, std::size_t to) const;

 private:
  std::shared_ptr<Buffer> buffer_;
  std::uint32_t rate_;
};

// What the live worker transcribed before release.
struct Committed {
  std::vector<std::string> texts;
  std::size_t consumed = 0;  // capture samples the texts cover
  bool failed = false;       // a stretch failed: the texts are not to be used
};

struct LiveRequest {
  std::vector<std::string> vocabulary;
  std::string language;
  LiveAudio audio;
  bool boost = false;
  std::uint64_t generation = 0;
};

struct LiveWork {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_future<Committed> result;
};

// Commits stretches cut at pauses and previews the rest, sending "dictation-partial" to the pill, until
// told to stop or the dictation generation moves on.
LiveWork spawn(app::AppHandle& app, LiveRequest request);

}  // namespace dictation::incremental
