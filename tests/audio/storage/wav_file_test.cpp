#include "audio/storage/wav_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "media_probe.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

namespace wav = audio::storage::wav;

std::string header_text(std::uint32_t rate, std::uint64_t samples) {
  const auto h = wav::header(rate, samples);
  return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// A track of `samples` samples at 16 kHz with sound in every sample, header and all.
std::string track(std::uint64_t samples) {
  std::string file = header_text(16000, samples);
  for (std::uint64_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(1000 + i % 20000);
    file.push_back(static_cast<char>(v & 0xFF));
    file.push_back(static_cast<char>(v >> 8));
  }
  return file;
}

// What a process killed while the track grew can have left: the file cut at any byte, behind the header it
// had written last (describing all of it, a block less, or zeros as an older writer left it).
struct Header {
  const char* name;
  std::int64_t describes;  // samples the header claims relative to those on disk; INT64_MIN: zeros
};

class WavRepair : public StorageTest, public ::testing::WithParamInterface<Header> {};

TEST_P(WavRepair, AnyCutBehindAnyHeaderReadsAsTheWholeSamplesOnDisk) {
  const std::string whole = track(6000);
  std::set<std::size_t> cuts = {0, 1, 2, 43, 44, 45, 46, 47, 4095, 4096, 4097, whole.size() - 1, whole.size()};
  std::mt19937 random(61);
  std::uniform_int_distribution<std::size_t> anywhere(0, whole.size());
  while (cuts.size() < 40) cuts.insert(anywhere(random));
  int probed = 0;
  for (std::size_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    const std::uint64_t on_disk = cut < 44 ? 0 : (cut - 44) / 2;
    std::string file = whole.substr(0, cut);
    std::string head;
    if (GetParam().describes == INT64_MIN) {
      head = std::string(44, '\0');
    } else {
      const auto claimed = std::max<std::int64_t>(0, static_cast<std::int64_t>(on_disk) + GetParam().describes);
      head = header_text(16000, static_cast<std::uint64_t>(claimed));
    }
    file.replace(0, std::min<std::size_t>(44, file.size()), head.substr(0, std::min<std::size_t>(44, file.size())));
    const fs::path path = root() / "audio_system.wav";
    write_file(path, file);

    auto repaired = wav::repair(path, 16000);
    ASSERT_TRUE(repaired.has_value()) << repaired.error();
    EXPECT_EQ(repaired->samples, on_disk);
    const std::string after = read_file(path);
    ASSERT_EQ(after.size(), 44 + on_disk * 2);
    EXPECT_EQ(after.substr(0, 44), header_text(16000, on_disk));
    EXPECT_EQ(after.substr(44), whole.substr(44, on_disk * 2)) << "the samples are untouched";
    // A player agrees (ffprobe is slow, so every fourth cut).
    if (on_disk > 0 && probed++ % 4 == 0) {
      EXPECT_NEAR(probe(path).duration, on_disk / 16000.0, 1e-3);
    }
    auto again = wav::repair(path, 16000);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->changed) << "a true track is left as it is";
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, WavRepair,
                         ::testing::Values(Header{"True", 0}, Header{"ABlockShort", -9600},
                                           Header{"PromisingMore", 9600}, Header{"Zeros", INT64_MIN}),
                         [](const auto& info) { return info.param.name; });

// Files of another shape are not ours to rewrite.
TEST(WavRepairForeign, LeavesOtherFilesAlone) {
  const fs::path dir = fs::temp_directory_path() / ("pvln-wav-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string stereo = header_text(16000, 100) + std::string(200, '\x01');
  stereo[22] = 2;
  std::string other_rate = header_text(44100, 100) + std::string(200, '\x01');
  for (const std::string& content : {stereo, other_rate, std::string("not a wave file at all, only text here")}) {
    write_file(dir / "x.wav", content);
    EXPECT_FALSE(wav::repair(dir / "x.wav", 16000).has_value());
    EXPECT_EQ(read_file(dir / "x.wav"), content);
  }
  EXPECT_FALSE(wav::repair(dir / "missing.wav", 16000).has_value());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace audio_test
