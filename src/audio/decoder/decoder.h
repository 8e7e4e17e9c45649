#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Audio and video files into samples, and samples into the 16 kHz mono form the speech models take.
namespace audio::decoder {

using ProgressCallback = std::function<void(std::uint32_t percent, const std::string& message)>;

inline constexpr std::size_t kChunkedThreshold = 14'400'000;  // mono samples (5 minutes at 48 kHz)

struct DecodedAudio {
  std::vector<float> samples;  // interleaved
  double duration_seconds = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  std::vector<float> to_whisper_format_with_progress(ProgressCallback progress = {}) const;
};

std::expected<DecodedAudio, std::string> decode_audio_file_with_progress(const std::filesystem::path& path,
                                                                         ProgressCallback progress = {});

// A file decoded and converted to the 16 kHz mono form in one stream, equal to the last bit (and in its log
// lines and reports) to decode_audio_file_with_progress followed by to_whisper_format_with_progress: the
// blocks are mixed down as they arrive and each 60-second chunk is resampled while later ones are still
// being decoded, so the whole interleaved file never sits in memory. A long file whose peak exceeds 1 is
// decoded twice, the second time silently, since the scale must be known before the first chunk is cut.
struct SpeechAudio {
  std::vector<float> samples;  // 16 kHz mono
  double duration_seconds = 0;
  std::uint32_t sample_rate = 0;  // the file's
  std::uint16_t channels = 0;
};

inline constexpr std::string_view kConversionStopped = "Audio conversion stopped";

struct SpeechProgress {
  ProgressCallback decoding;
  ProgressCallback resampling;
  // Called when the file is decoded, before the conversion finishes; false stops it (kConversionStopped).
  std::function<bool()> decoded;
};

std::expected<SpeechAudio, std::string> decode_to_whisper_format_with_progress(const std::filesystem::path& path,
                                                                               const SpeechProgress& progress = {});

// The audio's length in seconds, found by decoding it without keeping a sample (for a container that does
// not state it): what decode_audio_file_with_progress's duration would be, in constant memory.
std::expected<double, std::string> measure_duration(const std::filesystem::path& path);

// How many times this process has decoded a file's audio (each pass over a file counts), for benchmarks.
std::uint64_t files_decoded();

// Where a streamed conversion puts the 16 kHz signal, in order, as it settles.
class SpeechSink {
 public:
  virtual ~SpeechSink() = default;
  // False when the samples cannot be kept (a full disk); error() says why.
  virtual bool append(std::span<const float> samples) = 0;
  // Every sample taken so far becomes clamp(sample × factor, -1, 1) (the peak rule, once the peak is known).
  virtual bool scale(float factor) = 0;
  // Everything taken so far is dropped: the conversion starts over.
  virtual bool clear() = 0;
  virtual std::string error() const = 0;
};

struct SpeechFormat {
  double duration_seconds = 0;
  std::uint32_t sample_rate = 0;  // the file's
  std::uint16_t channels = 0;
};

// decode_to_whisper_format_with_progress with the signal handed to `sink` as it is converted instead of
// returned whole, so that memory does not grow with the file's length: the same samples, log lines and
// reports. Only a file whose format changes within it is converted whole before the sink takes it.
std::expected<SpeechFormat, std::string> stream_to_whisper_format_with_progress(const std::filesystem::path& path,
                                                                                SpeechSink& sink,
                                                                                const SpeechProgress& progress = {});

// The parallel 60-second chunks with 100 ms cross-fades; input at `rate`, output at 16 kHz.
std::vector<float> chunked_resample_with_progress(std::span<const float> mono, std::uint32_t rate,
                                                  const ProgressCallback& progress);

// Makes an empty, uniquely named temporary WAV file in `folder`; the failure is the system's text. Replaced
// by tests that stand in for a folder which refuses new files (root may write into read-only folders).
using TempWavMaker = std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>;
void set_temp_wav_maker(TempWavMaker maker);

}  // namespace audio::decoder
