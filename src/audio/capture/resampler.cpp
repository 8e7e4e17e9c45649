#include "audio/capture/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/log.h"

namespace audio::capture {
namespace {

constexpr const char* kTarget = "app_lib::audio::audio_processing";

soxr_quality_spec_t quality_for(const ConverterSettings& settings) {
  // soxr designs its own windowed-sinc filter; its precision grows with the filter length, so the longer
  // sinc of a setting asks for the finer recipe, and cubic table interpolation for the high interpolation.
  unsigned long recipe = settings.sinc_length >= 512   ? SOXR_28_BITQ
                         : settings.sinc_length >= 384 ? SOXR_24_BITQ
                                                       : SOXR_20_BITQ;
  unsigned long flags = settings.cubic ? SOXR_COEF_INTERP_HIGH : SOXR_COEF_INTERP_LOW;
  soxr_quality_spec_t quality = soxr_quality_spec(recipe | SOXR_LINEAR_PHASE, flags);
  quality.passband_end = kCutoff;
  return quality;
}

}  // namespace

void append_mono(std::span<const float> interleaved, std::uint16_t channels, std::vector<float>& mono) {
  if (channels <= 1) {
    mono.insert(mono.end(), interleaved.begin(), interleaved.end());
    return;
  }
  const std::size_t used = 2;
  for (std::size_t frame = 0; frame < interleaved.size(); frame += channels) {
    const std::size_t length = std::min<std::size_t>(channels, interleaved.size() - frame);
    float sum = 0.0f;
    for (std::size_t c = 0; c < std::min(length, used); ++c) sum += interleaved[frame + c];
    mono.push_back(sum / static_cast<float>(used));
  }
}

std::vector<float> audio_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
  std::vector<float> mono;
  mono.reserve(channels <= 1 ? interleaved.size() : (interleaved.size() + channels - 1) / channels);
  append_mono(interleaved, channels, mono);
  return mono;
}

ConverterSettings converter_settings(double ratio) {
  if (ratio >= 2.0)
    return {512, true, "High-quality upsampling (sinc_len=512, Cubic interpolation)", "High-quality upsampling"};
  if (ratio >= 1.5) return {384, true, "Moderate upsampling (sinc_len=384, Cubic)", "Moderate upsampling"};
  if (ratio > 1.0) return {256, false, "Small upsampling (sinc_len=256, Linear)", "Small upsampling"};
  if (ratio <= 0.5) return {512, true, "Anti-aliased downsampling (sinc_len=512, Cubic)", "Anti-aliased downsampling"};
  return {384, false, "Moderate downsampling (sinc_len=384, Linear)", "Moderate downsampling"};
}

std::expected<void, std::string> resample_into(std::span<const float> samples, std::uint32_t from_rate,
                                               std::uint32_t to_rate, std::vector<float>& out) {
  const double ratio = from_rate == 0 ? 0.0 : static_cast<double>(to_rate) / from_rate;
  return resample_into(samples, from_rate, to_rate, converter_settings(ratio), out);
}

