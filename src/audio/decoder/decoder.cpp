#include "audio/decoder/decoder.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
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
#include "core/processors.h"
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
        fmt::format("FFmpeg not found. FFmpeg is required to decode .{} files. Install it with your package "
                    "manager ({}), then import the file again.",
                    extension, audio::storage::ffmpeg::kInstallHint));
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

std::atomic<std::uint64_t> g_decodes{0};

// `quiet`: a second decode of a file whose first one has logged already.
std::expected<std::optional<StreamInfo>, std::string> decode_stream(const fs::path& path,
                                                                    const ProgressCallback& progress,
                                                                    const std::function<void(std::size_t)>& expect,
                                                                    const BlockSink& sink, bool quiet = false) {
  ++g_decodes;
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
  if (!quiet) core::log::debug(kTarget, "Audio track: {}Hz, {} channels (from metadata)", meta_rate, meta_channels);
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
        if (!converter_ready && !quiet) {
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
          if (!quiet) core::log::warn(kTarget, "Error decoding packet: {}", "cannot convert the decoded samples");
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
      if (!quiet) core::log::warn(kTarget, "Error reading packet: {}", av_error(rc));
      break;
    }
    if (d.packet->stream_index == track) {
      if ((rc = avcodec_send_packet(d.codec, d.packet)) >= 0)
        take_frames();
      else if (!quiet)
        core::log::warn(kTarget, "Error decoding packet: {}", av_error(rc));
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
  if (!quiet)
    core::log::info(kTarget, "Decoded {} samples ({:.2}s) at {}Hz, {} channels", info.samples, duration,
                    info.sample_rate, info.channels);
  return std::optional<StreamInfo>{info};
}

std::expected<DecodedAudio, std::string> decode_file(const fs::path& path, const ProgressCallback& progress,
                                                     bool quiet = false) {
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
  auto info = decode_stream(path, progress, expect, append, quiet);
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

// Large buffers here are written once, front to back. Backed by huge pages they take a fraction of the page
// faults, which on a virtual machine cost more than the copying itself (an hour of output is 230 MB).
void prefer_huge_pages(const std::vector<float>& buffer) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + buffer.capacity() * sizeof(float)) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

std::vector<float> reserved(std::size_t samples) {
  std::vector<float> buffer;
  try {
    buffer.reserve(samples);
  } catch (const std::exception&) {
    return buffer;  // a damaged header may promise more than can be had: then the buffer grows instead
  }
  prefer_huge_pages(buffer);
  return buffer;
}

// The mono signal of a decode as it arrives, converted to 16 kHz exactly as the whole-signal conversion
// converts it. A file whose header promises more than the chunking threshold is kept from the start in
// the same 60-second chunks (plus 100 ms of overlap) that conversion cuts; once the signal is past the
// threshold, each is resampled by a worker as soon as it is full and joined into the output, in order, by
// whichever worker finds the next one ready, so the whole file never sits in memory. Any other file is
// kept whole and converted at the end.
// The peak rule needs the whole file's peak before the first chunk is resampled: a chunked file whose
// peak exceeds 1 is therefore decoded a second time with the scale known (`scale`).
// With a sink, the converted signal is handed to it as it settles instead of being kept: a 16 kHz file
// goes to it block by block (the peak rule is then applied by the sink at the end, sample by sample), a
// chunked one as each chunk is joined, a short one when it is converted.
class SpeechStream {
 public:
  enum class Outcome { converted, rescale, failed, sink_failed };

  SpeechStream(std::uint32_t rate, std::size_t expected_frames, std::optional<float> peak = std::nullopt,
               SpeechSink* sink = nullptr)
      : rate_(rate),
        chunk_(static_cast<std::size_t>(rate) * 60),
        overlap_(rate / 10),
        ratio_(rate ? 16000.0 / rate : 0.0),
        out_overlap_(static_cast<std::size_t>(ratio_ * static_cast<double>(overlap_))),
        known_peak_(peak),
        scale_(peak ? 1.0f / *peak : 1.0f),
        sink_(sink),
        direct_(sink && rate == 16000) {
    whole_ = !direct_ && (rate_ == 16000 || chunk_ == 0 || expected_frames <= kChunkedThreshold);
    if (direct_) return;
    if (whole_) {
      pending_ = reserved(std::min(expected_frames, kChunkedThreshold + chunk_ + overlap_) + 4096);
    } else {
      if (!sink_)
        out_ = reserved(static_cast<std::size_t>(ratio_ * static_cast<double>(expected_frames)) + expected_frames / 64 +
                        1024);
      workers_wanted_ = std::max(1u, core::available_processors());
      // The chunks before the threshold are all kept until the file is known to pass it.
      buffer_limit_ = std::max(workers_wanted_ + 2, kChunkedThreshold / chunk_ + 3);
    }
  }
  SpeechStream(const SpeechStream&) = delete;
  SpeechStream& operator=(const SpeechStream&) = delete;
  ~SpeechStream() { stop_workers(true); }

  float peak() const { return peak_; }
  bool sink_failed() const { return sink_failed_.load(); }

  // False when the block's format is not the first block's: the stream cannot reinterpret what it already
  // handed to the workers.
  bool append(std::span<const float> block, std::uint32_t rate, std::uint16_t channels) {
    if (channels_ == 0) channels_ = channels;
    if (rate != rate_ || channels != channels_) return false;
    interleaved_ += block.size();
    mixed_.clear();
    audio::capture::append_mono(block, channels, mixed_);
    // What the range rule makes of each sample: what is not a number becomes 0, and with the file's peak
    // known, the scaled sample is clamped. Without a known peak the rest waits for the end.
    if (known_peak_) {
      for (float& s : mixed_) s = std::isfinite(s) ? std::clamp(s * scale_, -1.0f, 1.0f) : 0.0f;
    } else {
      for (float& s : mixed_) {
        if (std::isfinite(s))
          peak_ = std::max(peak_, std::fabs(s));
        else
          s = 0.0f;
      }
    }
    std::span<const float> rest = mixed_;
    if (direct_) {
      total_ += rest.size();
      if (!sink_->append(rest)) sink_failed_ = true;
      return !sink_failed_;
    }
    if (sink_failed_) return false;
    if (whole_) {
      pending_.insert(pending_.end(), rest.begin(), rest.end());
      total_ += rest.size();
      if (rate_ != 16000 && chunk_ > 0 && total_ > kChunkedThreshold) cut_into_chunks();
      return true;
    }
    while (!rest.empty()) {
      if (current_.capacity() == 0) current_ = take_buffer();
      const std::size_t take = std::min(rest.size(), chunk_ + overlap_ - current_.size());
      current_.insert(current_.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(take));
      rest = rest.subspan(take);
      if (current_.size() == chunk_ + overlap_) {
        std::vector<float> next = take_buffer();
        next.assign(current_.end() - static_cast<std::ptrdiff_t>(overlap_), current_.end());
        submit(next_++, std::move(current_));
        current_ = std::move(next);
      }
    }
    total_ += mixed_.size();
    if (!chunked_ && total_ > kChunkedThreshold) {
      {
        std::lock_guard lock(mutex_);
        chunked_ = true;
      }
      for (auto& [index, buffer] : kept_) enqueue(index, std::move(buffer));
      kept_.clear();
    }
    return true;
  }

  // The 16 kHz signal when `converted`. `rescale`: the file's peak (peak()) exceeds 1 and it was cut into
  // chunks before that was known; nothing was logged or reported. `failed`: a chunk failed to convert, which
  // is logged; the caller converts the whole input in one pass.
  Outcome finish(const ProgressCallback& progress, std::vector<float>& out) {
    if (direct_) return finish_direct();
    const bool chunked = rate_ != 16000 && chunk_ > 0 && total_ > kChunkedThreshold;
    if (chunked && !known_peak_ && peak_ > 1.0f) {
      stop_workers(true);
      return Outcome::rescale;
    }
    if (channels_ >= 2)
      core::log::info(kTarget, "Converting {} channels to mono ({} samples)", channels_, interleaved_);
    const float peak = known_peak_ ? *known_peak_ : peak_;
    if (peak > 1.0f) core::log::info(kTarget, "Audio samples exceed valid range (max: {:.3}), normalizing...", peak);
    if (!chunked) {
      out = whole_signal();
      if (!known_peak_ && peak > 1.0f) {
        const float scale = 1.0f / peak;
        for (float& s : out) s = std::clamp(s * scale, -1.0f, 1.0f);
      }
      if (rate_ == 16000) return Outcome::converted;
      core::log::info(kTarget, "Resampling {} samples from {}Hz to {}Hz", out.size(), rate_, 16000);
      out = audio::capture::resample_audio(out, rate_, 16000);
      for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
      if (sink_) {
        const bool kept = sink_->append(out);
        out = {};
        if (!kept) return Outcome::sink_failed;
      }
      return Outcome::converted;
    }
    core::log::info(kTarget, "Chunked sinc resampling {} samples from {}Hz to {}Hz (large file mode)", total_, rate_,
                    16000);
    // The tail: the chunk that starts in it, and one more when it reaches past that chunk's first minute.
    if (current_.size() > chunk_)
      enqueue(next_ + 1, std::vector<float>(current_.begin() + static_cast<std::ptrdiff_t>(chunk_), current_.end()));
    enqueue(next_, std::move(current_));
    const std::size_t chunks = results_.size();
    core::log::info(kTarget,
                    "Parallel chunked sinc resampling: {} chunks of ~60s each with 100ms cross-fade ({} total samples)",
                    chunks, total_);
    stop_workers(false);
    {
      std::unique_lock lock(mutex_);
      join_ready(lock);
    }
    const std::size_t joined = failed_ ? failed_->first : chunks;
    for (std::size_t c = 0; c < joined && progress; ++c) {
      const double p = static_cast<double>(c + 1) / static_cast<double>(chunks) * 100.0;
      if (c + 1 == chunks || (c + 1) % 10 == 0)
        core::log::info(kTarget, "Resampling progress: {}/{} chunks ({:.0f}%)", c + 1, chunks, p);
      progress(static_cast<std::uint32_t>(p), fmt::format("Resampling audio: {:.0f}%", std::round(p)));
    }
    if (sink_failed_) return Outcome::sink_failed;
    if (failed_) {
      core::log::warn(kTarget, "Resampling failed on chunk {}/{}: {}, falling back to single-pass sinc resampler",
                      failed_->first + 1, chunks, failed_->second);
      failure_ = failed_->second;
      return Outcome::failed;
    }
    for (std::size_t k = clamped_; k < out_.size(); ++k) out_[k] = std::clamp(out_[k], -1.0f, 1.0f);
    core::log::info(kTarget, "Parallel chunked sinc resampling complete: {} -> {} samples", total_,
                    handed_ + out_.size());
    if (sink_) {
      if (!sink_->append(out_)) return Outcome::sink_failed;
      out_ = {};
      return Outcome::converted;
    }
    out = std::move(out_);
    return Outcome::converted;
  }

  // Why a chunk could not be resampled (Outcome::failed).
  const std::string& failure() const { return failure_; }

 private:
  // A 16 kHz file went to the sink as it came: the peak rule is what is left to apply.
  Outcome finish_direct() {
    if (sink_failed_) return Outcome::sink_failed;
    if (channels_ >= 2)
      core::log::info(kTarget, "Converting {} channels to mono ({} samples)", channels_, interleaved_);
    if (!known_peak_ && peak_ > 1.0f) {
      core::log::info(kTarget, "Audio samples exceed valid range (max: {:.3}), normalizing...", peak_);
      if (!sink_->scale(1.0f / peak_)) return Outcome::sink_failed;
    }
    return Outcome::converted;
  }

  // The signal in one piece when it stayed under the threshold, though its header promised more.
  std::vector<float> whole_signal() {
    if (whole_) return std::move(pending_);
    std::vector<float> signal;
    signal.reserve(total_);
    for (auto& [index, buffer] : kept_)
      signal.insert(signal.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chunk_));
    signal.insert(signal.end(), current_.begin(), current_.end());
    return signal;
  }

  // The whole signal has just passed the threshold although its header promised less: from here on it is
  // kept in chunks like a long file.
  void cut_into_chunks() {
    whole_ = false;
    {
      std::lock_guard lock(mutex_);
      chunked_ = true;
    }
    workers_wanted_ = std::max(1u, core::available_processors());
    buffer_limit_ = workers_wanted_ + 2;
    // Before the first worker starts: from then on the output belongs to whichever worker joins.
    if (!sink_) out_ = reserved(static_cast<std::size_t>(ratio_ * static_cast<double>(total_)) * 2 + 1024);
    std::size_t start = 0;
    for (; pending_.size() - start >= chunk_ + overlap_; start += chunk_)
      enqueue(next_++, std::vector<float>(pending_.begin() + static_cast<std::ptrdiff_t>(start),
                                          pending_.begin() + static_cast<std::ptrdiff_t>(start + chunk_ + overlap_)));
    current_ = take_buffer();
    current_.assign(pending_.begin() + static_cast<std::ptrdiff_t>(start), pending_.end());
    pending_ = {};
  }

  // A buffer for one chunk; once the file is known to be long, at most `buffer_limit_` exist, so that a
  // decoder faster than the workers waits for one to come back instead of holding the file in memory.
  std::vector<float> take_buffer() {
    std::unique_lock lock(mutex_);
    if (chunked_ && buffers_ >= buffer_limit_) returned_.wait(lock, [this] { return !spares_.empty(); });
    if (!spares_.empty()) {
      auto buffer = std::move(spares_.back());
      spares_.pop_back();
      buffer.clear();
      return buffer;
    }
    lock.unlock();
    auto buffer = reserved(chunk_ + overlap_);
    lock.lock();
    if (buffer.capacity() >= chunk_ + overlap_) ++buffers_;
    return buffer;
  }

  // Buffers of a chunk's size go back to the spares; others (the tail's, a copy) are dropped.
  void recycle_locked(std::vector<float> buffer) {
    if (buffer.capacity() < chunk_ + overlap_) return;
    spares_.push_back(std::move(buffer));
    returned_.notify_one();
  }

  // A full chunk: resampled at once when the file is known to be long, else kept until it is.
  void submit(std::size_t index, std::vector<float> samples) {
    if (chunked_)
      enqueue(index, std::move(samples));
    else
      kept_.emplace_back(index, std::move(samples));
  }

  void enqueue(std::size_t index, std::vector<float> samples) {
    {
      std::lock_guard lock(mutex_);
      if (results_.size() <= index) results_.resize(index + 1);
      jobs_.emplace_back(index, std::move(samples));
      if (workers_.size() < std::min(workers_wanted_, jobs_.size() + busy_)) {
        workers_.emplace_back([this] { work(); });
      }
    }
    ready_.notify_one();
  }

  void work() {
    std::vector<float> converted;
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto [index, samples] = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
      if (converted.capacity() == 0 && !converted_spares_.empty()) {
        converted = std::move(converted_spares_.back());
        converted_spares_.pop_back();
      }
      lock.unlock();
      if (converted.capacity() == 0) converted = reserved(static_cast<std::size_t>(ratio_ * (chunk_ + overlap_)) + 64);
      auto done = audio::capture::resample_into(samples, rate_, 16000, converted);
      lock.lock();
      --busy_;
      if (done)
        results_[index] = std::move(converted);
      else
        results_[index] = std::unexpected(done.error());
      converted = {};
      recycle_locked(std::move(samples));
      join_ready(lock);
    }
  }

  // Joins every chunk that is next in order and resampled, unless another thread is already at it. The
  // output is touched by the joining thread alone; the lock is not held while it copies.
  void join_ready(std::unique_lock<std::mutex>& lock) {
    if (joining_) return;
    joining_ = true;
    while (!failed_ && !sink_failed_ && next_join_ < results_.size() && results_[next_join_]) {
      auto part = std::move(*results_[next_join_]);
      results_[next_join_].reset();
      if (!part) {
        failed_.emplace(next_join_, part.error());
        break;
      }
      const std::size_t c = next_join_;
      lock.unlock();
      join(c, *part);
      lock.lock();
      if (converted_spares_.size() < workers_wanted_) converted_spares_.push_back(std::move(*part));
      ++next_join_;
    }
    joining_ = false;
  }

  // The whole-signal join: the first chunk whole, every later one cross-faded over the tail before it.
  // Samples no later chunk reaches are clamped at once, while they are still in the cache.
  void join(std::size_t c, const std::vector<float>& part) {
    const std::size_t n = c == 0 ? 0 : std::min({out_.size(), part.size(), out_overlap_});
    const std::size_t base = out_.size() - n;
    for (std::size_t j = 0; j < n; ++j) {
      float t = static_cast<float>(j) / static_cast<float>(n);
      out_[base + j] = out_[base + j] * (1.0f - t) + part[j] * t;
    }
    out_.insert(out_.end(), part.begin() + static_cast<std::ptrdiff_t>(n), part.end());
    const std::size_t settled = out_.size() > out_overlap_ ? out_.size() - out_overlap_ : 0;
    for (; clamped_ < settled; ++clamped_) out_[clamped_] = std::clamp(out_[clamped_], -1.0f, 1.0f);
    // What no later chunk reaches is final: a sink takes it, and only the tail to cross-fade stays.
    if (sink_ && settled > 0) {
      if (!sink_->append(std::span<const float>(out_.data(), settled))) sink_failed_ = true;
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(settled));
      handed_ += settled;
      clamped_ = 0;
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
  const double ratio_;
  const std::size_t out_overlap_;
  const std::optional<float> known_peak_;
  const float scale_;
  SpeechSink* const sink_;
  const bool direct_;  // a 16 kHz file handed to the sink block by block
  std::atomic<bool> sink_failed_{false};
  std::size_t handed_ = 0;  // output samples the sink has taken
  std::string failure_;
  bool whole_ = true;
  std::uint16_t channels_ = 0;
  std::size_t total_ = 0;  // mono samples so far
  std::size_t interleaved_ = 0;
  float peak_ = 0;
  std::vector<float> mixed_;    // the block in mono, reused
  std::vector<float> pending_;  // the whole signal, while it is kept whole
  std::vector<float> current_;  // the chunk being filled
  std::size_t next_ = 0;        // its index

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable returned_;
  bool chunked_ = false;  // the file is past the threshold: chunks are resampled as they fill
  bool closed_ = false;
  bool joining_ = false;
  std::size_t workers_wanted_ = 1;
  std::size_t buffer_limit_ = 0;
  std::size_t buffers_ = 0;  // chunk buffers in existence
  std::size_t busy_ = 0;
  std::deque<std::pair<std::size_t, std::vector<float>>> jobs_;
  std::vector<std::optional<std::expected<std::vector<float>, std::string>>> results_;
  std::vector<std::pair<std::size_t, std::vector<float>>> kept_;  // full chunks before the threshold
  std::vector<std::vector<float>> spares_;
  std::vector<std::vector<float>> converted_spares_;
  std::size_t next_join_ = 0;
  std::size_t clamped_ = 0;
  std::optional<std::pair<std::size_t, std::string>> failed_;
  std::vector<float> out_;
  std::vector<std::thread> workers_;
};

