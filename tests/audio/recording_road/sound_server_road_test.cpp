// Recordings through the real executable on a PulseAudio daemon of the test's own (fakes::SoundServer), while
// the desktop changes under them: a headset becomes the default output mid-call, and the daemon is killed and
// started again mid-recording. espeak-ng words are played into a microphone of the daemon (the local side)
// and into its outputs (the remote side); a transcription endpoint on 127.0.0.1 answers the words it really
// finds in each segment's audio; ffprobe and the same ear read the saved files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "core/child_process.h"
#include "fakes/sound_server.h"
#include "fakes/transcription_endpoint.h"
#include "recording_road/road_app.h"
#include "recording_road/road_devices.h"
#include "recording_road/road_speech.h"
#include "recording_road/word_ear.h"

namespace recording_road {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> kDevices = {
    "load-module module-null-sink sink_name=road_room sink_properties=device.description=RoadRoom",
    "load-module module-null-sink sink_name=road_headset "
    "sink_properties=\"device.description=RoadHeadset device.form_factor=headset\"",
    "load-module module-null-sink sink_name=road_feed sink_properties=device.description=RoadFeed",
    "load-module module-remap-source source_name=road_mic master=road_feed.monitor "
    "source_properties=device.description=RoadMic",
    "set-default-sink road_room",
    "set-default-source road_mic",
};
const std::string kMicrophone = "RoadMic (input)";
const std::string kRoom = "RoadRoom (output)";

double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// The 16 kHz samples from `from` to `to` seconds (clipped to what there is).
std::span<const float> seconds_of(const std::vector<float>& samples, double from, double to) {
  const auto begin = std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, from) * 16000));
  const auto end = std::min(samples.size(), static_cast<std::size_t>(std::max(from, to) * 16000));
  return std::span(samples).subspan(begin, end - begin);
}

