/*
 * Drives the recording saver from the first audio block to the finished meeting folder, encoding
 * with FFmpeg and examining the files it leaves. Blocks go through a channel to an accumulation
 * task on its own thread, which turns them into 30-second checkpoints; stopping joins these into
 * audio.mp4, writes the final metadata and, on success, sends one event. Because that task runs on
 * its own time, tests wait for a file or an alarm before they judge the result. Later fixtures
 * swap in an FFmpeg that fails on demand, or a small disk that fills up while the mix and the
 * system-audio track compete for its room.
 */
#include "audio/storage/recording_saver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "audio/storage/encode.h"
#include "audio/storage/folder_room.h"
#include "audio/storage/system_audio_writer.h"
#include "core/json.h"
#include "core/log.h"
#include "fakes/comma_locale.h"
#include "fakes/small_disk.h"
#include "media_probe.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

using namespace std::chrono;
using core::Json;

// Fifty blocks make exactly one checkpoint: 50 * 28800 = 1,440,000 samples, or 30 s.
constexpr std::size_t kBlock = 28800;  // 600 ms at 48 kHz

struct Emitted {
  std::string event;
  Json payload;
};

class RecordingSaverTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    recordings_ = root() / "recordings";
    fs::create_directories(recordings_);
  }

  // The saver follows the fixture's clock_, so advancing it in a test moves the saver's time as
  // well. An empty locator leaves finding FFmpeg to the saver; a test passes its own to make the
  // search fail.
  std::unique_ptr<audio::storage::RecordingSaver> make_saver(
      audio::storage::IncrementalAudioSaver::Locator locate = {}) {
    auto saver = std::make_unique<audio::storage::RecordingSaver>(clock_, std::move(locate));
    saver->set_recordings_folder(recordings_);
    return saver;
  }

  // Sends samples [from, to) in blocks, the last one shorter if the range does not divide evenly.
  // Timestamp and id come from the absolute position, so later calls continue the numbering:
  // position 1,440,000 gives 30.0 s and id 50. That holds as long as `from` is a multiple of
  // kBlock.
  static void send_blocks(const audio::AudioSender& sender, const std::vector<float>& samples, std::size_t from,
                          std::size_t to, audio::storage::SystemAudioWriter* system = nullptr) {
    for (std::size_t at = from; at < to; at += kBlock) {
      audio::AudioChunk chunk;
      chunk.samples.assign(samples.begin() + at, samples.begin() + std::min(to, at + kBlock));
      chunk.timestamp = static_cast<double>(at) / 48000;
      chunk.chunk_id = at / kBlock;
      // The system track has to be written first, because the send below moves the samples out of
      // the chunk.
      if (system) {
        ASSERT_TRUE(system->write_chunk(chunk.samples).has_value());
      }
      ASSERT_TRUE(sender.send(std::move(chunk)));
    }
  }

  // Polls for up to 20 s (400 * 50 ms), since the file is made by another thread, and returns
  // false instead of hanging if it does not come.
  static bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 400; ++i) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Records the events so that a test can also prove that none was sent, as after a failed stop or
  // one without audio.
  audio::storage::RecordingSaver::EventSink sink() {
    return [this](const std::string& event, const Json& payload) { events_.push_back({event, payload}); };
  }

  // Builds a segment with a derived duration and no speaker. The display time is glued together as
  // "00:0" plus the number, so it reads properly only for sequence numbers 0 to 9.
  static audio::storage::TranscriptSegment segment(std::uint64_t seq, std::string text, double start, double end) {
    return {"seg_" + std::to_string(seq),
            std::move(text),
            start,
            end,
            end - start,
            "00:0" + std::to_string(seq),
            0.9f,
            seq,
            std::nullopt};
  }

  // Fixed at 2025-03-07 14:05, which is why folder names can be expected to end in
  // "2025-03-07_14-05".
  core::ManualClock clock_{sys_days{2025y / March / 7} + 14h + 5min};
  fs::path recordings_;
  std::vector<Emitted> events_;
};

