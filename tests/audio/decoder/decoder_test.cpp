#include "audio/decoder/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/audio_io/audio_test_files.h"

namespace audio::decoder {
namespace {
namespace fs = std::filesystem;

// One speech file, converted by FFmpeg into every container the decoder takes.
class DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = audio_test::temp_folder("decoder");
    speech_ = audio_test::speech(folder_, "speech.wav", 48000);
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  static fs::path convert(const std::string& name, const std::string& options) {
    auto out = folder_ / name;
    EXPECT_TRUE(audio_test::run("ffmpeg -nostdin -y -i " + speech_.string() + " " + options + " " + out.string()));
    return out;
  }

  static inline fs::path folder_;
  static inline fs::path speech_;
};

TEST_F(DecoderTest, EveryContainerDecodesToTheSameLength) {
  auto reference = decode_audio_file_with_progress(speech_);
  ASSERT_TRUE(reference) << reference.error();
  const auto expected = reference->to_whisper_format_with_progress().size();
  ASSERT_GT(expected, 16000u);
  std::vector<std::pair<std::string, std::string>> fixtures{
      {"speech.mp3", "-c:a libmp3lame"}, {"speech.m4a", "-c:a aac"},         {"speech.ogg", "-c:a libopus"},
      {"speech.flac", "-c:a flac"},      {"speech.aac", "-c:a aac -f adts"}, {"speech.WEBM", "-c:a libopus -f webm"},
      {"speech.mkv", "-c:a flac"}};
  for (const auto& [name, options] : fixtures) {
    auto path = convert(name, options);
    auto decoded = decode_audio_file_with_progress(path);
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    auto mono = decoded->to_whisper_format_with_progress();
    // Encoders add priming and padding: within one 1,024-sample block at 48 kHz (a third of it at 16 kHz)
    // plus an AAC/Opus frame.
    EXPECT_NEAR(static_cast<double>(mono.size()), static_cast<double>(expected), 1024.0) << name;
  }
  auto bare = folder_ / "speech_without_extension";
  fs::copy_file(speech_, bare);
  auto decoded = decode_audio_file_with_progress(bare);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->to_whisper_format_with_progress().size(), expected);
  // No temporary WAV stays behind.
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".parvolen_log_decode_"));
}

TEST_F(DecoderTest, ConversionProgressComesBeforeTheDecodingReports) {
  auto path = convert("progress.webm", "-c:a libopus -f webm");
  std::vector<std::pair<std::uint32_t, std::string>> calls;
  auto decoded =
      decode_audio_file_with_progress(path, [&](std::uint32_t p, const std::string& m) { calls.emplace_back(p, m); });
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::pair<std::uint32_t, std::string>{0, "Converting audio format with FFmpeg..."}));
  EXPECT_EQ(calls[1], (std::pair<std::uint32_t, std::string>{100, "FFmpeg conversion complete"}));
  EXPECT_EQ(calls.back(), (std::pair<std::uint32_t, std::string>{100, "Decoding complete"}));
}

