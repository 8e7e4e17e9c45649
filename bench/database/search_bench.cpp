// Transcript search latency (full-text path with its LIKE fallback) on databases of 10 k, 100 k and 1 M
// segments of meeting-like text. Each size is generated once into the build folder and reused. Reported:
// p50 and p95 of single searches over a fixed mix of queries, beside the same searches as the repository
// used to answer them (one join ranked as a whole, the substring search as a full scan, on a connection as
// the pool used to open them), alternately in the same run, with the number of queries whose answers
// differ (0), and what the ranking's token counts cost after a change of the index: followed from the rows
// written, and read whole as at the first search after the start. The mix comes round again and again, so
// from its second round on the search knows each word's rows; the searches as the search box sends them
// while the mix is typed, each word new at its first keystroke, are timed apart right after a change of
// the index, beside the former statement again. Then the substring search inside words beside the full
// scan it replaced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "database/fts_rank.h"
#include "database/manager.h"
#include "database/repositories/text_folding.h"
#include "database/repositories/transcripts_repository.h"

namespace {

namespace fs = std::filesystem;
using database::repositories::TranscriptsRepository;

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {
        "the",        "we",        "need",        "to",        "and",        "a",          "of",       "for",
        "on",         "this",      "that",        "is",        "it",         "with",       "next",     "week",
        "budget",     "roadmap",   "customer",    "release",   "deadline",   "meeting",    "follow",   "up",
        "design",     "review",    "quarter",     "numbers",   "team",       "hiring",     "sprint",   "backlog",
        "priority",   "launch",    "marketing",   "sales",     "pipeline",   "contract",   "renewal",  "feedback",
        "onboarding", "migration", "database",    "latency",   "Müller",     "Øyvind",     "François", "Zoë",
        "Ångström",   "José",      "Łukasz",      "Dvořák",    "Sørensen",   "Nuñez",      "agreed",   "decided",
        "postpone",   "schedule",  "invoice",     "support",   "ticket",     "escalation", "incident", "retrospective",
        "estimate",   "scope",     "stakeholder", "alignment", "dashboard",  "metrics",    "churn",    "revenue",
        "forecast",   "vendor",    "security",    "audit",     "compliance", "prototype",  "feature",  "bug"};
    // A long tail of rarer made-up terms, as product names and jargon are.
    std::mt19937 rng(7);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 3000; ++i) {
      std::string t;
      const int length = 4 + static_cast<int>(rng() % 7);
      for (int k = 0; k < length; ++k) t += letters[rng() % letters.size()];
      w.push_back(t);
    }
    return w;
  }();
  return words;
}

std::string sentence(std::mt19937& rng) {
  const auto& words = vocabulary();
  // Zipf-like: low indexes (common words) far more often than the tail.
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int length = 12 + static_cast<int>(rng() % 18);
  std::string s;
  for (int i = 0; i < length; ++i) {
    const auto index = static_cast<std::size_t>(std::pow(u(rng), 3.0) * static_cast<double>(words.size()));
    if (!s.empty()) s += ' ';
    s += words[std::min(index, words.size() - 1)];
  }
  s += '.';
  return s;
}

database::DatabaseManager& database_with(std::int64_t segments) {
  static std::map<std::int64_t, std::unique_ptr<database::DatabaseManager>> open;
  if (auto it = open.find(segments); it != open.end()) return *it->second;
  const fs::path dir = fs::path(PVLN_BENCH_DATA_DIR) / ("segments-" + std::to_string(segments));
  auto manager = database::DatabaseManager::new_from_data_dir(dir);
  if (!manager) throw std::runtime_error(manager.error().text());
  auto& pool = manager->pool();
  auto conn = pool.acquire();
  auto have = (*conn)->fetch_one<std::int64_t>("SELECT COUNT(*) FROM transcripts", [](database::Row& r) {
    return database::Result<std::int64_t>(r.int64_at(0));
  });
  if (have.value_or(0) != segments) {
    (void)(*conn)->execute_batch("DELETE FROM meetings");
    std::mt19937 rng(42);
    constexpr std::int64_t kPerMeeting = 400;
    auto tx = database::Transaction::begin(**conn);
    auto meeting = (*conn)->prepare("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)");
    auto segment = (*conn)->prepare(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
        "VALUES (?, ?, ?, ?, ?, ?)");
    for (std::int64_t i = 0; i < segments; ++i) {
      const std::string meeting_id = "meeting-" + std::to_string(i / kPerMeeting);
      if (i % kPerMeeting == 0) {
        (void)meeting->reset();
        meeting->bind_all(meeting_id, "Meeting " + std::to_string(i / kPerMeeting), "2026-01-01T00:00:00+00:00",
                          "2026-01-01T00:00:00+00:00");
        (void)(*conn)->run_to_end(*meeting);
      }
      const double start = static_cast<double>(i % kPerMeeting) * 4.0;
      (void)segment->reset();
      segment->bind_all("transcript-" + std::to_string(i), meeting_id, sentence(rng), "00:00", start, start + 4.0);
      (void)(*conn)->run_to_end(*segment);
    }
    (void)tx->commit();
  }
  // As the application leaves the file at exit: the whole generation written through into the main file.
  (void)(*conn)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  return *open.emplace(segments, std::make_unique<database::DatabaseManager>(std::move(*manager))).first->second;
}

