#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.h"

namespace audio {

// Which side of a recording a block comes from.
enum class DeviceType { Microphone, System };

inline const char* to_string(DeviceType type) { return type == DeviceType::Microphone ? "Microphone" : "System"; }

// One block of mono audio; moved from producer to consumer, never shared.
struct AudioChunk {
  std::vector<float> samples;
  std::uint32_t sample_rate = 48000;
  double timestamp = 0.0;  // seconds on the recording's timeline
  std::uint64_t chunk_id = 0;
  DeviceType device_type = DeviceType::Microphone;
  std::optional<std::string> source_label;  // "You" or "Remote" on speech segments
};

using AudioChannel = core::Channel<AudioChunk>;

// The sending end of an unbounded audio channel. Copies share one end; when the last copy is gone the
// channel closes, so the receiver drains what is queued and then sees the end of the stream.
class AudioSender {
 public:
  AudioSender() = default;
  explicit AudioSender(std::shared_ptr<AudioChannel> channel) : end_(std::make_shared<End>(std::move(channel))) {}

  // False once the receiving side has closed the channel (or for an empty sender).
  bool send(AudioChunk chunk) const { return end_ && end_->channel->send(std::move(chunk)); }
  explicit operator bool() const { return end_ != nullptr; }

 private:
  struct End {
    explicit End(std::shared_ptr<AudioChannel> c) : channel(std::move(c)) {}
    ~End() { channel->close(); }
    End(const End&) = delete;
    End& operator=(const End&) = delete;
    std::shared_ptr<AudioChannel> channel;
  };
  std::shared_ptr<End> end_;
};

// Where a capture stream hands what it captures: interleaved 32-bit float blocks at the stream's rate and
// channel count, on the stream's own thread, and the stream's failures (device_lost: the device went away).
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  virtual void process_audio_data(std::span<const float> interleaved) = 0;
  virtual void handle_stream_error(const std::string& message, bool device_lost) = 0;
  // The sound server went away: nothing arrives until it is back, then the stream goes on by itself. `gone`:
  // it did not come back in time and the stream has ended.
  virtual void handle_server_loss(bool gone) { (void)gone; }
  // The stream has delivered its last block: whatever the conditioning still holds is handed on now.
  virtual void finish() {}
};

}  // namespace audio
