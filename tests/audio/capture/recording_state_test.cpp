/*
 * Checks the recording state's life cycle, time accounting, chunk forwarding and error limits. A
 * manual clock replaces real time, so durations come out exact and nothing sleeps. Chunks go
 * through the sender given to the state, and the tests look at the channel behind it to see what
 * was forwarded or whether it was closed. Reported errors reach a callback, and the tests record
 * whether recording had already stopped when it ran.
 */
#include "audio/capture/recording_state.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace audio::capture {
namespace {

using namespace std::chrono_literals;

// The clock comes before the state because the state is created with it and goes on reading it;
// advancing it here moves the state's durations.
class RecordingStateTest : public ::testing::Test {
 protected:
  core::ManualClock clock;
  std::shared_ptr<RecordingState> state = RecordingState::create(clock);
  std::shared_ptr<AudioChannel> channel = std::make_shared<AudioChannel>();
};

TEST(AudioErrors, NamesMessagesAndRecoverability) {
  EXPECT_STREQ(to_string(AudioError::DeviceDisconnected), "DeviceDisconnected");
  EXPECT_STREQ(user_message(AudioError::DeviceDisconnected), "Audio device was disconnected");
  EXPECT_STREQ(user_message(AudioError::SampleRateUnsupported), "Audio sample rate not supported");
  // Counts over the numeric values 0 to 9, so reordering or adding error values can change what
  // this loop covers.
  int recoverable = 0;
  for (int i = 0; i < 10; ++i) recoverable += is_recoverable(static_cast<AudioError>(i));
  EXPECT_EQ(recoverable, 5);
  EXPECT_TRUE(is_recoverable(AudioError::BufferOverflow));
  EXPECT_FALSE(is_recoverable(AudioError::ChannelClosed));
}

TEST_F(RecordingStateTest, PauseAndResumeFailures) {
  EXPECT_EQ(state->pause_recording().error(), "Cannot pause when not recording");
  EXPECT_EQ(state->resume_recording().error(), "Cannot resume when not recording");
  state->start_recording();
  EXPECT_EQ(state->resume_recording().error(), "Recording is not paused");
  ASSERT_TRUE(state->pause_recording());
  EXPECT_EQ(state->pause_recording().error(), "Recording is already paused");
}

TEST_F(RecordingStateTest, PausedChunksAreDiscardedAndTimeIsAccounted) {
  core::log::CaptureSink logs;
  state->set_audio_sender(AudioSender(channel));
  state->start_recording();
  clock.advance(2s);
  ASSERT_TRUE(state->pause_recording());
  // While paused, a send reports success although the chunk is dropped, so a capturing caller does
  // not take a pause for a failure.
  EXPECT_TRUE(state->send_audio_chunk(AudioChunk{{0.1f}}));
  EXPECT_EQ(channel->size(), 0u);
  clock.advance(3s);
  EXPECT_DOUBLE_EQ(*state->get_current_pause_duration(), 3.0);
  EXPECT_DOUBLE_EQ(*state->get_active_recording_duration(), 2.0);
  ASSERT_TRUE(state->resume_recording());
  EXPECT_TRUE(logs.contains("Recording resumed after pause of 3.00s"));
  EXPECT_DOUBLE_EQ(state->get_total_pause_duration(), 3.0);
  EXPECT_FALSE(state->get_current_pause_duration());
  EXPECT_TRUE(state->send_audio_chunk(AudioChunk{{0.1f}}));
  EXPECT_EQ(channel->size(), 1u);
  // The total includes the pause: 2 s active + 3 s paused = 5 s.
  EXPECT_DOUBLE_EQ(*state->get_recording_duration(), 5.0);
}

TEST_F(RecordingStateTest, StopDuringPauseClosesThePauseFirst) {
  state->start_recording();
  clock.advance(1s);
  ASSERT_TRUE(state->pause_recording());
  clock.advance(2s);
  state->stop_recording();
  EXPECT_FALSE(state->is_paused());
  EXPECT_DOUBLE_EQ(state->get_total_pause_duration(), 2.0);
  EXPECT_DOUBLE_EQ(*state->get_active_recording_duration(), 1.0);
  // Total duration runs on after the stop until cleanup: 1 s active + 2 s paused + 1 s since the
  // stop = 4 s. Only cleanup makes it empty.
  clock.advance(1s);
  EXPECT_DOUBLE_EQ(*state->get_recording_duration(), 4.0);
  state->cleanup();
  EXPECT_FALSE(state->get_recording_duration());
}

TEST_F(RecordingStateTest, SendWithoutSenderAndAfterTheReceiverIsGone) {
  EXPECT_EQ(state->send_audio_chunk({}).error(), "Audio pipeline not ready - no sender available");
  state->set_audio_sender(AudioSender(channel));
  // The two failures stay distinct: a closed channel gives "Failed to send", while stop_recording
  // drops the sender, so the last call gets the "not ready" message again.
  channel->close();
  EXPECT_EQ(state->send_audio_chunk({}).error(), "Failed to send audio chunk");
  state->stop_recording();
  EXPECT_EQ(state->send_audio_chunk({}).error(), "Audio pipeline not ready - no sender available");
}

// The fixture still holds the channel object, yet it closes: what counts is the last AudioSender
// going away, and the state held the only one.
TEST_F(RecordingStateTest, ReplacingTheSenderClosesTheOldChannel) {
  state->set_audio_sender(AudioSender(channel));
  state->set_audio_sender(AudioSender(std::make_shared<AudioChannel>()));
  EXPECT_TRUE(channel->closed());
}

TEST_F(RecordingStateTest, TenthRecoverableErrorStopsBeforeTheCallback) {
  std::vector<bool> recording_at_callback;
  // The callback calls back into the state, so report_error must not hold a lock that is_recording
  // needs while running it.
  state->set_error_callback([&](const AudioError&) { recording_at_callback.push_back(state->is_recording()); });
  state->start_recording();
  for (int i = 0; i < 10; ++i) state->report_error(AudioError::StreamFailed);
  ASSERT_EQ(recording_at_callback.size(), 10u);
  // Index 8 is the ninth error, still recording; index 9 is the tenth, where recording has stopped
  // before the callback runs.
  EXPECT_TRUE(recording_at_callback[8]);
  EXPECT_FALSE(recording_at_callback[9]);
  EXPECT_EQ(state->recoverable_error_count(), 10u);
}

TEST_F(RecordingStateTest, NonRecoverableErrorStopsBeforeTheCallback) {
  // Starts as true so that the test also fails if the callback is never called.
  bool recording = true;
  state->set_error_callback([&](const AudioError& e) {
    EXPECT_EQ(e, AudioError::PermissionDenied);
    recording = state->is_recording();
  });
  state->start_recording();
  state->report_error(AudioError::PermissionDenied);
  EXPECT_FALSE(recording);
}

TEST_F(RecordingStateTest, FifteenthErrorStopsAfterTheCallback) {
  core::log::CaptureSink logs;
  std::size_t calls_before_stop_line = 0;
  int calls = 0;
  state->set_error_callback([&](const AudioError&) {
    ++calls;
    // Keeps the number of the latest call that ran before the stop message was logged. A value of
    // 15 shows that even the last callback preceded it.
    if (!logs.contains("Too many total audio errors")) calls_before_stop_line = calls;
  });
  state->start_recording();
  // ChannelClosed is not recoverable, so the limit of ten recoverable errors plays no part and
  // only the total is tested. Errors are still counted and passed on after recording has stopped.
  for (int i = 0; i < 15; ++i) state->report_error(AudioError::ChannelClosed);
  EXPECT_EQ(calls, 15);
  EXPECT_EQ(calls_before_stop_line, 15u);  // the fifteenth callback ran before the total rule fired
  EXPECT_TRUE(logs.contains(core::log::Level::error, "Too many total audio errors (15), stopping recording"));
  EXPECT_FALSE(logs.contains("Too many total audio errors (14)"));
}

TEST_F(RecordingStateTest, CleanupForgetsEverything) {
  int calls = 0;
  state->set_error_callback([&](const AudioError&) { ++calls; });
  state->set_audio_sender(AudioSender(channel));
  state->start_recording();
  state->report_error(AudioError::StreamFailed);
  state->cleanup();
  EXPECT_TRUE(channel->closed());
  EXPECT_EQ(state->error_count(), 0u);
  state->report_error(AudioError::StreamFailed);
  // Still 1: the second report came after cleanup had removed the callback.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(state->get_disconnected_device());
  EXPECT_FALSE(state->is_reconnecting());
}

}  // namespace
}  // namespace audio::capture
