/*
 * Checks how a recording's system track is compared with its mix and how transcript rows are
 * relabelled from that. The first tests feed hand-made envelopes, one value per 0.1 s window, to
 * align() and plan(); the next compare file_envelope() with the envelope of a fully decoded file;
 * the last runs plan_for_folder() on real files, which needs alignment and labelling to work
 * together. The tests on files need FFmpeg, and the last one sox as well.
 */
#include "audio/source_check/source_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "audio/decoder/decoder.h"
#include "core/log.h"
#include "platform/audio_io/audio_test_files.h"

namespace audio::source_check {
namespace {

// An envelope with speech-like bursts, reproducible.
std::vector<float> bursts(std::size_t windows) {
  // The fixed seed gives the same levels on each run. Seven quiet windows are followed by fourteen
  // loud ones; the random levels tell one such period of 21 windows from the next, so a shift by a
  // whole period does not match as well as the true one.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> level(0.01f, 0.3f);
  std::vector<float> out(windows);
  for (std::size_t i = 0; i < windows; ++i) out[i] = (i / 7) % 3 == 0 ? 0.0005f : level(random);
  return out;
}

// Window k of the system track is window k + 25 of the mix, so the offset is positive when the mix
// is late. Both run at the same speed, hence no drift.
TEST(Align, MixHeardLaterShiftsTheOffsetByThatManyWindows) {
  auto system = bursts(2400);
  std::vector<float> mix(25, 0.0005f);
  mix.insert(mix.end(), system.begin(), system.end());
  auto alignment = align(system, mix);
  ASSERT_TRUE(alignment);
  EXPECT_NEAR(alignment->offset, 25.0, 0.5);
  EXPECT_NEAR(alignment->drift, 0.0, 1e-6);
}

// A track compared with itself would match perfectly, so with 199 windows it is the length that
// refuses. The silent track is three times as long and fails for want of a signal.
TEST(Align, ShortOrSilentTracksDoNotAlign) {
  auto system = bursts(199);
  EXPECT_FALSE(align(system, system));
  std::vector<float> silent(600, 0.0f);
  auto mix = bursts(600);
  EXPECT_FALSE(align(silent, mix));
}

// The row's speaker, the number of windows of each kind in its time, and the new label expected;
// nullopt means that plan() must leave the row out of its answer.
struct LabelCase {
  std::string name;
  std::string speaker;
  std::size_t mic_windows;
  std::size_t system_windows;
  std::size_t quiet_windows;
  std::optional<std::string> relabel;
};

class Labels : public ::testing::TestWithParam<LabelCase> {};

// Windows in order: microphone evidence, then system evidence, then windows too quiet to count.
TEST_P(Labels, SwapOnlyWithSeventyPercentOfTheEvidence) {
  const auto& c = GetParam();
  std::vector<float> system, mix;
  for (std::size_t i = 0; i < c.mic_windows; ++i) system.push_back(0.0001f), mix.push_back(0.1f);
  for (std::size_t i = 0; i < c.system_windows; ++i) system.push_back(0.1f), mix.push_back(0.11f);
  for (std::size_t i = 0; i < c.quiet_windows; ++i) system.push_back(0.001f), mix.push_back(0.001f);
  // Ten windows make a second. The row ends 0.05 s early, inside the last window: 20 windows give
  // an end of 1.95 s.
  const double seconds = static_cast<double>(system.size()) / 10.0;
  std::vector<Row> rows{{"seg", c.speaker, 0.0, seconds - 0.05}};
  auto planned = plan(rows, system, mix, 0.0, 0.0);
  if (c.relabel) {
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].second, *c.relabel);
  } else {
    EXPECT_TRUE(planned.empty());
  }
}