const std::vector<std::string> kQueries = {
    "budget", "mull", "roadmap review", "customer feedback", "sorensen", "deadline next week", "inciden",
    "arterl", "zz",   "security audit"};

using Hits = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;

Hits tuples(const std::vector<database::repositories::TranscriptSearchResult>& found) {
  Hits out;
  for (const auto& hit : found) out.emplace_back(hit.id, hit.title, hit.match_context, hit.timestamp);
  return out;
}

database::Result<database::repositories::TranscriptSearchResult> read_hit(database::Row& row) {
  return database::repositories::TranscriptSearchResult{row.text_at(0).value_or(""), row.text_at(1).value_or(""),
                                                        row.text_at(2).value_or(""), row.text_at(3).value_or("")};
}

// The search as the repository answered it before: every match joined and then ranked, and a full scan
// for the substring fallback.
Hits search_before(database::Connection& conn, const std::string& query) {
  if (const auto fts = TranscriptsRepository::build_fts_query(query)) {
    auto rows = conn.fetch_all<database::repositories::TranscriptSearchResult>(
        "SELECT m.id, m.title, snippet(transcripts_fts, 0, '', '', '\xE2\x80\xA6', 24), t.timestamp\n"
        "FROM transcripts_fts\n"
        "JOIN transcripts t ON t.rowid = transcripts_fts.rowid\n"
        "JOIN meetings m ON m.id = t.meeting_id\n"
        "WHERE transcripts_fts MATCH ?\n"
        "ORDER BY bm25(transcripts_fts)\n"
        "LIMIT 100",
        read_hit, *fts);
    if (rows && !rows->empty()) return tuples(*rows);
  }
  auto rows = conn.fetch_all<database::repositories::TranscriptSearchResult>(
      "SELECT m.id, m.title, t.transcript, t.timestamp\n"
      "FROM meetings m\n"
      "JOIN transcripts t ON m.id = t.meeting_id\n"
      "WHERE LOWER(t.transcript) LIKE ?\n"
      "LIMIT 100",
      read_hit, "%" + database::repositories::fold_case(query).text + "%");
  Hits out = tuples(rows.value_or(std::vector<database::repositories::TranscriptSearchResult>{}));
  for (auto& hit : out) std::get<2>(hit) = TranscriptsRepository::get_match_context(std::get<2>(hit), query);
  return out;
}

