// The meeting list (its figures per meeting) on libraries of 300 and 3,000 meetings of 1,000 segments each,
// with speakers and some summaries, beside the statement that grouped every segment on each call, on the
// same file and connection. Each size is generated once into the build folder and reused. Reported: p50 and
// p95 of one listing, their ratio to the 300-meeting run, and whether both statements answer alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "database/manager.h"
#include "database/repositories/meetings_repository.h"
#include "generated_library.h"

namespace {

namespace fs = std::filesystem;
using database::repositories::MeetingsRepository;

// Goes to fill_library only when library_of generates a library. The reuse check there compares
// the number of meetings alone, so after changing this value the folders already generated must be
// removed to take effect.
constexpr std::int64_t kSegmentsPerMeeting = 1000;

// What the list asked before its figures were kept: one pass over the transcripts, grouped by meeting.
constexpr const char* kGroupedStatement = R"sql(SELECT
    m.id, m.title, m.created_at,
    COALESCE(m.duration_seconds, t.duration_seconds) AS duration_seconds,
    COALESCE(t.speaker_count, 0) AS speaker_count,
    s.meeting_id IS NOT NULL AS has_summary,
    m.calendar_event_key, m.meeting_link
FROM meetings m
LEFT JOIN (SELECT meeting_id,
        MAX(audio_end_time) AS duration_seconds,
        COUNT(DISTINCT CASE WHEN speaker IS NOT NULL AND speaker != '' THEN speaker END) AS speaker_count
    FROM transcripts GROUP BY meeting_id) t ON t.meeting_id = m.id
LEFT JOIN (SELECT DISTINCT meeting_id FROM summary_processes
    WHERE status = 'completed' AND result IS NOT NULL) s ON s.meeting_id = m.id
ORDER BY m.created_at DESC)sql";

using Figures = std::tuple<std::string, std::optional<double>, std::int64_t, bool>;

// Opens the library of the given size once per process and keeps its manager in a static map, so
// both benchmarks share one manager per size. The managers live on the heap, so the references
// handed out stay valid as the map grows. Throws std::runtime_error when opening or filling fails.
database::DatabaseManager& library_of(std::int64_t meetings) {
  static std::map<std::int64_t, std::unique_ptr<database::DatabaseManager>> open;
  if (auto it = open.find(meetings); it != open.end()) return *it->second;
  const fs::path dir = fs::path(PVLN_BENCH_DATA_DIR) / ("meetings-" + std::to_string(meetings));
  auto manager = database::DatabaseManager::new_from_data_dir(dir);
  if (!manager) throw std::runtime_error(manager.error().text());
  auto conn = manager->pool().acquire();
  auto have = (*conn)->fetch_one<std::int64_t>(
      "SELECT COUNT(*) FROM meetings", [](database::Row& r) { return database::Result<std::int64_t>(r.int64_at(0)); });
  // A failed count reads as 0 and leads to generating again. Because fill_library writes in one
  // transaction, an interrupted fill leaves no meetings behind that could pass for a finished
  // library.
  if (have.value_or(0) != meetings) {
    (void)(*conn)->execute_batch("DELETE FROM meetings; DELETE FROM transcripts; DELETE FROM summary_processes");
    if (auto done = bench_database::fill_library(**conn, {meetings, kSegmentsPerMeeting}); !done)
      throw std::runtime_error(done.error().text());
    (void)(*conn)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  return *open.emplace(meetings, std::make_unique<database::DatabaseManager>(std::move(*manager))).first->second;
}

// Reduces the repository's rows to the four figures that grouped also returns, in list order, so
// that the two vectors can be compared directly.
std::vector<Figures> listed(database::Pool& pool) {
  std::vector<Figures> rows;
  for (const auto& m : MeetingsRepository::get_meetings_with_stats(pool).value_or(
           std::vector<database::repositories::MeetingWithStats>{}))
    rows.emplace_back(m.id, m.duration_seconds, m.speaker_count, m.has_summary);
  return rows;
}

// Serves both as the other side of the comparison and as the timed list of the grouped benchmark.
// A failed query becomes an empty list, which the row count check in time_listing reports.
std::vector<Figures> grouped(database::Pool& pool) {
  auto conn = pool.acquire();
  auto rows = (*conn)->fetch_all<Figures>(kGroupedStatement, [](database::Row& r) -> database::Result<Figures> {
    // Columns are read by the names the statement gives them, so an alias renamed there must be
    // renamed here too.
    return Figures{*r.text("id"), *r.opt_real("duration_seconds"), *r.int64("speaker_count"),
                   *r.boolean("has_summary")};
  });
  return rows.value_or(std::vector<Figures>{});
}

// The 300-meeting p50 of each statement, kept between benchmark runs of one process under the name
// passed to time_listing.
std::map<std::string, double> baseline_p50;

template <class List>
void time_listing(benchmark::State& state, const std::string& name, List list) {
  const std::int64_t meetings = state.range(0);
  auto& pool = library_of(meetings).pool();
  // Compared once, before the timed loop. Vector equality asks for the same order and exactly
  // equal durations, not just the same set of meetings.
  const bool alike = listed(pool) == grouped(pool);
  std::vector<double> millis;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto rows = list(pool);
    // The clock is read before the rows are destroyed, so freeing them does not count.
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (rows.size() != static_cast<std::size_t>(meetings)) state.SkipWithError("the list is incomplete");
    benchmark::DoNotOptimize(rows);
  }
  std::sort(millis.begin(), millis.end());
  const auto at = [&](double q) {
    // The rank is rounded down: with 40 samples, p95 is index 37 (0.95 * 39 = 37.05), the third
    // slowest; with 20 it is index 18, the second slowest.
    return millis[static_cast<std::size_t>(q * static_cast<double>(millis.size() - 1))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["same_answers"] = alike ? 1 : 0;
  if (meetings == 300) baseline_p50[name] = at(0.50);
  // The 300 run reports 1 against itself. When a filter leaves that run out, the lookup yields 0
  // and the ratio is omitted.
  if (baseline_p50[name] > 0) state.counters["p50_vs_300"] = at(0.50) / baseline_p50[name];
}

// The list as the command reads it: the repository's statement and rows.
void BM_MeetingList(benchmark::State& state) {
  time_listing(state, "list", [](database::Pool& pool) {
    return MeetingsRepository::get_meetings_with_stats(pool).value_or(
        std::vector<database::repositories::MeetingWithStats>{});
  });
}
// The 300 argument must stay ahead of 3000, whose ratio needs the baseline stored by the smaller
// run.
BENCHMARK(BM_MeetingList)->Arg(300)->Arg(3000)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_MeetingListGroupedStatement(benchmark::State& state) { time_listing(state, "grouped", grouped); }
BENCHMARK(BM_MeetingListGroupedStatement)->Arg(300)->Arg(3000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
