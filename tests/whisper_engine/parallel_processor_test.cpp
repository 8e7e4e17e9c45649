/*
 * Runs the parallel transcription code against a scripted engine and a machine with fixed numbers,
 * so that results depend on neither a model nor the load of the host. monitor() supplies the
 * resource limits and worker counts; ScriptedEngine decides by chunk id whether an attempt
 * succeeds, fails or takes too long. A processor test builds both through make(), starts a run,
 * waits for its queues to empty and stops it before reading what the workers recorded. The command
 * tests go through the application's command layer, where the processor lives in a shared state
 * that must be set up first.
 */
#include "whisper_engine/parallel_processor.h"

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "core/log.h"
#include "whisper_engine/fixture.h"
#include "whisper_engine/parallel_processor.h"
#include "whisper_engine/parallel_processor_state.h"
#include "whisper_engine/system_monitor.h"

namespace whisper_engine_test {
namespace {

using namespace whisper_engine;
using namespace std::chrono_literals;

// A machine whose every CPU this process may use, unless `usable` says fewer.
class FixedSystem final : public SystemInfoSource {
 public:
  // Sizes come in MB and are kept in bytes. No temperature is given, which the monitor must accept
  // as fine and report as null.
  FixedSystem(std::uint64_t total_mb, std::uint64_t used_mb, std::vector<float> cpus, unsigned usable)
      : snapshot_{total_mb * 1048576, used_mb * 1048576, std::move(cpus), usable} {}
  // Refreshing changes nothing, so repeated readings within a test give the same numbers.
  void refresh_all() override {}
  void refresh_cpu() override {}
  SystemSnapshot snapshot() const override { return snapshot_; }

 private:
  SystemSnapshot snapshot_;
};

// The CPU list gives one load in percent per CPU, and its length is the CPU count.
std::shared_ptr<SystemMonitor> monitor(std::uint64_t total_mb, std::uint64_t used_mb, std::vector<float> cpus,
                                       std::optional<unsigned> usable = std::nullopt) {
  // Taken while the list still has its entries; it is moved away in the next statement.
  const auto count = static_cast<unsigned>(cpus.size());
  return std::make_shared<SystemMonitor>(
      std::make_unique<FixedSystem>(total_mb, used_mb, std::move(cpus), usable.value_or(count)));
}

TEST(SystemMonitor, LimitsAreStrict) {
  // 700 of 1000 MB is exactly 70.0% and both CPUs stand at exactly 80.0%. A value equal to its
  // limit still passes, without a warning.
  auto at_limit = monitor(1000, 700, {80.0f, 80.0f})->check_resource_constraints().value();
  EXPECT_TRUE(at_limit.can_proceed);
  EXPECT_TRUE(at_limit.warnings.empty());

  // One MB more gives 70.1%. With both limits broken, each gets its warning, but the primary
  // constraint names memory, and without the figures.
  auto over = monitor(1000, 701, {90.0f, 90.0f})->check_resource_constraints().value();
  EXPECT_FALSE(over.can_proceed);
  EXPECT_FALSE(over.memory_ok);
  EXPECT_FALSE(over.cpu_ok);
  EXPECT_TRUE(over.temperature_ok);
  ASSERT_EQ(over.warnings.size(), 2u);
  EXPECT_EQ(over.warnings[0], "Memory usage too high: 70.1% > 70.0%");
  EXPECT_EQ(over.warnings[1], "CPU usage too high: 90.0% > 80.0%");
  EXPECT_EQ(over.get_primary_constraint(), "Memory usage too high");
  EXPECT_EQ(to_json(*monitor(1000, 0, {1})->get_current_resources())["cpu_temperature_celsius"], nullptr);
}

TEST(SystemMonitor, SafeWorkerCount) {
  // The second argument is the memory in use, so 6144 MB are free here, 1200 and 300 in the next
  // two. The count never drops to zero, even where memory is short; with plenty of memory, the
  // CPUs set the limit instead.
  EXPECT_EQ(monitor(8192, 8192 - 6144, std::vector<float>(8, 0.0f))->calculate_safe_worker_count(), 4u);
  EXPECT_EQ(monitor(4096, 4096 - 1200, std::vector<float>(8, 0.0f))->calculate_safe_worker_count(), 1u);
  EXPECT_EQ(monitor(4096, 4096 - 300, std::vector<float>(8, 0.0f))->calculate_safe_worker_count(), 1u);
  EXPECT_EQ(monitor(65536, 0, std::vector<float>(2, 0.0f))->calculate_safe_worker_count(), 2u);
  // Eight CPUs, of which an affinity set or a quota leaves this process two.
  EXPECT_EQ(monitor(65536, 0, std::vector<float>(8, 0.0f), 2)->calculate_safe_worker_count(), 2u);
}

TEST(PrepareAudioChunks, SplitsByDuration) {
  std::vector<double> samples(100000, 0.25);
  // Without a chunk length these 6.25 s stay in one piece: 100000 / 16000 = 6.25.
  auto one = prepare_audio_chunks(samples, 16000, std::nullopt);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["data"].size(), 100000u);
  EXPECT_EQ(one[0]["duration_ms"], 6250.0);
  EXPECT_EQ(one[0]["start_time_ms"], 0.0);

