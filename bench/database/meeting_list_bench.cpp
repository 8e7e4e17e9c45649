// The meeting list (its statistics per meeting) on databases of 300 and 3,000 meetings of 1,000 segments
// each, with speakers and some summaries. Each size is generated once into the build folder and reused.
// Reported: p50 and p95 of one listing, and their ratio to the 300-meeting run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/manager.h"
#include "database/repositories/meetings_repository.h"

namespace {

namespace fs = std::filesystem;
using database::repositories::MeetingsRepository;

constexpr std::int64_t kSegmentsPerMeeting = 1000;

database::DatabaseManager& database_with(std::int64_t meetings) {
  static std::map<std::int64_t, std::unique_ptr<database::DatabaseManager>> open;
  if (auto it = open.find(meetings); it != open.end()) return *it->second;
  const fs::path dir = fs::path(PVLN_BENCH_DATA_DIR) / ("meetings-" + std::to_string(meetings));
  auto manager = database::DatabaseManager::new_from_data_dir(dir);
  if (!manager) throw std::runtime_error(manager.error().text());
  auto conn = manager->pool().acquire();
  auto have = (*conn)->fetch_one<std::int64_t>(
      "SELECT COUNT(*) FROM meetings", [](database::Row& r) { return database::Result<std::int64_t>(r.int64_at(0)); });
  if (have.value_or(0) != meetings) {
    (void)(*conn)->execute_batch("DELETE FROM meetings; DELETE FROM transcripts; DELETE FROM summary_processes");
    auto tx = database::Transaction::begin(**conn);
    auto meeting = (*conn)->prepare("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)");
    auto segment = (*conn)->prepare(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    auto summary = (*conn)->prepare(
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) "
        "VALUES (?, 'completed', 'x', 'x', '{}')");
    const char* speakers[] = {"You", "Remote", "Speaker 1", ""};
    for (std::int64_t m = 0; m < meetings; ++m) {
      const std::string id = "meeting-" + std::to_string(m);
      (void)meeting->reset();
      meeting->bind_all(id, "Meeting " + std::to_string(m), "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00");
      (void)(*conn)->run_to_end(*meeting);
      for (std::int64_t i = 0; i < kSegmentsPerMeeting; ++i) {
        const double start = static_cast<double>(i) * 4.0;
        (void)segment->reset();
        segment->bind_all(id + "-" + std::to_string(i), id, "we agreed to follow up next week.", "00:00", start,
                          start + 4.0, speakers[i % 4]);
        (void)(*conn)->run_to_end(*segment);
      }
      if (m % 3 == 0) {
        (void)summary->reset();
        summary->bind_all(id);
        (void)(*conn)->run_to_end(*summary);
      }
    }
    (void)tx->commit();
  }
  return *open.emplace(meetings, std::make_unique<database::DatabaseManager>(std::move(*manager))).first->second;
}

double baseline_p50 = 0;

void BM_MeetingList(benchmark::State& state) {
  const std::int64_t meetings = state.range(0);
  auto& pool = database_with(meetings).pool();
  std::vector<double> millis;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto list = MeetingsRepository::get_meetings_with_stats(pool);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!list || list->size() != static_cast<std::size_t>(meetings)) state.SkipWithError("the list is incomplete");
    benchmark::DoNotOptimize(list);
  }
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) {
    return millis[static_cast<std::size_t>(q * static_cast<double>(millis.size() - 1))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  if (meetings == 300) baseline_p50 = at(0.50);
  if (baseline_p50 > 0) state.counters["p50_vs_300"] = at(0.50) / baseline_p50;
}
BENCHMARK(BM_MeetingList)->Arg(300)->Arg(3000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
