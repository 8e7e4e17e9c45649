/*
 * Checks a chosen file and gathers what is shown of it, cheapest tests first: existence,
 * extension, size, then length. The length comes from libavformat, which reads the file through
 * the stdio callbacks here, either from the track's stated duration or by adding up its packets.
 * When that gives an error, validate_audio_file has the decoder measure the file instead. Errors
 * travel up as finished sentences.
 */
#include "audio/import/validation.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mem.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "audio/decoder/decoder.h"
#include "core/log.h"
#include "core/unicode_text.h"

namespace audio::import {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::audio::import";
constexpr int kProbeBuffer = 64 * 1024;

// Repairing invalid bytes changes the text, so only valid UTF-8 equals its own repaired form.
bool is_utf8(const std::string& bytes) { return core::unicode::lossy_utf8(bytes) == bytes; }

// av_strerror writes a generic text even for a code it does not know, so the result is usable for
// any code.
std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libavformat's read callback: a short read is passed on as it is, but zero bytes must become
// AVERROR_EOF, because the library does not take 0 as the end.
int read_packet(void* opaque, std::uint8_t* buffer, int size) {
  const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(opaque));
  return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(opaque);
  // A question about the size, not a move: the position is put back, or the next read would start
  // at the end of the file.
  if (whence == AVSEEK_SIZE) {
    const long at = std::ftell(file);
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return size;
  }
  // AVSEEK_FORCE is a libavformat flag that fseek does not know, so it is masked out of whence.
  if (std::fseek(file, static_cast<long>(offset), whence & ~AVSEEK_FORCE) != 0) return -1;
  return std::ftell(file);
}

// The I/O context and the demuxer that reads through it; both go together.
struct Probe {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  // The demuxer goes first because it reads through io. Closing it leaves a caller's own I/O
  // context alone, so that is freed here, with the buffer taken from io->buffer since libavformat
  // may have replaced the one first allocated.
  ~Probe() {
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

// The sample frames a decoder would give, from the packets' own durations less what their side data asks the
// decoder to skip (an MP3's encoder delay and padding), read without decoding; none when a packet does not
// say how long it is.
std::optional<std::int64_t> frames_in_packets(AVFormatContext* format, const AVStream* track) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) return std::nullopt;
  std::int64_t total = 0, skipped = 0;
  bool known = true;
  while (known && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == track->index) {
      // One packet without a duration makes the whole sum useless, so the loop ends after
      // releasing it and the total is dropped below.
      if (packet->duration <= 0) known = false;
      total += packet->duration;
      std::size_t size = 0;
      const std::uint8_t* skip = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
      // The side data starts with two little-endian 32-bit counts: samples to drop at the packet's
      // start, then at its end.
      if (skip && size >= 8) skipped += AV_RL32(skip) + AV_RL32(skip + 4);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // Rescaled once, after the sum, so rounding does not build up; the caller has already made sure
  // the rate is positive. Example: 100 packets worth 1152 frames each give 115200, and skips of
  // 1105 and 500 leave 113595.
  const std::int64_t frames = av_rescale_q(total, track->time_base, AVRational{1, track->codecpar->sample_rate});
  if (!known || frames - skipped <= 0) return std::nullopt;
  return frames - skipped;
}

std::string supported_list() {
  std::string list;
  for (auto ext : kSupportedFormats) {
    if (!list.empty()) list += ", ";
    list += ext;
  }
  return list;
}

}  // namespace

core::Json to_json(const AudioFileInfo& info) {
  return core::Json{{"path", info.path},
                    {"filename", info.filename},
                    {"duration_seconds", info.duration_seconds},
                    {"size_bytes", info.size_bytes},
                    {"format", info.format}};
}

std::string file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // "talk.final.MP3" gives "MP3", with its case kept; "name." gives an empty text, like a name
  // without a dot.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  return is_utf8(ext) ? ext : std::string();
}

