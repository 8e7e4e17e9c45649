#include "database/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace database {
namespace {

constexpr const char* kCollectorPointer = "pvln_bm25_matches";

// Every match of one ranking, as `bm25_collect` meets them: what bm25 needs of each to score it once the
// words' weights are known.
struct Collector {
  const TokenCounts::Snapshot* counts = nullptr;
  int phrases = -1;  // until the first match
  sqlite3_int64 rows = 0;
  double avgdl = 0;
  std::vector<sqlite3_int64> hits;  // rows holding each phrase alone, counted by the caller
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> tokens;
  std::vector<std::uint32_t> freq;  // `phrases` per match
};

// What bm25 reads once per query of the index: its rows and tokens. The rows of each phrase alone, which
// FTS5 can only count by reading the phrase's whole list, are the caller's to count; for a lone phrase that
// list is the walk itself, so its count is the number of matches.
int start(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& c) {
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &c.rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  c.avgdl = static_cast<double>(tokens) / static_cast<double>(c.rows);
  c.phrases = api->xPhraseCount(fts);
  return SQLITE_OK;
}

// The size blob of a one-column table: exactly one varint, as FTS5 writes it.
std::optional<std::uint32_t> stored_count(const std::uint8_t* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size && i < 5; ++i) {
    value = (value << 7) | (bytes[i] & 0x7f);
    if ((bytes[i] & 0x80) == 0) {
      if (i + 1 != size || value > 0x7fffffff) return std::nullopt;
      return static_cast<std::uint32_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> token_count(sqlite3_value* blob) {
  if (sqlite3_value_type(blob) != SQLITE_BLOB) return std::nullopt;
  return stored_count(static_cast<const std::uint8_t*>(sqlite3_value_blob(blob)), sqlite3_value_bytes(blob));
}

// `bm25_collect(table, collector[, sz])`: notes the match in the collector and answers 0, so that a WHERE
// clause walks every match without a row to hand back. The row's token count comes from the collector's
// counts, else from `sz`, the row's blob of the size table joined in, else from FTS5 itself.
void bm25_collect(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int arguments,
                  sqlite3_value** values) {
  auto* c = arguments > 0 ? static_cast<Collector*>(sqlite3_value_pointer(values[0], kCollectorPointer)) : nullptr;
  if (!c) {
    sqlite3_result_error(context, "bm25_collect needs its collector", -1);
    return;
  }
  int rc = c->phrases < 0 ? start(api, fts, *c) : SQLITE_OK;
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  const std::size_t first = c->freq.size();
  if (rc == SQLITE_OK) c->freq.resize(first + static_cast<std::size_t>(c->phrases), 0);
  if (rc == SQLITE_OK && c->phrases == 1) c->freq[first] = static_cast<std::uint32_t>(instances);
  for (int i = 0; rc == SQLITE_OK && c->phrases > 1 && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) ++c->freq[first + static_cast<std::size_t>(phrase)];
  }
  std::optional<std::uint32_t> tokens;
  if (rc == SQLITE_OK && api->xColumnCount(fts) == 1) {
    if (c->counts) tokens = c->counts->count_of(api->xRowid(fts));
    if (!tokens && arguments > 1) tokens = token_count(values[1]);
  }
  if (rc == SQLITE_OK && !tokens) {
    int counted = 0;
    rc = api->xColumnSize(fts, -1, &counted);
    tokens = static_cast<std::uint32_t>(counted);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  c->ids.push_back(api->xRowid(fts));
  c->tokens.push_back(*tokens);
  sqlite3_result_int(context, 0);
}

// bm25 with default weights, by the same steps and in the same floating-point order as FTS5's own.
std::vector<RankedMatch> score(const Collector& c) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  std::vector<double> idf;
  for (int i = 0; i < c.phrases; ++i) {
    const sqlite3_int64 hits = c.phrases == 1 ? static_cast<sqlite3_int64>(c.ids.size()) : c.hits[i];
    double weight = std::log((c.rows - hits + 0.5) / (hits + 0.5));
    if (weight <= 0.0) weight = 1e-6;
    idf.push_back(weight);
  }
  std::vector<RankedMatch> scored;
  scored.reserve(c.ids.size());
  for (std::size_t m = 0; m < c.ids.size(); ++m) {
    const double length = static_cast<double>(c.tokens[m]);
    const std::uint32_t* freq = &c.freq[m * idf.size()];
    double total = 0.0;
    for (std::size_t i = 0; i < idf.size(); ++i) {
      const double f = static_cast<double>(freq[i]);
      total += idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / c.avgdl)));
    }
    scored.push_back({c.ids[m], -1.0 * total});
  }
  return scored;
}

