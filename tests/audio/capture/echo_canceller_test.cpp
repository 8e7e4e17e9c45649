#include "audio/capture/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/log.h"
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

// The real canceller: far-end speech played back and picked up 60 ms later at -6 dB, with near-end speech
// in the second half. Over far-end-only stretches after the first 5 s the echo is at least 15 dB down.
TEST(EchoCancel, RealCancellerReducesTheEchoBy15dB) {
  auto processor = make_webrtc_processor();
  ASSERT_TRUE(processor) << processor.error();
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
  ASSERT_GE(out.size(), far.size() - 960);  // at most the last frame still waits for its render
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