  // 2500 ms at 16000 Hz are 40000 samples. Two full chunks leave 20000, and the last chunk reports
  // its real length of 1250 ms, not the one asked for.
  auto three = prepare_audio_chunks(samples, 16000, 2500.0);
  ASSERT_EQ(three.size(), 3u);
  const std::size_t sizes[] = {40000, 40000, 20000};
  const double starts[] = {0, 2500, 5000}, durations[] = {2500, 2500, 1250};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three[i]["id"], i);
    EXPECT_EQ(three[i]["data"].size(), sizes[i]);
    EXPECT_EQ(three[i]["start_time_ms"], starts[i]);
    EXPECT_EQ(three[i]["duration_ms"], durations[i]);
    EXPECT_EQ(three[i]["sample_rate"], 16000);
  }
  EXPECT_TRUE(prepare_audio_chunks({}, 16000, std::nullopt).empty());
  // A chunk size that works out to nothing must not loop or fail.
  EXPECT_TRUE(prepare_audio_chunks(samples, 0, std::nullopt).empty());
  // A negative length gives an empty list, as a sample rate of zero does, so a caller has to
  // expect no chunks even for audio that is not empty.
  EXPECT_TRUE(prepare_audio_chunks(samples, 16000, -5.0).empty());
}

TEST(AudioChunkJson, ReadsObjectsAndArrays) {
  // An unknown key is ignored, and whole numbers are accepted for the times.
  auto chunk = audio_chunk_from_json(
      Json::parse(R"({"id":3,"data":[0.5],"sample_rate":16000,"start_time_ms":1,"duration_ms":2,"extra":1})"));
  ASSERT_TRUE(chunk) << chunk.error();
  EXPECT_EQ(chunk->id, 3u);
  // The array form has no keys, so the order counts: id, data, sample rate, start, duration.
  EXPECT_TRUE(audio_chunk_from_json(Json::parse(R"([1,[0.1],16000,0,5])")));
  EXPECT_EQ(audio_chunk_from_json(Json::parse(R"({"id":3,"data":[],"sample_rate":1,"start_time_ms":1})")).error(),
            "missing field `duration_ms`");
  // The id is unsigned; a negative one must be refused, not wrapped round to a large number.
  EXPECT_FALSE(
      audio_chunk_from_json(Json::parse(R"({"id":-1,"data":[],"sample_rate":1,"start_time_ms":1,"duration_ms":1})")));
}