TEST_F(RecordingSaverTest, NinetySecondsOfSpeechLeaveACompleteMeetingFolder) {
  const double seconds = 91.5;
  const auto speech = synthetic_speech(root() / "speech", seconds);
  ASSERT_EQ(speech.size(), static_cast<std::size_t>(seconds * 48000));

  auto saver = make_saver();
  saver->set_meeting_name("Q3: plan/review?");
  auto sender = saver->start_accumulation(true);
  ASSERT_TRUE(sender.has_value()) << sender.error();
  const fs::path folder = *saver->meeting_folder();
  auto system = audio::storage::SystemAudioWriter::create(folder, 48000);
  ASSERT_TRUE(system.has_value());

  // A checkpoint lands once every 30 seconds of audio, and not before.
  const fs::path checkpoints = folder / ".checkpoints";
  // Each round sends 49 blocks (29.4 s), checks that no checkpoint has appeared, then sends the
  // fiftieth, which completes 30 s.
  for (int n = 0; n < 3; ++n) {
    const std::size_t from = static_cast<std::size_t>(n) * 50 * kBlock;
    send_blocks(*sender, speech, from, from + 50 * kBlock - kBlock, &*system);
    // Gives the accumulation task time to take the queued blocks; without it, the check for an
    // absent file could pass merely because nothing had been processed yet.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(checkpoints / audio::storage::IncrementalAudioSaver::checkpoint_name(n)));
    send_blocks(*sender, speech, from + 49 * kBlock, from + 50 * kBlock, &*system);
    ASSERT_TRUE(wait_for_file(checkpoints / audio::storage::IncrementalAudioSaver::checkpoint_name(n))) << n;
  }
  EXPECT_NEAR(probe(checkpoints / "audio_chunk_000.mp4").duration, 30.0, 0.1);
  // The remaining 1.5 s (two and a half blocks) are too short for a checkpoint of their own and
  // reach the file only through the stop.
  send_blocks(*sender, speech, 150 * kBlock, speech.size(), &*system);
  ASSERT_TRUE(system->finalize().has_value());

  clock_.advance(duration_cast<nanoseconds>(duration<double>(seconds)));
  auto saved = saver->stop_and_save(sink(), seconds);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The result has two layers: the outer one says whether the save worked, the inner one whether
  // there is an audio file at all.
  ASSERT_TRUE(saved->has_value());
  EXPECT_EQ(fs::path(**saved), folder / "audio.mp4");
  EXPECT_FALSE(fs::exists(checkpoints));

  const Probe audio = probe(folder / "audio.mp4");
  EXPECT_EQ(audio.codec, "aac");
  EXPECT_EQ(audio.profile, "LC");
  EXPECT_EQ(audio.channels, 1);
  EXPECT_NEAR(audio.duration, seconds, 0.7);
  const auto boxes = top_level_boxes(folder / "audio.mp4");
  ASSERT_GE(box_index(boxes, "moov"), 0);
  // With the index ahead of the media data, a player can start without first reading to the end of
  // the file.
  EXPECT_LT(box_index(boxes, "moov"), box_index(boxes, "mdat")) << "index is not at the front";

  const fs::path wav = folder / "audio_system.wav";
  // The track was fed at 48 kHz; the writer brings it down to 16 kHz, mono, 16 bits.
  EXPECT_EQ(run_tool({"soxi", "-r", wav.string()}), "16000\n");
  EXPECT_EQ(run_tool({"soxi", "-c", wav.string()}), "1\n");
  EXPECT_EQ(run_tool({"soxi", "-b", wav.string()}), "16\n");
  EXPECT_EQ(run_tool({"soxi", "-e", wav.string()}), "Signed Integer PCM\n");
  EXPECT_NEAR(std::stod(run_tool({"soxi", "-D", wav.string()})), seconds, 0.01);

  EXPECT_TRUE(fs::exists(folder / "transcripts.json"));
  EXPECT_EQ(Json::parse(read_file(folder / "metadata.json"))["status"], "completed");
  ASSERT_EQ(events_.size(), 1u);
}

// Compares the metadata as raw text, so key order, indentation and the missing final newline count
// too. The clock moves 62.25 s, giving completed_at 14:06:02.250, while duration_seconds is the
// 61.75 passed to the stop and not the clock's difference.
TEST_F(RecordingSaverTest, GoldenMetadataAtStartAndStop) {
  auto saver = make_saver();
  saver->set_meeting_name("Q3: plan/review?");
  auto sender = saver->start_accumulation(true);
  ASSERT_TRUE(sender.has_value()) << sender.error();
  const fs::path folder = *saver->meeting_folder();
  // The characters ":", "/" and "?" each become "_" in the folder name; the last of them meets the
  // separator before the stamp, hence the double underscore. The metadata keeps the name as typed.
  EXPECT_EQ(folder, recordings_ / "Q3_ plan_review__2025-03-07_14-05");
  EXPECT_EQ(read_file(folder / "metadata.json"), R"({
  "version": "1.0",
  "meeting_id": null,
  "meeting_name": "Q3: plan/review?",
  "created_at": "2025-03-07T14:05:00+00:00",
  "completed_at": null,
  "duration_seconds": null,
  "devices": {
    "microphone": null,
    "system_audio": null
  },
  "audio_file": "audio.mp4",
  "transcript_file": "transcripts.json",
  "sample_rate": 48000,
  "status": "recording"
})");
  saver->set_device_info("MacBook Microphone", std::nullopt);
  // Two seconds of audio are enough; a stop without any would fail and the status would not be
  // "completed".
  send_blocks(*sender, std::vector<float>(48000 * 2, 0.01f), 0, 48000 * 2);
  clock_.advance(seconds(62) + milliseconds(250));
  ASSERT_TRUE(saver->stop_and_save(sink(), 61.75).has_value());
  EXPECT_EQ(read_file(folder / "metadata.json"), R"({
  "version": "1.0",
  "meeting_id": null,
  "meeting_name": "Q3: plan/review?",
  "created_at": "2025-03-07T14:05:00+00:00",
  "completed_at": "2025-03-07T14:06:02.250+00:00",
  "duration_seconds": 61.75,
  "devices": {
    "microphone": "MacBook Microphone",
    "system_audio": null
  },
  "audio_file": "audio.mp4",
  "transcript_file": "transcripts.json",
  "sample_rate": 48000,
  "status": "completed"
})");
  for (auto tmp : {".metadata.json.tmp", ".transcripts.json.tmp"}) EXPECT_FALSE(fs::exists(folder / tmp));
}

