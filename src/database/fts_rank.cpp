#include "database/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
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
  std::size_t phrases_apart = 0;  // phrases the caller counts after the walk, when they are the query's
  int phrases = -1;               // until the first match
  sqlite3_int64 rows = 0;
  double avgdl = 0;
  std::vector<sqlite3_int64> hits;  // rows holding each phrase, counted apart; a lone phrase's are the matches
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> tokens;
  std::vector<std::uint32_t> freq;  // `phrases` per match
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* hits) {
  ++*static_cast<sqlite3_int64*>(hits);
  return SQLITE_OK;
}

// What bm25 reads once per query: the rows and tokens of the index, and the rows of each phrase alone,
// which FTS5 can only count by reading the phrase's whole list; for a lone phrase that list is the walk
// itself, so its count is taken from the matches at the end instead of being read twice, and phrases the
// caller counts apart are left to it.
int start(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& c) {
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &c.rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  c.avgdl = static_cast<double>(tokens) / static_cast<double>(c.rows);
  const int phrases = api->xPhraseCount(fts);
  const bool apart = c.phrases_apart == static_cast<std::size_t>(phrases);
  for (int i = 0; phrases > 1 && !apart && i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    if ((rc = api->xQueryPhrase(fts, i, &hits, count_row)) != SQLITE_OK) return rc;
    c.hits.push_back(hits);
  }
  c.phrases = phrases;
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

constexpr const char* kCountPhrase = "SELECT count(*) FROM transcripts_fts WHERE transcripts_fts MATCH ?";
Result<std::int64_t> read_count(Row& row) { return row.int64_at(0); }

Result<std::optional<std::int64_t>> count_in_state(Connection& connection, const std::string& phrase,
                                                   const std::vector<std::uint8_t>& state) {
  auto current = index_state(connection);
  if (!current) return std::unexpected(current.error());
  if (*current != state) return std::optional<std::int64_t>{};
  auto rows = connection.fetch_one<std::int64_t>(kCountPhrase, read_count, phrase);
  if (!rows) return std::unexpected(rows.error());
  return std::optional<std::int64_t>(*rows);
}

Result<std::vector<RankedMatch>> rank_matches(Connection& connection, const std::string& query,
                                              const TokenCounts::Snapshot* counts, std::size_t limit,
                                              const std::vector<std::string>& phrases,
                                              const PhraseCounter& elsewhere) {
  Collector collector{.counts = counts, .phrases_apart = phrases.size() > 1 ? phrases.size() : 0};
  std::vector<std::optional<std::int64_t>> apart(collector.phrases_apart);
  {
    // Each phrase's list read on a connection of its own while this one walks the matches.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 0; elsewhere && i < apart.size(); ++i)
      helpers.emplace_back([&, i] { apart[i] = elsewhere(phrases[i]); });
    auto walk = connection.prepare(
        counts ? "SELECT count(*) FROM transcripts_fts WHERE transcripts_fts MATCH ?1 AND "
                 "bm25_collect(transcripts_fts, ?2)"
               : "SELECT count(*) FROM transcripts_fts LEFT JOIN transcripts_fts_docsize d ON d.id = "
                 "transcripts_fts.rowid WHERE transcripts_fts MATCH ?1 AND bm25_collect(transcripts_fts, ?2, d.sz)");
    if (!walk) return std::unexpected(walk.error());
    walk->bind_all(query, BoundPointer{&collector, kCollectorPointer});
    if (auto done = walk->step(); !done) return std::unexpected(done.error());
  }
  if (collector.phrases > 1 && collector.hits.empty()) {
    for (std::size_t i = 0; i < apart.size(); ++i) {
      if (!apart[i]) {
        auto rows = connection.fetch_one<std::int64_t>(kCountPhrase, read_count, phrases[i]);
        if (!rows) return std::unexpected(rows.error());
        apart[i] = *rows;
      }
      collector.hits.push_back(*apart[i]);
    }
  }
  auto ranked = score(collector);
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
