#include "audio/capture/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "audio/storage/recording_preferences.h"
#include "core/log.h"
#include "fakes/temp_home.h"
#include "test_audio.h"

namespace audio::capture::echo_cancel {
namespace {

using namespace std::chrono_literals;

// Scripted canceller: marks processed samples, can take time on the manual clock and refuse frames.
class ScriptedProcessor final : public FrameProcessor {
 public:
  ScriptedProcessor(core::ManualClock& clock) : clock_(clock) {}
  int analyze_render(std::span<float>) override { return refuse_render ? -1 : 0; }
  int process_capture(std::span<float> frame) override {
    clock_.advance(cost);
    if (refuse_capture) return -2;
    for (float& s : frame) s += 10.0f;
    ++processed;
    return 0;
  }
  std::chrono::nanoseconds cost{1ms};
  bool refuse_render = false;
  bool refuse_capture = false;
  int processed = 0;

 private:
  core::ManualClock& clock_;
};

class EchoSession : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ScriptedProcessor>(clock);
    processor = owned.get();
    session = std::make_shared<imp::Session>(std::move(owned), clock);
    imp::install(session);
  }
  void TearDown() override { imp::stop(); }

  static std::vector<float> ramp(std::size_t n, float from = 0.0f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = from + static_cast<float>(i) * 1e-4f;
    return out;
  }

  core::ManualClock clock;
  ScriptedProcessor* processor = nullptr;
  std::shared_ptr<imp::Session> session;
};

TEST(EchoCancel, WithoutSessionCaptureIsUnchanged) {
  imp::stop();
  const std::vector<float> block{0.1f, 0.2f, 0.3f};
  EXPECT_EQ(imp::process_capture(block), block);
  imp::feed_render(block);
  EXPECT_FALSE(imp::current());
}

using platform::audio_io::OutputPort;