std::expected<void, std::string> resample_into(std::span<const float> samples, std::uint32_t from_rate,
                                               std::uint32_t to_rate, const ConverterSettings& settings,
                                               std::vector<float>& out) {
  if (samples.empty()) {
    out.clear();
    return {};
  }
  if (from_rate == to_rate) {
    out.assign(samples.begin(), samples.end());
    return {};
  }
  if (from_rate == 0 || to_rate == 0) return std::unexpected(std::string("sample rate must be above 0"));
  const double ratio = static_cast<double>(to_rate) / from_rate;
  core::log::debug(kTarget, "{}: {}Hz → {}Hz (ratio: {:.2f}x)", settings.description, from_rate, to_rate, ratio);

  const soxr_quality_spec_t quality = quality_for(settings);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  out.resize(static_cast<std::size_t>(std::llround(samples.size() * ratio)));
  // soxr writes through a null pointer when it is given no room; no room means no output anyway.
  if (out.empty()) return {};
  // Given the whole input at once, soxr first copies all of it into a buffer of its own (for an hour's
  // chunk, fresh memory faulted in page by page); fed in pieces it keeps its buffers small and warm. The
  // samples that come out are the same.
  constexpr std::size_t kPiece = 65536;
  soxr_error_t error = nullptr;
  std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype(&soxr_delete)> converter(
      soxr_create(from_rate, to_rate, 1, &error, &io, &quality, nullptr), &soxr_delete);
  if (error || !converter) return std::unexpected(std::string(error ? error : "soxr_create failed"));
  std::size_t produced = 0;
  for (std::size_t at = 0; at < samples.size() && !error; at += kPiece) {
    const std::size_t piece = std::min(kPiece, samples.size() - at);
    const bool last = at + piece == samples.size();
    std::size_t done = 0;
    error = soxr_process(converter.get(), samples.data() + at, last ? ~piece : piece, nullptr, out.data() + produced,
                         out.size() - produced, &done);
    produced += done;
  }
  while (!error && produced < out.size()) {
    std::size_t done = 0;
    error = soxr_process(converter.get(), nullptr, 0, nullptr, out.data() + produced, out.size() - produced, &done);
    if (done == 0) break;
    produced += done;
  }
  if (error) return std::unexpected(std::string(error));
  out.resize(produced);
  core::log::debug(kTarget, "Resampling complete: {} samples → {} samples", samples.size(), out.size());
  return {};
}

std::expected<std::vector<float>, std::string> resample(std::span<const float> samples, std::uint32_t from_rate,
                                                        std::uint32_t to_rate) {
  std::vector<float> out;
  if (auto done = resample_into(samples, from_rate, to_rate, out); !done) return std::unexpected(done.error());
  return out;
}

std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
  auto converted = resample(samples, from_rate, to_rate);
  if (converted) return std::move(*converted);
  core::log::debug(kTarget, "Resampling failed: {}, returning original audio", converted.error());
  return {samples.begin(), samples.end()};
}

namespace {

// Runs `in` through the converter and appends all it gives back. The input pointer is never null, even
// with nothing left to give: a null input would end the stream.
soxr_error_t feed(soxr_t soxr, std::span<const float> in, std::vector<float>& out) {
  static const float kNothing = 0.0f;
  float buffer[4096];
  std::size_t at = 0;
  while (true) {
    std::size_t used = 0, done = 0;
    const float* data = at < in.size() ? in.data() + at : &kNothing;
    if (soxr_error_t error = soxr_process(soxr, data, in.size() - at, &used, buffer, std::size(buffer), &done))
      return error;
    at += used;
    out.insert(out.end(), buffer, buffer + done);
    if (at == in.size() && done < std::size(buffer)) return nullptr;
  }
}

}  // namespace

// soxr gives its output in bursts, a filter block at a time (nothing for three chunks, then three chunks'
// worth). The stream gives every chunk its exact share instead: all input so far times the ratio, rounded
// down, less what it gave before. It runs behind soxr's most delayed output, which depends only on the
// rates, the recipe and the chunk: measured once on silence, and one chunk's output more, since over hours
// the delay still creeps by a little. That much silence leads the stream.
struct StreamResampler::Handle {
  soxr_t soxr = nullptr;
  std::uint32_t from_rate = 0, to_rate = 0;
  std::uint64_t chunks = 0;  // converted so far
  std::uint64_t given = 0;   // samples handed out so far
  std::size_t lead = 0;
  std::vector<float> pending;  // converted, not handed out yet
  ~Handle() {
    if (soxr) soxr_delete(soxr);
  }
  std::uint64_t owed(std::uint64_t chunk_count, std::size_t chunk_frames) const {
    return chunk_count * chunk_frames * to_rate / from_rate;
  }
};

StreamResampler::StreamResampler(std::unique_ptr<Handle> handle, std::size_t chunk_frames, double ratio)
    : handle_(std::move(handle)), chunk_frames_(chunk_frames), ratio_(ratio) {}
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;
StreamResampler::~StreamResampler() = default;

