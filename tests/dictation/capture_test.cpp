// The dictation microphone on file-backed virtual devices, and its conversion to 16 kHz.
#include "dictation/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "audio/capture/resampler.h"
#include "audio/decoder/decoder.h"
#include "core/log.h"
#include "dictation/session.h"
#include "fakes/temp_home.h"
#include "platform/audio_io/virtual_host.h"

namespace dictation::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::audio_io::VirtualDeviceSpec;
using platform::audio_io::VirtualHost;

// `seconds` of a 440 Hz tone at `rate`, as a mono 16-bit WAV.
void write_tone(const fs::path& path, std::uint32_t rate, double seconds) {
  // The count truncates, and 0.0 seconds gives no samples at all, so the file is a header with an
  // empty data part. The test of a microphone that never delivers relies on that.
  std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3F * std::sin(2 * M_PI * 440 * i / rate);
  auto bytes = session::wav_bytes(samples);
  // wav_bytes writes 16 kHz; the header's two rate fields take the tone's own rate.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    // WAV header fields are little-endian: the lowest byte goes first, whatever the byte order of
    // the machine.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Byte 24 holds the sample rate and byte 28 the bytes per second. Mono 16-bit takes two bytes a
  // sample, so 48,000 Hz gives 96,000.
  put32(24, rate);
  put32(28, rate * 2);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file can be opened as soon as the function returns.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// These 16-bit samples at `rate`, as a mono WAV.
void write_pcm(const fs::path& path, std::uint32_t rate, const std::vector<std::int16_t>& pcm) {
  // Silence of the same length yields a header with the right sizes; the loop below then
  // overwrites the sample data.
  auto bytes = session::wav_bytes(std::vector<float>(pcm.size()));
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(24, rate);
  put32(28, rate * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // Samples start after the 44-byte header, low byte first: -32768 becomes 00 80. Writing the
    // integers directly avoids a trip through float, so tests can compare exact values.
    bytes[44 + 2 * i] = static_cast<std::uint8_t>(pcm[i] & 0xff);
    bytes[45 + 2 * i] = static_cast<std::uint8_t>((pcm[i] >> 8) & 0xff);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Polls `done` every 5 ms and returns as soon as it holds, so a generous limit costs time only
// when a test fails. Capture runs alongside the test, which is why tests wait on a condition and
// not for a fixed time.
bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return done();
}

// GoogleTest builds a new fixture for each test, so each has its own directory. The default host
// lives outside the fixture and has to be put back by hand.
class Capture : public ::testing::Test {
 protected:
  Capture() : root_(fakes::make_temp_home("pvln-dictation-capture")) {}
  // The host is cleared before the directory goes, because its devices read files under root_.
  ~Capture() override {
    platform::audio_io::set_default_host(nullptr);
    fakes::remove_temp_home(root_);
  }
  // Has to run before `launch`, which finds its microphones through the default host. A second
  // call within a test replaces the whole set of devices.
  std::shared_ptr<VirtualHost> devices(std::vector<VirtualDeviceSpec> specs, std::string default_input) {
    auto host = VirtualHost::make(std::move(specs), std::move(default_input));
    platform::audio_io::set_default_host(host);
    return host;
  }
  fs::path tone(const char* name, std::uint32_t rate, double seconds) {
    const fs::path path = root_ / name;
    write_tone(path, rate, seconds);
    return path;
  }

  fs::path root_;
};

TEST_F(Capture, StandbyKeepsTheLast450MillisecondsAndArmingKeepsThemAsTheLead) {
  // Blocks of 480 frames at 48 kHz are 10 ms each. Looping lets the one-second file outlast the
  // waits below.
  devices({{.name = "Desk Mic", .file = tone("desk.wav", 48'000, 1.0), .block_frames = 480, .loop = true}}, "Desk Mic");
  // `false` starts in standby, so arm() is needed later; the tests that pass `true` record from
  // the start.
  auto ready = DictationCapture::wait_ready(DictationCapture::launch("Desk Mic (INPUT)", false));
  ASSERT_TRUE(ready) << ready.error();
  DictationCapture capture = std::move(*ready);
  const auto live = capture.live_audio();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->rate(), 48'000u);
  // 48,000 * 450 / 1000 = 21,600 samples.
  constexpr std::size_t kPreRoll = 48'000 * 450 / 1000;
  ASSERT_TRUE(until([&] { return live->len() == kPreRoll; }));
  EXPECT_TRUE(until([&] { return live->len() == kPreRoll; }, 600ms)) << "standby must not grow";
  capture.arm();
  // The lead may fall short of the full pre-roll by up to one block: 21,120 to 21,600 samples
  // pass.
  EXPECT_GE(capture.lead(), kPreRoll - 480);
  EXPECT_LE(capture.lead(), kPreRoll);
  // Waits for more than 21,600 + 24,000 = 45,600 samples, which a buffer still trimmed to 450 ms
  // could never reach.
  ASSERT_TRUE(until([&] { return live->len() > kPreRoll + 48'000 / 2; })) << "armed, nothing is trimmed";
  auto audio = DictationCapture::finish(std::move(capture));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->rate, 48'000u);
  EXPECT_EQ(audio->lead, capture.lead());
  EXPECT_GT(audio->samples.size(), kPreRoll + 48'000 / 2);
  EXPECT_FALSE(audio->reconnected);
}

TEST_F(Capture, AMicrophoneThatNeverDeliversSaysSoBeforeTheTimeOut) {
  devices({{.name = "Dead Mic", .file = tone("dead.wav", 48'000, 0.0), .realtime = false}}, "Dead Mic");
  const auto began = std::chrono::steady_clock::now();
  auto ready = DictationCapture::wait_ready(DictationCapture::launch(std::nullopt, true));
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error(),
            "Failed to open microphone: No audio is arriving from this microphone. Check its connection or choose "
            "another microphone in settings.");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST_F(Capture, AnUnknownNameFallsBackToTheDefaultAndNoDefaultFails) {
  devices({{.name = "Desk Mic", .file = tone("desk.wav", 16'000, 1.0), .loop = true}}, "Desk Mic");
  // The sink exists before the launch so that the fallback message, logged while the device is
  // being opened, is caught.
  core::log::CaptureSink log;
  // The name in other letter case is another device.
  auto ready = DictationCapture::wait_ready(DictationCapture::launch("desk mic", true));
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_TRUE(
      log.contains("Dictation: preferred microphone 'desk mic' is unavailable; falling back to the system default"));
  EXPECT_TRUE(DictationCapture::finish(std::move(*ready)));

  // The new host offers only an output device, so there is nothing to fall back to.
  devices({{.name = "Speaker", .input = false, .output = true, .file = tone("s.wav", 16'000, 1.0)}}, "");
  auto none = DictationCapture::wait_ready(DictationCapture::launch(std::nullopt, true));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to open microphone: no default input device");
}

TEST_F(Capture, AnUnpluggedMicrophoneContinuesOnTheDefaultAtTheFirstRate) {
  // The USB microphone gives about 48,000 * 0.3 = 14,400 samples before it goes. The rest of the
  // 48,000 awaited below must come from the built-in one: some 33,600 after conversion, or 11,200
  // at its own 16 kHz.
  auto host =
      devices({{.name = "USB Mic", .file = tone("usb.wav", 48'000, 2.0), .block_frames = 480, .unplug_after_ms = 300},
               {.name = "Built-in Mic", .file = tone("built_in.wav", 16'000, 2.0), .block_frames = 160, .loop = true}},
              "Built-in Mic");
  auto ready = DictationCapture::wait_ready(DictationCapture::launch("USB Mic", true));
  ASSERT_TRUE(ready) << ready.error();
  DictationCapture capture = std::move(*ready);
  // Taken before the unplugging, this handle must go on showing the growing buffer after the
  // change of device.
  const auto live = capture.live_audio();
  // 300 ms from the USB microphone, then the built-in one, converted to 48 kHz.
  ASSERT_TRUE(until([&] { return live->len() > 48'000; })) << live->len();
  auto audio = DictationCapture::finish(std::move(capture));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_TRUE(audio->reconnected);
  EXPECT_EQ(audio->rate, 48'000u);
  EXPECT_GT(audio->samples.size(), 48'000u);
}

// Thirty minutes of a 1 kHz microphone, delivered as fast as it can: the buffer stops at exactly 1,800,000
// samples, and the block that crosses the ceiling is the only one that says so.
TEST_F(Capture, AnArmedCaptureStopsAtThirtyMinutesAndSaysSoOnce) {
  constexpr std::uint32_t kRate = 1'000;
  constexpr std::size_t kCeiling = std::size_t{kRate} * 1800;
  const fs::path file = root_ / "long.wav";
  // The extra 100,000 samples carry delivery well past the ceiling. With blocks of 700, 2,571 of
  // them make 1,799,700 samples, so the next block straddles the ceiling: 300 samples fit and 400
  // are dropped. Later blocks find the buffer full and must stay quiet.
  write_pcm(file, kRate, std::vector<std::int16_t>(kCeiling + 100'000, 3000));
  devices({{.name = "Long Mic", .file = file, .block_frames = 700, .realtime = false}}, "Long Mic");
  core::log::CaptureSink log;
  auto ready = DictationCapture::wait_ready(DictationCapture::launch(std::nullopt, true));
  ASSERT_TRUE(ready) << ready.error();
  const auto live = ready->live_audio();
  ASSERT_TRUE(until([&] { return live->len() == kCeiling; })) << live->len();
  auto audio = DictationCapture::finish(std::move(*ready));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->samples.size(), kCeiling);
  std::size_t warnings = 0;
  for (const auto& record : log.records()) warnings += record.message == "Dictation hit the 1800s ceiling; truncating";
  EXPECT_EQ(warnings, 1u);
}

// The device's own sample format, made float: signed x / 32768, unsigned (x - 32768) / 32768.
TEST_F(Capture, SixteenBitSamplesBecomeFloatsOfEitherSign) {
  using platform::audio_io::SampleFormat;
  struct Row {
    const char* name;
    SampleFormat format;
  };
  // Both extremes, zero and one half. Dividing by 32768, a power of two, is exact in float for all
  // four, so the comparison below needs no tolerance.
  const std::vector<std::int16_t> pcm{-32768, 0, 16384, 32767};
  const std::vector<float> expected{-1.0F, 0.0F, 0.5F, 32767.0F / 32768.0F};
  // One expected result serves both formats: 0.5 is 16384 when signed and 49152 when unsigned.
  for (const Row& row : {Row{"Signed", SampleFormat::I16}, Row{"Unsigned", SampleFormat::U16}}) {
    SCOPED_TRACE(row.name);
    const fs::path file = root_ / (std::string(row.name) + ".wav");
    std::vector<std::int16_t> repeated;
    // 400 repeats of four samples make 1,600, or ten blocks of 160.
    for (int i = 0; i < 400; ++i) repeated.insert(repeated.end(), pcm.begin(), pcm.end());
    write_pcm(file, 16'000, repeated);
    devices({{.name = "Mic", .file = file, .block_frames = 160, .realtime = false, .format = row.format}}, "Mic");
    auto ready = DictationCapture::wait_ready(DictationCapture::launch(std::nullopt, true));
    ASSERT_TRUE(ready) << ready.error();
    const auto live = ready->live_audio();
    ASSERT_TRUE(until([&] { return live->len() >= pcm.size(); }));
    EXPECT_EQ(live->copy(0, pcm.size()), expected);
    EXPECT_TRUE(DictationCapture::finish(std::move(*ready)));
  }
}

// A microphone that is still there but stops delivering (its file ends) is opened again after 1.5 s of
// nothing; what it gives then is added to the same buffer.
TEST_F(Capture, AMicrophoneThatFallsSilentIsOpenedAgain) {
  // Without looping, the file ends after 16,000 * 0.5 = 8,000 samples.
  devices({{.name = "Mic", .file = tone("short.wav", 16'000, 0.5), .block_frames = 160}}, "Mic");
  core::log::CaptureSink log;
  auto ready = DictationCapture::wait_ready(DictationCapture::launch(std::nullopt, true));
  ASSERT_TRUE(ready) << ready.error();
  const auto live = ready->live_audio();
  // The first opening can give 8,000 samples at most, so passing 9,600 proves that at least 0.1 s
  // came from the second.
  ASSERT_TRUE(until([&] { return live->len() > 8'000 + 1'600; })) << "no second delivery";
  EXPECT_TRUE(log.contains(core::log::Level::warn, "Dictation: microphone stopped delivering; reopening"));
  auto audio = DictationCapture::finish(std::move(*ready));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_TRUE(audio->reconnected);
  EXPECT_EQ(audio->rate, 16'000u);
}

TEST(ResampleComplete, GivesExactlyTheSixteenKilohertzLength) {
  struct Row {
    std::size_t samples;
    std::uint32_t rate;
    std::size_t expected;
  };
  // The length is samples * 16,000 / rate: 441 at 44,100 Hz gives 160, and 8,000 at 8,000 Hz
  // doubles to 16,000. Empty input is valid and gives empty output.
  for (const Row& row : {Row{48'000, 48'000, 16'000}, Row{441, 44'100, 160}, Row{1'000, 16'000, 1'000},
                         Row{8'000, 8'000, 16'000}, Row{0, 48'000, 0}}) {
    SCOPED_TRACE(row.rate);
    auto out = resample_complete(std::vector<float>(row.samples, 0.25F), row.rate);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), row.expected);
  }
  const std::vector<float> same{0.1F, -0.2F, 0.3F};
  // Input already at 16 kHz comes back unchanged, bit for bit.
  EXPECT_EQ(resample_complete(same, 16'000).value(), same);
  EXPECT_EQ(resample_complete(same, 0).error(), "The microphone reported an invalid sample rate");
}

// The converter as first described, evaluated directly: a windowed sinc of 512 taps, its cut-off at 0.95 of
// the lower Nyquist frequency, the Blackman-Harris window squared, over the input padded with 2048 zeros.
std::vector<float> windowed_sinc(const std::vector<float>& in, std::uint32_t rate) {
  // Input samples per output sample: 3 for 48,000 Hz, 2.75625 for 44,100 Hz.
  const double step = static_cast<double>(rate) / 16'000;
  // The cut-off is a fraction of the input's Nyquist frequency. At 48,000 Hz it is 0.95 / 3, or
  // 7,600 Hz, which keeps what 16 kHz cannot hold from folding back. The min stops it rising above
  // 0.95 when the input rate is below 16 kHz.
  const double cutoff = 0.95 * std::min(1.0, 1.0 / step);
  const auto window = [](double x) {
    return 0.35875 - 0.48829 * std::cos(2 * M_PI * x) + 0.14128 * std::cos(4 * M_PI * x) -
           0.01168 * std::cos(6 * M_PI * x);
  };
  std::vector<float> out(static_cast<std::size_t>(static_cast<std::uint64_t>(in.size()) * 16'000 / rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) * step;
    const auto k0 = static_cast<std::ptrdiff_t>(std::floor(t));
    double sum = 0;
    // With k0 at or just before t, d runs from -256 up to just under 256, so the window's argument
    // stays within 0 to 1. At d = 0 it is 0.5, where the window peaks at 1.
    for (std::ptrdiff_t k = k0 - 255; k <= k0 + 256; ++k) {
      if (k < 0 || k >= static_cast<std::ptrdiff_t>(in.size())) continue;  // the padding and before the start
      const double d = t - static_cast<double>(k);
      const double x = M_PI * cutoff * d;
      const double w = window((d + 256.0) / 512.0);
      // sin(x) / x is 0 / 0 at d = 0, so its limit of 1 is used there. The factor `cutoff` keeps
      // the gain near 1 as the sinc widens.
      sum += in[static_cast<std::size_t>(k)] * cutoff * (d == 0 ? 1.0 : std::sin(x) / x) * w * w;
    }
    out[i] = static_cast<float>(sum);
  }
  return out;
}

// How far `ours` lies from `reference`: the reference's energy over that of the difference, in decibels.
double agreement_db(const std::vector<float>& ours, const std::vector<float>& reference) {
  // `ours` must be at least as long as `reference`, whose length drives the loop. Identical
  // signals divide by zero and give infinity, which passes any lower bound.
  double signal = 0, error = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    error += (static_cast<double>(ours[i]) - reference[i]) * (static_cast<double>(ours[i]) - reference[i]);
  }
  return 10 * std::log10(signal / error);
}

// Two seconds of speech at the rates microphones give: the output equals the windowed sinc's within 70 dB,
// sample for sample from the first to the last (no delay, no lost tail).
TEST(ResampleComplete, EqualsTheWindowedSincOnSpeech) {
  auto speech = audio::decoder::decode_to_whisper_format_with_progress(fs::path(PVLN_TEST_RESOURCES_DIR) / "jfk.wav");
  ASSERT_TRUE(speech) << speech.error();
  speech->samples.resize(32'000);
  for (const std::uint32_t rate : {48'000u, 44'100u, 22'050u}) {
    SCOPED_TRACE(rate);
    // The speech is brought to the microphone's rate first. Both converters then start from this
    // same signal, so any error made here cancels out of the comparison.
    auto microphone = audio::capture::resample(speech->samples, 16'000, rate);
    ASSERT_TRUE(microphone);
    auto ours = resample_complete(*microphone, rate);
    ASSERT_TRUE(ours) << ours.error();
    const auto reference = windowed_sinc(*microphone, rate);
    // Must stop the test on a mismatch, since agreement_db indexes both vectors by the reference's
    // length.
    ASSERT_EQ(ours->size(), reference.size());
    EXPECT_GT(agreement_db(*ours, reference), 70.0);
    // The last tenth of a second on its own: the end is converted as the rest.
    const std::size_t tail = reference.size() - 1'600;
    // A quiet ending adds little to the energies of the whole two seconds, so a fault there could
    // hide in the first figure. 70 dB means the error has less than a ten-millionth of the
    // reference's energy.
    EXPECT_GT(agreement_db(std::vector<float>(ours->begin() + tail, ours->end()),
                           std::vector<float>(reference.begin() + tail, reference.end())),
              70.0);
  }
}

}  // namespace
}  // namespace dictation::capture
