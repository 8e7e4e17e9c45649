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

// The parallel 60-second chunks with 100 ms cross-fades; input at `rate`, output at 16 kHz.
std::vector<float> chunked_resample_with_progress(std::span<const float> mono, std::uint32_t rate,
                                                  const ProgressCallback& progress);

// Makes an empty, uniquely named temporary WAV file in `folder`; the failure is the system's text. Replaced
// by tests that stand in for a folder which refuses new files (root may write into read-only folders).
using TempWavMaker = std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>;
void set_temp_wav_maker(TempWavMaker maker);

}  // namespace audio::decoder