// Number formatting that follows the locale would write 0,73 and break the JSON. The exact
// comparison also rules out widening: 0.73f as a double is 0.7300000190734863, so the file has to
// hold the short form.
TEST_F(RecordingSaverTest, ConfidencesKeepTheirFractionsUnderACommaLocale) {
  fakes::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale can be made here";
  auto saver = make_saver();
  ASSERT_TRUE(saver->start_accumulation(true).has_value());
  const fs::path folder = *saver->meeting_folder();
  auto first = segment(0, "Hello", 0.0, 1.5);
  first.confidence = 0.73f;
  saver->add_transcript_segment(first);
  saver->add_transcript_segment(segment(1, "again", 1.5, 3.0));
  const Json file = Json::parse(read_file(folder / "transcripts.json"));
  EXPECT_EQ(file["segments"][0]["confidence"], 0.73);
  EXPECT_EQ(file["segments"][1]["confidence"], 0.9);
}

TEST_F(RecordingSaverTest, DuplicateSequenceReplacesInPlaceAndEventKeepsKeyOrder) {
  auto saver = make_saver();
  auto sender = saver->start_accumulation(true);
  ASSERT_TRUE(sender.has_value());
  const fs::path folder = *saver->meeting_folder();
  EXPECT_EQ(folder.filename(), "Meeting_2025-03-07_14-05");
  saver->add_transcript_segment(segment(0, "Hello", 0.0, 1.5));
  auto speaking = segment(1, "first draft", 1.5, 3.0);
  speaking.speaker = "You";
  saver->add_transcript_segment(speaking);
  saver->add_transcript_segment(segment(2, "later", 3.0, 4.0));
  // Sequence number 1 arrives a second time and takes the old segment's place in the list. The
  // segment is replaced as a whole and not merged, so the speaker "You" of the first draft is
  // gone.
  saver->add_transcript_segment(segment(1, "final words", 1.5, 3.25));

  const auto list = saver->get_transcript_segments();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].text, "final words");
  EXPECT_FALSE(list[1].speaker);
  const Json file = Json::parse(read_file(folder / "transcripts.json"));
  EXPECT_EQ(file["total_segments"], 3);
  EXPECT_EQ(file["segments"][1]["text"], "final words");
  // A segment without a speaker leaves the key out instead of writing null.
  EXPECT_FALSE(file["segments"][1].contains("speaker"));
  const std::string text = read_file(folder / "transcripts.json");
  // Key order is checked on the raw text, as looking values up by key would not show it.
  EXPECT_LT(text.find("\"last_updated\""), text.find("\"segments\""));
  EXPECT_LT(text.find("\"audio_end_time\""), text.find("\"audio_start_time\""));
  EXPECT_NE(text.find("\"confidence\": 0.9,"), std::string::npos);

  send_blocks(*sender, std::vector<float>(48000, 0.01f), 0, 48000);
  auto saved = saver->stop_and_save(sink(), std::nullopt);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].event, "recording-saved");
  const std::string payload = core::to_compact(events_[0].payload);
  // Doubled braces are fmt's escape for literal ones, and {0} puts the folder in three places. The
  // name is null because none was set, although the folder itself falls back to "Meeting".
  EXPECT_EQ(payload, fmt::format(R"({{"audio_file":"{0}/audio.mp4","meeting_folder":"{0}","meeting_name":null,)"
                                 R"("transcript_file":"{0}/transcripts.json"}})",
                                 folder.string()));
  // With no duration given to the stop, 4.0 comes from the end of the last segment, not from the
  // one second of audio sent.
  EXPECT_EQ(Json::parse(read_file(folder / "metadata.json"))["duration_seconds"], 4.0);
  EXPECT_TRUE(saver->get_transcript_segments().empty());
}

// Without auto-save the sender still accepts blocks, but no audio file comes of them. The stop
// then succeeds with an empty inner result and no event, and the duration is the 12.5 passed in,
// not the segment's end at 2.
TEST_F(RecordingSaverTest, WithoutAutoSaveMetadataEndsCompleted) {
  auto saver = make_saver();
  auto sender = saver->start_accumulation(false);
  ASSERT_TRUE(sender.has_value());
  const fs::path folder = *saver->meeting_folder();
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
  EXPECT_EQ(Json::parse(read_file(folder / "metadata.json"))["audio_file"], "");
  saver->add_transcript_segment(segment(0, "notes only", 0, 2));
  send_blocks(*sender, std::vector<float>(48000, 0.01f), 0, 48000);
  auto saved = saver->stop_and_save(sink(), 12.5);
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->has_value());
  EXPECT_TRUE(events_.empty());
  const Json metadata = Json::parse(read_file(folder / "metadata.json"));
  EXPECT_EQ(metadata["status"], "completed");
  EXPECT_EQ(metadata["duration_seconds"], 12.5);
  EXPECT_FALSE(fs::exists(folder / "audio.mp4"));
}

