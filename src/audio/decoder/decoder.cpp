#include "audio/decoder/decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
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

// What a decode yields besides its samples: the format of the last block and how many samples came.
struct StreamInfo {
  std::size_t samples = 0;  // interleaved
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Hands every decoded block, interleaved float, to `sink` with the format it has; a sink that answers false
// ends the decode (the stream then answers std::nullopt inside the expected).
using BlockSink = std::function<bool(std::span<const float> block, std::uint32_t rate, std::uint16_t channels)>;

std::expected<std::optional<StreamInfo>, std::string> decode_stream(const fs::path& path,
                                                                    const ProgressCallback& progress,
                                                                    const std::function<void(std::size_t)>& expect,
                                                                    const BlockSink& sink) {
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
  if (estimate && expect) expect(static_cast<std::size_t>(*estimate));
  const bool report = progress && estimate && *estimate > 0;
  std::uint32_t last_percent = 0;

  StreamInfo info{0, static_cast<std::uint32_t>(meta_rate), static_cast<std::uint16_t>(meta_channels)};
  // swr writes each block into this one buffer, which the sink reads while it is still in cache.
  std::vector<float> block;
  bool converter_ready = false;
  bool stopped = false;
  AVChannelLayout layout{};

  auto take_frames = [&]() {
    while (!stopped && avcodec_receive_frame(d.codec, d.frame) == 0) {
      AVFrame* f = d.frame;
      int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : meta_channels;
      // A block that differs from the first one (layout or rate) gets a converter of its own.
      if (!converter_ready || f->sample_rate != static_cast<int>(info.sample_rate) || channels != info.channels) {
        if (!converter_ready) {
          if (channels != meta_channels)
            core::log::info(kTarget, "Channel count corrected: metadata={} actual={} (using actual)", meta_channels,
                            channels);
          if (f->sample_rate != meta_rate)
            core::log::info(kTarget, "Sample rate corrected: metadata={} actual={} (using actual)", meta_rate,
                            f->sample_rate);
        }
        info.channels = static_cast<std::uint16_t>(channels);
        info.sample_rate = static_cast<std::uint32_t>(f->sample_rate);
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
      const std::size_t wanted = static_cast<std::size_t>(f->nb_samples) * info.channels;
      if (block.size() < wanted) block.resize(wanted);
      auto* dst = reinterpret_cast<std::uint8_t*>(block.data());
      int got =
          swr_convert(d.swr, &dst, f->nb_samples, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
      const std::size_t produced = static_cast<std::size_t>(std::max(got, 0)) * info.channels;
      if (!sink(std::span<const float>(block.data(), produced), info.sample_rate, info.channels)) {
        stopped = true;
        break;
      }
      info.samples += produced;
      if (report) {
        auto percent =
            static_cast<std::uint32_t>(static_cast<double>(info.samples) / static_cast<double>(*estimate) * 100.0);
        if (percent < 101 && percent >= last_percent + 10) {
          progress(percent, fmt::format("Decoding audio: {}%", percent));
          last_percent = percent;
        }
      }
    }
  };

  while (!stopped) {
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
  av_channel_layout_uninit(&layout);
  if (stopped) return std::optional<StreamInfo>{};
  avcodec_send_packet(d.codec, nullptr);
  take_frames();
  if (stopped) return std::optional<StreamInfo>{};
  if (progress) progress(100, "Decoding complete");
  if (info.samples == 0) return std::unexpected("No audio samples decoded from file");
  const double duration = static_cast<double>(info.samples / std::max<std::uint16_t>(info.channels, 1)) /
                          static_cast<double>(info.sample_rate);
  core::log::info(kTarget, "Decoded {} samples ({:.2}s) at {}Hz, {} channels", info.samples, duration, info.sample_rate,
                  info.channels);
  return std::optional<StreamInfo>{info};
}

std::expected<DecodedAudio, std::string> decode_file(const fs::path& path, const ProgressCallback& progress) {
  DecodedAudio out;
  auto expect = [&](std::size_t samples) {
    // Growth by doubling would copy an hour of stereo several times over; a little headroom covers a
    // duration that is a few frames short. A damaged header may claim more than can be had: then we grow.
    try {
      out.samples.reserve(samples + samples / 64 + 4096);
    } catch (const std::exception&) {
    }
  };
  auto append = [&](std::span<const float> block, std::uint32_t, std::uint16_t) {
    out.samples.insert(out.samples.end(), block.begin(), block.end());
    return true;
  };
  auto info = decode_stream(path, progress, expect, append);
  if (!info) return std::unexpected(info.error());
  out.sample_rate = (*info)->sample_rate;
  out.channels = (*info)->channels;
  out.duration_seconds = static_cast<double>(out.samples.size() / std::max<std::uint16_t>(out.channels, 1)) /
                         static_cast<double>(out.sample_rate);
  return out;
}

using ChunkResults = std::vector<std::expected<std::vector<float>, std::string>>;

// Joins the resampled 60-second chunks in order, cross-fading each one's first 100 ms into the tail of the
// one before; nullopt when a chunk failed (the caller then resamples in one pass).
std::optional<std::vector<float>> merge_chunks(ChunkResults& results, std::uint32_t rate, std::size_t input_samples,
                                               const ProgressCallback& progress) {
  const double ratio = 16000.0 / rate;
  const std::size_t overlap = rate / 10;
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(ratio * static_cast<double>(input_samples)) + 1024);
  const auto out_overlap = static_cast<std::size_t>(ratio * static_cast<double>(overlap));
  for (std::size_t c = 0; c < results.size(); ++c) {
    if (!results[c]) {
      core::log::warn(kTarget, "Resampling failed on chunk {}/{}: {}, falling back to single-pass sinc resampler",
                      c + 1, results.size(), results[c].error());
      return std::nullopt;
    }
    auto& part = *results[c];
    std::size_t n = c == 0 ? 0 : std::min({out.size(), part.size(), out_overlap});
    const std::size_t base = out.size() - n;
    for (std::size_t j = 0; j < n; ++j) {
      float t = static_cast<float>(j) / static_cast<float>(n);
      out[base + j] = out[base + j] * (1.0f - t) + part[j] * t;
    }
    out.insert(out.end(), part.begin() + static_cast<std::ptrdiff_t>(n), part.end());
    part = {};
    if (progress) {
      double p = static_cast<double>(c + 1) / static_cast<double>(results.size()) * 100.0;
      if (c + 1 == results.size() || (c + 1) % 10 == 0)
        core::log::info(kTarget, "Resampling progress: {}/{} chunks ({:.0f}%)", c + 1, results.size(), p);
      progress(static_cast<std::uint32_t>(p), fmt::format("Resampling audio: {:.0f}%", std::round(p)));
    }
  }
  core::log::info(kTarget, "Parallel chunked sinc resampling complete: {} -> {} samples", input_samples, out.size());
  return out;
}

// The mono signal of a decode as it arrives, cut into the same 60-second chunks (plus 100 ms of overlap)
// that the whole-signal conversion makes, each resampled by a worker as soon as it is complete. Below the
// chunking threshold the signal is kept whole and converted in one pass, as the whole-signal form does.
class SpeechStream {
 public:
  // `expected_frames`, from the file's header, sizes the buffer that holds the signal until it is known
  // whether it is long enough to be chunked.
  SpeechStream(std::uint32_t rate, std::size_t expected_frames)
      : rate_(rate), chunk_(static_cast<std::size_t>(rate) * 60), overlap_(rate / 10) {
    try {
      pending_.reserve(std::min(expected_frames, kChunkedThreshold + chunk_ + overlap_) + 4096);
    } catch (const std::exception&) {
    }
  }
  SpeechStream(const SpeechStream&) = delete;
  SpeechStream& operator=(const SpeechStream&) = delete;
  ~SpeechStream() { stop_workers(true); }

  // False when the block's format is not the first block's: the stream cannot reinterpret what it already
  // handed to the workers.
  bool append(std::span<const float> block, std::uint32_t rate, std::uint16_t channels) {
    if (channels_ == 0) channels_ = channels;
    if (rate != rate_ || channels != channels_) return false;
    mixed_.clear();
    audio::capture::append_mono(block, channels, mixed_);
    for (float sample : mixed_) {
      if (std::isfinite(sample))
        peak_ = std::max(peak_, std::fabs(sample));
      else
        sample = 0.0f;  // the conversion zeroes what is not a number; doing it now changes nothing after
      pending_.push_back(sample);
      if (chunked_ && pending_.size() == chunk_ + overlap_) dispatch_full();
    }
    total_ += mixed_.size();
    if (!chunked_ && rate_ != 16000 && chunk_ > 0 && total_ > kChunkedThreshold) begin_chunked();
    return true;
  }

  // The 16 kHz signal, or nullopt when a chunk failed to convert.
  std::optional<std::vector<float>> finish(const ProgressCallback& progress) {
    if (channels_ >= 2)
      core::log::info(kTarget, "Converting {} channels to mono ({} samples)", channels_, total_ * channels_);
    const float scale = peak_ > 1.0f ? 1.0f / peak_ : 1.0f;
    if (peak_ > 1.0f) core::log::info(kTarget, "Audio samples exceed valid range (max: {:.3}), normalizing...", peak_);
    if (!chunked_) {
      if (peak_ > 1.0f)
        for (float& s : pending_) s = std::clamp(s * scale, -1.0f, 1.0f);
      if (rate_ == 16000) return std::move(pending_);
      core::log::info(kTarget, "Resampling {} samples from {}Hz to {}Hz", pending_.size(), rate_, 16000);
      auto out = audio::capture::resample_audio(pending_, rate_, 16000);
      pending_ = {};
      for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
      return out;
    }
    core::log::info(kTarget, "Chunked sinc resampling {} samples from {}Hz to {}Hz (large file mode)", total_, rate_,
                    16000);
    // The tail: the chunk that starts here, and one more when the signal reaches past its first minute.
    if (pending_.size() > chunk_) enqueue(next_ + 1, std::vector<float>(pending_.begin() + chunk_, pending_.end()));
    enqueue(next_, std::move(pending_));
    stop_workers(false);
    auto out = merge_chunks(results_, rate_, total_, progress);
    if (!out) return std::nullopt;
    // Resampling is linear, so scaling its output equals scaling its input (to rounding).
    for (float& s : *out) s = std::clamp(s * scale, -1.0f, 1.0f);
    return out;
  }

 private:
  void begin_chunked() {
    chunked_ = true;
    std::size_t start = 0;
    for (; pending_.size() - start >= chunk_ + overlap_; start += chunk_)
      enqueue(next_++, std::vector<float>(pending_.begin() + static_cast<std::ptrdiff_t>(start),
                                          pending_.begin() + static_cast<std::ptrdiff_t>(start + chunk_ + overlap_)));
    std::vector<float> rest(pending_.begin() + static_cast<std::ptrdiff_t>(start), pending_.end());
    rest.reserve(chunk_ + overlap_);
    pending_ = std::move(rest);
  }

  void dispatch_full() {
    std::vector<float> next = spare();
    next.assign(pending_.end() - static_cast<std::ptrdiff_t>(overlap_), pending_.end());
    enqueue(next_++, std::move(pending_));
    pending_ = std::move(next);
  }

  std::vector<float> spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) {
      std::vector<float> fresh;
      fresh.reserve(chunk_ + overlap_);
      return fresh;
    }
    auto buffer = std::move(spares_.back());
    spares_.pop_back();
    return buffer;
  }

  void enqueue(std::size_t index, std::vector<float> samples) {
    {
      std::lock_guard lock(mutex_);
      if (results_.size() <= index) results_.resize(index + 1);
      jobs_.emplace_back(index, std::move(samples));
    }
    if (workers_.empty()) {
      const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
      for (std::size_t w = 0; w < count; ++w) workers_.emplace_back([this] { work(); });
    }
    ready_.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto [index, samples] = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      auto converted = audio::capture::resample(samples, rate_, 16000);
      samples.clear();
      lock.lock();
      results_[index] = std::move(converted);
      if (samples.capacity() >= chunk_ + overlap_ && spares_.size() < 4) spares_.push_back(std::move(samples));
    }
  }