// 12 of 20 microphone windows are 60 % and change nothing, while 14 of 20 are exactly 70 % and
// already suffice. Four system windows are too few even though they are all the evidence, and a
// speaker other than "You" or "Remote" keeps the name whatever was heard.
INSTANTIATE_TEST_SUITE_P(Evidence, Labels,
                         ::testing::Values(LabelCase{"YouHeardOnlyThroughTheSystem", "You", 0, 25, 5, "Remote"},
                                           LabelCase{"RemoteWithSixtyPercentMicrophone", "Remote", 12, 8, 0,
                                                     std::nullopt},
                                           LabelCase{"RemoteWithSeventyPercentMicrophone", "Remote", 14, 6, 0, "You"},
                                           LabelCase{"TooLittleEvidence", "You", 0, 4, 20, std::nullopt},
                                           LabelCase{"ParticipantNamesStay", "Alice", 0, 30, 0, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

// The row covers windows 100 to 149, but the system track ends with window 49 while the mix goes
// on.
TEST(Labels, SegmentAfterTheSystemTrackGetsNoEvidence) {
  std::vector<float> system(50, 0.1f), mix(200, 0.1f);
  EXPECT_TRUE(plan({{"late", "You", 10.0, 15.0}}, system, mix, 0, 0).empty());
}

// 5800 samples hold three windows of 1600; the 1000 left over must not become a fourth, shorter
// one.
TEST(EnergyEnvelope, DropsTheTrailingPartialWindow) {
  std::vector<float> samples(1600 * 3 + 1000, 0.5f);
  auto envelope = energy_envelope(samples);
  ASSERT_EQ(envelope.size(), 3u);
  EXPECT_FLOAT_EQ(envelope[0], 0.5f);
}

struct EnvelopeCase {
  std::string name;
  std::string ffmpeg_input;  // lavfi source and output options
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EnvelopeCase; failures then show the name.
void PrintTo(const EnvelopeCase& c, std::ostream* os) { *os << c.name; }

// A file's envelope taken piece by piece is the envelope of its whole decode: windows that straddle two
// pieces, a signal scaled down by its peak afterwards and a conversion started over once that peak is known.
class FileEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

// The case's name is also the file name, and its extension chooses the container FFmpeg writes.
TEST_P(FileEnvelope, EqualsTheEnvelopeOfTheWholeDecode) {
  auto folder = audio_test::temp_folder("file-envelope");
  auto path = folder / GetParam().name;
  ASSERT_TRUE(audio_test::run("ffmpeg -nostdin -loglevel error -y " + GetParam().ffmpeg_input + " " + path.string()));
  auto whole = decoder::decode_to_whisper_format_with_progress(path);
  ASSERT_TRUE(whole) << whole.error();
  const auto expected = energy_envelope(whole->samples);
  auto envelope = file_envelope(path);
  // Removed before the assertions below, since a failing one returns at once.
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(envelope) << envelope.error();
  ASSERT_EQ(envelope->size(), expected.size());
  // Without this, two empty envelopes would pass as equal.
  ASSERT_GT(expected.size(), 0u);
  // The tolerance is absolute up to a level of 1 and relative above it.
  for (std::size_t k = 0; k < expected.size(); ++k)
    ASSERT_NEAR((*envelope)[k], expected[k], 1e-5f * std::max(1.0f, expected[k])) << "window " << k;
}

// 7.03 s at 16 kHz are 70 windows and 480 samples over. The loud files are raised past full scale
// and stored as float, because an integer format would clip them. The 44.1 and 48 kHz files also
// need their rate converted.
INSTANTIATE_TEST_SUITE_P(
    Files, FileEnvelope,
    ::testing::Values(EnvelopeCase{"speech_16k.wav", "-f lavfi -i 'anoisesrc=r=16000:d=7.03:a=0.2' -c:a pcm_s16le"},
                      EnvelopeCase{"loud_16k.wav", "-f lavfi -i 'sine=f=200:r=16000:d=20,volume=20' -c:a pcm_f32le"},
                      EnvelopeCase{"mix.mp4", "-f lavfi -i 'anoisesrc=r=48000:d=12:a=0.3' -ac 2 -c:a aac"},
                      EnvelopeCase{"long_loud.wav", "-f lavfi -i 'sine=f=200:r=44100:d=330,volume=20' -c:a pcm_f32le"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in a parameter's name, so "mix.mp4"
      // becomes "mix_mp4".
      std::string name = info.param.name;
      for (char& c : name)
        if (c == '.') c = '_';
      return name;
    });

TEST(FileEnvelope, AFileThatIsNotAudioSaysSo) {
  auto folder = audio_test::temp_folder("file-envelope");
  { std::ofstream(folder / "audio.mp4") << "not a recording"; }
  // The stream above was a temporary and is closed by now, so its text is on disk.
  auto envelope = file_envelope(folder / "audio.mp4");
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(envelope);
  EXPECT_NE(envelope.error().find("Could not decode"), std::string::npos);
}

// The two files of a meeting folder, made by sox and FFmpeg: the mix is the system track 2.5 s later.
TEST(PlanForFolder, ReadsBothFilesAlignsAndRelabels) {
  auto folder = audio_test::temp_folder("source-check");
  auto speech = audio_test::speech(folder, "speech.wav", 16000);
  ASSERT_TRUE(audio_test::run("sox " + speech.string() + " " + speech.string() + " " + speech.string() + " " +
                              speech.string() + " " + speech.string() + " " + (folder / "audio_system.wav").string()));
  ASSERT_TRUE(audio_test::run("ffmpeg -nostdin -y -i " + (folder / "audio_system.wav").string() +
                              " -af adelay=2500 -ar 48000 -c:a aac " + (folder / "audio.mp4").string()));
  // Must exist before the call whose log line it is to catch.
  core::log::CaptureSink logs;
  // Both rows cover the same seconds of the same sound: "You" becomes "Remote", "Bob" stays.
  auto planned = plan_for_folder(folder, {{"a", "You", 1.0, 4.0}, {"b", "Bob", 1.0, 4.0}});
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_TRUE(logs.contains("Source check: mix offset 2.5s, drift 0.0s/h"));
  ASSERT_EQ(planned->size(), 1u);
  EXPECT_EQ((*planned)[0], (std::pair<std::string, std::string>{"a", "Remote"}));
  // A folder without a system track is no error; it gives an empty plan.
  std::filesystem::remove(folder / "audio_system.wav");
  EXPECT_TRUE(plan_for_folder(folder, {{"a", "You", 1.0, 4.0}})->empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace audio::source_check