struct RouteCase {
  const char* name;
  std::optional<OutputRoute> route;
  bool headphones;
};
class Headphones : public ::testing::TestWithParam<RouteCase> {};
TEST_P(Headphones, AreRecognised) { EXPECT_EQ(is_headphones(GetParam().route), GetParam().headphones); }
INSTANTIATE_TEST_SUITE_P(
    EchoCancel, Headphones,
    ::testing::Values(
        RouteCase{"unknown", std::nullopt, false}, RouteCase{"nothing_said", OutputRoute{}, false},
        RouteCase{"bluetooth_headset", OutputRoute{"bluetooth", "headset", OutputPort{"headset-output", "headset", {}}},
                  true},
        RouteCase{"bluetooth_speaker", OutputRoute{"bluetooth", "speaker", std::nullopt}, true},
        RouteCase{"builtin_headphone_jack",
                  OutputRoute{"pci", "internal", OutputPort{"analog-output-headphones", "headphones", true}}, true},
        RouteCase{"builtin_speaker", OutputRoute{"pci", "internal", OutputPort{"analog-output-speaker", "speaker", {}}},
                  false},
        RouteCase{"headphone_port_reported_empty",
                  OutputRoute{"pci", "internal", OutputPort{"analog-output-headphones", "headphones", false}}, false},
        RouteCase{"hdmi_monitor", OutputRoute{"pci", "", OutputPort{"hdmi-output-0", "hdmi", true}}, false},
        RouteCase{"usb_device_that_says_nothing", OutputRoute{"usb", "", OutputPort{"analog-output", "", {}}}, false},
        RouteCase{"usb_headset", OutputRoute{"usb", "headset", OutputPort{"analog-output", "", {}}}, true},
        RouteCase{"sink_declared_headphones", OutputRoute{"", "headphone", std::nullopt}, true},
        RouteCase{"speakerphone_is_loud", OutputRoute{"usb", "hands-free", std::nullopt}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EchoSession, PartialFrameWaitsInTheFramer) {
  imp::feed_render(ramp(480));
  EXPECT_TRUE(imp::process_capture(ramp(479)).empty());
  EXPECT_EQ(imp::process_capture(ramp(1)).size(), 480u);
}

TEST_F(EchoSession, FrameWaitsUpTo120msForTheRenderSide) {
  EXPECT_TRUE(imp::process_capture(ramp(480)).empty());
  clock.advance(119ms);
  EXPECT_TRUE(imp::process_capture({}).empty());
  clock.advance(1ms);
  EXPECT_EQ(imp::process_capture({}).size(), 480u);
}

TEST_F(EchoSession, RenderAudioReleasesAHeldFrame) {
  EXPECT_TRUE(imp::process_capture(ramp(480)).empty());
  clock.advance(10ms);
  imp::feed_render(ramp(480));
  EXPECT_EQ(imp::process_capture({}).size(), 480u);
}

struct SlowCase {
  const char* name;
  int slow;
  bool off;
};
class SlowFrames : public EchoSession, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowFrames, FiftyInARowSwitchTheCancellerOff) {
  core::log::CaptureSink logs;
  imp::feed_render(ramp(480));
  processor->cost = 9ms;
  std::size_t out = 0;
  for (int i = 0; i < GetParam().slow; ++i) {
    imp::feed_render(ramp(480));
    out += imp::process_capture(ramp(480)).size();
  }
  processor->cost = 1ms;
  imp::feed_render(ramp(480));
  out += imp::process_capture(ramp(480)).size();
  EXPECT_EQ(out, 480u * (GetParam().slow + 1));  // samples in = samples out
  EXPECT_EQ(session->disabled.load(), GetParam().off);
  EXPECT_EQ(logs.contains("🔇 Echo cancellation off for this recording: processing cannot keep up with real time"),
            GetParam().off);
}

INSTANTIATE_TEST_SUITE_P(EchoCancel, SlowFrames,
                         ::testing::Values(SlowCase{"fortynine", 49, false}, SlowCase{"fifty", 50, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EchoSession, SwitchOffReturnsQueuedThenRemainderThenInputUnprocessed) {
  EXPECT_TRUE(imp::process_capture(ramp(480 + 100, 0.0f)).empty());  // one frame held, 100 in the framer
  session->switch_off("test");
  const auto tail = ramp(50, 0.5f);
  const auto out = imp::process_capture(tail);
  const auto all = ramp(580, 0.0f);
  ASSERT_EQ(out.size(), 630u);
  for (std::size_t i = 0; i < 580; ++i) ASSERT_FLOAT_EQ(out[i], all[i]) << i;
  for (std::size_t i = 0; i < 50; ++i) ASSERT_FLOAT_EQ(out[580 + i], tail[i]);
  EXPECT_EQ(imp::process_capture(tail), tail);
}

TEST_F(EchoSession, RefusedCaptureFrameSwitchesOffAndReturnsEverything) {
  core::log::CaptureSink logs;
  imp::feed_render(ramp(480));
  processor->refuse_capture = true;
  const auto out = imp::process_capture(ramp(1000));
  EXPECT_EQ(out.size(), 1000u);
  EXPECT_TRUE(session->disabled);
  EXPECT_TRUE(logs.contains("capture frame rejected: webrtc error -2"));
}

TEST_F(EchoSession, RefusedRenderFrameSwitchesOff) {
  processor->refuse_render = true;
  imp::feed_render(ramp(960));
  EXPECT_TRUE(session->disabled);
  EXPECT_FALSE(session->render_state.last_render);
}

// A canceller that leaves the sound as it is and counts what it processed, so every sample can be followed
// through sessions replaced at any moment.
class CountingProcessor final : public FrameProcessor {
 public:
  int analyze_render(std::span<float>) override { return 0; }
  int process_capture(std::span<float>) override {
    ++processed;
    return 0;
  }
  int processed = 0;
};

// A canceller whose sound lags `lag` samples behind, as the library's band splitting and noise suppression
// hold it back.
class LaggingProcessor final : public FrameProcessor {
 public:
  explicit LaggingProcessor(std::size_t lag) : held_(lag, 0.0f), lag_(lag) {}
  int analyze_render(std::span<float>) override { return 0; }
  int process_capture(std::span<float> frame) override {
    held_.insert(held_.end(), frame.begin(), frame.end());
    std::copy_n(held_.begin(), frame.size(), frame.begin());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(frame.size()));
    return 0;
  }
  std::size_t delay() const override { return lag_; }

 private:
  std::deque<float> held_;
  std::size_t lag_;
};

// Sessions replaced while the microphone's stream runs (a headset plugged in, loudspeakers again, any number of
// times, at any moment: frames held for the render side, a partial frame in the framer, sound inside a
// processor that lags, a session switched off): the samples come out once each, in the order they went in.
// Each sample carries its own number.
TEST(EchoHandOver, NoMicrophoneSampleIsLostOrRepeatedByAnyNumberOfSwitches) {
  std::mt19937 random(2024);
  core::ManualClock clock;
  const std::size_t lags[] = {0, 0, 1, 335, 480, 670, 1000};
  auto fresh = [&] {
    const std::size_t lag = lags[random() % std::size(lags)];
    std::unique_ptr<FrameProcessor> processor;
    if (lag == 0)
      processor = std::make_unique<CountingProcessor>();
    else
      processor = std::make_unique<LaggingProcessor>(lag);
    return std::make_shared<imp::Session>(std::move(processor), clock);
  };
  const std::size_t sizes[] = {1, 7, 100, 479, 480, 481, 959, 960, 1024, 1500};
  for (int run = 0; run < 300; ++run) {
    imp::install(random() % 4 ? fresh() : nullptr);
    std::vector<float> in, out;
    float next = 1.0f;
    int switches = 0;
    const int blocks = 1 + static_cast<int>(random() % 80);
    for (int b = 0; b < blocks; ++b) {
      std::vector<float> block(sizes[random() % std::size(sizes)]);
      for (float& sample : block) sample = next++;
      in.insert(in.end(), block.begin(), block.end());
      if (random() % 3 == 0) imp::feed_render(std::vector<float>(random() % 1000, 0.0f));
      clock.advance(std::chrono::milliseconds(random() % 60));
      const auto got = imp::process_capture(std::move(block));
      out.insert(out.end(), got.begin(), got.end());
      if (auto session = imp::current(); session && random() % 17 == 0) session->switch_off("test");
      // Several switches may come between two blocks.
      while (random() % 4 == 0) {
        imp::hand_over(random() % 3 ? fresh() : nullptr);
        ++switches;
      }
    }
    const auto rest = imp::finish_capture({});
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), in.size()) << "run " << run << ", " << blocks << " blocks, " << switches << " switches";
    ASSERT_EQ(out, in) << "run " << run << ", " << blocks << " blocks, " << switches << " switches";
  }
  imp::stop();
}

