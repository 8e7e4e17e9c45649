/*
 * Exposes the parallel processor and the system monitor as named application commands. Each
 * handler takes its arguments from the CommandContext, and those that need shared objects get them
 * through state_of, which creates the state on first use. The processor sits in one slot behind a
 * shared mutex: initialize must fill it before start, pause, resume, stop or status can succeed.
 * Chunk preparation and the resource queries work without a processor. Failures come back as error
 * text, other outcomes as a message or JSON.
 */
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "app/app_handle.h"
#include "app/command.h"
#include "whisper_engine/parallel_processor.h"
#include "whisper_engine/parallel_processor_state.h"

namespace whisper_engine {

using app::CommandContext;
using app::CommandResult;
using core::Json;

namespace {

constexpr const char* kNoProcessor = "Parallel processor not initialized";

// Gets the state, or registers a new one and reads it back, so the handlers work on the object the
// registry holds rather than on a private one.
std::shared_ptr<ParallelProcessorState> state_of(CommandContext& ctx) {
  auto state = ctx.app.states().get<ParallelProcessorState>();
  if (!state) {
    ctx.app.states().manage(std::make_shared<ParallelProcessorState>(), "ParallelProcessorState");
    state = ctx.app.states().get<ParallelProcessorState>();
  }
  return state;
}

CommandResult initialize(CommandContext& ctx) {
  auto state = state_of(ctx);
  ParallelConfig config;
  if (auto w = ctx.args.opt_integer("maxWorkers"))
    config.max_workers = std::min<std::uint64_t>(*w, kMaxParallelWorkers);
  if (auto m = ctx.args.opt_integer("memoryBudgetMb")) config.memory_per_worker_mb = static_cast<std::uint64_t>(*m);
  auto safe = state->system_monitor->calculate_safe_worker_count();
  if (!safe) return std::unexpected("Failed to calculate safe worker count: " + safe.error());
  config.max_workers = std::min(config.max_workers, *safe);
  auto created = ParallelProcessor::create(config, state->system_monitor);
  if (!created) return std::unexpected("Failed to create parallel processor: " + created.error());
  std::shared_ptr<ParallelProcessor> processor = std::move(created->first);
  std::shared_ptr<ParallelProcessor> previous;
  {
    std::unique_lock lock(state->processor_lock);
    // Swapping under the lock means other commands see either the old processor or the new one.
    // The old one is let go later because its destructor joins threads, which can last as long as
    // a running transcription.
    previous = std::exchange(state->processor, processor);
  }
  // The earlier processor ends its runs outside the slot's lock.
  previous.reset();
  return fmt::format("Parallel processor initialized with {} workers, {}MB memory per worker", config.max_workers,
                     config.memory_per_worker_mb);
}

// All chunks are parsed before the lock is taken, so one malformed chunk rejects the whole request
// and leaves a running job untouched.
CommandResult start(CommandContext& ctx) {
  auto state = state_of(ctx);
  std::vector<AudioChunk> chunks;
  for (const auto& element : ctx.args.json("audioChunks")) {
    auto chunk = audio_chunk_from_json(element);
    if (!chunk) return std::unexpected("Failed to parse audio chunks: " + chunk.error());
    chunks.push_back(std::move(*chunk));
  }
  const std::string& model = ctx.args.text("modelName");
  // Exclusive, because start_processing rebuilds the processor's list of worker threads.
  std::unique_lock lock(state->processor_lock);
  if (!state->processor) return std::unexpected(kNoProcessor);
  // Taken before the move below, which leaves nothing to count for the message.
  std::size_t count = chunks.size();
  if (auto started = state->processor->start_processing(std::move(chunks), model); !started)
    return std::unexpected("Failed to start parallel processing: " + started.error());
  return fmt::format("Started parallel processing of {} chunks with model {}", count, model);
}

// Runs `f` with the slot locked throughout, so initialize cannot swap the processor out in the
// middle of a call. Pass exclusive = true for calls that change the worker list; a shared lock is
// enough for those that only touch the atomic flags or read the queue under its own mutex.
template <class F>
CommandResult with_processor(CommandContext& ctx, bool exclusive, F&& f) {
  auto state = state_of(ctx);
  if (exclusive) {
    std::unique_lock lock(state->processor_lock);
    if (!state->processor) return std::unexpected(kNoProcessor);
    return f(*state->processor);
  }
  std::shared_lock lock(state->processor_lock);
  if (!state->processor) return std::unexpected(kNoProcessor);
  return f(*state->processor);
}

CommandResult pause(CommandContext& ctx) {
  return with_processor(ctx, false, [](ParallelProcessor& p) -> CommandResult {
    p.pause_processing();
    return "Processing paused";
  });
}

CommandResult resume(CommandContext& ctx) {
  return with_processor(ctx, false, [](ParallelProcessor& p) -> CommandResult {
    p.resume_processing();
    return "Processing resumed";
  });
}

// Holds the exclusive lock until the workers have been joined, so other commands that need the
// processor wait until then.
CommandResult stop(CommandContext& ctx) {
  return with_processor(ctx, true, [](ParallelProcessor& p) -> CommandResult {
    p.stop_processing();
    return "Processing stopped";
  });
}

CommandResult status(CommandContext& ctx) {
  return with_processor(ctx, false,
                        [](ParallelProcessor& p) -> CommandResult { return to_json(p.get_processing_status()); });
}

CommandResult prepare(CommandContext& ctx) {
  return prepare_audio_chunks(ctx.args.numbers("audioData"), static_cast<std::uint32_t>(ctx.args.integer("sampleRate")),
                              ctx.args.opt_number("chunkDurationMs"));
}

// Reports the machine's count alone, without the processor's configured limit.
CommandResult optimal_workers(CommandContext& ctx) {
  auto count = state_of(ctx)->system_monitor->calculate_safe_worker_count();
  if (!count) return std::unexpected("Failed to calculate optimal workers: " + count.error());
  return *count;
}

// A violated constraint is still a successful answer, carried inside the JSON; an error means that
// the check itself failed.
CommandResult constraints(CommandContext& ctx) {
  auto s = state_of(ctx)->system_monitor->check_resource_constraints();
  if (!s) return std::unexpected("Failed to check resource constraints: " + s.error());
  return to_json(*s);
}

CommandResult system_resources(CommandContext& ctx) {
  auto monitor = state_of(ctx)->system_monitor;
  // Refreshed before reading, so the answer does not rest on an earlier sample.
  monitor->refresh_system_info();
  auto r = monitor->get_current_resources();
  if (!r) return std::unexpected("Failed to get system resources: " + r.error());
  return to_json(*r);
}

// Runs the checks one after another and puts a failure into the text instead of returning it, so
// one failing check does not hide the results of the others.
CommandResult setup_report(CommandContext& ctx) {
  auto monitor = state_of(ctx)->system_monitor;
  std::string report;
  if (auto r = monitor->get_current_resources())
    report += fmt::format("✅ System Resources: {:.1f}% CPU, {:.1f}% Memory, {} cores\n", r->cpu_usage_percent,
                          r->memory_used_percent, r->cpu_cores);
  else
    report += fmt::format("❌ System monitoring failed: {}\n", r.error());
  if (auto s = monitor->check_resource_constraints()) {
    if (s->can_proceed)
      report += "✅ Resource constraints: All clear\n";
    else
      report +=
          fmt::format("⚠️ Resource constraints: {}\n", s->get_primary_constraint().value_or("Unknown constraint"));
  } else {
    report += fmt::format("❌ Resource constraint check failed: {}\n", s.error());
  }
  if (auto c = monitor->calculate_safe_worker_count())
    report += fmt::format("✅ Safe worker count: {}\n", *c);
  else
    report += fmt::format("❌ Worker calculation failed: {}\n", c.error());
  // Creating a processor starts no thread and loads no model, so the trial is cheap. It is
  // destroyed right after this check and never enters the shared slot.
  if (auto trial = ParallelProcessor::create(ParallelConfig{}, monitor))
    report += "✅ Parallel processor: Can be initialized\n";
  else
    report += fmt::format("❌ Parallel processor initialization failed: {}\n", trial.error());
  return report;
}

}  // namespace

void register_parallel_commands(app::CommandRegistry& registry) {
  registry.bind("initialize_parallel_processor", initialize);
  registry.bind("start_parallel_processing", start);
  registry.bind("pause_parallel_processing", pause);
  registry.bind("resume_parallel_processing", resume);
  registry.bind("stop_parallel_processing", stop);
  registry.bind("get_parallel_processing_status", status);
  registry.bind("prepare_audio_chunks", prepare);
  registry.bind("calculate_optimal_workers", optimal_workers);
  registry.bind("check_resource_constraints", constraints);
  registry.bind("get_system_resources", system_resources);
  registry.bind("test_parallel_processing_setup", setup_report);
}

}  // namespace whisper_engine