// Answers by a script per chunk id: "fail", "hang" (longer than the limit) or the text.
class ScriptedEngine final : public BatchEngine {
 public:
  // The script runs on the worker's thread, so whatever it captures needs its own locking and must
  // outlive the run.
  explicit ScriptedEngine(std::function<std::string(std::uint32_t)> script) : script_(std::move(script)) {}
  std::expected<std::string, std::string> transcribe_audio(std::vector<float> samples,
                                                           const std::optional<std::string>&) override {
    // The engine is never told the chunk id, so chunk() hides it in the first sample. A chunk
    // without samples would throw here.
    auto id = static_cast<std::uint32_t>(samples.at(0));
    // Counted before the script is asked, so failed and timed-out attempts count as well.
    calls.fetch_add(1);
    std::string what = script_(id);
    if (what == "fail") return std::unexpected("engine broke");
    // Sleeps and then answers normally. It is a timeout only if the processor's limit is below 300
    // ms, so a test using it has to set one.
    if (what == "hang") std::this_thread::sleep_for(300ms);
    return "chunk " + std::to_string(id);
  }
  std::atomic<int> calls{0};

 private:
  std::function<std::string(std::uint32_t)> script_;
};

// One sample holding the id, with a start that follows from it: chunk 2 begins at 2000 ms.
AudioChunk chunk(std::uint32_t id) { return {id, {static_cast<float>(id)}, 16000, id * 1000.0, 1000.0}; }

class ParallelProcessorTest : public ::testing::Test {
 protected:
  // The factory hands out the same engine each time, so `calls` adds up over all workers. The
  // default of one worker makes the order of the chunks predictable.
  std::unique_ptr<ParallelProcessor> make(std::shared_ptr<ScriptedEngine> engine, std::uint64_t workers = 1) {
    ParallelConfig config;
    config.max_workers = workers;
    auto factory = [engine](const std::string& model) -> std::expected<std::shared_ptr<BatchEngine>, std::string> {
      if (model == "missing") return std::unexpected("Failed to load model missing: Model missing not found");
      return engine;
    };
    // Four idle CPUs and all 64 GiB free, so the resource check at the start of a run does not
    // interfere.
    auto created = ParallelProcessor::create(config, monitor(65536, 0, std::vector<float>(4, 0.0f)), factory);
    return std::move(created->first);
  }

  // Gives up after 200 * 20 ms = 4 s. The failure ends only this helper, and the test goes on
  // after it.
  static void wait_until_done(ParallelProcessor& p) {
    for (int i = 0; i < 200; ++i) {
      auto s = p.get_processing_status();
      // All three must be zero: a failed chunk waiting for its next attempt is neither pending nor
      // in progress, and without the retry queue the run would seem finished too early.
      if (s.pending_chunks == 0 && s.processing_chunks == 0 && s.retry_queue_size == 0) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "run did not finish";
  }
};

TEST_F(ParallelProcessorTest, TranscribesEveryChunkFromTheEnd) {
  // Declared before the processor, like the mutex, so both outlive the workers that use them by
  // reference.
  std::vector<std::uint32_t> order;
  std::mutex m;
  auto engine = std::make_shared<ScriptedEngine>([&](std::uint32_t id) {
    std::lock_guard lock(m);
    order.push_back(id);
    return std::string("ok");
  });
  auto p = make(engine);
  ASSERT_TRUE(p->start_processing({chunk(0), chunk(1), chunk(2)}, "tiny"));
  wait_until_done(*p);
  // Stopping joins the workers, so `order` can be read below without the lock.
  p->stop_processing();
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 0}));
  auto done = p->completed();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done.at(1).text, "chunk 1");
  EXPECT_EQ(done.at(1).model_name, "tiny");
  EXPECT_EQ(done.at(2).start_time_ms, 2000.0);
  auto s = p->get_processing_status();
  EXPECT_EQ(s.total_chunks, 3u);
  EXPECT_TRUE(s.is_stopped);
}