TEST_F(RecordingSaverTest, NoAudioFailsAndKeepsFolder) {
  auto saver = make_saver();
  ASSERT_TRUE(saver->start_accumulation(true).has_value());
  const fs::path folder = *saver->meeting_folder();
  auto saved = saver->stop_and_save(sink(), std::nullopt);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Failed to finalize audio: No audio checkpoints to merge - recording may have failed");
  // The checkpoint folder is removed only after a successful join, so a failed stop leaves
  // whatever it holds.
  EXPECT_TRUE(fs::is_directory(folder / ".checkpoints"));
  // The recording is over whatever its audio: the metadata says so, and that something is missing.
  EXPECT_EQ(Json::parse(read_file(folder / "metadata.json"))["status"], "incomplete");
  EXPECT_TRUE(fs::exists(folder / "transcripts.json"));
  EXPECT_TRUE(events_.empty());
}

// Each refused attempt used to leave an empty "<name>_<stamp>" folder in the recordings folder.
TEST_F(RecordingSaverTest, MissingFfmpegFailsTheStartBeforeAnythingIsWritten) {
  // Counts the searches: every start has to look for FFmpeg again, so that one installed between
  // two attempts is found without a restart.
  int lookups = 0;
  auto saver = make_saver([&lookups] {
    ++lookups;
    return std::optional<fs::path>();
  });
  saver->set_meeting_name("Weekly sync");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto sender = saver->start_accumulation(true);
    ASSERT_FALSE(sender.has_value());
    EXPECT_EQ(
        sender.error(),
        "FFmpeg not found. Please install FFmpeg to save recordings (on Debian and Ubuntu: sudo apt install ffmpeg).");
  }
  EXPECT_EQ(lookups, 2);
  EXPECT_TRUE(fs::is_empty(recordings_));
  EXPECT_FALSE(saver->meeting_folder());
}

// A start that fails after the saver began (no microphone stream) takes the folder and its "recording"
// metadata away again; a later start gets a fresh folder of the same name.
TEST_F(RecordingSaverTest, DiscardRemovesTheFolderOfAFailedStart) {
  auto saver = make_saver();
  saver->set_meeting_name("Планёрка 🎙");
  auto sender = saver->start_accumulation(true);
  ASSERT_TRUE(sender.has_value()) << sender.error();
  const fs::path folder = *saver->meeting_folder();
  ASSERT_TRUE(fs::exists(folder / "metadata.json"));
  saver->discard();
  EXPECT_FALSE(saver->meeting_folder());
  EXPECT_TRUE(fs::is_empty(recordings_));
  EXPECT_FALSE(sender->send(audio::AudioChunk{std::vector<float>(480, 0.0f), 48000})) << "its channel is closed";

  ASSERT_TRUE(saver->start_accumulation(false).has_value());
  // The clock has not moved, so the stamp is the same, and getting the identical path shows that
  // the discarded folder no longer occupies the name.
  EXPECT_EQ(*saver->meeting_folder(), folder);
}

// An FFmpeg that fails while `failing` exists, after taking all its input and leaving a half-written file, and
// behaves like the real program otherwise. Each run is a line in `calls`: "failing" or "run".
fs::path flaky_ffmpeg(const fs::path& root, const fs::path& calls, const fs::path& failing) {
  const fs::path fake = root / "flaky-ffmpeg";
  // The marker file is tested once, as the script starts, so removing it later does not rescue a
  // run already under way. Draining the input spares the writing side a broken pipe, and the loop
  // over the arguments leaves the last one, the output path, in `out`. With exec, the caller gets
  // FFmpeg's own exit status.
  write_file(fake,
             fmt::format("#!/bin/sh\n"
                         "if [ -e '{1}' ]; then echo failing >> '{0}'; cat > /dev/null;\n"
                         "  for a; do out=$a; done; echo partial > \"$out\"; echo 'simulated encoder failure' >&2; "
                         "exit 1; fi\n"
                         "echo run >> '{0}'\nexec ffmpeg \"$@\"\n",
                         calls.string(), failing.string()));
  fs::permissions(fake, fs::perms(0755));
  return fake;
}

// A saver on the flaky FFmpeg, failing until the test says otherwise. 8 kHz keeps the encodes short; the
// 30-second rule is the same at every rate.
class FlakyEncoderTest : public RecordingSaverTest {
 protected:
  // 600 ms at 8 kHz, so here too 50 blocks make one 30-second checkpoint.
  static constexpr std::size_t kSmall = 4800;
  void SetUp() override {
    RecordingSaverTest::SetUp();
    calls = root() / "calls";
    failing = root() / "failing";
    folder = root() / "meeting";
    // Has to exist before the saver is created, because the first checkpoint's encoding starts
    // together with the recording.
    write_file(failing, "");
    const fs::path fake = flaky_ffmpeg(root(), calls, failing);
    fs::create_directories(folder / ".checkpoints");
    auto made =
        audio::storage::IncrementalAudioSaver::create(folder, 8000, [fake] { return std::optional<fs::path>(fake); });
    ASSERT_TRUE(made.has_value()) << made.error();
    saver.emplace(std::move(*made));
  }
  void TearDown() override {
    // Fixture members outlive TearDown, so the saver is destroyed here, before the base fixture's
    // turn, rather than after it while still using files under root().
    saver.reset();
    RecordingSaverTest::TearDown();
  }
  void add_blocks(int count) {
    // Results are dropped on purpose: a checkpoint that cannot be written is what these blocks are
    // meant to provoke.
    for (int i = 0; i < count; ++i) (void)saver->add_chunk(audio::AudioChunk{std::vector<float>(kSmall, 0.05f), 8000});
  }