TEST_F(DecoderTest, TruncatedFileKeepsWhatWasDecoded) {
  auto mp3 = convert("whole.mp3", "-c:a libmp3lame");
  auto cut = folder_ / "cut.mp3";
  {
    std::ifstream in(mp3, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  auto whole = decode_audio_file_with_progress(mp3);
  auto half = decode_audio_file_with_progress(cut);
  ASSERT_TRUE(half) << half.error();
  EXPECT_GT(half->samples.size(), whole->samples.size() / 3);
  EXPECT_LT(half->samples.size(), whole->samples.size() * 2 / 3);
}

TEST_F(DecoderTest, FailuresCarryTheirTexts) {
  auto garbage = folder_ / "garbage.bin";
  {
    std::ofstream out(garbage, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out.put(static_cast<char>((i * 7919) % 251));
  }
  auto failed = decode_audio_file_with_progress(garbage);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to probe audio format: ")) << failed.error();
  // A header with no sample data: nothing decodes.
  auto empty = folder_ / "empty.wav";
  ASSERT_TRUE(audio_test::run("sox -n -r 16000 -c 1 -b 16 " + empty.string() + " trim 0 0"));
  EXPECT_EQ(decode_audio_file_with_progress(empty).error(), "No audio samples decoded from file");
  EXPECT_TRUE(
      decode_audio_file_with_progress(folder_ / "missing.wav").error().starts_with("Failed to open audio file '"));
}

// This build fetches no FFmpeg by itself: without one, a file that needs it says how to install it. The
// program is looked up once per process, so the lookup that finds none runs in a child of its own, with an
// empty PATH and a home and working folder that hold no FFmpeg.
TEST_F(DecoderTest, WithoutFfmpegAFileThatNeedsItSaysHowToInstallIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path input = folder_ / "call.webm";
  { std::ofstream(input) << "not decoded without FFmpeg"; }
  const auto without_ffmpeg = [&] {
    ::setenv("PATH", "", 1);
    ::setenv("HOME", folder_.c_str(), 1);
    ::unsetenv("PARVOLEN_FFMPEG_DOWNLOAD_URL");
    fs::current_path(folder_);
    auto decoded = decode_audio_file_with_progress(input);
    std::fprintf(stderr, "outcome: %s\n", decoded ? "decoded" : decoded.error().c_str());
    std::_Exit(decoded ? 1 : 0);
  };
  EXPECT_EXIT(without_ffmpeg(), ::testing::ExitedWithCode(0),
              "outcome: FFmpeg not found\\. FFmpeg is required to decode \\.webm files\\. Install it with your package "
              "manager \\(on Debian and Ubuntu: sudo apt install ffmpeg\\), then import the file again\\.");
}

TEST_F(DecoderTest, ReadOnlyFolderPutsTheTemporaryWavInTheTemporaryDirectory) {
  auto locked = folder_ / "locked";
  fs::create_directories(locked);
  fs::copy_file(convert("ro.mkv", "-c:a flac"), locked / "ro.mkv", fs::copy_options::overwrite_existing);
  // The input's folder refuses new files, as a read-only one does for anyone but root.
  std::vector<fs::path> asked;
  std::vector<fs::path> made;
  set_temp_wav_maker([&](const fs::path& folder) -> std::expected<fs::path, std::string> {
    asked.push_back(folder);
    if (folder == locked) return std::unexpected(std::string("Permission denied"));
    made.push_back(folder / ".decoder_test_conversion.wav");
    std::ofstream(made.back()) << "";
    return made.back();
  });
  auto decoded = decode_audio_file_with_progress(locked / "ro.mkv");
  set_temp_wav_maker(nullptr);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded->samples.empty());
  EXPECT_EQ(asked, (std::vector<fs::path>{locked, fs::temp_directory_path()}));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_FALSE(fs::exists(made[0])) << "the temporary WAV is removed after the decode";
}

struct RangeCase {
  std::vector<float> in;
  std::vector<float> out;
};

TEST(WhisperFormat, MonoSixteenKilohertzComesBackUnchangedAndLoudSignalsAreScaled) {
  DecodedAudio clean{{0.5f, -0.25f, 1.0f}, 0, 16000, 1};
  EXPECT_EQ(clean.to_whisper_format_with_progress(), clean.samples);
  DecodedAudio loud{{1.5f, -3.0f, NAN, 0.3f}, 0, 16000, 1};
  auto out = loud.to_whisper_format_with_progress();
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  EXPECT_FLOAT_EQ(out[3], 0.1f);
}

TEST(WhisperFormat, TenMinutesAt48kHzAreResampledInChunksWithProgress) {
  DecodedAudio audio;
  audio.sample_rate = 48000;
  audio.channels = 1;
  audio.samples.resize(48000u * 600);
  for (std::size_t i = 0; i < audio.samples.size(); ++i)
    audio.samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
  std::vector<std::uint32_t> reports;
  auto out = audio.to_whisper_format_with_progress([&](std::uint32_t p, const std::string&) { reports.push_back(p); });
  EXPECT_EQ(reports, (std::vector<std::uint32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_NEAR(static_cast<double>(out.size()), 9'600'000.0, 2000.0);
}

// The streamed conversion against decode-then-convert of the same file: the same samples to the bit, the
// same reports and the same log lines in the same order.
struct StreamCase {
  std::string name;
  std::string ffmpeg_input;           // lavfi source and output options
  std::optional<double> truncate_to;  // share of the file kept, for a header that promises more
};

class StreamedConversion : public DecoderTest, public ::testing::WithParamInterface<StreamCase> {};

std::vector<std::string> decoder_lines(const core::log::CaptureSink& log) {
  std::vector<std::string> lines;
  for (const auto& record : log.records())
    if (record.target == "app_lib::audio::decoder") lines.push_back(record.message);
  return lines;
}

TEST_P(StreamedConversion, EqualsDecodeThenConvert) {
  const auto& c = GetParam();
  auto path = folder_ / c.name;
  ASSERT_TRUE(audio_test::run("ffmpeg -nostdin -loglevel error -y " + c.ffmpeg_input + " " + path.string()));
  if (c.truncate_to) fs::resize_file(path, static_cast<std::uintmax_t>(*c.truncate_to * fs::file_size(path)));
  std::vector<std::string> whole_reports;
  std::vector<std::string> whole_lines;
  std::vector<float> expected;
  std::optional<DecodedAudio> decoded;
  {
    core::log::CaptureSink log;
    auto read = decode_audio_file_with_progress(path);
    ASSERT_TRUE(read) << read.error();
    expected = read->to_whisper_format_with_progress(
        [&](std::uint32_t, const std::string& message) { whole_reports.push_back(message); });
    whole_lines = decoder_lines(log);
    decoded = std::move(*read);
  }
  std::vector<std::string> streamed_reports;
  bool told = false;
  SpeechProgress progress;
  progress.resampling = [&](std::uint32_t, const std::string& message) { streamed_reports.push_back(message); };
  progress.decoded = [&] { return told = true; };
  core::log::CaptureSink log;
  auto streamed = decode_to_whisper_format_with_progress(path, progress);
  fs::remove(path);
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_TRUE(told);
  EXPECT_EQ(streamed->sample_rate, decoded->sample_rate);
  EXPECT_EQ(streamed->channels, decoded->channels);
  EXPECT_DOUBLE_EQ(streamed->duration_seconds, decoded->duration_seconds);
  EXPECT_EQ(streamed_reports, whole_reports);
  EXPECT_EQ(decoder_lines(log), whole_lines);
  ASSERT_EQ(streamed->samples.size(), expected.size());
  EXPECT_TRUE(streamed->samples == expected);
}

// What a sink is handed as the conversion goes; `room` samples at most, then it is full.
class RecordingSink final : public SpeechSink {
 public:
  explicit RecordingSink(std::size_t room = SIZE_MAX) : room_(room) {}
  bool append(std::span<const float> samples) override {
    if (samples_.size() + samples.size() > room_) return false;
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    largest_ = std::max(largest_, samples.size());
    return true;
  }
  bool scale(float factor) override {
    for (float& s : samples_) s = std::clamp(s * factor, -1.0f, 1.0f);
    return true;
  }
  bool clear() override {
    samples_.clear();
    ++cleared_;
    return true;
  }
  std::string error() const override { return "the sink is full"; }

  std::vector<float> samples_;
  std::size_t largest_ = 0;  // the longest piece it was handed
  int cleared_ = 0;

 private:
  std::size_t room_;
};

// The same files streamed into a sink: the same samples to the bit, reports and log lines, and no piece
// longer than a few minutes of output even where the file is much longer.
TEST_P(StreamedConversion, IntoASinkEqualsDecodeThenConvertPieceByPiece) {
  const auto& c = GetParam();
  auto path = folder_ / c.name;
  ASSERT_TRUE(audio_test::run("ffmpeg -nostdin -loglevel error -y " + c.ffmpeg_input + " " + path.string()));
  if (c.truncate_to) fs::resize_file(path, static_cast<std::uintmax_t>(*c.truncate_to * fs::file_size(path)));
  std::vector<std::string> whole_reports, whole_lines;
  std::vector<float> expected;
  {
    core::log::CaptureSink log;
    auto whole = decode_to_whisper_format_with_progress(
        path, {.resampling = [&](std::uint32_t, const std::string& message) { whole_reports.push_back(message); }});
    ASSERT_TRUE(whole) << whole.error();
    expected = std::move(whole->samples);
    whole_lines = decoder_lines(log);
  }
  RecordingSink sink;
  std::vector<std::string> reports;
  core::log::CaptureSink log;
  auto streamed = stream_to_whisper_format_with_progress(
      path, sink, {.resampling = [&](std::uint32_t, const std::string& message) { reports.push_back(message); }});
  fs::remove(path);
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(reports, whole_reports);
  EXPECT_EQ(decoder_lines(log), whole_lines);
  ASSERT_EQ(sink.samples_.size(), expected.size());
  EXPECT_TRUE(sink.samples_ == expected);
  // A long file reaches the sink a chunk or a block at a time; only a file under the threshold comes whole.
  EXPECT_LE(sink.largest_, std::max<std::size_t>(kChunkedThreshold / 3 + 16000 * 70, 16000 * 70));
}

// 300 s at 48 kHz is the chunking threshold: the long cases end inside a chunk's overlap and past it; one
// sample more than the threshold is chunked, the threshold itself is not; a loud long file is scaled before
// it is cut; a header may promise a long file of which little is there, or a short one that goes on.
INSTANTIATE_TEST_SUITE_P(
    Decoder, StreamedConversion,
    ::testing::Values(
        StreamCase{"short_stereo.flac", "-f lavfi -i 'sine=f=300:r=48000:d=20' -ac 2 -c:a flac", {}},
        StreamCase{"long_stereo.flac", "-f lavfi -i 'anoisesrc=r=48000:d=310.5:a=0.3' -ac 2 -c:a flac", {}},
        StreamCase{"long_in_overlap.flac", "-f lavfi -i 'sine=f=440:r=48000:d=360.05' -c:a flac", {}},
        StreamCase{"at_threshold.wav", "-f lavfi -i 'sine=f=440:r=48000:d=300' -c:a pcm_s16le", {}},
        StreamCase{
            "past_threshold.wav", "-f lavfi -i 'sine=f=440:r=48000:d=300,apad=whole_len=14400001' -c:a pcm_s16le", {}},
        StreamCase{"long_16k.wav", "-f lavfi -i 'sine=f=440:r=16000:d=1000' -c:a pcm_s16le", {}},
        StreamCase{"short_loud.wav", "-f lavfi -i 'sine=f=200:r=44100:d=5,volume=20' -c:a pcm_f32le", {}},
        StreamCase{"loud_16k.wav", "-f lavfi -i 'sine=f=200:r=16000:d=90,volume=20' -ac 2 -c:a pcm_f32le", {}},
        StreamCase{"long_loud.wav", "-f lavfi -i 'sine=f=200:r=48000:d=330,volume=20' -ac 2 -c:a pcm_f32le", {}},
        StreamCase{"promised_long.wav", "-f lavfi -i 'sine=f=300:r=44100:d=420' -c:a pcm_s16le", 0.4},
        // Its duration guessed from the loud start's bit rate, 243 s of 400: kept whole, then cut at 300 s.
        StreamCase{"underestimated.mp3",
                   "-f lavfi -i 'anoisesrc=r=48000:d=200:a=0.5' -f lavfi -i 'anullsrc=r=48000:cl=mono' "
                   "-filter_complex '[0][1]concat=n=2:v=0:a=1,atrim=0:400' -c:a libmp3lame -q:a 0 -write_xing 0",
                   {}}),
    [](const auto& info) {
      auto name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// A sink that cannot keep more (a full disk) ends the conversion with its own text, in each of the ways a
// file reaches it: block by block, a chunk at a time, whole at the end.
TEST_F(DecoderTest, AFullSinkEndsTheConversionWithItsText) {
  for (const std::string input :
       {"-f lavfi -i 'sine=f=440:r=16000:d=30' -c:a pcm_s16le", "-f lavfi -i 'sine=f=440:r=48000:d=330' -c:a pcm_s16le",
        "-f lavfi -i 'sine=f=440:r=44100:d=30' -c:a pcm_s16le"}) {
    SCOPED_TRACE(input);
    const auto path = folder_ / "full.wav";
    ASSERT_TRUE(audio_test::run("ffmpeg -nostdin -loglevel error -y " + input + " " + path.string()));
    RecordingSink sink(16000 * 10);
    auto streamed = stream_to_whisper_format_with_progress(path, sink);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "the sink is full");
  }
}

TEST_F(DecoderTest, StreamedConversionStopsWhenTheCallerDoes) {
  auto decoded = decode_to_whisper_format_with_progress(speech_, {.decoded = [] { return false; }});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), kConversionStopped);
  EXPECT_TRUE(decode_to_whisper_format_with_progress(folder_ / "missing.wav")
                  .error()
                  .starts_with("Failed to open audio file '"));
}

}  // namespace
}  // namespace audio::decoder
