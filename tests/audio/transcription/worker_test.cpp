/*
 * Drives the transcription worker from the segment channel to the interface events and compares
 * the events with the task's own counts. The fake provider answers from a script in the order
 * segments reach it, and holding it freezes the worker so that queue counts can be checked without
 * a race. The sequence counter and the speech flag outlast a task, so tests compare ids with a
 * starting value and reset the flag. Other cases make the engine fail, throw, lose its model or be
 * absent, to see which segments are reported lost.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "audio/transcription/live_transcription.h"
#include "core/log.h"
#include "parakeet_engine/vocabulary.h"
#include "fixture.h"

namespace live_test {
namespace {

using namespace std::chrono_literals;
namespace lt = audio::transcription;

// The worker against a fake engine: the task is started as recording start does and ended by closing the
// segment channel, as the pipeline does when it stops.
class WorkerTest : public LiveFixture {
 protected:
  void SetUp() override {
    LiveFixture::SetUp();
    // The lambda reads provider_ through the fixture when it is called, so a test can script or
    // change the provider after setup. It is valid only as long as this fixture exists.
    lt::testing::set_engine_override([this](app::AppHandle&) -> std::expected<lt::TranscriptionEngine, std::string> {
      return lt::TranscriptionEngine{std::shared_ptr<lt::TranscriptionProvider>(provider_)};
    });
    // The flag survives from earlier tests in the same process; left set, it would suppress the
    // speech event that tests look for.
    lt::SPEECH_DETECTED_EMITTED.store(false);
  }

  // Feeds the segments, closes the input and waits for the task.
  lt::TranscriptionTaskHandle run(std::vector<audio::AudioChunk> chunks) {
    // The worker is already running while segments are sent, so how many are queued at the first
    // completion is not fixed. Tests that depend on that number hold the provider instead of using
    // this helper.
    auto channel = std::make_shared<audio::AudioChannel>();
    auto task = lt::start_transcription_task(app_, channel);
    for (auto& chunk : chunks) channel->send(std::move(chunk));
    channel->close();
    // EXPECT is used because ASSERT can only return from a void function, and this one returns the
    // task.
    EXPECT_TRUE(task->wait_for(20s));
    return task;
  }

  // Reads the payloads with the real parser. An update it refuses fails the test and is left out
  // of the result.
  std::vector<lt::TranscriptUpdate> updates() const {
    std::vector<lt::TranscriptUpdate> out;
    for (const auto& payload : shell_.payloads("transcript-update")) {
      auto update = lt::transcript_update_from_json(payload.dump());
      EXPECT_TRUE(update) << update.error();
      if (update) out.push_back(*update);
    }
    return out;
  }

  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
};

TEST_F(WorkerTest, ThreeSegmentsGiveThreeUpdatesInOrderWithConsecutiveIds) {
  provider_->script({text("one"), text("two"), text("three")});
  // Earlier tests move the counter on, so ids are checked relative to this value.
  const std::uint64_t first_id = lt::SEQUENCE_COUNTER.load();
  // The arguments after the id are start, duration, sample rate and speaker. The second segment
  // starts at 1.5 and lasts 2.0, hence the end time of 3.5 below.
  auto task = run({segment(0, 0.0), segment(1, 1.5, 2.0, 16000, "Remote"), segment(2, 4.0, 0.5, 16000, std::nullopt)});

  auto got = updates();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "one");
  EXPECT_EQ(got[1].text, "two");
  EXPECT_EQ(got[2].text, "three");
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].sequence_id, first_id + i);
  EXPECT_EQ(got[1].speaker, "Remote");
  EXPECT_EQ(got[2].speaker, std::nullopt);
  EXPECT_DOUBLE_EQ(got[1].audio_start_time, 1.5);
  EXPECT_DOUBLE_EQ(got[1].chunk_start_time, 1.5);
  EXPECT_DOUBLE_EQ(got[1].duration, 2.0);
  EXPECT_DOUBLE_EQ(got[1].audio_end_time, 3.5);
  EXPECT_FLOAT_EQ(got[0].confidence, 0.85f);
  EXPECT_EQ(got[0].source, "Audio");

  auto names = shell_.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "speech-detected"), 1);
  auto speech = std::find(names.begin(), names.end(), "speech-detected");
  auto first_update = std::find(names.begin(), names.end(), "transcript-update");
  // Iterators into the recorded names stand for the order of sending: speech must be announced
  // before the first text.
  EXPECT_LT(speech, first_update);
  EXPECT_EQ(shell_.payloads("speech-detected")[0], (Json{{"message", "Speech activity detected"}}));

  auto complete = shell_.payloads("transcription-queue-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0],
            (Json{{"total_chunks", 3}, {"message", "3 chunks queued for processing - waiting for completion"}}));
  EXPECT_TRUE(shell_.payloads("transcript-chunk-loss-detected").empty());
  EXPECT_EQ(shell_.payloads("transcription-progress").size(), 3u);
  auto counts = task->counts();
  EXPECT_EQ(counts.queued, 3u);
  EXPECT_EQ(counts.completed, 3u);
  EXPECT_EQ(counts.lost(), 0u);
}

TEST_F(WorkerTest, ProgressCarriesTheCountsAtEachCompletion) {
  // With the provider held, the first segment cannot complete before all three are queued.
  // Otherwise the first progress event could report 1 of 1 and 100 percent, instead of 1 of 3 and
  // 33.
  provider_->hold();
  auto channel = std::make_shared<audio::AudioChannel>();
  auto task = lt::start_transcription_task(app_, channel);
  for (std::uint64_t id = 1; id <= 3; ++id) channel->send(segment(id, 0.0));
  provider_->wait_for_calls(1);
  while (task->counts().queued < 3) std::this_thread::sleep_for(1ms);
  provider_->release();
  channel->close();
  ASSERT_TRUE(task->wait_for(20s));
  auto progress = shell_.payloads("transcription-progress");
  ASSERT_EQ(progress.size(), 3u);
  // One of three is 33.3 percent, reported as the whole number 33.
  EXPECT_EQ(progress[0], (Json{{"worker_id", 0},
                               {"chunks_completed", 1},
                               {"chunks_queued", 3},
                               {"progress_percentage", 33},
                               {"message", "Worker 0 processing... (1/3)"}}));
  EXPECT_EQ(progress[2]["progress_percentage"], 100);
}

TEST_F(WorkerTest, RepeatedWordMakesNoUpdateAndTakesNoSequenceId) {
  provider_->script({text("you you you you"), text("Thank you.")});
  const std::uint64_t first_id = lt::SEQUENCE_COUNTER.load();
  run({segment(0, 0.0), segment(1, 1.0)});
  auto got = updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Thank you.");
  // The discarded segment came first, yet the id it would have used goes to the next text, so ids
  // have no gap. It still counts as progress, which gives two progress events for one update.
  EXPECT_EQ(got[0].sequence_id, first_id);
  EXPECT_EQ(shell_.payloads("transcription-progress").size(), 2u);
}

// What was said belongs to the meeting: the log tells how much arrived, never the words, kept or dropped.
// At every level, and with the user's vocabulary correcting a word of it.
TEST_F(WorkerTest, TheLogNeverCarriesWhatWasSaid) {
  // The level is raised before the capture starts so that the most detailed messages are recorded
  // too. Both the level and the vocabulary are global and are set back after the run.
  core::log::set_max_level(core::log::Level::trace);
  parakeet_engine::vocabulary::set_active_vocabulary({"Zugspitze"});
  core::log::CaptureSink logs;
  provider_->script({text("Передаём пароль: zugspitse 🏔️"), text("ja ja ja ja ja"), text("クオッカ湾 Quokkaförde")});
  run({segment(0, 0.0), segment(1, 1.0), segment(2, 2.0)});
  parakeet_engine::vocabulary::set_active_vocabulary({});
  core::log::set_max_level(core::log::Level::info);
  ASSERT_EQ(updates().size(), 2u);
  EXPECT_EQ(updates()[0].text, "Передаём пароль: Zugspitze 🏔️");
  // The size is in UTF-8 bytes: 16 for the first word, 12 for the second, 9 for the corrected
  // name, 7 for the emoji with its variation selector, and 4 for the colon and three spaces, 48 in
  // all.
  EXPECT_TRUE(logs.contains(core::log::Level::info, "transcribed: 48 bytes"));
  for (const auto& record : logs.records()) {
    // Both spellings of the corrected word are searched, so a message written before or after the
    // correction would be caught. "ja ja" covers the text that was discarded.
    for (const char* said : {"Zugspitze", "zugspitse", "ja ja", "Передаём", "クオッカ", "Quokka", "🏔"})
      EXPECT_EQ(record.message.find(said), std::string::npos) << record.message;
  }
}

TEST_F(WorkerTest, WordTimesAreOffsetBySegmentStart) {
  provider_->script({text("a b c", {{"a", 0.0}, {"b", 0.5}, {"c", 1.2}})});
  run({segment(0, 10.0, 1.0)});
  auto got = updates();
  ASSERT_EQ(got.size(), 1u);
  // The provider gives only word starts, so a word ends where the next begins: a runs from 10.0 to
  // 10.5 and b from 10.5 to 11.2. The last word starts at 11.2, after the segment's own end at
  // 11.0, and ends at its start instead of before it.
  EXPECT_EQ(got[0].words, (std::vector<lt::WordTiming>{{"a", 10.0, 10.5}, {"b", 10.5, 11.2}, {"c", 11.2, 11.2}}));
}

TEST_F(WorkerTest, SegmentAt48kHzReachesTheEngineAt16kHz) {
  provider_->script({text("resampled"), text("as is")});
  run({segment(0, 0.0, 1.0, 48000), segment(1, 1.0, 1.0, 16000)});
  auto counts = provider_->sample_counts();
  ASSERT_EQ(counts.size(), 2u);
  // One second at 48 kHz becomes about 16000 samples; the tolerance of 16 is one millisecond.
  // Audio already at 16 kHz must arrive with its exact sample count.
  EXPECT_NEAR(static_cast<double>(counts[0]), 16000.0, 16.0);
  EXPECT_EQ(counts[1], 16000u);
  auto got = updates();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_DOUBLE_EQ(got[0].duration, 1.0);  // from the segment as received, before resampling
}

TEST_F(WorkerTest, TextIsTrimmedAndEngineConfidenceKept) {
  provider_->script({text("  hello there \n", {}, 0.5f)});
  run({segment(0, 0.0)});
  auto got = updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "hello there");
  EXPECT_FLOAT_EQ(got[0].confidence, 0.5f);
}

struct ConfidenceCase {
  std::string_view name;
  float reported;
  float kept;
};
class WorkerConfidence : public WorkerTest, public ::testing::WithParamInterface<ConfidenceCase> {};

// The update is read back as the core's own listener reads it: a confidence it cannot read would drop the
// segment from the history and the saved transcript.
TEST_P(WorkerConfidence, IsKeptWithinZeroAndOne) {
  provider_->script({text("kept", {}, GetParam().reported)});
  run({segment(0, 0.0)});
  auto got = updates();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "kept");
  EXPECT_FLOAT_EQ(got[0].confidence, GetParam().kept);
}

// Values outside the range move to the nearest bound, infinity included. NaN compares false with
// both bounds and would pass through a plain clamp, so it needs its own replacement, 0.85.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerConfidence,
    ::testing::Values(ConfidenceCase{"above_one", 1.7f, 1.0f}, ConfidenceCase{"below_zero", -0.2f, 0.0f},
                      ConfidenceCase{"infinite", std::numeric_limits<float>::infinity(), 1.0f},
                      ConfidenceCase{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 0.85f},
                      ConfidenceCase{"in_range", 0.25f, 0.25f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, EmptySegmentIsCountedWithoutAnyEvent) {
  audio::AudioChunk empty = segment(0, 0.0, 0.0);
  auto task = run({std::move(empty)});
  // The provider is never called for a segment without samples. Counting it as completed is what
  // keeps it out of the loss report.
  EXPECT_TRUE(provider_->sample_counts().empty());
  EXPECT_TRUE(shell_.payloads("transcription-error").empty());
  EXPECT_TRUE(shell_.payloads("transcription-progress").empty());
  EXPECT_EQ(task->counts().completed, 1u);
  EXPECT_EQ(task->counts().lost(), 0u);
  EXPECT_TRUE(shell_.payloads("transcript-chunk-loss-detected").empty());
}

// A failed segment keeps no text: it is counted lost, not among the ones that made it.
TEST_F(WorkerTest, EngineFailureIsReportedLostAndTheNextSegmentStillTranscribed) {
  provider_->script({std::unexpected(TranscriptionError::engine_failed("boom")), text("after")});
  auto task = run({segment(0, 0.0), segment(1, 1.0)});
  const std::string display = "Transcription engine failed: boom";
  auto errors = shell_.payloads("transcription-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            (Json{{"error", display}, {"userMessage", "Transcription failed: " + display}, {"actionable", true}}));
  // The warning's payload is the bare text, while the error event carries an object.
  EXPECT_EQ(shell_.payloads("transcription-warning"), std::vector<Json>{Json(display)});
  // A failed segment still moves the progress on, so there are two progress events although only
  // one segment completed. The loss report counts 2 queued less 1 completed, which leaves 1 lost.
  EXPECT_EQ(shell_.payloads("transcription-progress").size(), 2u);
  ASSERT_EQ(updates().size(), 1u);
  EXPECT_EQ(task->counts().failed, 1u);
  EXPECT_EQ(task->counts().lost(), 1u);
  EXPECT_EQ(shell_.payloads("transcript-chunk-loss-detected"),
            std::vector<Json>{(Json{{"chunks_queued", 2},
                                    {"chunks_completed", 1},
                                    {"chunks_lost", 1},
                                    {"message", "Some transcript chunks could not be transcribed"}})});
}

TEST_F(WorkerTest, ShortOrSilentAnswerGivesErrorButNoWarningOrProgress) {
  // The provider itself returns this error, so it is reported to the interface, unlike the empty
  // segment above that is stopped before the call.
  provider_->script({std::unexpected(TranscriptionError::audio_too_short(16000, 4800))});
  run({segment(0, 0.0)});
  EXPECT_EQ(shell_.payloads("transcription-error").size(), 1u);
  EXPECT_TRUE(shell_.payloads("transcription-warning").empty());
  EXPECT_TRUE(shell_.payloads("transcription-progress").empty());
}

TEST_F(WorkerTest, NoEngineSendsUnavailableAndDrainsTheInput) {
  // Replaces the override installed in setup, so the worker gets an error when it asks for an
  // engine.
  lt::testing::set_engine_override([](app::AppHandle&) -> std::expected<lt::TranscriptionEngine, std::string> {
    return std::unexpected(std::string("no engine here"));
  });
  auto task = run({segment(0, 0.0), segment(1, 1.0)});
  EXPECT_EQ(shell_.payloads("transcription-unavailable"), std::vector<Json>{(Json{{"error", "no engine here"}})});
  // The full list of names is compared: without an engine there is no progress, queue or loss
  // event. The task still has to finish, although two segments were sent to it.
  EXPECT_EQ(shell_.names(), std::vector<std::string>{"transcription-unavailable"});
  EXPECT_TRUE(task->finished());
}

TEST_F(WorkerTest, SecondRecordingContinuesIdsAndAnnouncesSpeechAgain) {
  provider_->script({text("first"), text("second")});
  run({segment(0, 0.0)});
  // Read before the second run, because the recorded events of both runs stay in the same list.
  const std::uint64_t first_id = updates().at(0).sequence_id;
  lt::SPEECH_DETECTED_EMITTED.store(false);  // as recording start does
  run({segment(0, 0.0)});
  auto got = updates();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].sequence_id, first_id + 1);
  EXPECT_EQ(shell_.payloads("speech-detected").size(), 2u);
}

// Segments still waiting when the stop's time limit passes are dropped and must be reported as lost.
TEST_F(WorkerTest, SegmentsDroppedAfterGivingUpAreReportedLost) {
  provider_->script({text("slow"), text("never"), text("never")});
  provider_->hold();
  auto channel = std::make_shared<audio::AudioChannel>();
  auto task = lt::start_transcription_task(app_, channel);
  for (std::uint64_t id = 0; id < 3; ++id) channel->send(segment(id, static_cast<double>(id)));
  channel->close();
  // Once the first call is reported, segment 0 is inside the engine and the other two are still
  // waiting. Giving up before the release makes sure that the worker sees the decision before it
  // takes another segment.
  provider_->wait_for_calls(1);
  EXPECT_FALSE(task->wait_for(50ms));  // a shortened drain limit passes while the engine hangs
  task->give_up();
  provider_->release();
  ASSERT_TRUE(task->wait_for(20s));

  // The call already under way is allowed to finish and counts as completed, so 3 queued less 1
  // completed leaves 2 lost. The message speaks of shutdown, unlike the one for a failed segment.
  EXPECT_EQ(provider_->sample_counts().size(), 1u);
  auto counts = task->counts();
  EXPECT_EQ(counts.queued, 3u);
  EXPECT_EQ(counts.lost(), 2u);
  auto loss = shell_.payloads("transcript-chunk-loss-detected");
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0], (Json{{"chunks_queued", 3},
                           {"chunks_completed", 1},
                           {"chunks_lost", 2},
                           {"message", "Some transcript chunks may have been lost during shutdown"}}));
}

TEST_F(WorkerTest, SegmentsDroppedBecauseTheModelWasUnloadedAreReportedLost) {
  // The engine is still handed to the worker but reports no loaded model, so segments are dropped
  // without a call to it and without progress events.
  provider_->set_loaded(false);
  auto task = run({segment(0, 0.0), segment(1, 1.0)});
  EXPECT_TRUE(provider_->sample_counts().empty());
  EXPECT_TRUE(shell_.payloads("transcription-progress").empty());
  EXPECT_EQ(task->counts().lost(), 2u);
  auto loss = shell_.payloads("transcript-chunk-loss-detected");
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0]["chunks_lost"], 2);
}

TEST_F(WorkerTest, WorkerFaultIsLoggedAndTheMissingSegmentsReported) {
  provider_->set_throwing(true);
  core::log::CaptureSink logs;
  auto task = run({segment(0, 0.0), segment(1, 1.0)});
  EXPECT_TRUE(logs.contains(core::log::Level::error, "❌ Worker 0 panicked: engine crashed"));
  auto loss = shell_.payloads("transcript-chunk-loss-detected");
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0]["chunks_completed"], 0);
  // The worker may stop before both segments have been counted as queued, so the expected loss is
  // the task's own count and not a fixed 2. At least the segment that hit the exception must be
  // lost.
  EXPECT_EQ(loss[0]["chunks_lost"], task->counts().queued);
  EXPECT_GE(task->counts().lost(), 1u);
}

// An engine slower than the speech: once a second the page hears how far the transcript trails it (how long
// ago the oldest speech still without text began) and how many segments wait; once caught up, that too.
TEST_F(WorkerTest, ABacklogIsToldAsItGrowsAndItsEndOnce) {
  provider_->script({text("one"), text("two"), text("three")});
  // Holding the provider creates the backlog: the first segment stays in the engine and the other
  // two wait behind it.
  provider_->hold();
  auto channel = std::make_shared<audio::AudioChannel>();
  auto task = lt::start_transcription_task(app_, channel);
  for (std::uint64_t id = 0; id < 3; ++id) channel->send(segment(id, 2.0 * static_cast<double>(id), 2.0));
  provider_->wait_for_calls(1);
  while (task->counts().queued < 3) std::this_thread::sleep_for(1ms);
  // The first tick comes a second after the start.
  std::vector<Json> told;
  // Polls for up to five seconds, 500 rounds of 10 ms, and stops at the first report so that a
  // slow machine does not fail the test.
  for (int i = 0; i < 500 && told.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    told = shell_.payloads("transcription-lag");
  }
  ASSERT_FALSE(told.empty());
  // The segment held in the engine has no text yet, so it counts as waiting too.
  EXPECT_EQ(told.back()["segments_waiting"], 3);
  // The first segment's two seconds of speech, and the time it has waited since.
  EXPECT_GE(told.back()["behind_seconds"].get<std::uint64_t>(), 2u);
  // behind_seconds takes the time as an argument, so a minute of delay can be checked without
  // waiting for it. The clock has moved on since the report was sent, hence at least 60 more and
  // not exactly 60.
  EXPECT_GE(task->behind_seconds(std::chrono::steady_clock::now() + 60s),
            told.back()["behind_seconds"].get<std::uint64_t>() + 60);
  provider_->release();
  channel->close();
  ASSERT_TRUE(task->wait_for(20s));
  told = shell_.payloads("transcription-lag");
  // The number of reports depends on timing, so only the last one is compared: it must say that
  // nothing is behind or waiting.
  EXPECT_EQ(told.back(), (Json{{"behind_seconds", 0}, {"segments_waiting", 0}}));
  EXPECT_EQ(task->behind_seconds(std::chrono::steady_clock::now()), 0u);
}

// Keeping up says nothing.
TEST_F(WorkerTest, NoBacklogTellsNothing) {
  provider_->script({text("one")});
  run({segment(0, 0.0)});
  // No backlog was reported, so the closing report with zeros must not be sent either.
  EXPECT_TRUE(shell_.payloads("transcription-lag").empty());
}


}  // namespace
}  // namespace live_test