std::expected<double, std::string> extract_duration_from_metadata(const fs::path& path) {
  // Declared before the probe so that it is destroyed after it: the I/O context holds this raw
  // FILE pointer.
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(fmt::format("Failed to open audio file: {}", std::strerror(errno)));
  Probe probe;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kProbeBuffer));
  probe.io = avio_alloc_context(buffer, kProbeBuffer, 0, file.get(), read_packet, nullptr, seek);
  if (!probe.io) {
    // Without a context nothing owns the buffer yet, so it is freed by hand; from here on Probe
    // releases it.
    av_free(buffer);
    return std::unexpected(std::string("Failed to probe audio format: out of memory"));
  }
  probe.format = avformat_alloc_context();
  probe.format->pb = probe.io;
  const std::string hint = file_extension(path);
  // A known extension names the demuxer directly; with null, libavformat works out the format from
  // the content.
  const AVInputFormat* format = hint.empty() ? nullptr : av_find_input_format(hint.c_str());
  if (int rc = avformat_open_input(&probe.format, nullptr, format, nullptr); rc < 0) {
    probe.format = nullptr;  // freed by the failed open
    return std::unexpected(fmt::format("Failed to probe audio format: {}", av_text(rc)));
  }
  const AVStream* track = nullptr;
  for (unsigned i = 0; i < probe.format->nb_streams; ++i) {
    const AVStream* stream = probe.format->streams[i];
    // The first audio stream with a known codec wins, so video streams and an MP3's cover picture
    // are passed over.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->codec_id != AV_CODEC_ID_NONE) {
      track = stream;
      break;
    }
  }
  if (!track) return std::unexpected(std::string("No audio track found in file"));
  // MP3 and ADTS state their sample rate only in the frame headers, which the stream information reads.
  if (track->codecpar->sample_rate <= 0) avformat_find_stream_info(probe.format, nullptr);
  const int rate = track->codecpar->sample_rate;
  // The rate is a divisor in all that follows, so zero must stop here.
  if (rate <= 0) return std::unexpected(std::string("Unknown sample rate"));
  std::int64_t frames = 0;
  // Read after the stream information call above, which is what sets the estimation method.
  const bool estimated = probe.format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
  if (track->codecpar->codec_id == AV_CODEC_ID_MP3 || estimated) {
    // An MP3's own count includes the encoder's delay and padding, which the decoder drops, and a stream
    // whose length is guessed from its bit rate (ADTS) has no count: the frame headers give the exact length.
    auto counted = frames_in_packets(probe.format, track);
    // Packets that avformat_find_stream_info read ahead are buffered and handed out again by
    // av_read_frame, so the count still starts at the first one.
    if (!counted) return std::unexpected(std::string("Frame count not available in metadata"));
    frames = *counted;
  } else {
    // Example of the conversion: 2500 ticks of 1/1000 s at 48000 Hz become 120000 frames, and so
    // 2.5 seconds.
    if (track->duration == AV_NOPTS_VALUE || track->duration <= 0)
      return std::unexpected(std::string("Frame count not available in metadata"));
    // The track's length in its own time base, as sample frames.
    frames = av_rescale_q(track->duration, track->time_base, AVRational{1, rate});
  }
  const double duration = static_cast<double>(frames) / rate;
  core::log::debug(kTarget, "Extracted metadata: {}Hz, {} frames, {:.2f}s", rate, frames, duration);
  core::log::debug(kTarget, "Got duration from metadata: {:.2f}s (fast path)", duration);
  return duration;
}

std::expected<AudioFileInfo, std::string> validate_audio_file(const fs::path& path) {
  std::error_code ec;
  // The error_code form does not throw; a status that cannot be read counts as a file that does
  // not exist.
  if (!fs::exists(fs::status(path, ec))) return std::unexpected(fmt::format("File does not exist: {}", path.string()));
  // The supported list is in lower case, so "MP3" has to be lowered before the search. A file
  // without an extension has an empty one and is refused here.
  const std::string ext = core::unicode::lower(file_extension(path));
  if (std::find(kSupportedFormats.begin(), kSupportedFormats.end(), ext) == kSupportedFormats.end())
    return std::unexpected(fmt::format("Unsupported format: .{}. Supported: {}", ext, supported_list()));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("Cannot read file: {}", ec.message()));
  // Exactly 20 GiB still passes. A file of 22548578304 bytes is reported as 21.00GB against a
  // maximum of 20GB, both in units of 2^30 bytes.
  if (size > kMaxFileSize) {
    return std::unexpected(fmt::format("File too large: {:.2f}GB. Maximum supported size is {}GB",
                                       static_cast<double>(size) / 1'073'741'824.0, kMaxFileSize >> 30));
  }
  const std::string stem = path.stem().string();
  AudioFileInfo info;
  info.path = core::unicode::lossy_utf8(path.string());
  // The name without its extension: "standup.m4a" shows as "standup".
  info.filename = !stem.empty() && is_utf8(stem) ? stem : "Imported Audio";
  info.size_bytes = size;
  // The extension matched the list, so it is plain ASCII and can be raised byte by byte: "m4a"
  // becomes "M4A".
  std::string upper = ext;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  info.format = upper;
  auto duration = extract_duration_from_metadata(path);
  // A missing length is no reason to refuse the file; only when the decoder cannot measure it
  // either does the import fail, with the decoder's error.
  if (!duration) {
    core::log::warn(kTarget, "Metadata extraction failed: {}, falling back to full decode", duration.error());
    duration = audio::decoder::measure_duration(path);
    if (!duration) return std::unexpected(duration.error());
  }
  info.duration_seconds = *duration;
  return info;
}

}  // namespace audio::import