// Where the stretch [from, to) s of `played` (16 kHz) lies in `recorded`: its offset in samples, found on the
// envelopes first and then sample by sample, with the correlation of that offset.
std::pair<long, double> offset_of(const std::vector<float>& played, const std::vector<float>& recorded, double from,
                                  double to) {
  constexpr std::size_t kStep = 80;  // 5 ms envelope cells
  auto envelope = [](const std::vector<float>& x) {
    std::vector<double> e(x.size() / kStep);
    for (std::size_t i = 0; i < e.size(); ++i)
      for (std::size_t k = 0; k < kStep; ++k) e[i] += std::fabs(x[i * kStep + k]);
    return e;
  };
  const auto pe = envelope(played), re = envelope(recorded);
  const long first = static_cast<long>(from * 16000 / kStep), last = static_cast<long>(to * 16000 / kStep);
  auto correlation = [](auto&& a, auto&& b, long a0, long b0, long n) {
    double ab = 0, aa = 0, bb = 0;
    for (long i = 0; i < n; ++i) {
      if (a0 + i < 0 || b0 + i < 0 || a0 + i >= static_cast<long>(a.size()) || b0 + i >= static_cast<long>(b.size()))
        continue;
      const double x = a[a0 + i], y = b[b0 + i];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  };
  long coarse = 0;
  double best = -1;
  for (long lag = -800; lag <= 800; ++lag)  // ±4 s
    if (double c = correlation(pe, re, first, first + lag, last - first); c > best) {
      best = c;
      coarse = lag;
    }
  long fine = coarse * static_cast<long>(kStep);
  best = -1;
  const long begin = static_cast<long>(from * 16000), length = static_cast<long>((to - from) * 16000);
  for (long lag = fine - 2 * kStep; lag <= fine + 2 * static_cast<long>(kStep); ++lag)
    if (double c = correlation(played, recorded, begin, begin + lag, length); c > best) {
      best = c;
      fine = lag;
    }
  return {fine, best};
}

class SoundServerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!core::find_executable("pulseaudio")) GTEST_SKIP() << "no pulseaudio program";
    if (!fs::exists(testing_app::executable())) GTEST_SKIP() << "the executable is not built";
    server_.emplace(kDevices);
    ASSERT_TRUE(server_->start()) << "the test's own PulseAudio daemon did not start";
    // The test's players and recorders (paplay, pacat, pactl) reach the same daemon as the application.
    if (const char* shared = std::getenv("PULSE_SERVER")) shared_server_ = shared;
    ::setenv("PULSE_SERVER", server_->address().c_str(), 1);
    work_ = server_->root() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    keepers_.clear();
    if (shared_server_)
      ::setenv("PULSE_SERVER", shared_server_->c_str(), 1);
    else
      ::unsetenv("PULSE_SERVER");
  }

  // Null sinks sleep while nobody records from them closely; a short-latency recorder keeps each one running.
  void keep_awake() {
    keepers_.clear();
    for (const char* sink : {"road_room", "road_headset", "road_feed"}) {
      keepers_.push_back(std::make_unique<AwakeSink>(sink));
      ASSERT_TRUE(keepers_.back()->ready()) << sink << " does not run";
    }
  }

  // The words, spoken once, learnt by the ear.
  void learn(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
      auto samples = speak(work_, "word-" + word, word, 150);
      ASSERT_TRUE(samples) << samples.error();
      ear_.learn(word, *samples, kTrackRate);
      spoken_[word] = std::move(*samples);
    }
  }

  // A track of `seconds` with each word at its time.
  fs::path track(const std::string& name, double seconds, const std::vector<std::pair<std::string, double>>& words) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * kTrackRate), 0.0f);
    for (const auto& [word, at] : words) {
      const auto& said = spoken_.at(word);
      const auto begin = static_cast<std::size_t>(at * kTrackRate);
      for (std::size_t i = 0; i < said.size() && begin + i < samples.size(); ++i) samples[begin + i] += said[i];
    }
    const fs::path path = work_ / (name + ".wav");
    EXPECT_TRUE(write_wav_track(path, samples));
    return path;
  }

  // The application on the test's daemon, transcribing through the ear.
  std::unique_ptr<RoadApp> launch() {
    endpoint_.emplace(
        [this](const fakes::TranscriptionEndpoint::Request& request) { return ear_.text(request.samples, 16000); });
    auto app = std::make_unique<RoadApp>(std::map<std::string, std::string>{
        {"PULSE_SERVER", server_->address()},
        {"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"}});
    auto launched = app->launch();
    EXPECT_TRUE(launched) << launched.error();
    EXPECT_TRUE(app->call("initialize_fresh_database")) << app->log();
    EXPECT_TRUE(
        app->call("api_save_custom_transcript_config", {{"endpoint", endpoint_->endpoint()}, {"protocol", "openai"}}));
    EXPECT_TRUE(app->call("api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}}));
    return app;
  }

  // The folder of the last recording the application stopped.
  static std::optional<fs::path> stopped_folder(RoadApp& app, std::size_t earlier) {
    std::vector<Event> stops;
    for (int i = 0; i < 100 && (stops = app.events().named("recording-stopped")).size() <= earlier; ++i)
      std::this_thread::sleep_for(100ms);
    if (stops.size() <= earlier || !stops.back().payload["folder_path"].is_string()) return std::nullopt;
    return fs::path(stops.back().payload["folder_path"].get<std::string>());
  }

  static std::vector<std::string> transcript_words(const fs::path& folder) {
    const Json transcripts = Json::parse(text_of(folder / "transcripts.json"), nullptr, false);
    std::vector<std::string> words;
    for (const Json& s : transcripts.value("segments", Json::array())) {
      std::istringstream text(s.value("text", std::string()));
      for (std::string w; text >> w;) words.push_back(w);
    }
    return words;
  }

  std::optional<fakes::SoundServer> server_;
  std::optional<std::string> shared_server_;
  std::vector<std::unique_ptr<AwakeSink>> keepers_;
  fs::path work_;
  WordEar ear_;
  std::map<std::string, std::vector<float>> spoken_;
  std::optional<fakes::TranscriptionEndpoint> endpoint_;
};

// A headset becomes the default output mid-call while a tone plays into it: the system track and the level
// meter carry the tone from then on, and the microphone's track, through an echo canceller that the headset
// switches off, goes on without a sample lost: its speech lies at the same place in audio.mp4 before and after.
TEST_F(SoundServerRoad, TheSystemTrackFollowsAHeadsetThatBecomesTheDefaultOutput) {
  keep_awake();
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo",  "foxtrot",
                                          "golf",  "hotel", "india",   "kilo",  "oscar", "sierra"};
  learn(words);
  std::vector<std::pair<std::string, double>> placed;
  for (std::size_t i = 0; i < words.size(); ++i) placed.emplace_back(words[i], 0.4 + 0.85 * static_cast<double>(i));
  const fs::path local = track("local", 12.0, placed);
  const fs::path tone = work_ / "tone.wav";
  ASSERT_TRUE(core::run_process(
      {"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", tone.string(), "synth", "14", "sine", "1000", "vol", "0.1"},
      {}, 30s));

  auto app = launch();
  auto preferences = app->call("get_recording_preferences");
  ASSERT_TRUE(preferences) << preferences.error();
  (*preferences)["echo_cancellation"] = true;
  ASSERT_TRUE(app->call("set_recording_preferences", {{"preferences", *preferences}}));

  auto headset = core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_headset", tone.string()});
  ASSERT_TRUE(headset);
  auto started =
      app->call("start_recording_with_devices_and_meeting",
                {{"micDeviceName", kMicrophone}, {"systemDeviceName", kRoom}, {"meetingName", "Headset"}}, 60s);
  const auto began = Clock::now();
  ASSERT_TRUE(started) << started.error() << "\n" << app->log();
  auto mic = core::ChildProcess::spawn({"paplay", "--latency-msec=300", "--device=road_feed", local.string()});
  ASSERT_TRUE(mic);
  ASSERT_TRUE(app->call("start_audio_level_monitoring", {{"deviceNames", Json::array()}}));

  std::this_thread::sleep_until(began + 5500ms);
  const std::size_t levels_before = app->events().named("audio-levels").size();
  ASSERT_TRUE(server_->pactl({"set-default-sink", "road_headset"}));
  const double switched = std::chrono::duration<double>(Clock::now() - began).count();
  std::this_thread::sleep_until(began + 12s);
  const std::size_t levels_after = app->events().named("audio-levels").size();
  ASSERT_TRUE(app->call("stop_audio_level_monitoring"));
  const Json stop = app->invoke("stop_recording", {{"args", {{"save_path", (app->root() / "r.wav").string()}}}}, 120s);
  EXPECT_EQ(stop, (Json{{"ok", true}, {"value", nullptr}})) << app->log();
  auto folder = stopped_folder(*app, 0);
  ASSERT_TRUE(folder) << app->log();

  // The system track: the room's silence, then the headset's tone.
  const auto system = decode_16k(*folder / "audio_system.wav");
  EXPECT_LT(rms(seconds_of(system, 0.5, switched - 0.3)), 0.01);
  EXPECT_GT(rms(seconds_of(system, switched + 1.0, switched + 5.0)), 0.04) << "the headset's tone after the switch";

  // The meter: the system entry goes from silence to the tone.
  const auto levels = app->events().named("audio-levels");
  double loudest_before = 0, loudest_after = 0;
  for (std::size_t i = 0; i < levels.size(); ++i)
    for (const Json& level : levels[i].payload.value("levels", Json::array())) {
      if (level.value("device_type", std::string()) != "output") continue;
      const double value = level.value("rms_level", 0.0);
      if (i + 10 < levels_before) loudest_before = std::max(loudest_before, value);
      if (i >= levels_before + 15 && i < levels_after) loudest_after = std::max(loudest_after, value);
    }
  EXPECT_LT(loudest_before, 0.01);
  EXPECT_GT(loudest_after, 0.04) << "the meter shows the headset's tone";

  // The microphone's speech at the same offset in the mix before and after the switch.
  const auto played = decode_16k(local);
  const auto mix = decode_16k(*folder / "audio.mp4");
  const auto [before, before_score] = offset_of(played, mix, 0.4, switched - 0.6);
  const auto [after, after_score] = offset_of(played, mix, switched + 0.3, 10.5);
  EXPECT_GT(before_score, 0.3);
  EXPECT_GT(after_score, 0.3);
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(before), 16.0)
      << "the microphone's track moved by " << (after - before) / 16.0 << " ms at the switch";
  EXPECT_NE(app->log().find("Output route changed while recording"), std::string::npos)
      << "the echo canceller followed the headset";
  EXPECT_EQ(app->terminate(), 0);
}

