// The end of a recording through the real executable, under the private PulseAudio daemon of
// scripts/with-services: espeak-ng words are played into a microphone of the test's own (the local side)
// and into the default sink (the remote side), the last local word in the final second before Stop.
// A transcription endpoint on 127.0.0.1 answers the words it really finds in each segment's audio, so the
// saved transcript shows what reached the transcriber; ffprobe and the same ear show what reached audio.mp4.
// Lengths: $PVLN_RECORDING_END_SECONDS (comma-separated seconds), 2, 5 and 10 by default.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/child_process.h"
#include "fakes/transcription_endpoint.h"
#include "recording_road/road_app.h"
#include "recording_road/road_devices.h"
#include "recording_road/road_speech.h"
#include "recording_road/word_ear.h"

namespace recording_road {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each word a recording says is said once in it; the last one only at its end.
const std::vector<std::string> kWords = {"alpha",  "bravo",   "charlie", "delta",  "echo",   "foxtrot", "golf",
                                         "hotel",  "india",   "juliet",  "kilo",   "lima",   "mike",    "november",
                                         "oscar",  "papa",    "quebec",  "romeo",  "sierra", "tango",   "uniform",
                                         "victor", "whiskey", "x-ray",   "yankee", "seven",  "eleven"};
const std::string kLastWord = "zulu";

std::vector<double> lengths() {
  std::vector<double> out;
  const char* listed = std::getenv("PVLN_RECORDING_END_SECONDS");
  std::string text = listed && *listed ? listed : "2,5,10";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    out.push_back(std::atof(text.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  return out;
}

struct Placed {
  std::string word;
  Side side;
  double start = 0, end = 0;  // seconds on the tracks
};

struct Tracks {
  std::vector<Placed> words;  // in playing order; the last is kLastWord on the local side
  fs::path local, remote;
};

// Words alternating between the sides from 0.3 s on, one every `spacing`, the last local word ending
// `tail` before the end of the tracks.
std::expected<Tracks, std::string> lay_out(const fs::path& folder, double seconds,
                                           const std::map<std::string, std::vector<float>>& spoken) {
  constexpr double kTail = 0.35;
  const auto total = static_cast<std::size_t>(seconds * kTrackRate);
  std::vector<float> local(total, 0.0f), remote(total, 0.0f);
  Tracks tracks;
  const auto& last = spoken.at(kLastWord);
  const double last_start = seconds - kTail - static_cast<double>(last.size()) / kTrackRate;
  const double spacing = std::max(1.2, (last_start - 0.3) / static_cast<double>(kWords.size()));
  std::size_t next = 0;
  for (double at = 0.3; next < kWords.size(); at += spacing, ++next) {
    const auto& samples = spoken.at(kWords[next]);
    const double end = at + static_cast<double>(samples.size()) / kTrackRate;
    if (end + 0.4 > last_start) break;
    const Side side = next % 2 == 0 ? Side::Remote : Side::Local;
    auto& track = side == Side::Local ? local : remote;
    std::copy(samples.begin(), samples.end(), track.begin() + static_cast<std::ptrdiff_t>(at * kTrackRate));
    tracks.words.push_back({kWords[next], side, at, end});
  }
  std::copy(last.begin(), last.end(), local.begin() + static_cast<std::ptrdiff_t>(last_start * kTrackRate));
  tracks.words.push_back({kLastWord, Side::Local, last_start, seconds - kTail});
  tracks.local = folder / "local.wav";
  tracks.remote = folder / "remote.wav";
  if (auto done = write_wav_track(tracks.local, local); !done) return std::unexpected(done.error());
  if (auto done = write_wav_track(tracks.remote, remote); !done) return std::unexpected(done.error());
  return tracks;
}

class RecordingEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("pactl info >/dev/null 2>&1") != 0) {
      if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "the private PulseAudio daemon does not answer";
      GTEST_SKIP() << "no PulseAudio daemon (run inside scripts/with-services)";
    }
    if (!fs::exists(testing_app::executable())) GTEST_SKIP() << "the executable is not built";
    std::string pattern = (fs::temp_directory_path() / "pvln-end-XXXXXX").string();
    work_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }
  fs::path work_;
};

