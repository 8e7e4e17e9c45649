#include "audio/decoder/decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/capture/resampler.h"
#include "audio/storage/ffmpeg.h"
#include "core/child_process.h"
#include "core/log.h"
#include "core/text.h"

namespace audio::decoder {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::decoder";

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Removes the file when the decode returns, whatever the outcome.
struct TempFile {
  fs::path path;
  ~TempFile() {
    if (!path.empty()) {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  }
};

std::expected<fs::path, std::string> create_temp_wav(const fs::path& folder) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::string error;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".parvolen_log_decode_";
    for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
    fs::path candidate = folder / (name + ".wav");
    // O_EXCL: never reuse a name someone else created.
    FILE* file = std::fopen(candidate.c_str(), "wx");
    if (file) {
      std::fclose(file);
      return candidate;
    }
    error = std::strerror(errno);
    if (errno != EEXIST) break;
  }
  return std::unexpected(error);
}

std::mutex temp_wav_lock;
TempWavMaker temp_wav_maker;

std::expected<fs::path, std::string> make_temp_wav(const fs::path& folder) {
  TempWavMaker maker;
  {
    std::lock_guard lock(temp_wav_lock);
    maker = temp_wav_maker;
  }
  return maker ? maker(folder) : create_temp_wav(folder);
}

std::expected<void, std::string> convert_to_wav_with_ffmpeg(const fs::path& input, const std::string& extension,
                                                            TempFile& temp, const ProgressCallback& progress) {
  core::log::info(kTarget, "Format requires ffmpeg pre-conversion: .{}", extension);
  auto ffmpeg = audio::storage::ffmpeg::find_ffmpeg_path();
  if (!ffmpeg)
    return std::unexpected(
        fmt::format("FFmpeg not found. FFmpeg is required to decode .{} files. It will be "
                    "downloaded automatically on next launch, or install it manually.",
                    extension));
  fs::path folder = input.parent_path().empty() ? fs::path(".") : input.parent_path();
  auto created = make_temp_wav(folder);
  if (!created) {
    // A read-only folder beside the input: the temporary directory serves instead.
    created = make_temp_wav(fs::temp_directory_path());
    if (!created) return std::unexpected(fmt::format("Failed to create temporary WAV file: {}", created.error()));
  }
  temp.path = *created;
  core::log::info(kTarget, "Converting .{} to temporary WAV via ffmpeg: {} -> {}", extension, input.string(),
                  temp.path.string());
  if (progress) progress(0, "Converting audio format with FFmpeg...");
  std::vector<std::string> argv{ffmpeg->string(), "-i",        input.string(), "-vn",
                                "-acodec",        "pcm_s16le", "-y",           temp.path.string()};
  core::log::debug(kTarget, "FFmpeg conversion command: {}", fmt::join(argv, " "));
  auto run = core::run_process(argv);
  if (!run) return std::unexpected(fmt::format("Failed to spawn ffmpeg process: {}", run.error()));
  core::log::debug(kTarget, "FFmpeg stderr: {}", run->stderr_text);
  if (run->exit_code != 0) {
    core::log::error(kTarget, "FFmpeg conversion failed (exit code: {}): {}", run->exit_code, run->stderr_text);
    return std::unexpected(fmt::format(
        "FFmpeg conversion failed with exit code: {}. The file may be corrupted or in an unsupported format.",
        run->exit_code));
  }
  std::error_code ec;
  auto size = fs::file_size(temp.path, ec);
  if (ec) return std::unexpected(fmt::format("FFmpeg output file not found: {}", ec.message()));
  if (size == 0) return std::unexpected("FFmpeg produced an empty output file. The input may contain no audio.");
  if (progress) progress(100, "FFmpeg conversion complete");
  core::log::info(kTarget, "FFmpeg conversion complete: {} bytes output", size);
  return {};
}

struct Demuxer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~Demuxer() {
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
};