  void stop_workers(bool drop_jobs) {
    {
      std::lock_guard lock(mutex_);
      if (drop_jobs) jobs_.clear();
      closed_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

  const std::uint32_t rate_;
  const std::size_t chunk_;
  const std::size_t overlap_;
  std::uint16_t channels_ = 0;
  std::size_t total_ = 0;  // mono samples so far
  float peak_ = 0;
  bool chunked_ = false;
  std::vector<float> pending_;
  std::vector<float> mixed_;  // the block in mono, reused
  std::size_t next_ = 0;      // index of the chunk that starts at pending_[0]

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<std::size_t, std::vector<float>>> jobs_;
  ChunkResults results_;
  std::vector<std::vector<float>> spares_;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

// Runs `decode` on the file itself, or on FFmpeg's WAV of it for the containers the library reads badly.
template <typename Decode>
auto on_decodable(const fs::path& path, const ProgressCallback& progress, Decode decode) -> decltype(decode(path)) {
  core::log::info(kTarget, "Decoding audio file: {}", path.string());
  std::string extension = path.has_extension() ? path.extension().string().substr(1) : "";
  std::string folded = core::text::ascii_lower(extension);
  TempFile temp;
  if (folded == "webm" || folded == "mkv" || folded == "wma") {
    if (auto converted = convert_to_wav_with_ffmpeg(path, extension, temp, progress); !converted)
      return std::unexpected(converted.error());
    return decode(temp.path);
  }
  return decode(path);
}

}  // namespace

std::expected<DecodedAudio, std::string> decode_audio_file_with_progress(const fs::path& path,
                                                                         ProgressCallback progress) {
  return on_decodable(path, progress, [&](const fs::path& file) { return decode_file(file, progress); });
}

std::expected<SpeechAudio, std::string> decode_to_whisper_format_with_progress(const fs::path& path,
                                                                               const SpeechProgress& progress) {
  bool redo = false;
  auto streamed =
      on_decodable(path, progress.decoding, [&](const fs::path& file) -> std::expected<SpeechAudio, std::string> {
        std::optional<SpeechStream> stream;
        std::size_t expected_samples = 0;
        auto expect = [&](std::size_t samples) { expected_samples = samples; };
        auto sink = [&](std::span<const float> block, std::uint32_t rate, std::uint16_t channels) {
          if (!stream) stream.emplace(rate, expected_samples / std::max<std::uint16_t>(channels, 1));
          return stream->append(block, rate, channels);
        };
        auto info = decode_stream(file, progress.decoding, expect, sink);
        if (!info) return std::unexpected(info.error());
        if (!*info) {
          core::log::info(kTarget, "The audio format changes within the file; converting it as a whole");
          redo = true;
          return SpeechAudio{};
        }
        SpeechAudio out;
        out.sample_rate = (*info)->sample_rate;
        out.channels = (*info)->channels;
        out.duration_seconds = static_cast<double>((*info)->samples / std::max<std::uint16_t>(out.channels, 1)) /
                               static_cast<double>(out.sample_rate);
        if (progress.decoded && !progress.decoded()) return std::unexpected(std::string(kConversionStopped));
        auto samples = stream->finish(progress.resampling);
        if (!samples) {
          redo = true;
          return SpeechAudio{};
        }
        out.samples = std::move(*samples);
        return out;
      });
  if (!redo) return streamed;
  auto decoded = decode_audio_file_with_progress(path, progress.decoding);
  if (!decoded) return std::unexpected(decoded.error());
  if (progress.decoded && !progress.decoded()) return std::unexpected(std::string(kConversionStopped));
  SpeechAudio out{decoded->to_whisper_format_with_progress(progress.resampling), decoded->duration_seconds,
                  decoded->sample_rate, decoded->channels};
  return out;
}

std::vector<float> chunked_resample_with_progress(std::span<const float> mono, std::uint32_t rate,
                                                  const ProgressCallback& progress) {
  const std::size_t chunk = static_cast<std::size_t>(rate) * 60;
  const std::size_t overlap = rate / 10;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t start = 0; chunk > 0 && start < mono.size(); start += chunk)
    ranges.emplace_back(start, std::min(start + chunk + overlap, mono.size()));
  core::log::info(kTarget,
                  "Parallel chunked sinc resampling: {} chunks of ~60s each with 100ms cross-fade ({} total samples)",
                  ranges.size(), mono.size());
  ChunkResults results(ranges.size());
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
  auto out = merge_chunks(results, rate, mono.size(), progress);
  return out ? std::move(*out) : audio::capture::resample_audio(mono, rate, 16000);
}

std::vector<float> DecodedAudio::to_whisper_format_with_progress(ProgressCallback progress) const {
  // One pass makes the mono signal and finds its peak and any non-finite sample; the scale-and-clamp pass
  // runs only when one of them asks for it, and a mono file is not copied unless it must change.
  std::vector<float> mono;
  std::span<const float> signal = samples;
  float peak = 0;
  bool finite = true;
  auto measure = [&](float s) {
    if (std::isfinite(s))
      peak = std::max(peak, std::fabs(s));
    else
      finite = false;
  };
  if (channels < 2) {
    for (float s : samples) measure(s);
  } else {
    core::log::info(kTarget, "Converting {} channels to mono ({} samples)", channels, samples.size());
    mono = audio::capture::audio_to_mono(samples, channels);
    for (float s : mono) measure(s);
    signal = mono;
  }
  if (peak > 1.0f || !finite) {
    if (mono.empty()) {
      mono.assign(samples.begin(), samples.end());
      signal = mono;
    }
    const float scale = peak > 1.0f ? 1.0f / peak : 1.0f;
    if (peak > 1.0f) core::log::info(kTarget, "Audio samples exceed valid range (max: {:.3}), normalizing...", peak);
    for (float& s : mono) s = std::isfinite(s) ? std::clamp(s * scale, -1.0f, 1.0f) : 0.0f;
  }
  if (sample_rate == 16000) return mono.empty() ? std::vector<float>(signal.begin(), signal.end()) : std::move(mono);
  std::vector<float> out;
  if (signal.size() <= kChunkedThreshold) {
    core::log::info(kTarget, "Resampling {} samples from {}Hz to {}Hz", signal.size(), sample_rate, 16000);
    out = audio::capture::resample_audio(signal, sample_rate, 16000);
  } else {
    core::log::info(kTarget, "Chunked sinc resampling {} samples from {}Hz to {}Hz (large file mode)", signal.size(),
                    sample_rate, 16000);
    out = chunked_resample_with_progress(signal, sample_rate, progress);
  }
  for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
  return out;
}

void set_temp_wav_maker(TempWavMaker maker) {
  std::lock_guard lock(temp_wav_lock);
  temp_wav_maker = std::move(maker);
}

}  // namespace audio::decoder