  fs::path calls, failing, folder;
  std::optional<audio::storage::IncrementalAudioSaver> saver;
};

TEST_F(FlakyEncoderTest, FailedCheckpointIsRetriedWithAllBufferedAudio) {
  add_blocks(50);  // 30 s: the checkpoint cannot be written
  EXPECT_FALSE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));
  fs::remove(failing);
  const std::string runs = read_file(calls);
  // Brings the buffer to 99 blocks, 59.4 s. After the failure at 30 s the next try is due at 60 s,
  // so the log of FFmpeg runs must not grow in between.
  add_blocks(49);
  EXPECT_EQ(read_file(calls), runs) << "the buffer must not be re-encoded on every block";
  EXPECT_EQ(saver->buffered_samples(), 99 * kSmall);
  EXPECT_FALSE(fs::exists(folder / ".checkpoints" / "audio_chunk_000.mp4"));
  add_blocks(1);  // 60 s: the retry writes everything kept so far, in two checkpoints of 30 s
  EXPECT_EQ(saver->checkpoint_count(), 2u);
  EXPECT_EQ(saver->buffered_samples(), 0u);
  for (const char* name : {"audio_chunk_000.mp4", "audio_chunk_001.mp4"})
    EXPECT_NEAR(probe(folder / ".checkpoints" / name).duration, 30.0, 0.2) << name;

  // The buffer is already empty, so this only joins the two checkpoints. The earlier failure
  // leaves no mark: the result counts as complete.
  auto finalized = saver->finalize();
  ASSERT_TRUE(finalized.has_value()) << finalized.error();
  EXPECT_NEAR(probe(finalized->path).duration, 60.0, 0.3);
  EXPECT_FALSE(finalized->incomplete);
}