// A segment saved and taken away again: the index is in another state, as after any edit.
void change_index(database::Pool& pool) {
  (void)pool.execute(
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('typed', 'meeting-0', 'zoe', 'x')");
  (void)pool.execute("DELETE FROM transcripts WHERE id = 'typed'");
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

double since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

// Searches timed each beside the same search as the repository answered it before, on a connection of
// its own to the same file.
struct SideBySide {
  std::vector<double> micros, before_micros;
  std::size_t hits = 0;

  // Whether both answered alike.
  bool search(database::Pool& pool, database::Connection& before, const std::string& q) {
    auto started = std::chrono::steady_clock::now();
    auto found = TranscriptsRepository::search_transcripts(pool, q);
    micros.push_back(since(started));
    started = std::chrono::steady_clock::now();
    Hits old = search_before(before, q);
    before_micros.push_back(since(started));
    hits += found ? found->size() : 0;
    return found && tuples(*found) == old;
  }
  void report(benchmark::State& state) const {
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p95_us"] = percentile(micros, 0.95);
    state.counters["before_p50_us"] = percentile(before_micros, 0.50);
    state.counters["before_p95_us"] = percentile(before_micros, 0.95);
  }
};

std::optional<database::Connection> former_connection(benchmark::State& state, std::int64_t segments) {
  auto conn = database::Connection::open(fs::path(PVLN_BENCH_DATA_DIR) / ("segments-" + std::to_string(segments)) /
                                         "velmorin.sqlite");
  if (!conn) {
    state.SkipWithError(conn.error().text().c_str());
    return std::nullopt;
  }
  return std::move(*conn);
}

void BM_SearchLatency(benchmark::State& state) {
  const std::int64_t segments = state.range(0);
  auto& pool = database_with(segments).pool();
  auto before_conn = former_connection(state, segments);
  if (!before_conn) return;
  SideBySide timed;
  std::size_t query = 0;
  std::set<std::string> differing;
  for (auto _ : state) {
    const std::string& q = kQueries[query++ % kQueries.size()];
    if (!timed.search(pool, *before_conn, q)) differing.insert(q);
  }
  timed.report(state);
  state.counters["hits_per_query"] = static_cast<double>(timed.hits) / static_cast<double>(timed.micros.size());
  state.counters["differing_queries"] = static_cast<double>(differing.size());
  // The token counts after a change (one segment saved and taken away again), timed apart, as the loop above
  // reuses them: brought to the new state from the rows written, and read whole, as the first search after
  // the start does.
  std::vector<double> follows, loads;
  for (int i = 0; i < 5; ++i) {
    change_index(pool);
    auto conn = pool.acquire();
    auto tx = database::Transaction::begin(**conn, database::Transaction::Mode::read);
    auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(pool.token_counts().current(**conn));
    follows.push_back(since(started));
    database::TokenCounts fresh;
    started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(fresh.current(**conn));
    loads.push_back(since(started));
  }
  state.counters["counts_follow_us"] = percentile(follows, 0.50);
  state.counters["counts_load_us"] = percentile(loads, 0.50);
  // What the counts hold in memory: whole blocks of four bytes per row id.
  auto conn = pool.acquire();
  auto tx = database::Transaction::begin(**conn, database::Transaction::Mode::read);
  if (auto held = pool.token_counts().current(**conn); held && *held)
    state.counters["counts_held_mb"] = static_cast<double>((*held)->blocks.size() * sizeof(std::uint32_t)
                                                           << database::TokenCounts::Snapshot::kBlockBits) /
                                       (1 << 20);
}
BENCHMARK(BM_SearchLatency)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(200)->Unit(benchmark::kMicrosecond);

// What the search box sends while the mix is typed: the text after each keystroke once it holds three
// characters, as after a pause (a trailing space adds nothing). Right after a change of the index, so that
// the first keystroke brings the token counts to the new state and no word's rows are known yet.
std::vector<std::string> keystrokes() {
  std::vector<std::string> typed;
  for (const auto& query : kQueries)
    for (std::size_t length = 3; length <= query.size(); ++length)
      if (query[length - 1] != ' ') typed.push_back(query.substr(0, length));
  return typed;
}

void BM_SearchAsTyped(benchmark::State& state) {
  const std::int64_t segments = state.range(0);
  auto& pool = database_with(segments).pool();
  auto before_conn = former_connection(state, segments);
  if (!before_conn) return;
  SideBySide timed;
  std::size_t differing = 0;
  // The counts held, as after any earlier search.
  benchmark::DoNotOptimize(TranscriptsRepository::search_transcripts(pool, "zoe"));
  for (auto _ : state) {
    change_index(pool);
    for (const auto& q : keystrokes()) differing += !timed.search(pool, *before_conn, q);
  }
  timed.report(state);
  state.counters["searches"] = static_cast<double>(timed.micros.size());
  state.counters["differing_queries"] = static_cast<double>(differing);
}
BENCHMARK(BM_SearchAsTyped)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The substring search alone (queries inside words, as the word index misses them) against the full scan
// it replaced, alternately on the same database: p50 and p95 of both.
const std::vector<std::string> kInsideWords = {"sorensen", "arterl", "eting ne", "udget", "oadma", "zz q"};

void BM_SubstringSearch(benchmark::State& state) {
  auto& pool = database_with(state.range(0)).pool();
  std::vector<double> indexed, scanned;
  std::size_t query = 0;
  const auto micros = [](auto&& run) {
    const auto started = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
  };
  for (auto _ : state) {
    const std::string& q = kInsideWords[query++ % kInsideWords.size()];
    indexed.push_back(
        micros([&] { benchmark::DoNotOptimize(TranscriptsRepository::search_transcripts_like(pool, q)); }));
    scanned.push_back(micros([&] {
      auto conn = pool.acquire();
      auto rows = (*conn)->fetch_all<std::string>(
          "SELECT m.id, m.title, t.transcript, t.timestamp FROM meetings m JOIN transcripts t ON m.id = t.meeting_id "
          "WHERE LOWER(t.transcript) LIKE ? LIMIT 100",
          [](database::Row& r) { return database::Result<std::string>(r.text_at(2).value_or("")); }, "%" + q + "%");
      for (auto& text : rows.value_or(std::vector<std::string>{}))
        benchmark::DoNotOptimize(TranscriptsRepository::get_match_context(text, q));
    }));
  }
  state.counters["p50_us"] = percentile(indexed, 0.50);
  state.counters["p95_us"] = percentile(indexed, 0.95);
  state.counters["scan_p50_us"] = percentile(scanned, 0.50);
  state.counters["scan_p95_us"] = percentile(scanned, 0.95);
  state.counters["p95_vs_scan"] = percentile(indexed, 0.95) / percentile(scanned, 0.95);
}
BENCHMARK(BM_SubstringSearch)->Arg(1'000'000)->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