// The library's canceller holds the microphone's sound back by its own delay: a session hands on exactly what
// it was given, each sample where it was (the speech lines up with its input at offset 0), the last
// samples included once the stream ends.
TEST(EchoHandOver, TheRealCancellersSoundKeepsItsPlaceAndItsEnd) {
  auto processor = make_webrtc_processor();
  ASSERT_TRUE(processor) << processor.error();
  EXPECT_GT((*processor)->delay(), 0u);
  RecordProperty("delay_samples", std::to_string((*processor)->delay()));
  imp::install(std::make_shared<imp::Session>(std::move(*processor)));
  auto speech = test::at_rate(test::read_wav(test::resource("jfk.wav")), 48000);
  speech.resize(48000 * 4 + 123);
  std::vector<float> out;
  for (std::size_t at = 0; at < speech.size(); at += 1000) {
    imp::feed_render(std::vector<float>(1000, 0.0f));
    const auto end = std::min(speech.size(), at + 1000);
    auto got = imp::process_capture(std::vector<float>(speech.begin() + static_cast<std::ptrdiff_t>(at),
                                                       speech.begin() + static_cast<std::ptrdiff_t>(end)));
    out.insert(out.end(), got.begin(), got.end());
  }
  const auto rest = imp::finish_capture({});
  out.insert(out.end(), rest.begin(), rest.end());
  ASSERT_EQ(out.size(), speech.size());
  long best = 0;
  double best_score = 0;
  for (long lag = -800; lag <= 800; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 48000; i < 48000 * 3; ++i) {
      const double a = speech[i], b = out[static_cast<std::size_t>(static_cast<long>(i) + lag)];
      ab += a * b;
      aa += a * a;
      bb += b * b;
    }
    if (const double score = ab / std::sqrt(aa * bb); score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  EXPECT_GT(best_score, 0.9);
  EXPECT_LE(std::abs(best), 2) << "the microphone's sound moved by " << best << " samples";
  imp::stop();
}

// A replaced session processes what it held itself (its canceller knows the sound those frames echo), and
// a new recording's session starts without anything an earlier one left.
TEST(EchoHandOver, TheOldSessionProcessesItsFramesAndANewRecordingStartsEmpty) {
  core::ManualClock clock;
  auto first_processor = std::make_unique<CountingProcessor>();
  CountingProcessor* first = first_processor.get();
  auto first_session = std::make_shared<imp::Session>(std::move(first_processor), clock);
  imp::install(first_session);
  EXPECT_TRUE(imp::process_capture(std::vector<float>(3 * 480 + 100, 0.5f)).empty());  // held for the render
  auto second_processor = std::make_unique<CountingProcessor>();
  CountingProcessor* second = second_processor.get();
  imp::hand_over(std::make_shared<imp::Session>(std::move(second_processor), clock));
  EXPECT_EQ(first->processed, 4);  // three frames and the partial one
  EXPECT_EQ(second->processed, 0);
  EXPECT_EQ(imp::process_capture({}).size(), 3u * 480 + 100);

  EXPECT_TRUE(imp::process_capture(std::vector<float>(480, 0.5f)).empty());
  imp::hand_over(nullptr);
  imp::install(nullptr);  // the next recording
  EXPECT_EQ(imp::process_capture(std::vector<float>(10, 0.25f)), std::vector<float>(10, 0.25f));
}

// The route follower's own path: echo cancellation on, loudspeakers, then a headset and loudspeakers again
// mid-recording, with the library's canceller.
TEST(EchoHandOver, FollowingTheRouteKeepsEveryMicrophoneSample) {
  const auto home = fakes::make_temp_home("pvln-echo-route");
  auto preferences = storage::RecordingPreferences::defaults();
  preferences.echo_cancellation = true;
  ASSERT_TRUE(storage::recording_preferences::save_recording_preferences(preferences));
  const OutputRoute speakers{"pci", "internal", platform::audio_io::OutputPort{"analog-output-speaker", "speaker", {}}};
  const OutputRoute headset{"usb", "headset", std::nullopt};
  ASSERT_TRUE(start_session(true, [&] { return std::optional(speakers); }));
  ASSERT_TRUE(imp::current());

  const auto tone = test::sine(300.0, 48000, 48000, 0.2f);
  std::size_t out = 0;
  const std::optional<OutputRoute> routes[] = {headset, speakers, headset, speakers};
  std::size_t at = 0;
  for (const auto& route : routes) {
    for (int block = 0; block < 10; ++block, at += 1000) {
      imp::feed_render(std::vector<float>(1000, 0.0f));
      out += imp::process_capture(std::vector<float>(tone.begin() + at, tone.begin() + at + 1000)).size();
    }
    follow_route(route);
    EXPECT_EQ(static_cast<bool>(imp::current()), !is_headphones(route));
  }
  out += imp::finish_capture({}).size();
  EXPECT_EQ(out, at);
  imp::stop();
  fakes::remove_temp_home(home);
}

// The real canceller: far-end speech played back and picked up 60 ms later at -6 dB, with near-end speech
// in the second half. Over far-end-only stretches after the first 5 s the echo is at least 15 dB down.
TEST(EchoCancel, RealCancellerReducesTheEchoBy15dB) {
  auto processor = make_webrtc_processor();
  ASSERT_TRUE(processor) << processor.error();
  const std::size_t inside = (*processor)->delay();
  imp::install(std::make_shared<imp::Session>(std::move(*processor)));
  const auto wav = test::read_wav(test::resource("jfk.wav"));
  auto far = test::at_rate(wav, 48000);
  far.insert(far.end(), far.begin(), far.end());  // 22 s of far-end speech
  const std::size_t delay = 48000 * 60 / 1000;
  std::vector<float> mic(far.size(), 0.0f);
  for (std::size_t i = delay; i < far.size(); ++i) mic[i] = 0.5f * far[i - delay];
  // Near-end talk from 14 s to 17 s (a tone burst standing in for the local voice).
  const auto near = test::sine(300.0, 48000, 48000 * 3, 0.1f);
  for (std::size_t i = 0; i < near.size(); ++i) mic[48000 * 14 + i] += near[i];

  std::vector<float> out;
  for (std::size_t at = 0; at + 480 <= far.size(); at += 480) {
    imp::feed_render(std::span(far).subspan(at, 480));
    auto processed = imp::process_capture(std::vector<float>(mic.begin() + at, mic.begin() + at + 480));
    out.insert(out.end(), processed.begin(), processed.end());
  }
  // At most the last frame still waits for its render, and the canceller's own delay is still inside it.
  ASSERT_GE(out.size(), far.size() - 960 - inside);
  const double echo = test::energy(mic, 48000 * 5, 48000 * 14) + test::energy(mic, 48000 * 17, out.size());
  const double left = test::energy(out, 48000 * 5, 48000 * 14) + test::energy(out, 48000 * 17, out.size());
  const double erle = 10.0 * std::log10(echo / left);
  RecordProperty("erle_db", std::to_string(erle));
  EXPECT_GE(erle, 15.0);
  EXPECT_FALSE(imp::current()->disabled);
  imp::stop();
}

}  // namespace
}  // namespace audio::capture::echo_cancel
