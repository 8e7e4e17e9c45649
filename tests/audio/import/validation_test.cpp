#include "audio/import/validation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "audio/decoder/decoder.h"
#include "core/child_process.h"
#include "database/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSupported = "Supported: mp4, m4a, wav, mp3, flac, ogg, aac, mkv, webm, wma";

// Files made by FFmpeg in one temporary folder shared by the cases.
class Validation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new database::testing::TempDir(); }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path at(const std::string& name) { return dir_->path() / name; }
  static fs::path tone(const std::string& name, double seconds, std::vector<std::string> extra = {}) {
    const fs::path path = at(name);
    if (fs::exists(path)) return path;
    std::vector<std::string> argv{"ffmpeg", "-v",
                                  "error",  "-y",
                                  "-f",     "lavfi",
                                  "-i",     "sine=frequency=440:sample_rate=44100",
                                  "-t",     std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path.string());
    auto done = core::run_process(argv, {}, 60s);
    EXPECT_TRUE(done && done->exit_code == 0) << name;
    return path;
  }
  static double ffprobe(const fs::path& path) {
    auto out = core::run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                  "stream=duration", "-of", "default=noprint_wrappers=1:nokey=1", path.string()},
                                 {}, 20s);
    return out ? std::atof(out->stdout_text.c_str()) : -1;
  }
  static database::testing::TempDir* dir_;
};
database::testing::TempDir* Validation::dir_ = nullptr;

struct FormatCase {
  const char* name;
  const char* file;
  std::vector<std::string> ffmpeg_args;
  const char* format;
  const char* filename;
  std::uint64_t decodes = 0;  // what finding the length costs: the containers that state no length are decoded
};
class ValidatedFormat : public Validation, public ::testing::WithParamInterface<FormatCase> {};

// The tone is 3.5 s long in every container; FFmpeg's probe agrees where it states a length (it counts the MP3
// encoder's padding, the decoder does not).
TEST_P(ValidatedFormat, DurationWithinAMillisecondOfTheToneLength) {
  const auto& c = GetParam();
  const fs::path path = tone(c.file, 3.5, c.ffmpeg_args);
  const auto decodes_before = audio::decoder::files_decoded();
  auto info = audio::import::validate_audio_file(path);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(audio::decoder::files_decoded() - decodes_before, c.decodes);
  EXPECT_EQ(info->format, c.format);
  EXPECT_EQ(info->filename, c.filename);
  EXPECT_EQ(info->size_bytes, fs::file_size(path));
  EXPECT_EQ(info->path, path.string());
  EXPECT_NEAR(info->duration_seconds, 3.5, 0.001);
  if (c.format != std::string("MP3") && ffprobe(path) > 0) {
    EXPECT_NEAR(info->duration_seconds, ffprobe(path), 0.001);
  }
}
INSTANTIATE_TEST_SUITE_P(
    Import, ValidatedFormat,
    ::testing::Values(FormatCase{"wav", "Team call.wav", {}, "WAV", "Team call"},
                      FormatCase{"upper_case_mp3", "weekly.sync.MP3", {"-f", "mp3"}, "MP3", "weekly.sync"},
                      FormatCase{"m4a", "voice.m4a", {"-c:a", "aac"}, "M4A", "voice"},
                      FormatCase{"flac", "voice.flac", {}, "FLAC", "voice"},
                      FormatCase{"ogg_no_length_in_header", "voice.ogg", {"-c:a", "libvorbis"}, "OGG", "voice"},
                      FormatCase{"webm", "voice.webm", {"-c:a", "libopus"}, "WEBM", "voice", 1},
                      FormatCase{"mkv", "voice.mkv", {"-c:a", "flac"}, "MKV", "voice", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* file;  // made as a small text file unless "missing"
  std::string expected;
};
class Refused : public Validation, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refused, WithTheText) {
  const auto& c = GetParam();
  const fs::path path = at(c.file);
  if (std::string(c.name) != "missing") std::ofstream(path) << "not audio";
  auto info = audio::import::validate_audio_file(path);
  ASSERT_FALSE(info);
  std::string expected = c.expected;
  if (auto hole = expected.find("{path}"); hole != std::string::npos) expected.replace(hole, 6, path.string());
  EXPECT_EQ(info.error(), expected);
}
INSTANTIATE_TEST_SUITE_P(
    Import, Refused,
    ::testing::Values(RefusalCase{"missing", "nowhere.txt", "File does not exist: {path}"},
                      RefusalCase{"text_file", "notes.txt", std::string("Unsupported format: .txt. ") + kSupported},
                      RefusalCase{"no_extension", "notes", std::string("Unsupported format: .. ") + kSupported},
                      RefusalCase{"only_a_leading_dot", ".wav", std::string("Unsupported format: .. ") + kSupported}),
    [](const auto& info) { return std::string(info.param.name); });

// Streams that state no length (a raw AAC stream, an MP3 without its encoder's information frame: their
// container guesses from the bit rate) are measured by counting their frames, not decoding them, and the
// count is what a decode gives (both keep the encoder's delay here, which nothing marks).
TEST_F(Validation, StreamsWithoutALengthAreMeasuredByTheirFramesAsADecodeWouldMeasureThem) {
  for (const auto& [file, args] :
       {std::pair<std::string, std::vector<std::string>>{"voice.aac", {"-c:a", "aac", "-f", "adts"}},
        {"plain.mp3", {"-write_xing", "0"}}}) {
    SCOPED_TRACE(file);
    const fs::path path = tone(file, 3.5, args);
    const auto decodes_before = audio::decoder::files_decoded();
    auto info = audio::import::validate_audio_file(path);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(audio::decoder::files_decoded(), decodes_before);
    auto decoded = audio::decoder::decode_audio_file_with_progress(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_DOUBLE_EQ(info->duration_seconds, decoded->duration_seconds);
  }
}

TEST_F(Validation, ASupportedNameOnAFileWithoutAudioFailsWithTheDecodersText) {
  const fs::path path = at("fake.mp3");
  std::ofstream(path) << "this is not audio at all";
  auto info = audio::import::validate_audio_file(path);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), audio::decoder::decode_audio_file_with_progress(path).error());
}