// What identifies a state of the index: its averages record (rows and tokens in all), its structure record
// (every segment, and a counter of segments ever written) and the highest row id of the size table.
Result<std::vector<std::uint8_t>> index_state(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT (SELECT block FROM transcripts_fts_data WHERE id = 1), (SELECT block FROM transcripts_fts_data "
      "WHERE id = 10), (SELECT max(id) FROM transcripts_fts_docsize)");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  std::vector<std::uint8_t> state;
  for (int column = 0; *row && column < 3; ++column) {
    sqlite3_stmt* handle = statement->handle();
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle, column));
    const int size = sqlite3_column_bytes(handle, column);
    state.push_back(static_cast<std::uint8_t>(sqlite3_column_type(handle, column)));
    for (int shift = 0; shift < 32; shift += 8) state.push_back(static_cast<std::uint8_t>(size >> shift));
    if (bytes) state.insert(state.end(), bytes, bytes + size);
  }
  return state;
}

}  // namespace

Result<std::shared_ptr<const TokenCounts::Snapshot>> TokenCounts::current(Connection& connection) {
  auto state = index_state(connection);
  if (!state) return std::unexpected(state.error());
  {
    std::lock_guard lock(mutex_);
    if (held_ && held_->state == *state) return held_;
  }
  struct Extent {
    std::int64_t rows = 0;
    std::int64_t last = -1;
  };
  auto extent = connection.fetch_one<Extent>("SELECT count(*), coalesce(max(id), -1) FROM transcripts_fts_docsize",
                                             [](Row& row) -> Result<Extent> {
                                               return Extent{row.int64_at(0), row.int64_at(1)};
                                             });
  if (!extent) return std::unexpected(extent.error());
  // Held by position, a few rows scattered over a wide range of ids would cost more than they save.
  if (extent->last >= 4 * extent->rows + 65'536) return std::shared_ptr<const Snapshot>{};
  auto loaded = std::make_shared<Snapshot>();
  loaded->state = std::move(*state);
  loaded->counts.assign(static_cast<std::size_t>(extent->last + 1), kAbsent);
  auto statement = connection.prepare("SELECT id, sz FROM transcripts_fts_docsize");
  if (!statement) return std::unexpected(statement.error());
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    sqlite3_stmt* row = statement->handle();
    const sqlite3_int64 id = sqlite3_column_int64(row, 0);
    if (id < 0 || id > extent->last) continue;
    // A blob FTS5 would not read stays absent: the ranking then asks FTS5 itself, which reports it.
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, 1));
    if (!bytes) continue;
    if (auto count = stored_count(bytes, sqlite3_column_bytes(row, 1)))
      loaded->counts[static_cast<std::size_t>(id)] = *count;
  }
  std::shared_ptr<const Snapshot> snapshot = std::move(loaded);
  std::lock_guard lock(mutex_);
  held_ = snapshot;
  return snapshot;
}

namespace {

constexpr const char* kWalkHeld =
    "SELECT count(*) FROM transcripts_fts WHERE transcripts_fts MATCH ?1 AND transcripts_fts.rowid >= ?3 AND "
    "transcripts_fts.rowid <= ?4 AND bm25_collect(transcripts_fts, ?2)";
constexpr const char* kWalkJoined =
    "SELECT count(*) FROM transcripts_fts LEFT JOIN transcripts_fts_docsize d ON d.id = transcripts_fts.rowid "
    "WHERE transcripts_fts MATCH ?1 AND transcripts_fts.rowid >= ?3 AND transcripts_fts.rowid <= ?4 AND "
    "bm25_collect(transcripts_fts, ?2, d.sz)";
constexpr const char* kCountPhrase =
    "SELECT count(*) FROM transcripts_fts WHERE transcripts_fts MATCH ?1 AND rowid >= ?2 AND rowid <= ?3";

// Threads that walk the other parts of rankings, started on first use and kept: starting one costs about
// as much as walking a part of a rare word's matches. Joined at exit.
class Helpers {
 public:
  static Helpers& shared() {
    static Helpers helpers;
    return helpers;
  }
  ~Helpers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (idle_ < tasks_.size()) threads_.emplace_back([this] { serve(); });
    }
    ready_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (stopping_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last, so that they are joined before the rest goes
};

// The matches with row ids in [first, last], and the rows there of each phrase alone.
struct Part {
  std::int64_t first = INT64_MIN;
  std::int64_t last = INT64_MAX;
  Collector collector;
  std::vector<std::int64_t> hits;
};

Result<void> walk(Connection& connection, const std::string& query, const std::vector<std::string>& phrases,
                  Part& part) {
  auto statement = connection.prepare(part.collector.counts ? kWalkHeld : kWalkJoined);
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(query, BoundPointer{&part.collector, kCollectorPointer}, part.first, part.last);
  if (auto done = statement->step(); !done) return std::unexpected(done.error());
  for (std::size_t i = 0; phrases.size() > 1 && i < phrases.size(); ++i) {
    auto rows = connection.fetch_one<std::int64_t>(
        kCountPhrase, [](Row& row) -> Result<std::int64_t> { return row.int64_at(0); }, phrases[i], part.first,
        part.last);
    if (!rows) return std::unexpected(rows.error());
    part.hits.push_back(*rows);
  }
  return {};
}

}  // namespace