// The words the ear heard in a media file, with where they begin.
std::vector<WordEar::Heard> heard_in(const WordEar& ear, const fs::path& file) {
  const auto samples = decode_16k(file);
  return ear.hear(samples, 16000);
}

std::optional<double> heard_at(const std::vector<WordEar::Heard>& heard, const std::string& word) {
  for (const auto& h : heard)
    if (h.word == word) return h.at;
  return std::nullopt;
}

std::size_t count_of(RoadApp& app, const std::string& event, const std::string& text) {
  std::size_t n = 0;
  for (const Event& e : app.events().named(event)) n += e.payload.is_string() && e.payload.get<std::string>() == text;
  return n;
}

const std::string kInterrupted =
    "The sound server stopped. The recording goes on when it is back; the time without it is kept as silence.";
const std::string kGone = "The sound server did not come back. The recording was stopped and saved.";

// The daemon killed three seconds into a recording and started again two seconds later: the recording goes
// on, the user is told once, the time without the server is silence on both tracks (a word said after the
// restart lies in audio.mp4 where it was said), and the application needs no restart: its device list, a
// new recording with both tracks, the offer for a call that takes the microphone and the system-audio
// detector all work on the daemon that came back.
TEST_F(SoundServerRoad, ARecordingGoesOnThroughARestartAndAudioWorksAfterIt) {
  keep_awake();
  learn({"alpha", "bravo", "charlie", "zulu", "yankee"});
  const fs::path before_local = track("before-local", 3.0, {{"alpha", 0.4}, {"charlie", 1.9}});
  const fs::path before_remote = track("before-remote", 3.0, {{"bravo", 1.1}});
  const fs::path after_local = track("after-local", 2.0, {{"zulu", 0.3}});
  const fs::path after_remote = track("after-remote", 2.0, {{"yankee", 1.1}});

  auto app = launch();
  ASSERT_TRUE(app->call("start_system_audio_monitoring"));
  auto started =
      app->call("start_recording_with_devices_and_meeting",
                {{"micDeviceName", kMicrophone}, {"systemDeviceName", kRoom}, {"meetingName", "Restart"}}, 60s);
  const auto began = Clock::now();
  ASSERT_TRUE(started) << started.error() << "\n" << app->log();
  auto seconds_since = [&began] { return std::chrono::duration<double>(Clock::now() - began).count(); };
  {
    auto local =
        core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_feed", before_local.string()});
    auto remote =
        core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_room", before_remote.string()});
    ASSERT_TRUE(local && remote);
    local->wait_for(10s);
    remote->wait_for(10s);
  }
  // The recorders that keep the sinks running die with the daemon: a sink left alone would first render ahead.
  std::this_thread::sleep_until(began + 3500ms);
  server_->kill();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(server_->start());
  keep_awake();
  // The application finds the daemon again within a second.
  std::this_thread::sleep_for(1500ms);
  const double said_at = seconds_since();
  {
    auto local = core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_feed", after_local.string()});
    auto remote =
        core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_room", after_remote.string()});
    ASSERT_TRUE(local && remote);
    local->wait_for(10s);
    remote->wait_for(10s);
  }
  std::this_thread::sleep_for(1s);
  const Json stop = app->invoke("stop_recording", {{"args", {{"save_path", (app->root() / "r.wav").string()}}}}, 120s);
  EXPECT_EQ(stop, (Json{{"ok", true}, {"value", nullptr}})) << app->log();
  auto folder = stopped_folder(*app, 0);
  ASSERT_TRUE(folder) << app->log();

  EXPECT_EQ(count_of(*app, "recording-error", kInterrupted), 1u) << app->log();
  EXPECT_EQ(app->events().named("recording-error").size(), 1u) << "nothing else was told";
  std::size_t shown = 0;
  for (const Json& n : app->shell().value("notifications", Json::array())) shown += n.value("body", "") == kInterrupted;
  EXPECT_EQ(shown, 1u);

  const Json metadata = Json::parse(text_of(*folder / "metadata.json"), nullptr, false);
  EXPECT_EQ(metadata.value("status", std::string()), "completed");
  const double recorded = metadata.value("duration_seconds", 0.0);
  const double audio = media_seconds(*folder / "audio.mp4");
  EXPECT_NEAR(audio, recorded, 0.1) << "the time without the server is in audio.mp4";
  EXPECT_NEAR(media_seconds(*folder / "audio_system.wav"), audio, 0.1) << "and in the system track";
  const auto heard = heard_in(ear_, *folder / "audio.mp4");
  std::string words;
  for (const auto& h : heard) words += fmt::format(" {}@{:.2f}", h.word, h.at);
  const auto zulu = heard_at(heard, "zulu");
  ASSERT_TRUE(zulu) << "heard:" << words;
  EXPECT_NEAR(*zulu, said_at + 0.3, 0.5) << "heard:" << words;
  EXPECT_TRUE(heard_at(heard, "alpha")) << "heard:" << words;
  const auto said = transcript_words(*folder);
  for (const char* word : {"alpha", "bravo", "zulu", "yankee"})
    EXPECT_NE(std::find(said.begin(), said.end(), word), said.end()) << word << " is not in the transcript";

  // No restart of the application: devices are listed, ...
  auto devices = app->call("get_audio_devices");
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_NE(devices->dump().find("RoadMic"), std::string::npos) << devices->dump();

  // ... a change of what plays reaches the system-audio detector, ...
  const std::size_t starts = app->events().named("system-audio-started").size();
  auto player = core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_room", after_remote.string()});
  ASSERT_TRUE(player);
  for (int i = 0; i < 50 && app->events().named("system-audio-started").size() == starts; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_GT(app->events().named("system-audio-started").size(), starts) << "the detector heard nothing";
  player->wait_for(10s);

  // ... a call that takes the microphone is offered ...
  auto call = core::ChildProcess::spawn(
      {"parecord", "--property=application.name=zoom", "--device=road_mic", (work_ / "call.wav").string()});
  ASSERT_TRUE(call);
  EXPECT_TRUE(app->events().wait_for("meeting-call-detected", 15s)) << "no offer for the call";
  call->kill();
  call->wait_for(5s);

  // ... and a new recording keeps both tracks.
  auto again = app->call("start_recording_with_devices_and_meeting",
                         {{"micDeviceName", kMicrophone}, {"systemDeviceName", kRoom}, {"meetingName", "After"}}, 60s);
  ASSERT_TRUE(again) << again.error() << "\n" << app->log();
  auto remote = core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_room", after_remote.string()});
  ASSERT_TRUE(remote);
  remote->wait_for(10s);
  EXPECT_EQ(app->invoke("stop_recording", {{"args", {{"save_path", (app->root() / "r2.wav").string()}}}}, 120s),
            (Json{{"ok", true}, {"value", nullptr}}));
  auto second = stopped_folder(*app, 1);
  ASSERT_TRUE(second) << app->log();
  EXPECT_GT(media_seconds(*second / "audio.mp4"), 1.5);
  EXPECT_GT(media_seconds(*second / "audio_system.wav"), 1.5);
  EXPECT_TRUE(heard_at(heard_in(ear_, *second / "audio_system.wav"), "yankee"));
  EXPECT_EQ(app->terminate(), 0);
}

// The daemon killed and not started again: after its wait the recording ends as a stop from the menu ends it,
// saved with what it had and the silence up to its end, and the user is told why.
TEST_F(SoundServerRoad, ARecordingWhoseSoundServerStaysAwayEndsSavedWithItsMessage) {
  keep_awake();
  learn({"alpha"});
  const fs::path local = track("local", 2.0, {{"alpha", 0.4}});
  auto app = launch();
  auto started = app->call("start_recording_with_devices_and_meeting",
                           {{"micDeviceName", kMicrophone}, {"systemDeviceName", kRoom}, {"meetingName", "Gone"}}, 60s);
  ASSERT_TRUE(started) << started.error() << "\n" << app->log();
  auto mic = core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=road_feed", local.string()});
  ASSERT_TRUE(mic);
  mic->wait_for(10s);
  std::this_thread::sleep_for(500ms);
  server_->kill();
  const auto killed = Clock::now();
  ASSERT_TRUE(app->events().wait_for("recording-stop-complete", 40s)) << app->log();
  const double waited = std::chrono::duration<double>(Clock::now() - killed).count();
  EXPECT_GT(waited, 10.0) << "the recording waited for the server";
  EXPECT_EQ(count_of(*app, "recording-error", kInterrupted), 1u);
  EXPECT_EQ(count_of(*app, "recording-error", kGone), 1u);
  auto folder = stopped_folder(*app, 0);
  ASSERT_TRUE(folder) << app->log();
  const Json metadata = Json::parse(text_of(*folder / "metadata.json"), nullptr, false);
  EXPECT_EQ(metadata.value("status", std::string()), "completed");
  const double recorded = metadata.value("duration_seconds", 0.0);
  EXPECT_NEAR(media_seconds(*folder / "audio.mp4"), recorded, 0.1);
  EXPECT_TRUE(heard_at(heard_in(ear_, *folder / "audio.mp4"), "alpha"));
  std::vector<std::string> bodies;
  for (const Json& n : app->shell().value("notifications", Json::array())) bodies.push_back(n.value("body", ""));
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), kGone), bodies.end());

  // The server back later: the next recording works.
  ASSERT_TRUE(server_->start());
  keep_awake();
  std::this_thread::sleep_for(1500ms);
  auto again = app->call("start_recording_with_devices_and_meeting",
                         {{"micDeviceName", kMicrophone}, {"systemDeviceName", kRoom}, {"meetingName", "Back"}}, 60s);
  ASSERT_TRUE(again) << again.error() << "\n" << app->log();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(app->invoke("stop_recording", {{"args", {{"save_path", (app->root() / "r.wav").string()}}}}, 120s),
            (Json{{"ok", true}, {"value", nullptr}}));
  auto second = stopped_folder(*app, 1);
  ASSERT_TRUE(second);
  EXPECT_GT(media_seconds(*second / "audio.mp4"), 1.5);
  EXPECT_EQ(app->terminate(), 0);
}

}  // namespace
}  // namespace recording_road
