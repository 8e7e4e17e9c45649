#include "audio/storage/mp4_join.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "audio/storage/encode.h"
#include "audio/storage/incremental_saver.h"
#include "core/child_process.h"
#include "core/log.h"
#include "media_probe.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

namespace mp4 = audio::storage::mp4;

// A signal that changes all the time (a sweep under noise), so that a packet out of place changes the sound.
std::vector<float> sweep(std::size_t samples, std::uint32_t rate, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    out[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (200 + 40 * t) * t)) + noise(random);
  }
  return out;
}

std::string decoded(const fs::path& file) {
  auto out = core::run_process({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "f32le", "-"});
  EXPECT_TRUE(out && out->exit_code == 0) << file;
  return out ? out->stdout_text : "";
}

// The packets' times in the stream's time base, as a player reads them.
std::vector<long long> packet_times(const fs::path& file) {
  std::vector<long long> times;
  std::istringstream lines(run_tool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pts",
                                     "-of", "csv=p=0", file.string()}));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) times.push_back(std::stoll(line));
  return times;
}

class Mp4Join : public StorageTest {
 protected:
  // Encodes each piece (a length in samples) as the saver encodes a checkpoint.
  std::vector<fs::path> checkpoints(const std::vector<std::size_t>& pieces, std::uint32_t rate, std::uint32_t seed,
                                    const std::string& name) {
    const fs::path folder = root() / name;
    fs::create_directories(folder);
    std::vector<fs::path> files;
    std::uint32_t n = 0;
    for (std::size_t samples : pieces) {
      const std::vector<float> audio = sweep(samples, rate, seed + n);
      const fs::path file = folder / audio::storage::IncrementalAudioSaver::checkpoint_name(n++);
      const std::string_view bytes(reinterpret_cast<const char*>(audio.data()), audio.size() * sizeof(float));
      EXPECT_TRUE(audio::storage::encode::encode_single_audio(bytes, rate, 1, file).has_value()) << file;
      files.push_back(file);
    }
    return files;
  }
  fs::path ffmpeg_join(const std::vector<fs::path>& files, const fs::path& output) {
    std::string list;
    for (const auto& file : files) list += audio::storage::encode::concat_line(fs::absolute(file));
    const fs::path list_path = output.parent_path() / "concat_list.txt";
    write_file(list_path, list);
    auto run = core::run_process(audio::storage::encode::concat_arguments("ffmpeg", list_path, output));
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
    return output;
  }
};

// Generated sets of checkpoints (counts, lengths from a few packets to over a minute, two rates): the join
// holds FFmpeg's join's packets at FFmpeg's join's times, less the first file's encoder delay, which it edits
// out as every single checkpoint does; so it decodes to the same samples after that delay, lasts as long as
// the audio recorded, and has its index at the front.
TEST_F(Mp4Join, HoldsFfmpegsPacketsAtFfmpegsTimesWithoutTheFirstDelay) {
  std::mt19937 random(20261219);
  struct Case {
    std::uint32_t rate;
    std::vector<std::size_t> pieces;
  };
  std::vector<Case> cases = {{48000, {48000 * 30, 48000 * 30, 48000 * 30, 12345}},  // as a recording writes them
                             {48000, {48000 * 30 + 480 * 7, 48000 * 45 + 77}},      // kept through a failed try
                             {48000, {700}},
                             {16000, {16000 * 3, 1, 16000 * 2}}};
  for (int i = 0; i < 14; ++i) {
    Case c{i % 3 == 0 ? 16000u : 48000u, {}};
    const int count = std::uniform_int_distribution<int>(1, 6)(random);
    for (int p = 0; p < count; ++p) {
      const double seconds = std::uniform_real_distribution<double>(0.01, 6.0)(random);
      c.pieces.push_back(static_cast<std::size_t>(seconds * c.rate) + 1);
    }
    cases.push_back(c);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::size_t total = 0;
    std::string shape;
    for (std::size_t samples : c.pieces) {
      total += samples;
      shape += std::to_string(samples) + " ";
    }
    SCOPED_TRACE(fmt::format("case {}: {} Hz, pieces {}", i, c.rate, shape));
    // Meeting folders are named after their meetings: quotes and any script.
    const std::string folder = fmt::format("case {} O'Brien Встреча 会議", i);
    const auto files = checkpoints(c.pieces, c.rate, static_cast<std::uint32_t>(i * 100), folder);
    const fs::path reference = ffmpeg_join(files, root() / folder / "ffmpeg.mp4");
    const fs::path joined = root() / folder / "audio.mp4";
    auto made = mp4::join(files, joined);
    ASSERT_TRUE(made.has_value()) << made.error();

    const std::string ours = decoded(joined);
    const std::string theirs = decoded(reference);
    constexpr std::size_t kDelay = 1024 * sizeof(float);
    ASSERT_GT(theirs.size(), kDelay);
    EXPECT_EQ(ours.size() + kDelay, theirs.size());
    EXPECT_TRUE(ours == theirs.substr(kDelay)) << "the join decodes to other samples";

    const auto our_times = packet_times(joined);
    const auto their_times = packet_times(reference);
    ASSERT_EQ(our_times.size(), their_times.size());
    constexpr long long delay = 1024;  // packets count in samples
    std::size_t apart = 0;
    for (std::size_t k = 0; k < our_times.size(); ++k)
      if (our_times[k] + delay != their_times[k]) ++apart;
    EXPECT_EQ(apart, 0u) << "packets at other times than FFmpeg's join puts them";

    const Probe joined_probe = probe(joined);
    EXPECT_EQ(joined_probe.codec, "aac");
    EXPECT_NEAR(joined_probe.duration, static_cast<double>(total) / c.rate, 0.03);
    // The packets' roll group (a decoder starts a packet early after a seek) where FFmpeg's join keeps it.
    const auto index_of = [](const fs::path& file) {
      const std::string data = read_file(file);
      return data.substr(0, data.find("mdat"));
    };
    EXPECT_EQ(index_of(joined).find("sbgp") != std::string::npos,
              index_of(reference).find("sbgp") != std::string::npos);
    const auto boxes = top_level_boxes(joined);
    EXPECT_LT(box_index(boxes, "moov"), box_index(boxes, "mdat")) << "index is not at the front";
  }
}

