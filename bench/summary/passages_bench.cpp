// The passage selection of a question about a long meeting, against the head-and-tail cut that a question
// without useful words gets, on the same four-hour transcript and budget. Reported per benchmark:
// x_truncate, its time as a multiple of truncate_to_token_budget's; and the excerpt's bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "llm/llm_task.h"
#include "summary/meeting_material.h"
#include "summary/transcript_passages.h"

namespace {

using Clock = std::chrono::steady_clock;
using database::repositories::Transcript;

constexpr std::uint64_t kBudgetTokens = 30000;  // a 32k-context model less the prompt's reserve

// Four hours of three speakers, a segment every five seconds, words drawn from a meeting's vocabulary.
const std::vector<Transcript>& four_hours() {
  // Built once, on the first call, and shared by reference, so every benchmark works on the same
  // segments.
  static const std::vector<Transcript> segments = [] {
    static const std::vector<std::string> words = {
        "we",     "should", "ship",    "the",     "release", "budget",   "on",       "friday",  "review",
        "client", "offer",  "numbers", "team",    "next",    "week",     "Anna",     "invoice", "quarter",
        "plan",   "risk",   "deploy",  "testing", "because", "customer", "deadline", "über",    "Prüfung"};
    // The fixed seed repeats the same transcript from run to run with a given standard library,
    // which keeps the counters comparable.
    std::mt19937 random(7);
    // Both ranges include their ends, hence size() - 1; a segment has 8 to 24 words.
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1), length(8, 24);
    const char* speakers[] = {"Anna", "Bob", "Chen"};
    std::vector<Transcript> out;
    // 14400 seconds / 5 gives 2880 segments, the last starting at 14395 s. At about 16 words of
    // some 6 bytes each, the text comes to roughly 300 kB, well over the budget, so both methods
    // have to cut.
    for (int at = 0; at < 4 * 60 * 60 / 5; ++at) {
      Transcript t;
      for (std::size_t n = length(random); n > 0; --n) t.transcript += words[pick(random)] + " ";
      t.audio_start_time = at * 5.0;
      t.speaker = speakers[at % 3];
      out.push_back(std::move(t));
    }
    return out;
  }();
  return segments;
}

const std::string& full_text() {
  static const std::string text = summary::material::transcript_text(four_hours());
  return text;
}

// The selection takes its budget in bytes and the truncation in tokens; at 0.35 tokens per byte,
// 30000 tokens become 85714 bytes.
std::size_t budget_bytes() { return static_cast<std::size_t>(static_cast<double>(kBudgetTokens) / 0.35); }

// Mean wall time of 20 calls in a row, in seconds.
double seconds_per_call(auto&& call) {
  constexpr int kRounds = 20;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) call();
  return std::chrono::duration<double>(Clock::now() - start).count() / kRounds;
}

// Measured once and kept, so that both questions are divided by the same figure.
double truncate_seconds() {
  static const double seconds =
      seconds_per_call([] { benchmark::DoNotOptimize(llm::truncate_to_token_budget(full_text(), kBudgetTokens)); });
  return seconds;
}

void BM_TruncateToTokenBudget(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(llm::truncate_to_token_budget(full_text(), kBudgetTokens));
  state.counters["transcript_bytes"] = static_cast<double>(full_text().size());
}

// Times the selection by hand before the benchmark loop, since the ratio needs a figure taken the
// same way as truncate_seconds().
void select(benchmark::State& state, const std::string& question) {
  std::size_t excerpt = 0;
  const double own = seconds_per_call([&] {
    auto chosen = summary::passages::select_relevant_passages(four_hours(), question, budget_bytes());
    // Stays 0 when no excerpt comes back, so excerpt_bytes shows whether the question matched at
    // all.
    excerpt = chosen ? chosen->size() : 0;
  });
  for (auto _ : state)
    benchmark::DoNotOptimize(summary::passages::select_relevant_passages(four_hours(), question, budget_bytes()));
  // 6 ms against a truncation of 2 ms would report 3.
  state.counters["x_truncate"] = own / truncate_seconds();
  state.counters["excerpt_bytes"] = static_cast<double>(excerpt);
}

void BM_SelectPassagesShortQuestion(benchmark::State& state) {
  select(state, "What did Anna say about the budget for the next quarter?");
}

// Names a dozen of the vocabulary's content words, one of them non-ASCII, where the short question
// has four.
void BM_SelectPassagesLongQuestion(benchmark::State& state) {
  select(state,
         "Summarise what the team decided about the release deadline, the customer invoice, the testing plan, "
         "the deploy risk and the Prüfung of the offer numbers");
}

BENCHMARK(BM_TruncateToTokenBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectPassagesShortQuestion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectPassagesLongQuestion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
