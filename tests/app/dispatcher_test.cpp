/*
 * Checks how commands travel through a Dispatcher: name lookup, argument checks, the check that
 * required state is managed, then the bound body and its answer. The fixture gives the dispatcher
 * a spawn function that only queues tasks, so a test decides when an asynchronous body runs and
 * can look at the moment before its answer. An Outcome keeps apart two results that differ:
 * whether the name was accepted, and what the responder received. Many tests bind a counting echo
 * body, so a refused call can be shown not to have reached it. The last test swaps the queue for a
 * real runtime to check answers that overtake each other.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/file_commands.h"
#include "app/stub_shell.h"
#include "core/runtime.h"

namespace {

using app::CommandContext;
using app::CommandResult;
using app::Dispatcher;
using core::Json;
using platform::shell::Invoke;

// Empty because only its presence under the name "AppState" matters here; no body in these tests
// reads it.
struct FakeAppState {};

// `handled` is what dispatch_command returned and `answer` is what the responder got. Either can
// be set without the other: an unknown name leaves both unset, while a queued call is handled but
// has no answer yet.
struct Outcome {
  bool handled = false;
  std::optional<CommandResult> answer;
};

// Tasks are queued and run by the test itself, so every test sees exactly when an answer arrives.
class DispatcherTest : public ::testing::Test {
 protected:
  // Runs after all members are built, so the dispatcher can already take bindings. A later bind of
  // the same name in a test replaces the earlier body.
  DispatcherTest() { app::register_file_commands(dispatcher); }

  // Suits calls whose answer arrives while the queue is drained. The responder refers to the local
  // `outcome`, so a body that defers its answer past this return must be tested with dispatch_into
  // and an Outcome the test owns.
  Outcome call(const std::string& name, Json args = Json::object()) {
    Outcome outcome;
    dispatch_into(outcome, name, std::move(args));
    run_tasks();
    return outcome;
  }
  // Dispatches without running the spawned task; `outcome` must outlive run_tasks().
  void dispatch_into(Outcome& outcome, const std::string& name, Json args) {
    // The responder writes through a reference into the caller's Outcome. A second answer fails
    // the test but still overwrites the first, so later checks see the latest one.
    Invoke invoke{name, std::move(args), "main", [&outcome](CommandResult result) {
                    EXPECT_FALSE(outcome.answer) << "answered twice";
                    outcome.answer = std::move(result);
                  }};
    // A synchronous command has already filled `outcome.answer` when this assignment happens; an
    // asynchronous one has only added a task to the queue.
    outcome.handled = dispatcher.dispatch_command(std::move(invoke));
  }
  // Each task is moved out and popped before it runs, so a task that queues another leaves the
  // deque consistent, and the new task is run by the same loop.
  void run_tasks() {
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
  }
  // Binds a body that records that it ran and answers its arguments.
  void bind_echo(const std::string& name) {
    // Returning the arguments unchanged lets a test compare the answer with what it sent, and
    // `runs` shows whether the checks let the call through.
    dispatcher.bind(name, [this](CommandContext& context) -> CommandResult {
      ++runs;
      return context.args.all();
    });
  }
  // Until this is called, commands that need the state are refused with the "state not managed"
  // text, even when their arguments are right.
  void manage_app_state() { app.states().manage(std::make_shared<FakeAppState>(), "AppState"); }

  // Members are built in this order and destroyed in reverse. The app handle takes the shell and
  // runtime, and the dispatcher takes the app handle and a lambda that pushes to `tasks_`, so the
  // dispatcher has to stay below all of them.
  app::testing::StubShell shell;
  core::Runtime runtime{2};
  app::AppHandle app{shell, runtime};
  std::deque<std::function<void()>> tasks_;
  Dispatcher dispatcher{app, [this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
  int runs = 0;
};

// Lookup is exact: a change of case, a trailing space, a prefix, an empty name and a long name all
// miss the bound command. The responder is not called for them, which leaves the answer to the
// caller. The final correct call proves that the count of 0 came from the lookup and not from a
// binding that never worked.
TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  bind_echo("is_recording");
  for (const std::string& name :
       std::vector<std::string>{"IS_RECORDING", "is_recording ", "is_record", "", std::string(44, 'a')}) {
    auto outcome = call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.answer) << name;
  }
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(call("is_recording").handled);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(app::not_found_text("IS_RECORDING"), "Command IS_RECORDING not found");
}

// Unlike dispatch_command, which returns false and stays silent, handle calls the responder with
// the not-found text. It does so without run_tasks, so no task is involved.
TEST_F(DispatcherTest, HandleAnswersNotFoundItself) {
  std::optional<CommandResult> answer;
  dispatcher.handle(Invoke{"is_record", Json::object(), "main", [&](CommandResult r) { answer = std::move(r); }});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "Command is_record not found");
}

TEST_F(DispatcherTest, SynchronousAnsweredBeforeDispatchReturnsAsynchronousLater) {
  bind_echo("is_recording");
  // Both are declared before dispatching and live until the end of the test, because the queued
  // task still refers to `async` when run_tasks starts.
  Outcome sync, async;
  dispatch_into(sync, "echo_cancellation_supported", Json::object());
  dispatch_into(async, "is_recording", Json::object());
  ASSERT_TRUE(sync.answer);
  // The first star unwraps the optional and the second the expected inside it, so the ASSERT above
  // must come first.
  EXPECT_EQ(**sync.answer, Json(true));
  // One queued task for two dispatches: the synchronous command never went through the spawn
  // function.
  EXPECT_EQ(tasks_.size(), 1u);
  EXPECT_FALSE(async.answer);
  run_tasks();
  ASSERT_TRUE(async.answer);
  EXPECT_TRUE(async.answer->has_value());
}

TEST_F(DispatcherTest, TranscriptionStatusIsConstantInKeyOrder) {
  auto outcome = call("get_transcription_status");
  ASSERT_TRUE(outcome.answer && outcome.answer->has_value());
  // Comparing the serialised text, where comparing Json values would ignore it, also fixes the
  // order of the keys.
  EXPECT_EQ(core::to_compact(**outcome.answer), R"({"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0})");
}

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. `text` is compared with the whole error, not searched for in it.
struct FailureCase {
  std::string name;
  std::string command;
  Json args;
  std::string text;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ArgumentFailures : public DispatcherTest, public ::testing::WithParamInterface<FailureCase> {};

// No state is managed here, yet the argument cases still get argument errors, which shows that
// arguments are checked before state. The echo body is bound so that a call slipping through would
// raise `runs`.
TEST_P(ArgumentFailures, AnswerTheTextWithoutRunningTheBody) {
  const auto& c = GetParam();
  bind_echo(c.command);
  auto outcome = call(c.command, c.args);
  ASSERT_TRUE(outcome.handled);
  ASSERT_TRUE(outcome.answer);
  ASSERT_FALSE(outcome.answer->has_value());
  EXPECT_EQ(outcome.answer->error(), c.text);
  EXPECT_EQ(runs, 0);
}

// Nested braces follow the Json library's rule: a list whose elements are all pairs starting with
// a string becomes an object, any other list an array. So {{"a", 1}} is the map in
// map_for_strings, while {{"a", "b", "c"}} is an array holding a three-element array. Limits are
// tried just outside the range: 256 for u8, whose top is 255, and 3000000000 for i32, whose top is
// 2147483647. In first_failure_wins both the absent meetingId and the string limit are wrong, and
// meetingId is reported. The missing_state case has valid arguments and fails at the next check.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, ArgumentFailures,
    ::testing::Values(
        FailureCase{"misspelt_key",
                    "api_get_meeting",
                    {{"meeting_id", "m1"}},
                    "invalid args `meetingId` for command `api_get_meeting`: command api_get_meeting missing "
                    "required key meetingId"},
        FailureCase{"no_arguments", "open_system_settings", Json::object(),
                    "invalid args `preferencePane` for command `open_system_settings`: command open_system_settings "
                    "missing required key preferencePane"},
        FailureCase{"arguments_not_an_object", "open_system_settings", Json::array({"x"}),
                    "invalid args `preferencePane` for command `open_system_settings`: command open_system_settings "
                    "missing required key preferencePane"},
        FailureCase{"bytes_payload", "open_system_settings", Json::binary({1, 2, 3}),
                    "invalid args `preferencePane` for command `open_system_settings`: command open_system_settings "
                    "expected a value for key preferencePane but the IPC call used a bytes payload"},
        FailureCase{"bytes_payload_optional", "start_recording", Json::binary({1}),
                    "invalid args `micDeviceName` for command `start_recording`: command start_recording expected a "
                    "value for key micDeviceName but the IPC call used a bytes payload"},
        FailureCase{
            "string_for_integer",
            "api_get_meeting_transcripts",
            {{"meetingId", "m"}, {"limit", "10"}, {"offset", 0}},
            R"(invalid args `limit` for command `api_get_meeting_transcripts`: invalid type: string "10", expected i64)"},
        FailureCase{"first_failure_wins",
                    "api_get_meeting_transcripts",
                    {{"limit", "10"}},
                    "invalid args `meetingId` for command `api_get_meeting_transcripts`: command "
                    "api_get_meeting_transcripts missing required key meetingId"},
        FailureCase{"null_for_required",
                    "api_get_meeting",
                    {{"meetingId", nullptr}},
                    "invalid args `meetingId` for command `api_get_meeting`: invalid type: null, expected a string"},
        FailureCase{"byte_too_big",
                    "write_file_to_path",
                    {{"path", "/tmp/x"}, {"contents", {104, 256}}},
                    "invalid args `contents` for command `write_file_to_path`: invalid value: integer `256`, "
                    "expected u8"},
        FailureCase{"byte_negative",
                    "write_file_to_path",
                    {{"path", "/tmp/x"}, {"contents", {-1}}},
                    "invalid args `contents` for command `write_file_to_path`: invalid value: integer `-1`, "
                    "expected u8"},
        FailureCase{"fraction_for_integer",
                    "diarization_run_for_meeting",
                    {{"meetingId", "m"}, {"numSpeakers", 1.5}},
                    "invalid args `numSpeakers` for command `diarization_run_for_meeting`: invalid type: floating "
                    "point `1.5`, expected u32"},
        FailureCase{"i32_out_of_range",
                    "api_process_transcript",
                    {{"text", "t"}, {"model", "m"}, {"modelName", "n"}, {"chunkSize", 3000000000u}},
                    "invalid args `chunkSize` for command `api_process_transcript`: invalid value: integer "
                    "`3000000000`, expected i32"},
        FailureCase{
            "record_without_reader",
            "stop_recording",
            {{"args", "x"}},
            R"(invalid args `args` for command `stop_recording`: invalid type: string "x", expected struct RecordingArgs)"},
        FailureCase{"record_array_element",
                    "api_ask_meeting",
                    {{"meetingId", "m"}, {"question", "q"}, {"history", {1}}, {"model", "a"}, {"modelName", "b"}},
                    "invalid args `history` for command `api_ask_meeting`: invalid type: integer `1`, expected struct "
                    "ChatMessage"},
        FailureCase{"pair_too_long",
                    "api_update_transcript_speakers",
                    {{"updates", {{"a", "b", "c"}}}},
                    "invalid args `updates` for command `api_update_transcript_speakers`: invalid length 3, expected "
                    "fewer elements in array"},
        FailureCase{"map_for_strings",
                    "api_save_custom_vocabulary",
                    {{"terms", {{"a", 1}}}},
                    "invalid args `terms` for command `api_save_custom_vocabulary`: invalid type: map, expected a "
                    "sequence"},
        FailureCase{"missing_state", "api_get_meetings", Json::object(),
                    "state not managed for field `state` on command `api_get_meetings`. You must call `.manage()` "
                    "before using this command"}),
    [](const auto& info) { return info.param.name; });

// Walks one command through its three stages: a misspelt key fails first, a correct key then meets
// the missing state, and once the state is managed the same call runs the body.
TEST_F(DispatcherTest, StateIsCheckedAfterTheArgumentsAndFoundOnceManaged) {
  bind_echo("api_get_meeting");
  auto missing_key = call("api_get_meeting", {{"meeting_id", "m1"}});
  EXPECT_NE(missing_key.answer->error().find("missing required key meetingId"), std::string::npos);

  auto missing_state = call("api_get_meeting", {{"meetingId", "m1"}});
  EXPECT_EQ(missing_state.answer->error(),
            "state not managed for field `state` on command `api_get_meeting`. You must call `.manage()` before using "
            "this command");
  EXPECT_EQ(runs, 0);

  manage_app_state();
  auto ran = call("api_get_meeting", {{"meetingId", "m1"}});
  ASSERT_TRUE(ran.answer->has_value());
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(**ran.answer, (Json{{"meetingId", "m1"}}));
  EXPECT_EQ(runs, 1);
}

// A misspelt optional key is not reported: the body runs and finds the argument unset. A null
// under the right key counts as unset too.
TEST_F(DispatcherTest, OptionalKeysMisspeltOrNullRunUnset) {
  std::vector<bool> seen;
  dispatcher.bind("start_recording", [&](CommandContext& context) -> CommandResult {
    // Filled only inside the body, so if the body did not run, `seen` would stay empty and differ
    // from the three expected values.
    seen = {context.args.has("micDeviceName"), context.args.has("systemDeviceName"), context.args.has("meetingName")};
    EXPECT_FALSE(context.args.opt_text("meetingName"));
    return nullptr;
  });
  auto outcome =
      call("start_recording", {{"mic_device_name", "x"}, {"MeetingName", "y"}, {"systemDeviceName", nullptr}});
  ASSERT_TRUE(outcome.answer->has_value());
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false}));
}

TEST_F(DispatcherTest, BodiesGetTypedValues) {
  std::vector<std::uint8_t> bytes;
  dispatcher.bind("write_file_to_path", [&](CommandContext& context) -> CommandResult {
    bytes = context.args.bytes("contents");
    EXPECT_EQ(context.args.text("path"), "/tmp/hi");
    return nullptr;
  });
  // 104 and 105 both fit a byte, and the key the command does not know is passed over without an
  // error.
  auto written = call("write_file_to_path", {{"path", "/tmp/hi"}, {"contents", {104, 105}}, {"ignored", true}});
  ASSERT_TRUE(written.answer->has_value());
  EXPECT_EQ(**written.answer, Json(nullptr));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{104, 105}));

  manage_app_state();
  dispatcher.bind("api_process_transcript", [](CommandContext& context) -> CommandResult {
    // The -1 stands in for an absent value, so sending -5 for one key and nothing for the other
    // tells a real negative number from a missing one.
    return Json{{"chunk", context.args.opt_integer("chunkSize").value_or(-1)},
                {"overlap", context.args.opt_integer("overlap").value_or(-1)}};
  });
  auto processed =
      call("api_process_transcript", {{"text", "t"}, {"model", "m"}, {"modelName", "n"}, {"chunkSize", -5}});
  ASSERT_TRUE(processed.answer->has_value()) << processed.answer->error();
  EXPECT_EQ(**processed.answer, (Json{{"chunk", -5}, {"overlap", -1}}));

  dispatcher.bind("api_update_transcript_speakers", [](CommandContext& context) -> CommandResult {
    auto pairs = context.args.string_pairs("updates");
    return Json{{"first", pairs.at(0).first}, {"second", pairs.at(0).second}};
  });
  // Spelled with Json::array because plain braces around two strings would make an object with the
  // key "t1" instead of a pair.
  auto pairs = call("api_update_transcript_speakers", {{"updates", Json::array({Json::array({"t1", "Speaker 1"})})}});
  ASSERT_TRUE(pairs.answer->has_value()) << pairs.answer->error();
  EXPECT_EQ(**pairs.answer, (Json{{"first", "t1"}, {"second", "Speaker 1"}}));
}

// For an argument of type json, null is a value: has() is true and the body runs, where a null for
// a required string is refused. Leaving the key out still fails.
TEST_F(DispatcherTest, RequiredJsonValueTakesNull) {
  manage_app_state();
  bool summary_null = false;
  dispatcher.bind("api_save_meeting_summary", [&](CommandContext& context) -> CommandResult {
    summary_null = context.args.json("summary").is_null() && context.args.has("summary");
    return nullptr;
  });
  auto outcome = call("api_save_meeting_summary", {{"meetingId", "m"}, {"summary", nullptr}});
  ASSERT_TRUE(outcome.answer->has_value());
  EXPECT_TRUE(summary_null);
  auto missing = call("api_save_meeting_summary", {{"meetingId", "m"}});
  EXPECT_NE(missing.answer->error().find("missing required key summary"), std::string::npos);
}

TEST_F(DispatcherTest, BoundRecordReaderDecides) {
  // The reader's error text becomes the end of the answer, after the prefix naming the argument
  // and command. For an empty object that gives "missing field `save_path`".
  dispatcher.bind_record("RecordingArgs", [](const Json& value) -> std::expected<void, std::string> {
    if (!value.is_object()) return std::unexpected("invalid type: map, expected struct RecordingArgs");
    if (!value.contains("save_path")) return std::unexpected("missing field `save_path`");
    return {};
  });
  bind_echo("stop_recording");
  auto refused = call("stop_recording", {{"args", Json::object()}});
  EXPECT_EQ(refused.answer->error(), "invalid args `args` for command `stop_recording`: missing field `save_path`");
  // The reader only accepts or refuses; the body still receives the JSON as sent, with its nested
  // fields.
  auto accepted = call("stop_recording", {{"args", {{"save_path", "/r/recording-1.wav"}, {"extra", 1}}}});
  ASSERT_TRUE(accepted.answer->has_value());
  EXPECT_EQ((**accepted.answer)["args"]["save_path"], "/r/recording-1.wav");
  EXPECT_EQ(runs, 1);
}

// A name in the table without a body is handled, unlike an unknown name, and its not-found answer
// comes only after the arguments have passed.
TEST_F(DispatcherTest, UnboundBodyAnswersNotFoundAfterItsArguments) {
  auto bad_args = call("open_system_settings");
  EXPECT_NE(bad_args.answer->error().find("missing required key preferencePane"), std::string::npos);
  auto unbound = call("open_system_settings", {{"preferencePane", "privacy"}});
  ASSERT_TRUE(unbound.handled);
  EXPECT_EQ(unbound.answer->error(), "Command open_system_settings not found");
}

// Three ways to fail share one error channel: a value that cannot be written as JSON text, an
// exception, whose what() becomes the error, and an error the body returns itself. In "a\xff" the
// byte at index 0 is valid and the one at index 1 is not.
TEST_F(DispatcherTest, UnwritableSuccessAndThrowingBodyBecomeFailures) {
  dispatcher.bind("is_recording", [](CommandContext&) -> CommandResult {
    return Json{{"name", std::string("a\xff")}};
  });
  EXPECT_EQ(call("is_recording").answer->error(), "invalid UTF-8 byte at index 1: 0xFF");
  dispatcher.bind("is_recording", [](CommandContext&) -> CommandResult { throw std::runtime_error("broken"); });
  EXPECT_EQ(call("is_recording").answer->error(), "broken");
  dispatcher.bind("is_recording", [](CommandContext&) -> CommandResult { return std::unexpected("No recording"); });
  EXPECT_EQ(call("is_recording").answer->error(), "No recording");
}

// A body that hands its answer on has returned (its pool thread is free) long before the answer comes; the
// answer it gives later is checked like any other, and a synchronous command cannot defer at all.
TEST_F(DispatcherTest, ADeferredAnswerComesWhenTheBodysWorkEnds) {
  // Lives outside the body so that the test can answer after the task has finished, and `later`
  // must still exist at that point.
  app::Answer kept;
  dispatcher.bind("is_recording", [&](CommandContext& context) -> CommandResult {
    kept = context.defer();
    // Once the answer is deferred the returned value is dropped, which the check for no answer
    // after run_tasks confirms.
    return "ignored";
  });
  Outcome later;
  dispatch_into(later, "is_recording", Json::object());
  run_tasks();
  ASSERT_TRUE(kept);
  EXPECT_FALSE(later.answer);
  kept(Json{{"name", std::string("a\xff")}});
  ASSERT_TRUE(later.answer);
  EXPECT_EQ(later.answer->error(), "invalid UTF-8 byte at index 1: 0xFF");

  dispatcher.bind("get_transcription_status", [](CommandContext& context) -> CommandResult {
    (void)context.defer();
    return Json::object();
  });
  EXPECT_EQ(call("get_transcription_status").answer->error(), "defer() needs a call from the dispatcher");
}

// The name is checked when binding, so a misspelt registration throws at once instead of leaving a
// command that nobody can call.
TEST_F(DispatcherTest, BindingOutsideTheTableIsRefused) {
  EXPECT_THROW(dispatcher.bind("not_a_real_command", nullptr), std::invalid_argument);
}

// With the real runtime: the first call waits until the second one has been answered.
TEST(DispatcherRuntime, AsynchronousAnswersComeInCompletionOrder) {
  app::testing::StubShell shell;
  core::Runtime runtime{2};
  app::AppHandle app{shell, runtime};
  // The slow body blocks its thread while it waits, so the second body must be able to run beside
  // it; run one after the other, neither call would be answered.
  Dispatcher dispatcher(app, [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); });

  std::promise<void> second_answered;
  std::shared_future<void> second_done = second_answered.get_future().share();
  dispatcher.bind("is_recording", [second_done](CommandContext&) -> CommandResult {
    second_done.wait();
    return "slow";
  });
  dispatcher.bind("get_recording_state", [](CommandContext&) -> CommandResult { return "fast"; });

  // Responders run on the runtime's threads, so `order` and the size checks that follow each push
  // need the lock.
  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> both;
  auto respond = [&](CommandResult result) {
    std::lock_guard lock(mutex);
    order.push_back(result.value().get<std::string>());
    // "fast" is pushed first, making the size 1 and releasing the waiting body; "slow" then makes
    // it 2 and ends the test's wait. Each promise is set at exactly one size, since setting it
    // twice would throw.
    if (order.size() == 1) second_answered.set_value();
    if (order.size() == 2) both.set_value();
  };
  ASSERT_TRUE(dispatcher.dispatch_command(Invoke{"is_recording", Json::object(), "main", respond}));
  ASSERT_TRUE(dispatcher.dispatch_command(Invoke{"get_recording_state", Json::object(), "main", respond}));
  // `order` is read afterwards without the lock, which works because `both` is set after the
  // second push.
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

}  // namespace