// The encoding that takes a checkpoint's audio as it comes breaks (FFmpeg ends under it): the checkpoint is
// encoded again from the buffer when it is due, and lands on time with all its audio.
TEST_F(FlakyEncoderTest, AnEncodingThatBreaksAsTheAudioComesCostsNoCheckpoint) {
  // The encodings started from here on work.
  for (int i = 0; i < 500 && read_file(calls).find("failing") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The marker may go only after the first run has logged that it saw it. Removed too early, that
  // run would work and nothing would break during the test.
  ASSERT_EQ(read_file(calls), "failing\n") << "the first checkpoint's encoding starts with the recording";
  fs::remove(failing);
  for (int checkpoint = 0; checkpoint < 3; ++checkpoint) {
    SCOPED_TRACE(checkpoint);
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(saver->add_chunk(audio::AudioChunk{std::vector<float>(kSmall, 0.05f), 8000}).has_value());
    EXPECT_EQ(saver->checkpoint_count(), static_cast<std::uint32_t>(checkpoint + 1));
    EXPECT_NEAR(
        probe(folder / ".checkpoints" / audio::storage::IncrementalAudioSaver::checkpoint_name(checkpoint)).duration,
        30.0, 0.2);
  }
  // Five more blocks add 3 s that only finalize() writes, for 3 * 30 + 3 = 93 s in all.
  for (int i = 0; i < 5; ++i) (void)saver->add_chunk(audio::AudioChunk{std::vector<float>(kSmall, 0.05f), 8000});
  auto finalized = saver->finalize();
  ASSERT_TRUE(finalized.has_value()) << finalized.error();
  EXPECT_NEAR(probe(finalized->path).duration, 93.0, 0.3);
  EXPECT_FALSE(finalized->incomplete);
  EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
}

// ---- a disk that fills up during the recording ----

class FullDiskTest : public RecordingSaverTest {
 protected:
  void SetUp() override {
    RecordingSaverTest::SetUp();
    use_disk(8 * 1024 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    // Long enough for the longest recording made here, about 127 s.
    speech_ = synthetic_speech(root() / "speech", 130);
  }
  void TearDown() override {
    // The disk is mounted under root(), so it has to go before the base fixture's teardown.
    disk_.reset();
    RecordingSaverTest::TearDown();
  }
  // Also points recordings_ at the new disk, so it must be called before make_saver(), which hands
  // that folder to the saver.
  void use_disk(std::uint64_t bytes) {
    disk_.reset();
    disk_.emplace(root() / "disk", bytes);
    recordings_ = disk_->path() / "recordings";
    fs::create_directories(recordings_);
  }

  // The saver with its alarm heard, started on the small disk, and the system-audio track beside it as the
  // pipeline writes it: leaving the disk's last room to the mix.
  audio::AudioSender start(audio::storage::RecordingSaver& saver) {
    // Set before the start, so that no alarm raised by the accumulation task is missed.
    saver.write_alarm()->set_handler([this](const std::string& message) {
      std::lock_guard lock(alarms_mutex_);  // the accumulation task reports from its own thread
      alarms_.push_back(message);
    });
    auto sender = saver.start_accumulation(true);
    // An EXPECT, since ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(sender.has_value()) << sender.error();
    folder_ = *saver.meeting_folder();
    // Sharing the saver's alarm puts messages about the track and about the mix into the same
    // list, where a test can tell them apart by text.
    system_.emplace(*audio::storage::SystemAudioWriter::create(folder_, 48000, saver.write_alarm(),
                                                               std::make_shared<audio::storage::FolderRoom>(folder_)));
    return *sender;
  }
  // `seconds` more of the speech, block by block; the accumulation task takes them in its own time.
  void record(const audio::AudioSender& sender, double seconds) {
    // Whole blocks are sent, so a length can be rounded up: 31 s becomes 52 blocks, or 31.2 s.
    // Tests therefore compare with sent_seconds() and not with the figures they asked for.
    const auto to = sent_ + static_cast<std::size_t>(seconds * 48000);
    ASSERT_LE(to, speech_.size()) << "the speech is shorter than the recording";
    for (; sent_ < to; sent_ += kBlock) {
      audio::AudioChunk chunk;
      chunk.samples.assign(speech_.begin() + sent_, speech_.begin() + sent_ + kBlock);
      (void)system_->write_chunk(chunk.samples);
      // Comes after the track's write because it moves the samples away. A failed send ends the
      // test, whereas a failed track write is ignored, being expected on a full disk.
      ASSERT_TRUE(sender.send(std::move(chunk)));
    }
  }
  // Waits, with a generous bound, for what the accumulation task does with the blocks sent.
  template <class Done>
  static bool eventually(Done done) {
    for (auto until = steady_clock::now() + 90s; steady_clock::now() < until; std::this_thread::sleep_for(20ms))
      if (done()) return true;
    // One last look, for a condition that came true during the final sleep.
    return done();
  }
  std::vector<fs::path> checkpoint_files() const {
    // With an error code, a missing checkpoint folder gives an empty list instead of an exception;
    // a successful join removes that folder.
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder_ / ".checkpoints", ec))
      if (entry.path().extension() == ".mp4") files.push_back(entry.path());
    return files;
  }
  std::size_t checkpoints() const { return checkpoint_files().size(); }
  // The mix the folder keeps after the stop: "audio.mp4", or the checkpoints the join had no room for.
  double mix_seconds() const {
    if (fs::exists(folder_ / "audio.mp4")) return probe(folder_ / "audio.mp4").duration;
    double total = 0;
    for (const auto& file : checkpoint_files()) total += probe(file).duration;
    return total;
  }
  // The track's header describes exactly the whole samples the file holds.
  void expect_whole_track() {
    // In this 44-byte header the size of the sample data is stored at offset 40. It must equal the
    // file size minus 44 and be even, since a sample takes two bytes. Dividing by 32000 (16000
    // samples of 2 bytes a second) gives the duration to expect.
    const std::string wav = read_file(folder_ / "audio_system.wav");
    ASSERT_GE(wav.size(), 44u);
    std::uint32_t data_size = 0;
    std::memcpy(&data_size, wav.data() + 40, 4);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(data_size, wav.size() - 44);
    EXPECT_EQ(data_size % 2, 0u);
    EXPECT_NEAR(std::stod(run_tool({"soxi", "-D", (folder_ / "audio_system.wav").string()})),
                static_cast<double>(data_size) / 32000, 0.01);
  }
  // An empty text is found in every message, so calling this without an argument counts all
  // alarms.
  std::size_t alarms_about(std::string_view what = "") const {
    std::lock_guard lock(alarms_mutex_);
    return std::count_if(alarms_.begin(), alarms_.end(),
                         [&](const std::string& m) { return m.find(what) != std::string::npos; });
  }
  double sent_seconds() const { return static_cast<double>(sent_) / 48000; }

  static constexpr std::string_view kTrackYields =
      "Could not save the system-audio track: The disk is nearly full; what room is left is kept for the "
      "recording's audio. The recording goes on; free some disk space to keep the rest.";
  static constexpr std::string_view kMixFails =
      "Could not save the recording's audio: No space left on device. The recording goes on; free some disk "
      "space to keep the rest.";

  std::optional<fakes::SmallDisk> disk_;
  std::vector<float> speech_;
  std::size_t sent_ = 0;
  fs::path folder_;
  std::optional<audio::storage::SystemAudioWriter> system_;
  // Mutable so that the const counting method can lock it while the accumulation task may be
  // adding messages.
  mutable std::mutex alarms_mutex_;
  std::vector<std::string> alarms_;
};

// The disk fills after some checkpoints: the mix's next ones take the room the system-audio track held, so
// none of the mix is lost; the stop keeps everything written, says what is missing and how much of the track
// went silent for the mix.
class DiskFillsDuringTheRecording : public FullDiskTest, public ::testing::WithParamInterface<int> {};

