// First-token latency and tokens per second of the built-in model, through the child-process manager and
// llama-helper, against llama.cpp's own API in this process, on one GGUF model with the same prompt and
// sampling. Reported per benchmark: first_token_ms (a one-token generation, prompt evaluation included) and
// tokens_per_s (the further tokens of a 64-token generation); their ratio is the cost of the child process
// and its line protocol. The model is PARVOLEN_TEST_GGUF_MODEL when set, otherwise the tiny random-weight
// model of the tests.
#include <benchmark/benchmark.h>
#include <llama.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/child_process.h"
#include "llm/builtin/protocol.h"
#include "llm/builtin/sidecar.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace engine = summary::summary_engine;

// A run of this length gives 63 tokens for the rate, since the first one is counted under
// first_token_ms.
constexpr int kTokens = 64;
constexpr std::uint32_t kContext = 2048;
const std::string kPrompt =
    "<start_of_turn>user\nYou write short meeting summaries.<end_of_turn>\n<start_of_turn>user\nSummarise: the team "
    "agreed to ship the release on Friday and to review the open bugs on Thursday.<end_of_turn>\n"
    "<start_of_turn>model\n";

// The lambda runs once per process, so both benchmarks get the same file. An empty path means the
// generator failed, and callers must test for it before use. A variable that is set but empty
// counts as unset. The process id in the file name keeps concurrent runs apart.
const fs::path& model_path() {
  static const fs::path path = [] {
    if (const char* real = std::getenv("PARVOLEN_TEST_GGUF_MODEL"); real && *real) return fs::path(real);
    const fs::path made = fs::temp_directory_path() / ("pvln-llm-bench-" + std::to_string(::getpid()) + ".gguf");
    auto run = core::run_process({PVLN_MAKE_TINY_GGUF, PVLN_LLAMA_VOCAB, made.string()});
    if (!run || run->exit_code != 0) return fs::path();
    return made;
  }();
  return path;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes per-iteration means. 63 tokens in 630 ms give 100 tokens per second; a rest of zero or
// less, which the subtraction in the callers can yield, reports 0.
void report(benchmark::State& state, double first_ms, double rest_ms, double rest_tokens) {
  state.counters["first_token_ms"] = first_ms;
  state.counters["tokens_per_s"] = rest_ms > 0 ? rest_tokens / (rest_ms / 1000.0) : 0;
}

void BM_HelperThroughManager(benchmark::State& state) {
  if (model_path().empty()) return state.SkipWithError("no model");
  ::setenv(engine::kHelperVariable, PVLN_LLAMA_HELPER, 1);
  auto manager = engine::SidecarManager::create();
  if (!manager) return state.SkipWithError(manager.error().c_str());
  // One turn for the whole run: nothing else speaks to this helper.
  auto turn = (*manager)->take_turn();
  if (!turn) return state.SkipWithError(turn.error().text.c_str());
  if (auto running = (*manager)->ensure_running(*turn, model_path()); !running)
    return state.SkipWithError(running.error().c_str());
  // The sampling values must stay equal to those of the sampler chain in BM_LlamaLibrary, or the
  // two results stop being comparable.
  auto request = [](int max_tokens) {
    engine::protocol::Request r;
    r.prompt = kPrompt;
    r.max_tokens = max_tokens;
    r.context_size = kContext;
    r.model_path = model_path().string();
    r.temperature = 1.0f;
    r.top_k = 64;
    r.top_p = 0.95f;
    r.stop_tokens = std::vector<std::string>{};
    return engine::protocol::encode(r);
  };
  (void)(*manager)->send_request(*turn, request(1), std::chrono::seconds(900));  // loads the model
  // The totals start after the loading request, so the model load is in none of them.
  double first = 0, rest = 0, rest_tokens = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto one = (*manager)->send_request(*turn, request(1), std::chrono::seconds(900));
    auto t1 = Clock::now();
    auto many = (*manager)->send_request(*turn, request(kTokens), std::chrono::seconds(900));
    auto t2 = Clock::now();
    if (!one || !many) return state.SkipWithError("the helper failed");
    first += ms(t1 - t0);
    // The long request evaluates the prompt and makes a first token too, so the one-token time is
    // taken off: 830 ms less 200 ms leaves 630 ms for the further tokens.
    rest += ms(t2 - t1) - ms(t1 - t0);
    // Uses the count in the helper's reply, so a generation of 40 tokens adds 39; a reply without
    // that field counts as kTokens.
    rest_tokens += nlohmann::json::parse(*many).value("tokens", kTokens) - 1;
  }
  (*manager)->shutdown();
  report(state, first / state.iterations(), rest / state.iterations(), rest_tokens / state.iterations());
}

void BM_LlamaLibrary(benchmark::State& state) {
  if (model_path().empty()) return state.SkipWithError("no model");
  llama_backend_init();
  llama_model* model = llama_model_load_from_file(model_path().c_str(), llama_model_default_params());
  if (!model) return state.SkipWithError("cannot load the model");
  llama_context_params params = llama_context_default_params();
  params.n_ctx = kContext;
  params.no_perf = true;
  llama_context* ctx = llama_init_from_model(model, params);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> prompt(kPrompt.size() + 8);
  // The buffer has an entry per prompt byte plus 8 spare for added special tokens, and is then cut
  // to the count returned. The last flag makes the turn markers parse as control tokens instead of
  // plain text.
  prompt.resize(
      static_cast<std::size_t>(llama_tokenize(vocab, kPrompt.data(), static_cast<std::int32_t>(kPrompt.size()),
                                              prompt.data(), static_cast<std::int32_t>(prompt.size()), true, true)));
  auto generate = [&](int count) {
    // Without this, the prompt would be appended after the previous generation's tokens, and the
    // context would fill up over the iterations.
    llama_memory_clear(llama_get_memory(ctx), true);
    // Samplers apply in the order added, and the last one draws the token. The chain owns them, so
    // freeing it frees them all.
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_top_k(64));
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.95f, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(1.0f));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(std::random_device{}()));
    llama_decode(ctx, llama_batch_get_one(prompt.data(), static_cast<std::int32_t>(prompt.size())));
    for (int i = 0; i < count; ++i) {
      llama_token token = llama_sampler_sample(chain, ctx, -1);
      // The last token is not decoded, as nothing is sampled after it: 64 tokens take 63 decodes
      // beyond the prompt, and one token takes none.
      if (i + 1 < count) llama_decode(ctx, llama_batch_get_one(&token, 1));
    }
    llama_sampler_free(chain);
  };
  // An untimed first run, matching the helper's loading request.
  generate(1);
  double first = 0, rest = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    generate(1);
    auto t1 = Clock::now();
    generate(kTokens);
    auto t2 = Clock::now();
    first += ms(t1 - t0);
    rest += ms(t2 - t1) - ms(t1 - t0);
  }
  // The context refers to the model, so it goes first.
  llama_free(ctx);
  llama_model_free(model);
  // The loop in generate has no early stop, so the number of further tokens is fixed here.
  report(state, first / state.iterations(), rest / state.iterations(), kTokens - 1);
}

BENCHMARK(BM_HelperThroughManager)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LlamaLibrary)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