std::expected<StreamResampler, std::string> StreamResampler::create(std::uint32_t from_rate, std::uint32_t to_rate,
                                                                    std::size_t chunk_frames) {
  if (from_rate == 0 || to_rate == 0) return std::unexpected(std::string("sample rate must be above 0"));
  if (chunk_frames == 0) return std::unexpected(std::string("chunk size must be above 0"));
  const double ratio = static_cast<double>(to_rate) / from_rate;
  const soxr_quality_spec_t quality = quality_for(converter_settings(ratio));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const auto make = [&](std::unique_ptr<Handle>& handle) -> std::optional<std::string> {
    soxr_error_t error = nullptr;
    handle = std::make_unique<Handle>();
    handle->soxr = soxr_create(from_rate, to_rate, 1, &error, &io, &quality, nullptr);
    handle->from_rate = from_rate;
    handle->to_rate = to_rate;
    if (error || !handle->soxr) return std::string(error ? error : "soxr_create failed");
    return std::nullopt;
  };
  std::unique_ptr<Handle> probe;
  if (auto error = make(probe)) return std::unexpected(*error);
  // Many of soxr's blocks at any ratio, in a few milliseconds.
  constexpr std::uint64_t kProbeChunks = 256;
  const std::vector<float> silence(chunk_frames, 0.0f);
  std::uint64_t produced = 0;
  std::size_t lead = 0;
  for (std::uint64_t c = 1; c <= kProbeChunks; ++c) {
    if (soxr_error_t error = feed(probe->soxr, silence, probe->pending)) return std::unexpected(std::string(error));
    produced += probe->pending.size();
    probe->pending.clear();
    const std::uint64_t owed = probe->owed(c, chunk_frames);
    if (owed > produced) lead = std::max<std::size_t>(lead, owed - produced);
  }
  lead += static_cast<std::size_t>(probe->owed(1, chunk_frames)) + 1;
  std::unique_ptr<Handle> handle;
  if (auto error = make(handle)) return std::unexpected(*error);
  handle->lead = lead;
  handle->pending.assign(lead, 0.0f);
  return StreamResampler(std::move(handle), chunk_frames, ratio);
}

std::size_t StreamResampler::lead() const { return handle_->lead; }

std::expected<std::vector<float>, std::string> StreamResampler::process(std::span<const float> chunk) {
  if (chunk.size() != chunk_frames_)
    return std::unexpected(fmt::format("expected {} frames, got {}", chunk_frames_, chunk.size()));
  Handle& h = *handle_;
  if (soxr_error_t error = feed(h.soxr, chunk, h.pending)) return std::unexpected(std::string(error));
  ++h.chunks;
  const auto share = static_cast<std::size_t>(h.owed(h.chunks, chunk_frames_) - h.given);
  // The lead covers every later burst; should soxr ever lag further, silence stands in and the lead grows.
  if (h.pending.size() < share) {
    h.lead += share - h.pending.size();
    h.pending.insert(h.pending.begin(), share - h.pending.size(), 0.0f);
  }
  std::vector<float> out(h.pending.begin(), h.pending.begin() + static_cast<std::ptrdiff_t>(share));
  h.pending.erase(h.pending.begin(), h.pending.begin() + static_cast<std::ptrdiff_t>(share));
  h.given += share;
  return out;
}

std::expected<std::vector<float>, std::string> StreamResampler::finish(std::span<const float> tail) {
  Handle& h = *handle_;
  if (soxr_error_t error = feed(h.soxr, tail, h.pending)) return std::unexpected(std::string(error));
  // A null input tells soxr the stream has ended: it gives back what its filter still holds.
  float buffer[4096];
  for (;;) {
    std::size_t done = 0;
    if (soxr_error_t error = soxr_process(h.soxr, nullptr, 0, nullptr, buffer, std::size(buffer), &done))
      return std::unexpected(std::string(error));
    h.pending.insert(h.pending.end(), buffer, buffer + done);
    if (done == 0) break;
  }
  const std::uint64_t frames = h.chunks * chunk_frames_ + tail.size();
  const std::uint64_t owed = frames * h.to_rate / h.from_rate + h.lead - h.given;
  h.pending.resize(static_cast<std::size_t>(owed), 0.0f);
  h.given += owed;
  return std::exchange(h.pending, {});
}

}  // namespace audio::capture