TEST_P(DiskFillsDuringTheRecording, TheTrackGivesItsRoomToTheMix) {
  const int before = GetParam();  // checkpoints written before the disk fills
  auto saver = make_saver();
  auto sender = start(*saver);
  saver->add_transcript_segment(segment(0, "Grüße, Привет 👋", 0.0, 2.0));
  // The extra 6 s start the next checkpoint without completing it. For one checkpoint before the
  // disk fills this is 36 s, and the 30 s sent later carry the recording past 60 s, where the
  // second falls due.
  record(sender, 30.0 * before + 6);
  ASSERT_TRUE(eventually([&] { return checkpoints() == static_cast<std::size_t>(before); })) << checkpoints();

  disk_->fill();
  // Adding a segment rewrites the transcript file, which now fails and accounts for the second of
  // the two alarms expected below.
  saver->add_transcript_segment(segment(1, "this one is only in memory", 30.0, 33.0));
  record(sender, 30);
  ASSERT_TRUE(eventually([&] { return checkpoints() == static_cast<std::size_t>(before) + 1; }))
      << checkpoints() << " checkpoints; told: " << alarms_about() << "; free: " << disk_->available();
  EXPECT_EQ(alarms_about(kTrackYields), 1u);
  EXPECT_EQ(alarms_about("Could not save the transcript file: No space left on device."), 1u);
  EXPECT_EQ(alarms_about(), 2u) << "one message per write, not one per block; the mix found its room";
  record(sender, 3);
  EXPECT_EQ(alarms_about(), 2u);

  ASSERT_TRUE(system_->finalize().has_value());
  expect_whole_track();
  auto saved = saver->stop_and_save(sink(), 70.0);
  // The stop reports an error because something is missing, even though the audio was kept and the
  // metadata written.
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find(" s of the system-audio track were made silent to keep the recording's audio"),
            std::string::npos)
      << saved.error();
  // The text is for the user: the reasons, not FFmpeg's banner and log.
  EXPECT_EQ(saved.error().find('\n'), std::string::npos) << saved.error();
  EXPECT_EQ(saved.error().find("ffmpeg version"), std::string::npos) << saved.error();
  EXPECT_TRUE(events_.empty());
  EXPECT_NEAR(mix_seconds(), sent_seconds(), 1.0) << "none of the mix is lost";
  // Joining needs room for the combined file beside the checkpoints. If there is none, they stay
  // as they are and the message has to lead the user to them.
  if (!fs::exists(folder_ / "audio.mp4")) {
    EXPECT_NE(saved.error().find("checkpoint files in"), std::string::npos) << saved.error();
  }

  const Json metadata = Json::parse(read_file(folder_ / "metadata.json"));
  EXPECT_EQ(metadata["status"], "incomplete");
  EXPECT_EQ(metadata["duration_seconds"], 70.0);
  // The failed rewrite must not have damaged the file: it still parses and holds the first
  // segment, non-ASCII text included.
  const Json transcript = Json::parse(read_file(folder_ / "transcripts.json"));
  EXPECT_EQ(transcript["segments"][0]["text"], "Grüße, Привет 👋");
}

INSTANTIATE_TEST_SUITE_P(Rows, DiskFillsDuringTheRecording, ::testing::Values(1, 2),
                         [](const auto& info) { return std::to_string(info.param) + "CheckpointsBefore"; });

TEST_F(FullDiskTest, WhenSpaceReturnsTheNextCheckpointsTakeEverythingKept) {
  auto saver = make_saver();
  auto sender = start(*saver);
  // Full before the first block, so unlike in the test above the track has no written audio whose
  // room could be handed over.
  disk_->fill();
  record(sender, 31);
  ASSERT_TRUE(eventually([&] { return alarms_about(kMixFails) == 1; })) << "the track holds nothing to give";
  EXPECT_EQ(checkpoints(), 0u);

  // Room comes back for one checkpoint beside the track's next 30 s (960 kB), not for two: the try at 60 s
  // writes the first 30 s, and the second from the room the track gives back.
  core::log::CaptureSink log;
  disk_->unfill();
  // The argument is the room left free. Of these 2 MiB the track's 30 s take 960,000 bytes (30 *
  // 32000), which is what makes the second checkpoint depend on the track yielding.
  disk_->fill(2 * 1024 * 1024);
  record(sender, 30);
  ASSERT_TRUE(eventually([&] { return checkpoints() == 2; }));
  EXPECT_TRUE(log.contains("given up to keep the recording's audio"));
  for (std::uint32_t n : {0u, 1u})
    EXPECT_NEAR(probe(folder_ / ".checkpoints" / audio::storage::IncrementalAudioSaver::checkpoint_name(n)).duration,
                30.0, 0.5);
  EXPECT_EQ(alarms_about(kMixFails), 1u) << "told once";

  disk_->unfill();
  record(sender, 30);
  ASSERT_TRUE(eventually([&] { return checkpoints() == 3; }));
  // Full once more: the track gives its room again.
  disk_->fill();
  record(sender, 30);
  ASSERT_TRUE(eventually([&] { return checkpoints() == 4; }));
  disk_->unfill();
  record(sender, 6);
  ASSERT_TRUE(system_->finalize().has_value());
  expect_whole_track();
  // All of the mix is saved; the system-audio track keeps time, silent where it yielded or gave its room
  // back, and the stop says so.
  auto saved = saver->stop_and_save(sink(), std::nullopt);
  // An error although the whole mix was saved: losses in the system-audio track alone are enough
  // to make the recording incomplete.
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find(" s of the system-audio track could not be written (silent or cut off there)"),
            std::string::npos)
      << saved.error();
  EXPECT_TRUE(saved.error().ends_with(" s of the system-audio track were made silent to keep the recording's audio"))
      << saved.error();
  // Here the joined file itself must exist; the checkpoints are not accepted in its place, as
  // there is room for the join again.
  EXPECT_NEAR(probe(folder_ / "audio.mp4").duration, sent_seconds(), 1.0);
  EXPECT_NEAR(std::stod(run_tool({"soxi", "-D", (folder_ / "audio_system.wav").string()})), sent_seconds(), 0.6);
  EXPECT_EQ(Json::parse(read_file(folder_ / "metadata.json"))["status"], "incomplete");
  EXPECT_TRUE(events_.empty());
}