TEST_F(RecordingEnd, EverySampleUpToTheStopReachesTheAudioFileAndTheTranscript) {
  AwakeMicrophone mic("end");
  AwakeSink speaker("pvln_speaker");
  ASSERT_TRUE(mic.ready() && speaker.ready()) << "cannot load the test devices into the daemon";

  WordEar ear;
  std::map<std::string, std::vector<float>> spoken;
  std::vector<std::string> all = kWords;
  all.push_back(kLastWord);
  for (const std::string& word : all) {
    auto samples = speak(work_, "word-" + word, word, 150);
    ASSERT_TRUE(samples) << samples.error();
    ear.learn(word, *samples, kTrackRate);
    spoken[word] = std::move(*samples);
  }
  fakes::TranscriptionEndpoint endpoint(
      [&ear](const fakes::TranscriptionEndpoint::Request& request) { return ear.text(request.samples, 16000); });

  RoadApp app({{"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"}});
  auto launched = app.launch();
  ASSERT_TRUE(launched) << launched.error();
  ASSERT_TRUE(app.call("initialize_fresh_database")) << app.log();
  ASSERT_TRUE(
      app.call("api_save_custom_transcript_config", {{"endpoint", endpoint.endpoint()}, {"protocol", "openai"}}));
  ASSERT_TRUE(app.call("api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}}));

  std::size_t stops_before = 0;
  for (double seconds : lengths()) {
    SCOPED_TRACE(std::to_string(seconds) + " s");
    const fs::path folder_of_tracks = work_ / ("tracks-" + std::to_string(static_cast<int>(seconds * 10)));
    fs::create_directories(folder_of_tracks);
    auto tracks = lay_out(folder_of_tracks, seconds, spoken);
    ASSERT_TRUE(tracks) << tracks.error();

    const std::string meeting = "End " + std::to_string(seconds);
    auto started = app.call("start_recording_with_devices_and_meeting",
                            {{"micDeviceName", mic.device_name()},
                             {"systemDeviceName", "Virtual Speaker (output)"},
                             {"meetingName", meeting}},
                            60s);
    const auto began = Clock::now();
    ASSERT_TRUE(started) << started.error() << "\n" << app.log();
    auto local =
        core::ChildProcess::spawn({"paplay", "--latency-msec=20", "--device=" + mic.sink(), tracks->local.string()});
    auto remote = core::ChildProcess::spawn(
        {"paplay", "--latency-msec=20", "--device=" + speaker.name(), tracks->remote.string()});
    ASSERT_TRUE(local && remote) << "paplay did not start";
    std::this_thread::sleep_until(began + std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    const auto stop_began = Clock::now();
    const Json stop =
        app.invoke("stop_recording", {{"args", {{"save_path", (app.root() / "saved" / "r.wav").string()}}}}, 120s);
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_began).count();
    EXPECT_EQ(stop, (Json{{"ok", true}, {"value", nullptr}})) << app.log();
    std::cout << "stop of " << seconds << " s answered in " << stop_ms << " ms" << std::endl;
    local->wait_for(10s);
    remote->wait_for(10s);

    ASSERT_TRUE(app.events().wait_for("recording-stopped", 10s));
    std::vector<Event> stops;
    for (int i = 0; i < 50 && (stops = app.events().named("recording-stopped")).size() <= stops_before; ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_GT(stops.size(), stops_before);
    stops_before = stops.size();
    const Json& payload = stops.back().payload;
    ASSERT_TRUE(payload["folder_path"].is_string()) << payload.dump() << "\n" << app.log();
    const fs::path folder = payload["folder_path"].get<std::string>();

    const Json metadata = Json::parse(text_of(folder / "metadata.json"), nullptr, false);
    EXPECT_EQ(metadata.value("status", std::string()), "completed") << metadata.dump();
    const double recorded = metadata.value("duration_seconds", 0.0);
    const double audio = media_seconds(folder / "audio.mp4");
    EXPECT_NEAR(audio, recorded, 0.1) << "audio.mp4 lasts " << audio << " s of a " << recorded << " s recording";
    RecordProperty("audio_" + std::to_string(static_cast<int>(seconds)), std::to_string(audio));
    RecordProperty("recorded_" + std::to_string(static_cast<int>(seconds)), std::to_string(recorded));

    // The last word is whole in the file, and it was said in the recording's final second.
    const std::vector<float> file = decode_16k(folder / "audio.mp4");
    const std::size_t tail = std::min<std::size_t>(file.size(), 3 * 16000);
    const double tail_start = static_cast<double>(file.size() - tail) / 16000.0;
    bool found = false;
    std::string tail_words;
    for (const WordEar::Heard& h : ear.hear(std::span(file).last(tail), 16000)) {
      tail_words += fmt::format(" {}@{:.2f}", h.word, tail_start + h.at);
      if (h.word != kLastWord) continue;
      found = true;
      const double end = tail_start + h.at + static_cast<double>(spoken[kLastWord].size()) / kTrackRate;
      EXPECT_GT(end, audio - 1.0) << "the last word ends at " << end << " s of " << audio << " s";
    }
    std::string placed;
    for (const Placed& p : tracks->words) placed += fmt::format(" {}@{:.2f}", p.word, p.start);
    EXPECT_TRUE(found) << "\"" << kLastWord << "\" is not in the last seconds of audio.mp4; heard there:" << tail_words
                       << "; placed:" << placed;

    // The transcript ends with the last words of both sides, and holds the words before them in order (a
    // word cut where a segment is split at a change of speaker may be missed by the ear: one in ten, at least one).
    const Json transcripts = Json::parse(text_of(folder / "transcripts.json"), nullptr, false);
    std::vector<std::string> said;
    for (const Json& s : transcripts.value("segments", Json::array())) {
      std::istringstream words(s.value("text", std::string()));
      for (std::string w; words >> w;) said.push_back(w);
    }
    std::vector<std::string> expected;
    for (const Placed& p : tracks->words) expected.push_back(p.word);
    std::string heard_text;
    for (auto& w : said) heard_text += w + " ";
    ASSERT_FALSE(said.empty()) << "nothing was transcribed";
    EXPECT_EQ(said.back(), kLastWord) << "transcript: " << heard_text;
    if (expected.size() >= 2 && said.size() >= 2) {
      EXPECT_EQ(said[said.size() - 2], expected[expected.size() - 2]) << heard_text;
    }
    std::size_t at = 0;
    for (const std::string& w : said) {
      while (at < expected.size() && expected[at] != w) ++at;
      EXPECT_LT(at, expected.size()) << "\"" << w << "\" out of order or never said: " << heard_text;
    }
    EXPECT_GE(said.size() + std::max<std::size_t>(1, expected.size() / 10), expected.size()) << heard_text;

    // Saved as a meeting, it answers the recording's start and length, not the save's time or its words' end.
    Json rows = Json::array();
    for (const Json& s : transcripts.value("segments", Json::array()))
      rows.push_back({{"id", s.value("id", std::string("row"))},
                      {"text", s.value("text", std::string())},
                      {"timestamp", "00:00"},
                      {"audio_start_time", s.value("audio_start_time", 0.0)},
                      {"audio_end_time", s.value("audio_end_time", 0.0)}});
    auto saved = app.call("api_save_transcript",
                          {{"meetingTitle", meeting}, {"transcripts", rows}, {"folderPath", folder.string()}});
    ASSERT_TRUE(saved) << saved.error();
    auto read = app.call("api_get_meeting_metadata", {{"meetingId", (*saved)["meeting_id"]}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_NEAR((*read)["duration_seconds"].get<double>(), recorded, 1e-9) << read->dump();
    EXPECT_LT((*read)["created_at"].get<std::string>(), (*read)["updated_at"].get<std::string>()) << read->dump();
  }
  EXPECT_EQ(app.terminate(), 0);
}

}  // namespace
}  // namespace recording_road