// Files the join does not take are refused with a reason and leave no output, so that the saver joins them
// with FFmpeg instead; damaged indexes never make it read outside what it has.
TEST_F(Mp4Join, RefusesWhatItDoesNotRecogniseAndSurvivesDamagedIndexes) {
  const auto mono = checkpoints({48000, 24000}, 48000, 1, "mono");
  const auto low = checkpoints({16000}, 16000, 2, "low");
  const fs::path odd = root() / "odd";
  fs::create_directories(odd);
  const auto make = [&](const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back((odd / name).string());
    auto run = core::run_process(argv);
    EXPECT_TRUE(run && run->exit_code == 0) << name << (run ? run->stderr_text : run.error());
    return odd / name;
  };
  const fs::path stereo =
      make("stereo.mp4", {"-f", "lavfi", "-i", "sine=f=300:r=48000:d=1", "-ac", "2", "-c:a", "aac", "-b:a", "192k"});
  const fs::path with_video = make("video.mp4", {"-f", "lavfi", "-i", "sine=f=300:r=48000:d=1", "-f", "lavfi", "-i",
                                                 "testsrc=d=1:s=64x64", "-c:a", "aac", "-c:v", "mpeg4"});
  const fs::path mp3_in_mp4 = make("mp3.mp4", {"-f", "lavfi", "-i", "sine=f=300:r=48000:d=1", "-c:a", "libmp3lame"});
  const fs::path wav = make("speech.mp4", {"-f", "lavfi", "-i", "sine=f=300:r=48000:d=1", "-f", "wav"});
  const fs::path empty = odd / "empty.mp4";
  write_file(empty, "");
  const fs::path cut = odd / "cut.mp4";
  const std::string whole = read_file(mono[0]);
  write_file(cut, whole.substr(0, whole.size() / 2));

  const struct {
    std::string name;
    std::vector<fs::path> files;
  } rows[] = {{"another rate", {mono[0], low[0]}},  {"stereo after mono", {mono[0], stereo}},
              {"a video track", {with_video}},      {"MP3 in MP4", {mp3_in_mp4}},
              {"a WAV named .mp4", {mono[0], wav}}, {"an empty file", {empty}},
              {"cut in its audio", {mono[0], cut}}, {"nothing", {}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path output = odd / "audio.mp4";
    auto joined = mp4::join(row.files, output);
    EXPECT_FALSE(joined.has_value());
    if (!joined) {
      EXPECT_FALSE(joined.error().empty());
    }
    EXPECT_FALSE(fs::exists(output)) << "a refused join left a file";
  }

  // Bytes of the index changed at random: refused, or a file written, never a read outside the index.
  std::mt19937 random(7);
  const std::size_t index_end = std::min<std::size_t>(whole.size(), 8192);
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::string damaged = whole;
    const int flips = std::uniform_int_distribution<int>(1, 4)(random);
    for (int f = 0; f < flips; ++f)
      damaged[std::uniform_int_distribution<std::size_t>(0, index_end - 1)(random)] =
          static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    const fs::path file = odd / "damaged.mp4";
    write_file(file, damaged);
    if (!mp4::join({mono[1], file}, odd / "joined.mp4")) ++refused;
  }
  EXPECT_GT(refused, 0);
}

// The saver joins its checkpoints itself; FFmpeg is the fallback, not the road.
TEST_F(Mp4Join, TheSaverJoinsItsCheckpointsWithoutFfmpeg) {
  const fs::path folder = root() / "meeting";
  fs::create_directories(folder / ".checkpoints");
  auto saver = audio::storage::IncrementalAudioSaver::create(folder, 8000);
  ASSERT_TRUE(saver.has_value()) << saver.error();
  core::log::CaptureSink log;
  const std::vector<float> audio = sweep(8000 * 75, 8000, 3);
  for (std::size_t at = 0; at < audio.size(); at += 4800)
    ASSERT_TRUE(
        saver->add_chunk(audio::AudioChunk{std::vector<float>(audio.begin() + at, audio.begin() + at + 4800), 8000})
            .has_value());
  auto finalized = saver->finalize();
  ASSERT_TRUE(finalized.has_value()) << finalized.error();
  EXPECT_FALSE(log.contains("Joining with FFmpeg")) << "the checkpoints were joined by FFmpeg";
  EXPECT_NEAR(probe(finalized->path).duration, 75.0, 0.03);
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
}

}  // namespace
}  // namespace audio_test