TEST_F(ParallelProcessorTest, RetriesThenFailsForGood) {
  auto engine = std::make_shared<ScriptedEngine>([](std::uint32_t id) { return id == 1 ? "fail" : "ok"; });
  auto p = make(engine);
  core::log::CaptureSink logs;
  ASSERT_TRUE(p->start_processing({chunk(0), chunk(1)}, "tiny"));
  wait_until_done(*p);
  p->stop_processing();
  // The number in the text is the retry to come: the first failure announces 1/3, and the fourth
  // is reported as permanent instead.
  for (int r = 1; r <= 3; ++r)
    EXPECT_TRUE(logs.contains("Worker 0 failed chunk 1, queued for retry " + std::to_string(r) + "/3"));
  EXPECT_TRUE(logs.contains(core::log::Level::error, "Worker 0 permanently failed chunk 1 after 3 retries"));
  auto failed = p->failed();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed.at(1).error, "Transcription failed for chunk 1: engine broke");
  EXPECT_EQ(failed.at(1).retry_count, 3u);
  EXPECT_FALSE(failed.at(1).will_retry);
  EXPECT_EQ(engine->calls.load(), 5);  // four attempts of chunk 1, one of chunk 0
  EXPECT_EQ(p->completed().size(), 1u);
}

TEST_F(ParallelProcessorTest, ATimedOutAttemptIsRetried) {
  std::atomic<int> attempts{0};
  // The counter is touched before the engine sleeps, so only the first attempt hangs and the retry
  // finds it at 1.
  auto engine = std::make_shared<ScriptedEngine>([&](std::uint32_t) { return attempts++ == 0 ? "hang" : "ok"; });
  auto p = make(engine);
  // Set before the start, and well below the engine's 300 ms, so the first attempt runs out of
  // time for certain.
  p->set_chunk_timeout(50ms);
  core::log::CaptureSink logs;
  ASSERT_TRUE(p->start_processing({chunk(7)}, "tiny"));
  wait_until_done(*p);
  p->stop_processing();
  EXPECT_TRUE(logs.contains("Worker 0 failed chunk 7, queued for retry 1/3"));
  EXPECT_EQ(p->completed().size(), 1u);
}

TEST_F(ParallelProcessorTest, AModelThatCannotLoadLeavesTheChunksPending) {
  auto engine = std::make_shared<ScriptedEngine>([](std::uint32_t) { return "ok"; });
  auto p = make(engine, 2);
  // The start itself succeeds, because the model is loaded later, by the workers.
  ASSERT_TRUE(p->start_processing({chunk(0), chunk(1)}, "missing"));
  // wait_until_done() would fail here: the two chunks stay pending for good, so a fixed wait gives
  // the workers time to try the load.
  std::this_thread::sleep_for(100ms);
  p->stop_processing();
  auto s = p->get_processing_status();
  EXPECT_EQ(s.pending_chunks, 2u);
  EXPECT_EQ(s.processing_chunks, 0u);
}

// The worker is held inside chunk 1 (taken first: the list runs from its end) while the pause is set, so the
// pause is in place before it could take chunk 0.
TEST_F(ParallelProcessorTest, PauseHoldsTheWorkersAndStopEndsThem) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto engine = std::make_shared<ScriptedEngine>([&](std::uint32_t id) {
    if (id == 1) {
      // A promise can be set only once. That holds because chunk 1 succeeds at its first attempt
      // and the second run uses ids 3 and 4.
      entered.set_value();
      released.wait();
    }
    return std::string("ok");
  });
  auto p = make(engine);
  p->pause_processing();
  ASSERT_TRUE(p->start_processing({chunk(0), chunk(1)}, "tiny"));  // a start clears the pause
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  p->pause_processing();
  release.set_value();
  // Waits up to 5 s for chunk 1: a pause lets a chunk already in work finish and only keeps the
  // worker from taking the next.
  for (int i = 0; i < 500 && p->completed().size() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(p->completed().size(), 1u);
  auto held = p->get_processing_status();
  EXPECT_TRUE(held.is_paused);
  EXPECT_EQ(held.pending_chunks, 1u) << "chunk 0 waits while paused";
  EXPECT_EQ(engine->calls.load(), 1);

  p->resume_processing();
  wait_until_done(*p);
  EXPECT_EQ(engine->calls.load(), 2);
  EXPECT_EQ(p->completed().size(), 2u);

  // A stop ends workers that are paused: it returns only once they have been joined.
  ASSERT_TRUE(p->start_processing({chunk(3), chunk(4)}, "tiny"));
  p->pause_processing();
  p->stop_processing();
  auto stopped = p->get_processing_status();
  EXPECT_TRUE(stopped.is_stopped);
  // Two calls came from the first run. The worker may have taken none, one or both of the new
  // chunks before the pause reached it, so only the upper bound of 2 + 2 is certain.
  EXPECT_LE(engine->calls.load(), 4);
}