Result<void> run_in_parts(Connection& connection, unsigned parts, const Elsewhere& elsewhere,
                          const std::function<Result<void>(Connection&, unsigned part)>& job) {
  if (parts == 0) return {};
  std::vector<char> done(parts, 0);
  {
    std::latch helped(parts - 1);
    for (unsigned k = 1; k < parts; ++k) {
      Helpers::shared().post([&, k] {
        done[k] = elsewhere && elsewhere([&](Connection& other) { return job(other, k); });
        helped.count_down();
      });
    }
    auto first = job(connection, 0);
    helped.wait();
    if (!first) return first;
  }
  // What no other connection could do is done here, from the start.
  for (unsigned k = 1; k < parts; ++k)
    if (!done[k])
      if (auto redone = job(connection, k); !redone) return redone;
  return {};
}

Result<bool> in_state(Connection& connection, const std::vector<std::uint8_t>& state) {
  auto current = index_state(connection);
  if (!current) return std::unexpected(current.error());
  return *current == state;
}

Result<std::vector<RankedMatch>> rank_matches(Connection& connection, const std::vector<std::string>& phrases,
                                              const TokenCounts::Snapshot* counts, std::size_t limit,
                                              const Elsewhere& elsewhere, unsigned parts) {
  if (phrases.empty()) return std::vector<RankedMatch>{};
  std::string query;
  for (const auto& phrase : phrases) query += (query.empty() ? "" : " ") + phrase;
  // Parts need the row ids' extent, which held counts tell.
  if (!counts || !elsewhere || parts == 0) parts = 1;
  std::vector<Part> walked(parts);
  const auto extent = counts ? static_cast<std::int64_t>(counts->counts.size()) : 0;
  for (unsigned k = 0; k < parts; ++k) {
    if (k > 0) walked[k].first = extent * k / parts;
    if (k + 1 < parts) walked[k].last = extent * (k + 1) / parts - 1;
  }
  auto done = run_in_parts(connection, parts, elsewhere, [&](Connection& on, unsigned k) {
    auto& part = walked[k];
    part.hits.clear();
    part.collector = Collector{.counts = counts};
    return walk(on, query, phrases, part);
  });
  if (!done) return std::unexpected(done.error());

  Collector all{.counts = counts};
  for (auto& part : walked) {
    const Collector& c = part.collector;
    if (c.phrases < 0) continue;  // no match in the part
    if (all.phrases < 0) {
      all.phrases = c.phrases;
      all.rows = c.rows;
      all.avgdl = c.avgdl;
    }
    all.ids.insert(all.ids.end(), c.ids.begin(), c.ids.end());
    all.tokens.insert(all.tokens.end(), c.tokens.begin(), c.tokens.end());
    all.freq.insert(all.freq.end(), c.freq.begin(), c.freq.end());
  }
  if (all.phrases < 0) return std::vector<RankedMatch>{};
  if (static_cast<std::size_t>(all.phrases) != phrases.size())
    return std::unexpected(Error::protocol("FTS5 read the query's phrases otherwise"));
  if (phrases.size() > 1) {
    all.hits.assign(phrases.size(), 0);
    for (const auto& part : walked)
      for (std::size_t i = 0; i < phrases.size(); ++i) all.hits[i] += part.hits[i];
  }
  auto ranked = score(all);
  // Ties in row order, as the walk meets them and a sorter keeps them.
  const auto better = [](const RankedMatch& a, const RankedMatch& b) {
    return a.score < b.score || (a.score == b.score && a.row < b.row);
  };
  if (ranked.size() > limit) {
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit), ranked.end(), better);
    ranked.resize(limit);
  }
  std::sort(ranked.begin(), ranked.end(), better);
  return ranked;
}

Result<void> register_fts_rank(Connection& connection) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  sqlite3* db = connection.handle();
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK) return std::unexpected(connection.error_for(rc));
  if (!api) return std::unexpected(Error::engine(SQLITE_ERROR, "no full-text search in this SQLite"));
  rc = api->xCreateFunction(api, "bm25_collect", nullptr, bm25_collect, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error_for(rc));
  return {};
}

}  // namespace database
