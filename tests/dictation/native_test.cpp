/*
 * Checks the JSON requests dictation sends to the native side and what it makes of the replies:
 * finding the focused target, delivering text and transcribing through the desktop recogniser.
 * Each test sets `answer` on a RecordingNative, calls the function, then inspects the recorded
 * requests and their times. Time comes from a ManualClock, so intervals are exact and long waits
 * cost no real time. The transcription test runs the call on a second thread while the test thread
 * moves the clock, and the two have to advance in step.
 */
#include "dictation/native.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/clock.h"
#include "core/clock_sleepers.h"
#include "core/runtime.h"
#include "dictation/dictation_state.h"
#include "dictation/inject.h"
#include "fakes/recording_native.h"

namespace dictation::native {
namespace {

// The declaration order matters: `app_` is built from the shell and the runtime, and `native_`
// from the clock, so those must come first.
class NativeCall : public ::testing::Test {
 protected:
  app::testing::StubShell shell_;
  core::Runtime runtime_{1};
  app::AppHandle app_{shell_, runtime_};
  core::ManualClock clock_;
  fakes::RecordingNative native_{clock_};
};

// One "target" request and three retries make four calls, even though each reply still asks for
// another retry. Only the first reply fills the target: the name in the retry replies is ignored.
TEST_F(NativeCall, RetriesTheFocusThreeTimesFiftyMillisecondsApart) {
  native_.answer = [](const core::Json& request) -> Result {
    if (request["op"] == "target")
      return core::Json{{"id", 42}, {"name", "Notes"}, {"bundle", "b"}, {"retryFocus", true}};
    return core::Json{{"retryFocus", true}, {"name", "not this"}};
  };
  // The wait is passed in as a function that moves the clock, so the 50 ms gaps show up in the
  // recorded times.
  const Target target = native::target(app_, [&](std::chrono::milliseconds d) { clock_.advance(d); });
  EXPECT_EQ(target, (Target{42, "Notes", "b", 0}));
  const auto calls = native_.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].request, core::Json({{"id", 42}, {"op", "targetRetry"}}));
    EXPECT_EQ(calls[i].at - calls[i - 1].at, std::chrono::milliseconds(50));
  }
}

TEST_F(NativeCall, RetriesStopAtTheFirstNoOrFailure) {
  int retries = 0;
  native_.answer = [&](const core::Json& request) -> Result {
    if (request["op"] == "target") return core::Json{{"retryFocus", true}};
    // The second retry fails, so the third is not sent.
    if (++retries == 2) return std::unexpected(std::string("gone"));
    return core::Json{{"retryFocus", true}};
  };
  EXPECT_EQ(native::target(app_, [&](std::chrono::milliseconds d) { clock_.advance(d); }), Target{});
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(native_.calls()[1].request, core::Json({{"id", nullptr}, {"op", "targetRetry"}}))
      << "no id: null is sent as received";
}

// With no reply there is nothing asking for a retry, so a single call is made and the error
// becomes an empty target.
TEST_F(NativeCall, AFailedCaptureIsAnEmptyTarget) {
  native_.answer = [](const core::Json&) -> Result { return std::unexpected(std::string("channel closed")); };
  EXPECT_EQ(native::target(app_), Target{});
  EXPECT_EQ(native_.calls().size(), 1u);
}

struct TargetCase {
  std::string_view name;
  core::Json reply;
  Target target;
};
class ReadTarget : public ::testing::TestWithParam<TargetCase> {};

// One bad field empties the whole target: an id of -1 also discards the valid name beside it.
TEST_P(ReadTarget, IsAllOrNothing) { EXPECT_EQ(read_target(GetParam().reply), GetParam().target); }