// A WAV of exactly the limit: a one-second RF64 file whose header is made to state the whole size as its data,
// then extended with a hole, so it costs no disk. An M4A extended the same way keeps its one second.
fs::path sparse_wav(const fs::path& path, std::uint64_t size) {
  auto made =
      core::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
                         "-t", "1", "-rf64", "always", "-c:a", "pcm_s16le", path.string()},
                        {}, 60s);
  EXPECT_TRUE(made && made->exit_code == 0);
  std::string head(4096, '\0');
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  file.clear();
  const std::uint64_t data_start = head.find("data") + 8;
  const std::uint64_t data = size - data_start;
  // The ds64 chunk after "RF64....WAVEds64....": the RIFF size, the data size and the frame count.
  for (const auto& [offset, value] : {std::pair{20, size - 8}, std::pair{28, data}, std::pair{36, data / 2}}) {
    file.seekp(offset);
    for (int byte = 0; byte < 8; ++byte) file.put(static_cast<char>((value >> (8 * byte)) & 0xFF));
  }
  file.close();
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  return path;
}

TEST_F(Validation, TwentyGibibytesPassOneByteMoreIsTooLarge) {
  const fs::path m4a = tone("big.m4a", 1.0, {"-c:a", "aac", "-movflags", "+faststart"});
  ASSERT_EQ(::truncate(m4a.c_str(), static_cast<off_t>(audio::import::kMaxFileSize)), 0);
  for (const fs::path& path : {sparse_wav(at("big.wav"), audio::import::kMaxFileSize), m4a}) {
    SCOPED_TRACE(path.filename().string());
    auto info = audio::import::validate_audio_file(path);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->size_bytes, audio::import::kMaxFileSize);
    EXPECT_NEAR(info->duration_seconds, ffprobe(path), 0.001);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(audio::import::kMaxFileSize + 1)), 0);
    info = audio::import::validate_audio_file(path);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "File too large: 20.00GB. Maximum supported size is 20GB");
    fs::remove(path);
  }
}

}  // namespace
