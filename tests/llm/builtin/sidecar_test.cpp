/*
 * Runs the built-in generation against a fake helper process and checks its whole life: start,
 * requests, queueing, time-outs, crashes and stops. A prompt passes through the model file check,
 * waits for its turn, goes to the helper as one JSON line and comes back as an echo. Bracketed
 * words in a prompt, such as [crash] or [hold:...], tell the fake helper how to behave. Time-outs
 * run on a ManualClock, so a call that waits on it has to run in another thread while the test
 * moves the clock.
 */
#include "llm/builtin/sidecar.h"

#include <dirent.h>

#include "core/log.h"
#include "llm/builtin/client.h"
#include "llm/builtin/model_manager.h"
#include "llm/builtin/models.h"
#include "llm/builtin/sidecar_fixture.h"

namespace {

using namespace sidecar_testing;
using summary::summary_engine::kMiB;
using summary::summary_engine::SidecarManager;
namespace client = summary::summary_engine::client;

// A data folder with one model file of the catalogue: "GGUF" and then a hole up to its size.
class Generation : public HelperFolder {
 protected:
  fs::path data_dir() const { return root_ / "data"; }
  // The name has to be in the catalogue, as the path is used unchecked. The default of 1000 MiB
  // suits gemma3:1b; the larger models need their own size.
  fs::path model_file(const std::string& name, std::uint64_t size = 1000 * kMiB, const std::string& head = "GGUF") {
    auto path = summary::summary_engine::models::get_model_path(data_dir(), name);
    fs::create_directories(path->parent_path());
    std::ofstream(*path, std::ios::binary) << head;
    fs::resize_file(*path, size);
    return *path;
  }
  // The system prompt is fixed, so tests tell requests apart by the user text, which the helper
  // echoes.
  std::expected<std::string, std::string> generate(const std::string& user, const std::string& model = "gemma3:1b",
                                                   std::optional<core::CancellationToken> token = {}) {
    return client::generate_with_builtin(data_dir(), model, "SYS", user, token);
  }
  // Empty while no request has got past the model file check, so tests use it after a first
  // generation or test it for null.
  std::shared_ptr<SidecarManager> manager() const { return client::current_sidecar(); }
};

// Both the system prompt and the user text are sent as user turns, and the open model turn at the
// end asks for the answer. Comparing the whole line fixes the order of the keys and the sampling
// values.
TEST_F(Generation, GenerateLineCarriesEveryKeyInOrder) {
  const auto path = model_file("gemma3:1b");
  auto reply = generate("USER");
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ(received().size(), 1u);
  EXPECT_EQ(
      received()[0],
      R"({"type":"generate","prompt":"<start_of_turn>user\nSYS<end_of_turn>\n<start_of_turn>user\nUSER<end_of_turn>\n<start_of_turn>model\n","max_tokens":4096,"context_size":32768,"model_path":")" +
          path.string() + R"(","temperature":1.0,"top_k":64,"top_p":0.95,"stop_tokens":["<end_of_turn>"]})");
  // The echo of the prompt comes back trimmed.
  EXPECT_EQ(*reply,
            "<start_of_turn>user\nSYS<end_of_turn>\n<start_of_turn>user\nUSER<end_of_turn>\n<start_of_turn>model");
}

// An empty value and an unset variable are separate cases; passed_on is the text the helper finds
// in its own environment.
struct IdleCase {
  std::string_view name;
  std::optional<std::string> value;
  std::string passed_on;
};

class IdleTimeout : public Generation, public ::testing::WithParamInterface<IdleCase> {};

// The variable is set before the first generation because a process gets its environment when it
// starts. The helper's niceness is ten above the test's, capped at 19: 0 gives 10, and 15 gives
// 19.
TEST_P(IdleTimeout, ReachesTheHelperRunningAtLowerPriority) {
  EnvVar idle(summary::summary_engine::kIdleTimeoutVariable, GetParam().value);
  model_file("gemma3:1b");
  ASSERT_TRUE(generate("hello"));
  const int pid = manager()->pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(environment_of(pid, "LLAMA_IDLE_TIMEOUT"), GetParam().passed_on);
  EXPECT_EQ(niceness(pid), std::min(niceness(::getpid()) + 10, 19));
}