// The fallback of a failed chunk: the whole input in one pass, by the steps of the whole-signal conversion,
// whose log lines the stream has written already.
std::vector<float> convert_in_one_pass(const DecodedAudio& decoded) {
  std::vector<float> mono =
      decoded.channels < 2 ? decoded.samples : audio::capture::audio_to_mono(decoded.samples, decoded.channels);
  float peak = 0;
  for (float s : mono)
    if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
  const float scale = peak > 1.0f ? 1.0f / peak : 1.0f;
  for (float& s : mono) s = std::isfinite(s) ? std::clamp(s * scale, -1.0f, 1.0f) : 0.0f;
  auto out = audio::capture::resample_audio(mono, decoded.sample_rate, 16000);
  for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
  return out;
}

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

namespace {

// One conversion of a file the library decodes, kept in the answer or, with a sink, handed to it; `redo`
// when the format changes within the file (nothing was kept then).
std::expected<SpeechAudio, std::string> convert_file(const fs::path& file, const SpeechProgress& progress,
                                                     SpeechSink* sink, bool& redo) {
  std::optional<SpeechStream> stream;
  std::size_t expected_samples = 0;
  auto expect = [&](std::size_t samples) { expected_samples = samples; };
  auto feed = [&](std::span<const float> block, std::uint32_t rate, std::uint16_t channels) {
    if (!stream) stream.emplace(rate, expected_samples / std::max<std::uint16_t>(channels, 1), std::nullopt, sink);
    return stream->append(block, rate, channels);
  };
  auto info = decode_stream(file, progress.decoding, expect, feed);
  if (!info) return std::unexpected(info.error());
  if (stream && stream->sink_failed()) return std::unexpected(sink->error());
  if (!*info) {
    core::log::info(kTarget, "The audio format changes within the file; converting it as a whole");
    redo = true;
    return SpeechAudio{};
  }
  SpeechAudio out;
  out.sample_rate = (*info)->sample_rate;
  out.channels = (*info)->channels;
  const std::size_t frames = (*info)->samples / std::max<std::uint16_t>(out.channels, 1);
  out.duration_seconds = static_cast<double>(frames) / static_cast<double>(out.sample_rate);
  if (progress.decoded && !progress.decoded()) return std::unexpected(std::string(kConversionStopped));
  auto outcome = stream->finish(progress.resampling, out.samples);
  if (outcome == SpeechStream::Outcome::rescale) {
    // The same decode once more, silently, now that the scale of the peak rule is known.
    const float peak = stream->peak();
    stream.reset();
    if (sink && !sink->clear()) return std::unexpected(sink->error());
    std::optional<SpeechStream> scaled;
    auto again = decode_stream(
        file, {}, {},
        [&](std::span<const float> block, std::uint32_t rate, std::uint16_t channels) {
          if (!scaled) scaled.emplace(rate, frames, peak, sink);
          return scaled->append(block, rate, channels);
        },
        true);
    if (scaled && scaled->sink_failed()) return std::unexpected(sink->error());
    if (!again || !*again) return std::unexpected(again ? std::string(kConversionStopped) : again.error());
    outcome = scaled->finish(progress.resampling, out.samples);
    if (outcome == SpeechStream::Outcome::failed && sink)
      return std::unexpected(fmt::format("Resampling failed: {}", scaled->failure()));
  }
  if (outcome == SpeechStream::Outcome::sink_failed) return std::unexpected(sink->error());
  if (outcome == SpeechStream::Outcome::failed) {
    // The single pass holds the whole file; a sink is there because that must not happen.
    if (sink) return std::unexpected(fmt::format("Resampling failed: {}", stream->failure()));
    auto decoded = decode_file(file, {}, true);
    if (!decoded) return std::unexpected(decoded.error());
    out.samples = convert_in_one_pass(*decoded);
  }
  return out;
}

std::expected<SpeechAudio, std::string> convert(const fs::path& path, const SpeechProgress& progress,
                                                SpeechSink* sink) {
  bool redo = false;
  auto streamed = on_decodable(path, progress.decoding,
                               [&](const fs::path& file) { return convert_file(file, progress, sink, redo); });
  if (!redo) return streamed;
  auto decoded = decode_audio_file_with_progress(path, progress.decoding);
  if (!decoded) return std::unexpected(decoded.error());
  if (progress.decoded && !progress.decoded()) return std::unexpected(std::string(kConversionStopped));
  SpeechAudio out{decoded->to_whisper_format_with_progress(progress.resampling), decoded->duration_seconds,
                  decoded->sample_rate, decoded->channels};
  if (sink) {
    const bool kept = sink->append(out.samples);
    out.samples = {};
    if (!kept) return std::unexpected(sink->error());
  }
  return out;
}

}  // namespace

std::expected<SpeechAudio, std::string> decode_to_whisper_format_with_progress(const fs::path& path,
                                                                               const SpeechProgress& progress) {
  return convert(path, progress, nullptr);
}

std::expected<double, std::string> measure_duration(const fs::path& path) {
  return on_decodable(path, {}, [](const fs::path& file) -> std::expected<double, std::string> {
    auto info = decode_stream(file, {}, {}, [](std::span<const float>, std::uint32_t, std::uint16_t) { return true; });
    if (!info) return std::unexpected(info.error());
    const std::size_t frames = (*info)->samples / std::max<std::uint16_t>((*info)->channels, 1);
    return static_cast<double>(frames) / static_cast<double>((*info)->sample_rate);
  });
}

std::uint64_t files_decoded() { return g_decodes.load(); }

std::expected<SpeechFormat, std::string> stream_to_whisper_format_with_progress(const fs::path& path, SpeechSink& sink,
                                                                                const SpeechProgress& progress) {
  auto converted = convert(path, progress, &sink);
  if (!converted) return std::unexpected(converted.error());
  return SpeechFormat{converted->duration_seconds, converted->sample_rate, converted->channels};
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
    const std::size_t workers = std::max(1u, core::available_processors());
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
