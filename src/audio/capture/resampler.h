#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Down-mix and sample-rate conversion shared by capture, decoding and live transcription.
namespace audio::capture {

// Folds interleaved frames to mono: the mean of the first two channels of each frame (a trailing partial
// frame counts). Channels beyond the second are ignored.
std::vector<float> audio_to_mono(std::span<const float> interleaved, std::uint16_t channels);
// The same mix, appended to `mono` (for a stream of blocks).
void append_mono(std::span<const float> interleaved, std::uint16_t channels, std::vector<float>& mono);

// Windowed-sinc settings chosen by the conversion ratio (target / source).
struct ConverterSettings {
  std::size_t sinc_length;
  bool cubic;               // cubic interpolation between table points, else linear
  const char* strategy;     // the capture conditioning's log text
  const char* description;  // the stand-alone conversion's log text
};
ConverterSettings converter_settings(double ratio);

inline constexpr double kCutoff = 0.95;  // fraction of the Nyquist frequency kept
inline constexpr double kMaxRelativeRatio = 2.0;

// Converts a whole buffer in one call. Empty input gives empty output; equal rates give a copy.
std::expected<std::vector<float>, std::string> resample(std::span<const float> samples, std::uint32_t from_rate,
                                                        std::uint32_t to_rate);
// The same conversion into `out`, whose storage is reused: for a caller that converts buffer after buffer.
std::expected<void, std::string> resample_into(std::span<const float> samples, std::uint32_t from_rate,
                                               std::uint32_t to_rate, std::vector<float>& out);
// With the settings given instead of those the ratio chooses.
std::expected<void, std::string> resample_into(std::span<const float> samples, std::uint32_t from_rate,
                                               std::uint32_t to_rate, const ConverterSettings& settings,
                                               std::vector<float>& out);
// Same, but on failure logs and hands back a copy of the input at its source rate.
std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

// A converter that keeps its filter history between fixed-size input chunks, so a stream of blocks of any
// size converts without restarting the filter at block boundaries. Each chunk gives its exact share of the
// output (all input so far times the ratio, rounded down, less what came before); the output is the
// one-shot conversion behind lead() samples of silence.
class StreamResampler {
 public:
  static std::expected<StreamResampler, std::string> create(std::uint32_t from_rate, std::uint32_t to_rate,
                                                            std::size_t chunk_frames);
  StreamResampler(StreamResampler&&) noexcept;
  StreamResampler& operator=(StreamResampler&&) noexcept;
  ~StreamResampler();

  // Converts exactly chunk_frames() samples.
  std::expected<std::vector<float>, std::string> process(std::span<const float> chunk);
  // Ends the stream with `tail` (fewer samples than a chunk) and gives all the output still owed: the
  // conversion of everything given so far behind the lead, its last lead() samples included. The
  // converter is not used again.
  std::expected<std::vector<float>, std::string> finish(std::span<const float> tail);
  std::size_t chunk_frames() const { return chunk_frames_; }
  double ratio() const { return ratio_; }
  // The silence that leads the output, in output samples.
  std::size_t lead() const;

 private:
  struct Handle;
  StreamResampler(std::unique_ptr<Handle> handle, std::size_t chunk_frames, double ratio);
  std::unique_ptr<Handle> handle_;
  std::size_t chunk_frames_;
  double ratio_;
};

}  // namespace audio::capture