// The value is parsed and written afresh, so "+120" arrives as "120". The largest 64-bit number
// passes, and one more falls back to 300, as does anything that is not a whole non-negative
// number.
INSTANTIATE_TEST_SUITE_P(Sidecar, IdleTimeout,
                         ::testing::Values(IdleCase{"plus_sign", "+120", "120"}, IdleCase{"negative", "-5", "300"},
                                           IdleCase{"letters", "abc", "300"},
                                           IdleCase{"past_u64", "18446744073709551616", "300"},
                                           IdleCase{"largest_u64", "18446744073709551615", "18446744073709551615"},
                                           IdleCase{"empty", "", "300"}, IdleCase{"unset", std::nullopt, "300"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The warm-up puts the model path in the cache, so the crash has an entry to drop.
TEST_F(Generation, CrashGivesTheCrashTextAndTheNextGenerationRevalidates) {
  model_file("gemma3:1b");
  ASSERT_TRUE(generate("warm up"));
  core::log::CaptureSink log;
  auto crashed = generate("[crash]");
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error(), summary::summary_engine::kCrashText);
  EXPECT_TRUE(
      log.contains(core::log::Level::warn, "Sidecar crashed \u2014 invalidating model path cache for 'gemma3:1b'"));
  EXPECT_FALSE(manager()->is_running());
  // The cache entry is gone: a file that became too short since is caught before any request.
  fs::resize_file(*summary::summary_engine::models::get_model_path(data_dir(), "gemma3:1b"), 500 * 1024);
  // 500 * 1024 is the 512000 in the message. So small a file is called corrupted and measured in
  // bytes, where one of 400 MB is called incomplete.
  auto refused = generate("again");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Model file 'gemma3:1b' appears corrupted (only 512000 bytes). Please re-download the model.");
}

// The helper reads its setting from the environment, so the variable comes before the generation
// that starts it.
TEST_F(Generation, HelperThatIgnoresShutdownIsKilledAfterThreeSeconds) {
  EnvVar ignore("FAKE_LLAMA_HELPER_IGNORE_SHUTDOWN", "1");
  model_file("gemma3:1b");
  ASSERT_TRUE(generate("hello"));
  const int pid = manager()->pid();
  core::log::CaptureSink log;
  // shutdown() blocks on the ManualClock and needs its own thread. The capture keeps the manager
  // alive for as long as that thread uses it.
  auto stopping = std::async(std::launch::async, [m = manager()] {
    m->shutdown();
    return true;
  });
  // The first line was the generation and the second is the shutdown request; once it has arrived,
  // the grace period can be played through.
  ASSERT_TRUE(wait_received(2));
  EXPECT_EQ(received()[1], R"({"type":"shutdown"})");
  // 2900 ms leaves the helper 100 ms of its three seconds, so it has to be alive still; the next
  // step reaches 3000 exactly.
  clock_.advance(2900ms);
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(alive(pid));
  clock_.advance(100ms);
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(log.contains(core::log::Level::warn, "Sidecar didn't exit gracefully, killing"));
  // A dead child that has not been waited for still answers kill(pid, 0), so this also shows that
  // the process was reaped.
  EXPECT_FALSE(alive(pid));
}

// The limit for one request is 900 s of the driven clock. At 899 s the caller still waits, and
// drive() then supplies the last second and the time the stop needs.
TEST_F(Generation, LateReplyTimesOutAndTheHelperIsGone) {
  model_file("gemma3:1b");
  ASSERT_TRUE(generate("hello"));
  const int pid = manager()->pid();
  auto waiting = std::async(std::launch::async, [this] { return generate("[delay:600000]"); });
  ASSERT_TRUE(wait_received(2));
  clock_.advance(899s);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // The stop after the time-out waits 3 s for the busy helper, then kills it.
  auto reply = drive(waiting);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Request timed out after 900s");
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(manager()->is_running());
}

// A generation queued behind a ping that gives up must not take the late pong for its reply: it gets a fresh
// helper and its own answer.
TEST_F(Generation, LatePongNeverReachesTheRequestQueuedBehindIt) {
  // The pong comes long after the ping has given up on the driven clock, whatever the machine's load.
  EnvVar slow("FAKE_LLAMA_HELPER_PONG_DELAY_MS", "600000");
  // The first generation starts the helper, whose process id is later compared to show that it was
  // replaced.
  model_file("gemma3:1b");
  ASSERT_TRUE(generate("first"));
  const int first_pid = manager()->pid();
  // run_due() runs the health check in the calling thread, where it waits for the pong, so it gets
  // a thread of its own.
  auto pinging = std::async(std::launch::async, [this] {
    loops_->run_due();
    return true;
  });
  ASSERT_TRUE(wait_received(2));
  EXPECT_EQ(received()[1], R"({"type":"ping"})");
  auto second = std::async(std::launch::async, [this] { return generate("second"); });
  // This deadline is on the real clock, because the test is waiting for another thread and not for
  // virtual time.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (manager()->active_requests() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  // The count is exactly one while the ping is still out: a queued generation counts as active,
  // and a ping does not.
  ASSERT_EQ(manager()->active_requests(), 1u);
  // Small steps keep the queued request clear of its own limit: 900 s would take 9000 steps of at
  // least 5 ms each, which is 45 s and more than drive() allows.
  drive(pinging, 100ms);
  auto reply = drive(second, 100ms);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NE(reply->find("second"), std::string::npos) << *reply;
  // A reply read from the old process could have been the pong, so the second answer has to come
  // from a new one.
  EXPECT_NE(manager()->pid(), first_pid);
  EXPECT_FALSE(alive(first_pid));
}

// Both loops are due as soon as they start, so one run_due() sends a ping straight after the
// generation, and the idle check runs without stopping the helper.
TEST_F(Generation, FirstHealthAndIdleTicksComeAtOnceAndIdleZeroStopsAfterTheFirstWholeSecond) {
  EnvVar idle(summary::summary_engine::kIdleTimeoutVariable, "0");
  model_file("gemma3:1b");
  ASSERT_TRUE(generate("hello"));
  const int pid = manager()->pid();
  loops_->run_due();
  ASSERT_TRUE(wait_received(2));
  EXPECT_EQ(received()[1], R"({"type":"ping"})");
  EXPECT_TRUE(alive(pid));
  // Idle time counts in whole seconds, so 999 ms is still 0 and does not exceed a limit of 0.
  clock_.advance(999ms);
  loops_->run_due();
  EXPECT_TRUE(manager()->is_running());
  // 999 + 59001 ms makes one full minute since the first ticks, enough for the idle check to come
  // round again.
  clock_.advance(59001ms);
  // The stop waits for the helper to exit on the driven clock, hence the separate thread and the
  // drive() below.
  auto ticking = std::async(std::launch::async, [this] {
    loops_->run_due();
    return true;
  });
  drive(ticking, 100ms);
  EXPECT_FALSE(manager()->is_running());
  EXPECT_FALSE(alive(pid));
}

// Eight requests share one helper and its single stream of replies, so a mix-up would hand one
// caller the other's text. The delay on the alpha requests gives the beta ones time to queue
// behind them.
TEST_F(Generation, TwoConcurrentGenerationsGetTheirOwnText) {
  model_file("gemma3:1b");
  std::vector<std::future<std::expected<std::string, std::string>>> running;
  for (int round = 0; round < 4; ++round) {
    running.push_back(
        std::async(std::launch::async, [this, round] { return generate("[delay:20]alpha-" + std::to_string(round)); }));
    running.push_back(
        std::async(std::launch::async, [this, round] { return generate("beta-" + std::to_string(round)); }));
  }
  // Even places hold alpha and odd ones beta, with the round at i / 2: place 5 is "beta-2".
  for (std::size_t i = 0; i < running.size(); ++i) {
    auto reply = running[i].get();
    ASSERT_TRUE(reply) << reply.error();
    const std::string own = (i % 2 ? "beta-" : "alpha-") + std::to_string(i / 2);
    const std::string other = (i % 2 ? "alpha-" : "beta-");
    EXPECT_NE(reply->find(own), std::string::npos) << *reply;
    EXPECT_EQ(reply->find(other), std::string::npos) << *reply;
  }
}

// The helpers this test process has started that still run.
std::vector<int> running_helpers() {
  // Reads /proc instead of asking the manager, so a helper that the manager has lost track of is
  // counted too.
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    // Linux keeps just 15 characters of a process name, which is why the name is cut short here. A
    // process that ended since the folder was listed gives empty text and is skipped.
    if (close == std::string::npos || text.find("(fake-llama-help") == std::string::npos) continue;
    // The name may itself contain spaces or brackets, so the fields are read after the last ")":
    // first the state, then the parent's id.
    std::istringstream fields(text.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    // A zombie has already exited and does not count as running, and the parent id leaves out
    // helpers started by other processes.
    if (state != "Z" && std::stoi(parent) == ::getpid()) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Each thread wants the helper loaded with its own model, so starts and switches collide. The
// replies are ignored; what counts is that no second process is left behind.
TEST_F(Generation, RacingStartsForTwoModelsLeaveOneHelper) {
  model_file("gemma3:1b");
  model_file("gemma3:4b", 2300 * kMiB);
  std::vector<std::future<void>> racing;
  for (const char* model : {"gemma3:1b", "gemma3:4b"}) {
    racing.push_back(std::async(std::launch::async, [this, model] {
      for (int i = 0; i < 5; ++i) (void)generate("race", model);
    }));
  }
  for (auto& r : racing) r.get();
  EXPECT_EQ(running_helpers().size(), 1u);
  client::force_shutdown_sidecar();
  EXPECT_TRUE(running_helpers().empty());
}

// The first generation caches the path as valid. The changed file has to void that entry, or the
// helper would be told to load half a model.
TEST_F(Generation, AModelFileThatChangedIsValidatedAgain) {
  const auto path = model_file("gemma3:1b");
  ASSERT_TRUE(generate("cached"));
  // A download writing into the same place: shorter than the model, and newer.
  fs::resize_file(path, 400 * kMiB);
  auto refused = generate("mid-download");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Model file 'gemma3:1b' appears incomplete (400 MB, expected ~1019 MB). The download may have been "
            "interrupted. Please delete and re-download the model.");
  // The one line is the first generation, so the refused request was stopped before the helper saw
  // it.
  EXPECT_EQ(received().size(), 1u);
}

// The helper is already at work when the token fires, so its late answer could be taken for the
// next one; it is stopped, and the next generation starts another.
TEST_F(Generation, FiredTokenWhileWaitingStopsTheHelper) {
  model_file("gemma3:1b");
  ASSERT_TRUE(generate("hello"));
  const int pid = manager()->pid();
  core::CancellationToken token;
  // generate() takes its own copy of the token, so this also relies on cancel() reaching every
  // copy.
  auto waiting = std::async(std::launch::async, [&] { return generate("[delay:600000]", "gemma3:1b", token); });
  ASSERT_TRUE(wait_received(2));
  token.cancel();
  auto reply = drive(waiting, 100ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Generation cancelled by user");
  EXPECT_FALSE(alive(pid));
  auto next = generate("after");
  ASSERT_TRUE(next) << next.error();
  EXPECT_NE(manager()->pid(), pid);
}

// Requests that overlap: one holds the helper until the test lets its answer go.
class Overlap : public Generation {
 protected:
  // The fake helper withholds the answer until the named file exists, so the order of events does
  // not depend on timing.
  std::string held(const std::string& text) const { return "[hold:" + (root_ / "release").string() + "]" + text; }
  void release() const { std::ofstream(root_ / "release") << "go"; }
  // Until `count` requests are in flight (running or waiting their turn).
  bool wait_in_flight(std::uint64_t count) const {
    const auto end = std::chrono::steady_clock::now() + 10s;
    // The manager may not exist yet while the first request is still starting, so it is tested
    // before its count is read.
    while (!manager() || manager()->active_requests() != count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Unlike drive(), this leaves the ManualClock alone, so the answer has to come without any
  // virtual time passing.
  template <class T>
  static T finished(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(30s), std::future_status::ready);
    return f.get();
  }
};

// The helper has one model loaded at a time, so a request for another model means a restart. That
// restart has to wait for the running answer, or it would destroy it.
TEST_F(Overlap, ARequestForAnotherModelWaitsForTheRunningAnswerThenTheHelperSwitches) {
  model_file("gemma3:1b");
  const auto second_model = model_file("gemma3:4b", 2300 * kMiB);
  core::log::CaptureSink log;
  auto report = std::async(std::launch::async, [this] { return generate(held("report"), "gemma3:1b"); });
  ASSERT_TRUE(wait_received(1));
  const int first_pid = manager()->pid();
  auto question = std::async(std::launch::async, [this] { return generate("question", "gemma3:4b"); });
  // Two in flight means the question has joined the queue; without this wait the checks below
  // could pass before it had done anything.
  ASSERT_TRUE(wait_in_flight(2));
  // The busy helper is left alone: no shutdown request, no second start.
  EXPECT_EQ(received().size(), 1u);
  EXPECT_TRUE(alive(first_pid));
  EXPECT_EQ(question.wait_for(0ms), std::future_status::timeout);

  release();
  auto first = finished(report);
  auto second = finished(question);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(first->find("report"), std::string::npos) << *first;
  EXPECT_NE(second->find("question"), std::string::npos) << *second;
  const auto lines = received();
  // The lines are the report, the shutdown request for the first process, and the question to the
  // second one, which names the other model file.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], R"({"type":"shutdown"})");
  EXPECT_NE(lines[2].find(second_model.string()), std::string::npos) << lines[2];
  EXPECT_NE(manager()->pid(), first_pid);
  EXPECT_FALSE(alive(first_pid));
  EXPECT_TRUE(log.contains(core::log::Level::info, "Switching llama-helper from model"));
  EXPECT_FALSE(log.contains("crashed"));
}

// Overlapping requests for two models, several of each: every one gets its own answer, and the helper is
// switched only as often as the order of the turns needs.
TEST_F(Overlap, InterleavedRequestsForTwoModelsAllGetTheirAnswers) {
  // The turns come as a-0, b-1, a-2, b-3, a-4, so the model changes at each turn and the helper
  // has to be switched four times.
  model_file("gemma3:1b");
  model_file("gemma3:4b", 2300 * kMiB);
  core::log::CaptureSink log;
  auto first = std::async(std::launch::async, [this] { return generate(held("a-0"), "gemma3:1b"); });
  ASSERT_TRUE(wait_received(1));
  std::vector<std::future<std::expected<std::string, std::string>>> queued;
  // Odd numbers go to gemma3:4b and even ones to gemma3:1b. The held request counts as in flight
  // too, hence i + 1 after the i-th has joined.
  for (int i = 1; i <= 4; ++i) {
    const std::string model = i % 2 ? "gemma3:4b" : "gemma3:1b";
    const std::string text = (i % 2 ? "b-" : "a-") + std::to_string(i);
    queued.push_back(std::async(std::launch::async, [this, model, text] { return generate(text, model); }));
    // One at a time, so the turns come in this order.
    ASSERT_TRUE(wait_in_flight(static_cast<std::uint64_t>(i) + 1));
  }
  release();
  auto reply = finished(first);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_NE(reply->find("a-0"), std::string::npos);
  for (int i = 1; i <= 4; ++i) {
    auto answer = finished(queued[static_cast<std::size_t>(i - 1)]);
    ASSERT_TRUE(answer) << i << ": " << answer.error();
    EXPECT_NE(answer->find((i % 2 ? "b-" : "a-") + std::to_string(i)), std::string::npos) << *answer;
  }
  // A planned switch ends a process as well, and must not be logged as a crash.
  EXPECT_FALSE(log.contains("crashed"));
  EXPECT_EQ(running_helpers().size(), 1u);
}

// This is the opposite of a cancel during generation: the waiting request has sent nothing, so
// there is no late reply to fear and no reason to stop the helper.
TEST_F(Overlap, ACancelReachesARequestWaitingItsTurnAtOnceAndLeavesTheHelperRunning) {
  model_file("gemma3:1b");
  auto running = std::async(std::launch::async, [this] { return generate(held("running")); });
  ASSERT_TRUE(wait_received(1));
  const int pid = manager()->pid();
  core::CancellationToken token;
  auto waiting = std::async(std::launch::async, [&] { return generate("waiting", "gemma3:1b", token); });
  ASSERT_TRUE(wait_in_flight(2));
  token.cancel();
  // Answered while the running request still holds the helper.
  auto cancelled = finished(waiting);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Generation cancelled by user");
  EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(manager()->pid(), pid);
  EXPECT_TRUE(alive(pid));
  // The cancelled request has left the count, which drops from two to one.
  EXPECT_EQ(manager()->active_requests(), 1u);

  release();
  auto answered = finished(running);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_NE(answered->find("running"), std::string::npos);
  EXPECT_EQ(manager()->pid(), pid);
  EXPECT_EQ(received().size(), 1u) << "the cancelled request never reached the helper";
  // The next request is served by the same process.
  ASSERT_TRUE(generate("next"));
  EXPECT_EQ(manager()->pid(), pid);
}

// The application quits while a report is being written: the report ends as stopped, not as a crash that
// would tell the user to download the model again, and the model file stays trusted.
TEST_F(Overlap, AStopOnPurposeIsNeverReportedAsACrash) {
  // The held prompt keeps the helper busy, so the stop is certain to hit a request that is still
  // waiting for its answer.
  model_file("gemma3:1b");
  core::log::CaptureSink log;
  auto running = std::async(std::launch::async, [this] { return generate(held("running")); });
  ASSERT_TRUE(wait_received(1));
  // The busy helper may not exit by itself, so the stop can wait on the driven clock; drive()
  // moves it on from this thread.
  auto quitting = std::async(std::launch::async, [] {
    client::force_shutdown_sidecar();
    return true;
  });
  drive(quitting);
  auto reply = finished(running);
  ASSERT_FALSE(reply);
  // The waiting caller sees its helper die just as in a crash, so the manager has to know that the
  // stop was intended to choose this text.
  EXPECT_EQ(reply.error(), summary::summary_engine::kStoppedText);
  EXPECT_FALSE(log.contains("crashed"));
}

struct SidecarReplyCase {
  std::string_view name;
  std::string prompt;
  std::string error;  // empty: success
};

class Reply : public Generation, public ::testing::WithParamInterface<SidecarReplyCase> {};

// A bad or failed answer is still an answer: the process has kept working, so it stays up for the
// next request.
TEST_P(Reply, IsReadAsTheProtocolSays) {
  model_file("gemma3:1b");
  auto reply = generate(GetParam().prompt);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(reply) << reply.error();
  } else {
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), GetParam().error);
    EXPECT_TRUE(manager()->is_running());
  }
}

// The two failures get different texts: an "error" reply becomes "Sidecar error", and a response
// with an error field becomes "Generation failed". A line that does not parse is quoted back, even
// a well-formed pong.
INSTANTIATE_TEST_SUITE_P(
    Sidecar, Reply,
    ::testing::Values(SidecarReplyCase{"error_variant", "[error:out of memory]", "Sidecar error: out of memory"},
                      SidecarReplyCase{"response_with_error", "[fail:context full]", "Generation failed: context full"},
                      SidecarReplyCase{"garbage", "[garbage]", "Failed to parse response: this is not json"},
                      SidecarReplyCase{"pong_instead", "[pong]", R"(Failed to parse response: {"type":"pong"})"},
                      SidecarReplyCase{"plain", "fine", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A size of UINT64_MAX means that no file is made; 0 makes an empty one.
struct FailureCase {
  std::string_view name;
  std::string model;
  std::uint64_t size;
  std::string head;
  std::string text;  // with {path} for the model path
};

class ModelFileCheck : public Generation, public ::testing::WithParamInterface<FailureCase> {};

// The path differs in each run, so {path} in the expected text is filled in here.
TEST_P(ModelFileCheck, RefusesBeforeAnyRequest) {
  const auto& c = GetParam();
  // An unknown name has no path at all; only the known ones name theirs in the answer.
  const auto known = summary::summary_engine::models::get_model_path(data_dir(), c.model);
  fs::path path = known.value_or(fs::path{});
  if (c.size != UINT64_MAX) path = model_file(c.model, c.size, c.head);
  auto reply = generate("x", c.model);
  ASSERT_FALSE(reply);
  std::string expected = c.text;
  if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path.string());
  EXPECT_EQ(reply.error(), expected);
  // No manager exists afterwards, so the file check comes before the search for the helper and its
  // start.
  EXPECT_FALSE(manager());
}

// The size is judged before the signature: 100 MB of "HTML" is called incomplete, and the header
// complaint needs a file that reaches the minimum of 3794 MB.
INSTANTIATE_TEST_SUITE_P(
    Sidecar, ModelFileCheck,
    ::testing::Values(
        FailureCase{"missing", "gemma3:1b", UINT64_MAX, "",
                    "Model file not found: {path}. Please download the model 'gemma3:1b' first."},
        FailureCase{"empty", "gemma4:e4b", 0, "",
                    "Model file 'gemma4:e4b' appears corrupted (only 0 bytes). Please re-download the model."},
        FailureCase{"below_minimum", "gemma4:e4b", 3700 * kMiB, "GGUF",
                    "Model file 'gemma4:e4b' appears incomplete (3700 MB, expected ~4216 MB). The download may have "
                    "been interrupted. Please delete and re-download the model."},
        FailureCase{"lower_case_magic", "gemma4:e4b", 3794 * kMiB, "gguf",
                    "Model file 'gemma4:e4b' is not a valid GGUF model (invalid header). Please delete and "
                    "re-download the model."},
        FailureCase{"short_file_with_wrong_magic", "gemma4:e4b", 100 * kMiB, "HTML",
                    "Model file 'gemma4:e4b' appears incomplete (100 MB, expected ~4216 MB). The download may have "
                    "been interrupted. Please delete and re-download the model."},
        FailureCase{"unknown", "gemma4:E4B", UINT64_MAX, "", "Unknown model: gemma4:E4B"}),
    [](const auto& info) { return std::string(info.param.name); });

// 9000 MiB is far above the upper end of 4637 that the model list applies to this file, so the
// check before a generation has a lower bound but no upper one.
TEST_F(Generation, OlderMagicsAndAnyLargerSizeAreAccepted) {
  for (const char* magic : {"ggml", "ggjt", "ggla"}) {
    model_file("gemma4:e4b", 9000 * kMiB, magic);
    auto path = client::get_cached_model_path(data_dir(), "gemma4:e4b");
    EXPECT_TRUE(path) << magic << ": " << path.error();
  }
}

// No model file is laid out, yet the error is about the cancel and not about a missing file, so
// the token is looked at first.
TEST_F(Generation, AFiredTokenTouchesNothing) {
  core::CancellationToken token;
  token.cancel();
  auto reply = generate("x", "gemma3:1b", token);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Generation cancelled before starting");
  EXPECT_FALSE(manager());
}

// shutdown() has to work with no child to stop, without waiting and without the warning about a
// kill. Sending then fails with a plain error, even for a caller that holds the turn.
TEST_F(HelperFolder, ManagerWithoutAProcessOnlyClearsItsState) {
  auto manager = SidecarManager::create(options());
  ASSERT_TRUE(manager) << manager.error();
  core::log::CaptureSink log;
  (*manager)->shutdown();
  EXPECT_TRUE(log.contains(core::log::Level::info, "Sidecar shutdown complete"));
  EXPECT_FALSE(log.contains(core::log::Level::warn, "Sidecar didn't exit gracefully, killing"));
  auto turn = (*manager)->take_turn();
  ASSERT_TRUE(turn);
  auto reply = (*manager)->send_request(*turn, "{}", 1s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text, "Sidecar not running");
}

// A request whose token has fired by the time its turn comes leaves the queue without touching the helper,
// and the next caller gets the turn.
TEST_F(HelperFolder, ATurnComingToACancelledRequestPassesOn) {
  // The queue is empty, so the turn comes at once and the token is the sole reason for the
  // refusal.
  auto manager = SidecarManager::create(options());
  ASSERT_TRUE(manager) << manager.error();
  core::CancellationToken token;
  token.cancel();
  auto refused = (*manager)->take_turn(&token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Generation cancelled by user");
  EXPECT_EQ((*manager)->active_requests(), 0u);
  EXPECT_EQ((*manager)->pid(), -1);
  // This call would wait for good if the refused request had kept the turn. The turn now held
  // counts as one active request.
  auto next = (*manager)->take_turn();
  ASSERT_TRUE(next);
  EXPECT_EQ((*manager)->active_requests(), 1u);
}

// The executable is searched for in a fixed order; each row lays out the folders and names what is found.
struct LocateCase {
  std::string_view name;
  std::vector<std::string> beside;     // entries beside the executable ("x/" is a folder)
  std::vector<std::string> resources;  // entries of RESOURCE_DIR; none: unset
  std::optional<std::string> variable;
  std::string found;  // relative to the test folder; "" when none
};

class HelperSearch : public HelperFolder, public ::testing::WithParamInterface<LocateCase> {};

// Builds the folders of one row, points each source the search consults at them, and compares the
// helper path found.
TEST_P(HelperSearch, FindsTheFirstCandidate) {
  const auto& c = GetParam();
  auto lay_out = [&](const fs::path& dir, const std::vector<std::string>& entries) {
    fs::create_directories(dir);
    for (const auto& entry : entries) {
      if (entry.ends_with("/"))
        fs::create_directories(dir / entry);
      else
        std::ofstream(dir / entry) << "#!";
    }
  };
  lay_out(root_ / "bin", c.beside);
  // Held in an optional so that either branch can set it and the old value comes back when the
  // test ends.
  std::optional<EnvVar> resources;
  if (!c.resources.empty()) {
    lay_out(root_ / "res", c.resources);
    resources.emplace("RESOURCE_DIR", (root_ / "res").string());
  } else {
    // Clears a value inherited from the environment, which could otherwise supply a candidate that
    // the row does not list.
    resources.emplace("RESOURCE_DIR", std::nullopt);
  }
  // TARGET forms the exact name searched for, here "llama-helper-test-triple".
  EnvVar target("TARGET", "test-triple");
  // The fixture has pointed this variable at the fake helper, which would win each search, so it
  // is replaced or unset for the row.
  EnvVar named(summary::summary_engine::kHelperVariable,
               c.variable ? std::optional<std::string>((root_ / *c.variable).string()) : std::nullopt);
  auto o = options();
  // Stands in for the folder of the running test program, so a helper built next to it is not
  // picked up.
  o.executable_dir = root_ / "bin";
  auto manager = SidecarManager::create(o);
  if (c.found.empty()) {
    ASSERT_FALSE(manager);
    EXPECT_TRUE(manager.error().starts_with("llama-helper binary not found. Build with '")) << manager.error();
    return;
  }
  ASSERT_TRUE(manager) << manager.error();
  EXPECT_EQ((*manager)->helper_path(), root_ / c.found);
}

// The order shown is the variable, if its path exists, then the exact name, then a name that
// merely resembles it. A file ending in ".d" is no candidate, so the search moves on to
// RESOURCE_DIR, and with nothing left there it fails.
INSTANTIATE_TEST_SUITE_P(
    Sidecar, HelperSearch,
    ::testing::Values(
        LocateCase{"variable_first", {"llama-helper", "other"}, {}, "bin/other", "bin/other"},
        LocateCase{"variable_naming_nothing_is_passed_over", {"llama-helper"}, {}, "missing", "bin/llama-helper"},
        LocateCase{"exact_name_wins",
                   {"llama-helper", "llama-helper-test-triple"},
                   {},
                   std::nullopt,
                   "bin/llama-helper-test-triple"},
        LocateCase{"folder_with_the_exact_name_counts",
                   {"llama-helper-test-triple/"},
                   {},
                   std::nullopt,
                   "bin/llama-helper-test-triple"},
        LocateCase{"fuzzy_skips_dot_d", {"llama-helper.d"}, {"llama-helper"}, std::nullopt, "res/llama-helper"},
        LocateCase{"nothing", {"other"}, {"llama-helper.d"}, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