std::expected<DecodedAudio, std::string> decode_file(const fs::path& path, const ProgressCallback& progress) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
      return std::unexpected(fmt::format("Failed to open audio file '{}': {}", path.string(), std::strerror(errno)));
  }
  Demuxer d;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "probesize", "65536", 0);
  int rc = avformat_open_input(&d.format, path.c_str(), nullptr, nullptr);
  av_dict_free(&options);
  if (rc < 0) return std::unexpected(fmt::format("Failed to probe audio format: {}", av_error(rc)));
  if ((rc = avformat_find_stream_info(d.format, nullptr)) < 0)
    return std::unexpected(fmt::format("Failed to probe audio format: {}", av_error(rc)));
  int track = -1;
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    auto* par = d.format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (track < 0) return std::unexpected("No audio track found in file");
  AVStream* stream = d.format->streams[track];
  const int meta_rate = stream->codecpar->sample_rate;
  if (meta_rate <= 0) return std::unexpected("Unknown sample rate");
  int meta_channels = stream->codecpar->ch_layout.nb_channels > 0 ? stream->codecpar->ch_layout.nb_channels : 1;
  core::log::debug(kTarget, "Audio track: {}Hz, {} channels (from metadata)", meta_rate, meta_channels);
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::unexpected(fmt::format("Failed to create decoder: {}", av_error(AVERROR_DECODER_NOT_FOUND)));
  d.codec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(d.codec, stream->codecpar);
  if ((rc = avcodec_open2(d.codec, codec, nullptr)) < 0)
    return std::unexpected(fmt::format("Failed to create decoder: {}", av_error(rc)));

  std::optional<std::uint64_t> estimate;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    auto frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, meta_rate});
    estimate = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(meta_channels);
  }
  const bool report = progress && estimate && *estimate > 0;
  std::uint32_t last_percent = 0;

  DecodedAudio out;
  out.sample_rate = static_cast<std::uint32_t>(meta_rate);
  out.channels = static_cast<std::uint16_t>(meta_channels);
  bool converter_ready = false;
  AVChannelLayout layout{};

  auto take_frames = [&]() {
    while (avcodec_receive_frame(d.codec, d.frame) == 0) {
      AVFrame* f = d.frame;
      int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : meta_channels;
      // A block that differs from the first one (layout or rate) gets a converter of its own.
      if (!converter_ready || f->sample_rate != static_cast<int>(out.sample_rate) || channels != out.channels) {
        if (!converter_ready) {
          if (channels != meta_channels)
            core::log::info(kTarget, "Channel count corrected: metadata={} actual={} (using actual)", meta_channels,
                            channels);
          if (f->sample_rate != meta_rate)
            core::log::info(kTarget, "Sample rate corrected: metadata={} actual={} (using actual)", meta_rate,
                            f->sample_rate);
        }
        out.channels = static_cast<std::uint16_t>(channels);
        out.sample_rate = static_cast<std::uint32_t>(f->sample_rate);
        swr_free(&d.swr);
        av_channel_layout_uninit(&layout);
        if (f->ch_layout.nb_channels > 0)
          av_channel_layout_copy(&layout, &f->ch_layout);
        else
          av_channel_layout_default(&layout, channels);
        if (swr_alloc_set_opts2(&d.swr, &layout, AV_SAMPLE_FMT_FLT, f->sample_rate, &layout,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
            swr_init(d.swr) < 0) {
          core::log::warn(kTarget, "Error decoding packet: {}", "cannot convert the decoded samples");
          swr_free(&d.swr);
          converter_ready = false;
          continue;
        }
        converter_ready = true;
      }
      std::size_t at = out.samples.size();
      out.samples.resize(at + static_cast<std::size_t>(f->nb_samples) * out.channels);
      auto* dst = reinterpret_cast<std::uint8_t*>(out.samples.data() + at);
      int got =
          swr_convert(d.swr, &dst, f->nb_samples, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
      out.samples.resize(at + static_cast<std::size_t>(std::max(got, 0)) * out.channels);
      if (report) {
        auto percent = static_cast<std::uint32_t>(static_cast<double>(out.samples.size()) /
                                                  static_cast<double>(*estimate) * 100.0);
        if (percent < 101 && percent >= last_percent + 10) {
          progress(percent, fmt::format("Decoding audio: {}%", percent));
          last_percent = percent;
        }
      }
    }
  };

  for (;;) {
    rc = av_read_frame(d.format, d.packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0) {
      core::log::warn(kTarget, "Error reading packet: {}", av_error(rc));
      break;
    }
    if (d.packet->stream_index == track) {
      if ((rc = avcodec_send_packet(d.codec, d.packet)) < 0)
        core::log::warn(kTarget, "Error decoding packet: {}", av_error(rc));
      else
        take_frames();
    }
    av_packet_unref(d.packet);
  }
  avcodec_send_packet(d.codec, nullptr);
  take_frames();
  av_channel_layout_uninit(&layout);
  if (progress) progress(100, "Decoding complete");
  if (out.samples.empty()) return std::unexpected("No audio samples decoded from file");
  out.duration_seconds = static_cast<double>(out.samples.size() / std::max<std::uint16_t>(out.channels, 1)) /
                         static_cast<double>(out.sample_rate);
  core::log::info(kTarget, "Decoded {} samples ({:.2}s) at {}Hz, {} channels", out.samples.size(), out.duration_seconds,
                  out.sample_rate, out.channels);
  return out;
}

}  // namespace