// Missing fields take their defaults, but a field that is present must have the right type, so a
// null bundle is refused where an absent one is fine. 4294967296 is 2^32, one more than 32 bits
// can hold.
INSTANTIATE_TEST_SUITE_P(
    Dictation, ReadTarget,
    ::testing::Values(TargetCase{"full",
                                 {{"id", 42}, {"name", "Notes"}, {"bundle", "n.N"}, {"retryFocus", false}},
                                 {42, "Notes", "n.N", 0}},
                      TargetCase{"empty", core::Json::object(), {}},
                      TargetCase{"process_id_accepted", {{"id", 1}, {"process_id", 9}}, {1, "", "", 9}},
                      TargetCase{"negative_id", {{"id", -1}, {"name", "x"}}, {}},
                      TargetCase{"fractional_id", {{"id", 1.5}, {"name", "x"}}, {}},
                      TargetCase{"string_id", {{"id", "5"}, {"name", "x"}}, {}},
                      TargetCase{"process_id_too_wide", {{"id", 1}, {"process_id", 4294967296LL}}, {}},
                      TargetCase{"name_not_string", {{"id", 1}, {"name", 5}}, {}},
                      TargetCase{"bundle_null", {{"id", 1}, {"bundle", nullptr}}, {}},
                      TargetCase{"not_an_object", core::Json::array(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeCall, DeliverSendsTheSettingsAndReadsTheDelivery) {
  settings::DictationSettings settings;
  settings.auto_insert = false;
  settings.keep_clipboard = false;
  settings.learn_corrections = true;
  native_.answer = [](const core::Json&) -> Result { return core::Json{{"delivery", "copied"}, {"reason", "x"}}; };
  EXPECT_EQ(inject::deliver(app_, Target{42, "Notes", "", 0}, "hi", settings), "copied");
  // Comparing the dumped text fixes the key names, the value types and the order together. The
  // target's name is not sent.
  EXPECT_EQ(native_.calls().at(0).request.dump(),
            R"({"id":42,"insert":false,"keepClipboard":false,"learn":true,"op":"deliver","text":"hi"})")
      << "keys in byte order";
  // A reply whose delivery is not a string counts as "manual" and not as an error.
  native_.answer = [](const core::Json&) -> Result { return core::Json{{"delivery", 1}}; };
  EXPECT_EQ(inject::deliver(app_, Target{}, "hi", settings), "manual");
  // A failure comes back word for word.
  native_.answer = [](const core::Json&) -> Result {
    return std::unexpected(std::string("Could not copy your text. It is still available in dictation history."));
  };
  EXPECT_EQ(inject::deliver(app_, Target{}, "hi", settings),
            std::unexpected(std::string("Could not copy your text. It is still available in dictation history.")));
}

// A delivery that waits for keys or for the field is asked again from the calling task, between separate calls:
// the main thread is held only for each look, and a failure on the way is the delivery's failure.
TEST_F(NativeCall, AWaitingDeliveryIsPolledUntilItEnds) {
  settings::DictationSettings settings;
  for (const auto& [last, expected] :
       {std::pair{Result(core::Json{{"delivery", "copied"}}), std::expected<std::string, std::string>("copied")},
        std::pair{Result(std::unexpected(std::string("bridge gone"))),
                  std::expected<std::string, std::string>(std::unexpected("bridge gone"))}}) {
    int calls = 0;
    // `last` is copied into the answer, while `calls` is shared so that the count goes on from one
    // request to the next.
    native_.answer = [&, last](const core::Json&) -> Result {
      // Calls 1 to 3 say to wait and the fourth ends it: one "deliver" followed by three
      // "deliverPoll".
      return ++calls < 4 ? Result(core::Json{{"waiting", true}}) : last;
    };
    // The recorder keeps the calls of both rounds, so this marks where the current one begins.
    const std::size_t before = native_.calls().size();
    EXPECT_EQ(inject::deliver(app_, Target{42, "Notes", "", 0}, "hi", settings), expected);
    std::vector<std::string> ops;
    for (std::size_t i = before; i < native_.calls().size(); ++i) ops.push_back(native_.calls()[i].request["op"]);
    EXPECT_EQ(ops, (std::vector<std::string>{"deliver", "deliverPoll", "deliverPoll", "deliverPoll"}));
  }
}

// The desktop recogniser through its temporary WAV file, polled every 200 ms on a clock the test moves.
TEST(AppleTranscribe, PollsUntilAnAnswerAndAlwaysLetsGo) {
  struct Row {
    const char* name;
    // The answer to the n-th poll (from 1); the generation moves on before the poll `cancel_before`.
    std::function<Result(int)> poll;
    std::expected<std::string, std::string> outcome;
    int polls;
    bool cancelled;  // "speechCancel" sent
    bool start_fails = false;
    int cancel_before = 0;
  };
  // Replies with an empty object, meaning no answer yet, until poll `at`, and with `result` from
  // then on. An `at` of 1000 is never reached, because polling gives up after 300.
  const auto answer_at = [](int at, Result result) {
    return [at, result](int n) -> Result { return n < at ? Result(core::Json::object()) : result; };
  };
  const std::string too_long = "On-device speech took too long. Try again or choose an installed model.";
  // 300 polls at 200 ms make a limit of 60 s. An empty string is a finished transcript, while a
  // number or null means keep polling. "speechCancel" is expected after success as well as
  // failure; only a start that failed has nothing to cancel.
  const std::vector<Row> rows{
      {"NeverAnswers", answer_at(1000, core::Json::object()), std::unexpected(too_long), 300, true},
      {"TextThatIsNoStringKeepsPolling",
       [](int n) -> Result {
         if (n == 1) return core::Json{{"text", 5}};
         if (n == 2) return core::Json{{"text", nullptr}};
         return core::Json{{"text", "hello"}};
       },
       "hello", 3, true},
      {"AnEmptyTranscript", answer_at(1, core::Json{{"text", ""}}), "", 1, true},
      {"APollFails", answer_at(2, std::unexpected(std::string("recogniser gone"))),
       std::unexpected(std::string("recogniser gone")), 2, true},
      {"CancelledWhilePolling", answer_at(1000, core::Json::object()),
       std::unexpected(std::string("Dictation cancelled")), 2, true, false, 3},
      {"StartFails", answer_at(1, core::Json{{"text", "x"}}), std::unexpected(std::string("no recogniser")), 0, false,
       true},
  };
  static core::ManualClock manual;  // outlives the sleepers
  // The clock is a global pointer, so it is cleared again at the end of the test.
  CLOCK.store(&manual);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    app::testing::StubShell shell;
    core::Runtime runtime{1};
    app::AppHandle app{shell, runtime};
    fakes::RecordingNative native{manual};
    std::atomic<int> polls{0};
    std::filesystem::path file;
    // Read anew for each row, because the cancelled row moves it on for good. The call compares it
    // with the current value to notice a cancellation.
    const std::uint64_t generation = GENERATION.load();
    native.answer = [&](const core::Json& request) -> Result {
      const std::string op = request["op"];
      if (op == "speechStart") {
        file = request["path"].get<std::string>();
        // The file is examined during "speechStart" because it is deleted before the call returns.
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0);
        // Only the owner may read or write the recording.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // A 44-byte WAV header and two bytes for each of the 1,600 samples: 3,244 bytes.
        EXPECT_EQ(info.st_size, 44 + 2 * 1600);
        EXPECT_EQ(file.parent_path(), std::filesystem::temp_directory_path());
        EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6}\.wav)")))
            << file.filename();
        EXPECT_EQ(request["language"], "de");
        EXPECT_EQ(request["vocabulary"], core::Json::array({"parvolen"}));
        if (row.start_fails) return std::unexpected(std::string("no recogniser"));
        return core::Json::object();
      }
      if (op == "speechPoll") {
        const int n = ++polls;
        // With `cancel_before` 3 the generation moves during poll 2, so poll 3 is never sent. The
        // default 0 never matches, as n starts at 1.
        if (n + 1 == row.cancel_before) GENERATION.fetch_add(1);
        return row.poll(n);
      }
      return core::Json::object();
    };
    std::optional<std::expected<std::string, std::string>> outcome;
    std::atomic<bool> done{false};
    std::thread transcribing([&] {
      // Runs on its own thread because it sleeps on the manual clock, which only the test thread
      // moves.
      outcome = apple_transcribe(app, std::vector<float>(1600, 0.25F), "de", {"parvolen"}, generation);
      done = true;
    });
    // One wait of 200 ms at a time: the clock moves again only once that poll has been sent.
    while (!done) {
      // Taken before the clock moves, so the inner loop can tell when the next poll has gone out.
      const int seen = polls;
      // Without a sleeper, moving the clock would wake nobody. The short real timeout lets the
      // loop look at `done` again when the call has already ended.
      if (!core::wait_for_sleepers(manual, 1, std::chrono::milliseconds(5))) continue;
      manual.advance(std::chrono::milliseconds(200));
      while (!done && polls == seen) std::this_thread::yield();
    }
    // The join comes before `outcome` and `file` are read, as neither is atomic.
    transcribing.join();
    EXPECT_EQ(*outcome, row.outcome);
    EXPECT_EQ(polls.load(), row.polls);
    const auto calls = native.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().request == core::Json({{"op", "speechCancel"}}), row.cancelled);
    // Call 0 is the start and call 1 the first poll, so gaps between polls are measured from call
    // 2. The loop ends at the first request that is not a poll.
    for (std::size_t i = 2; i < calls.size() && calls[i].request["op"] == "speechPoll"; ++i)
      EXPECT_EQ(calls[i].at - calls[i - 1].at, std::chrono::milliseconds(200)) << "poll " << i;
    // The recording must be gone after every outcome, including a failed start.
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }
  CLOCK.store(nullptr);
}

}  // namespace
}  // namespace dictation::native