TEST_F(ParallelProcessorTest, StartIsRefusedOverTheMemoryLimit) {
  auto created =
      ParallelProcessor::create({}, monitor(1000, 800, {1.0f}),
                                [](const std::string&) -> std::expected<std::shared_ptr<BatchEngine>, std::string> {
                                  return std::unexpected("unused");
                                });
  auto& p = created->first;
  // 800 of 1000 MB is 80%, over the limit of 70%. Creating the processor still succeeds; the check
  // belongs to the start, and a refused start must leave nothing queued.
  EXPECT_EQ(p->start_processing({chunk(0)}, "tiny").error(), "Cannot start processing: Memory usage too high");
  EXPECT_EQ(p->get_processing_status().pending_chunks, 0u);
}

class ParallelCommandsTest : public WhisperFixture {};

TEST_F(ParallelCommandsTest, SlotCommandsNeedAProcessor) {
  for (const char* name : {"pause_parallel_processing", "resume_parallel_processing", "stop_parallel_processing",
                           "get_parallel_processing_status"})
    EXPECT_EQ(failure(name), "Parallel processor not initialized") << name;
  EXPECT_EQ(failure("start_parallel_processing", {{"audioChunks", Json::array()}, {"modelName", "tiny"}}),
            "Parallel processor not initialized");
  // The chunks are parsed before the processor is looked up: with a bad chunk the parse error
  // wins, even though there is no processor either.
  EXPECT_EQ(failure("start_parallel_processing",
                    {{"audioChunks", Json::array({Json{{"id", 1}, {"data", Json::array()}}})}, {"modelName", "tiny"}}),
            "Failed to parse audio chunks: missing field `sample_rate`");
}

TEST_F(ParallelCommandsTest, InitializeAndReport) {
  auto state = std::make_shared<ParallelProcessorState>();
  // The fixed monitor must be in the state before the first command, or the worker counts below
  // would depend on the host.
  state->system_monitor = monitor(65536, 0, std::vector<float>(8, 0.0f));
  app_.states().manage(state, "ParallelProcessorState");
  // Eight workers are asked for, but the result is held to the safe count of 4 that
  // calculate_optimal_workers reports below.
  EXPECT_EQ(ok("initialize_parallel_processor", {{"maxWorkers", 8}}),
            "Parallel processor initialized with 4 workers, 512MB memory per worker");
  // A second call replaces the settings of the first: the limit of eight workers is not carried
  // over.
  EXPECT_EQ(ok("initialize_parallel_processor", {{"memoryBudgetMb", 1024}}),
            "Parallel processor initialized with 2 workers, 1024MB memory per worker");
  EXPECT_EQ(ok("pause_parallel_processing"), "Processing paused");
  EXPECT_EQ(ok("get_parallel_processing_status")["is_paused"], true);
  EXPECT_EQ(ok("calculate_optimal_workers"), 4);
  EXPECT_EQ(ok("check_resource_constraints")["can_proceed"], true);
  EXPECT_EQ(ok("test_parallel_processing_setup"),
            "✅ System Resources: 0.0% CPU, 0.0% Memory, 8 cores\n✅ Resource constraints: All clear\n"
            "✅ Safe worker count: 4\n✅ Parallel processor: Can be initialized\n");
}

}  // namespace
}  // namespace whisper_engine_test