std::expected<DecodedAudio, std::string> decode_audio_file_with_progress(const fs::path& path,
                                                                         ProgressCallback progress) {
  core::log::info(kTarget, "Decoding audio file: {}", path.string());
  std::string extension = path.has_extension() ? path.extension().string().substr(1) : "";
  std::string folded = core::text::ascii_lower(extension);
  TempFile temp;
  if (folded == "webm" || folded == "mkv" || folded == "wma") {
    if (auto converted = convert_to_wav_with_ffmpeg(path, extension, temp, progress); !converted)
      return std::unexpected(converted.error());
    return decode_file(temp.path, progress);
  }
  return decode_file(path, progress);
}

std::vector<float> chunked_resample_with_progress(std::span<const float> mono, std::uint32_t rate,
                                                  const ProgressCallback& progress) {
  const std::size_t chunk = static_cast<std::size_t>(rate) * 60;
  const std::size_t overlap = rate / 10;
  const double ratio = 16000.0 / rate;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t start = 0; chunk > 0 && start < mono.size(); start += chunk)
    ranges.emplace_back(start, std::min(start + chunk + overlap, mono.size()));
  core::log::info(kTarget,
                  "Parallel chunked sinc resampling: {} chunks of ~60s each with 100ms cross-fade ({} total samples)",
                  ranges.size(), mono.size());
  std::vector<std::expected<std::vector<float>, std::string>> results(ranges.size());
  {
    const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t w = 0; w < std::min(workers, ranges.size()); ++w)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < ranges.size();)
          results[i] =
              audio::capture::resample(mono.subspan(ranges[i].first, ranges[i].second - ranges[i].first), rate, 16000);
      });
    for (auto& t : pool) t.join();
  }
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(ratio * static_cast<double>(mono.size())) + 1024);
  const auto out_overlap = static_cast<std::size_t>(ratio * static_cast<double>(overlap));
  for (std::size_t c = 0; c < results.size(); ++c) {
    if (!results[c]) {
      core::log::warn(kTarget, "Resampling failed on chunk {}/{}: {}, falling back to single-pass sinc resampler",
                      c + 1, results.size(), results[c].error());
      return audio::capture::resample_audio(mono, rate, 16000);
    }
    const auto& part = *results[c];
    std::size_t n = c == 0 ? 0 : std::min({out.size(), part.size(), out_overlap});
    const std::size_t base = out.size() - n;
    for (std::size_t j = 0; j < n; ++j) {
      float t = static_cast<float>(j) / static_cast<float>(n);
      out[base + j] = out[base + j] * (1.0f - t) + part[j] * t;
    }
    out.insert(out.end(), part.begin() + static_cast<std::ptrdiff_t>(n), part.end());
    if (progress) {
      double p = static_cast<double>(c + 1) / static_cast<double>(results.size()) * 100.0;
      if (c + 1 == results.size() || (c + 1) % 10 == 0)
        core::log::info(kTarget, "Resampling progress: {}/{} chunks ({:.0f}%)", c + 1, results.size(), p);
      progress(static_cast<std::uint32_t>(p), fmt::format("Resampling audio: {:.0f}%", std::round(p)));
    }
  }
  core::log::info(kTarget, "Parallel chunked sinc resampling complete: {} -> {} samples", mono.size(), out.size());
  return out;
}

std::vector<float> DecodedAudio::to_whisper_format_with_progress(ProgressCallback progress) const {
  std::vector<float> mono;
  if (channels < 2) {
    mono = samples;
  } else {
    core::log::info(kTarget, "Converting {} channels to mono ({} samples)", channels, samples.size());
    mono = audio::capture::audio_to_mono(samples, channels);
  }
  if (!mono.empty()) {
    float peak = 0;
    for (float s : mono)
      if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
    if (peak > 1.0f) {
      core::log::info(kTarget, "Audio samples exceed valid range (max: {:.3}), normalizing...", peak);
      const float scale = 1.0f / peak;
      for (float& s : mono) s *= scale;
    }
    for (float& s : mono) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
  }
  if (sample_rate == 16000) return mono;
  std::vector<float> out;
  if (mono.size() <= kChunkedThreshold) {
    core::log::info(kTarget, "Resampling {} samples from {}Hz to {}Hz", mono.size(), sample_rate, 16000);
    out = audio::capture::resample_audio(mono, sample_rate, 16000);
  } else {
    core::log::info(kTarget, "Chunked sinc resampling {} samples from {}Hz to {}Hz (large file mode)", mono.size(),
                    sample_rate, 16000);
    out = chunked_resample_with_progress(mono, sample_rate, progress);
  }
  for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
  return out;
}

void set_temp_wav_maker(TempWavMaker maker) {
  std::lock_guard lock(temp_wav_lock);
  temp_wav_maker = std::move(maker);
}

}  // namespace audio::decoder