// FFmpeg exits with success when a full disk stops it writing the file's index: such a file plays nothing
// and must not pass for a checkpoint. Whatever room is left, an encode either gives a file that plays or
// fails with the disk's reason.
TEST_F(FullDiskTest, AnEncodeTheDiskCutShortIsAFailure) {
  // The encoder takes raw bytes, so the float buffer is viewed as such: 9 s are 432,000 samples,
  // or 1,728,000 bytes.
  const std::string_view nine_seconds(reinterpret_cast<const char*>(speech_.data()), 9 * 48000 * sizeof(float));
  int failed = 0;
  // Goes from no room at all to 400 kB, so that the disk can run out at different points of the
  // encode. Which sizes succeed is left open; a success must play in full and a failure must name
  // the disk.
  for (std::uint64_t leave_kb : {0, 16, 60, 100, 140, 170, 180, 185, 190, 195, 200, 240, 400}) {
    SCOPED_TRACE(std::to_string(leave_kb) + " kB left");
    disk_->unfill();
    const fs::path out = disk_->path() / "piece.mp4";
    // The previous round's file goes first, as it would otherwise take up part of the room being
    // measured out.
    fs::remove(out);
    disk_->fill(leave_kb << 10);
    auto encoded = audio::storage::encode::encode_single_audio(nine_seconds, 48000, 1, out);
    if (encoded) {
      EXPECT_NEAR(probe(out).duration, 9.0, 0.05);
    } else {
      ++failed;
      EXPECT_NE(encoded.error().find("No space left on device"), std::string::npos) << encoded.error();
    }
  }
  // Guards against an empty proof: if no size had failed, the check of the error text would never
  // have run.
  EXPECT_GT(failed, 0);
  disk_->unfill();
}

// Recordings folders of several sizes, each smaller than the recording's two tracks: the mix keeps at least
// as many checkpoints as it could have kept alone on that disk, the system-audio track holds what is left,
// and the user hears of both.
class SmallFolder : public FullDiskTest, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(SmallFolder, KeepsTheCheckpointsTheMixAloneWouldHaveKept) {
  // What one checkpoint of this speech takes.
  const fs::path probe_file = root() / "one-checkpoint.mp4";
  const std::string_view first(reinterpret_cast<const char*>(speech_.data()), 30 * 48000 * sizeof(float));
  ASSERT_TRUE(audio::storage::encode::encode_single_audio(first, 48000, 1, probe_file).has_value());
  // Two percent on top, because the later checkpoints hold other speech and may come out a little
  // larger than the first.
  const double checkpoint_bytes = static_cast<double>(fs::file_size(probe_file)) * 1.02;

  // Replaces the disk made in SetUp by one of the size under test, before the saver is given its
  // folder.
  use_disk(GetParam());
  auto saver = make_saver();
  auto sender = start(*saver);
  // Measured after the start, so what the start has already written is not counted as room for
  // checkpoints.
  const double free_at_start = static_cast<double>(disk_->available());
  record(sender, 120);
  ASSERT_TRUE(system_->finalize().has_value());
  auto saved = saver->stop_and_save(sink(), std::nullopt);

  // Whole checkpoints that fit after 64 KiB are taken off, at most the four that 120 s can fill.
  // With 1,100,000 bytes free and 500,000 per checkpoint, 1,034,464 / 500,000 truncates to 2, so
  // at least 59.5 s of the mix must remain.
  const int alone = std::min(4, static_cast<int>((free_at_start - (64 << 10)) / checkpoint_bytes));
  ::testing::Test::RecordProperty("checkpoints_alone", alone);
  const double kept = mix_seconds();
  EXPECT_GE(kept, 30.0 * alone - 0.5) << "the mix alone would have kept " << alone << " checkpoints";
  expect_whole_track();
  EXPECT_EQ(alarms_about(kTrackYields), 1u) << "the track yields and says so once";
  EXPECT_LE(alarms_about(kMixFails), 1u);
  // Checked in both directions: an alarm without a loss is as wrong as a loss without an alarm.
  // One second of slack keeps small differences in encoded length from counting as lost audio.
  EXPECT_EQ(alarms_about(kMixFails) == 1, kept < sent_seconds() - 1) << "told exactly when the mix lost audio";
  ASSERT_FALSE(saved.has_value()) << "the stop says what is missing";
  EXPECT_EQ(Json::parse(read_file(folder_ / "metadata.json"))["status"], "incomplete");
}

// The track alone would need 3,840,000 bytes for 120 s, more than even the largest of these disks
// offers, so the track has to yield in each row.
INSTANTIATE_TEST_SUITE_P(Sizes, SmallFolder, ::testing::Values(1'200'000u, 2'000'000u, 3'000'000u),
                         [](const auto& info) { return std::to_string(info.param / 1000) + "kB"; });

}  // namespace
}  // namespace audio_test
