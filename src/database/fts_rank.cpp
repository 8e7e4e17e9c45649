#include "database/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace database {
namespace {

constexpr const char* kCountsPointer = "pvln_token_counts";

// What bm25 computes once per statement: the inverse document frequency of every phrase and the mean row
// length, by the same steps and in the same floating-point order as FTS5's own.
struct Bm25Data {
  std::vector<double> idf;
  std::vector<double> freq;
  double avgdl = 0;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* hits) {
  ++*static_cast<sqlite3_int64*>(hits);
  return SQLITE_OK;
}

int bm25_data(const Fts5ExtensionApi* api, Fts5Context* fts, Bm25Data** out) {
  if (auto* data = static_cast<Bm25Data*>(api->xGetAuxdata(fts, 0))) {
    *out = data;
    return SQLITE_OK;
  }
  auto data = std::make_unique<Bm25Data>();
  const int phrases = api->xPhraseCount(fts);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  data->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    if ((rc = api->xQueryPhrase(fts, i, &hits, count_row)) != SQLITE_OK) return rc;
    double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    data->idf.push_back(idf);
  }
  data->freq.assign(static_cast<std::size_t>(phrases), 0.0);
  *out = data.get();
  return api->xSetAuxdata(fts, data.release(), [](void* p) { delete static_cast<Bm25Data*>(p); });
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

std::optional<int> token_count(sqlite3_value* blob) {
  if (sqlite3_value_type(blob) != SQLITE_BLOB) return std::nullopt;
  const auto count =
      stored_count(static_cast<const std::uint8_t*>(sqlite3_value_blob(blob)), sqlite3_value_bytes(blob));
  if (!count) return std::nullopt;
  return static_cast<int>(*count);
}

void bm25_sized(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int arguments,
                sqlite3_value** values) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  Bm25Data* data = nullptr;
  int rc = bm25_data(api, fts, &data);
  int instances = 0;
  if (rc == SQLITE_OK) {
    std::fill(data->freq.begin(), data->freq.end(), 0.0);
    rc = api->xInstCount(fts, &instances);
  }
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) data->freq[static_cast<std::size_t>(phrase)] += 1.0;
  }
  int tokens = 0;
  if (rc == SQLITE_OK) {
    std::optional<int> given;
    if (arguments == 1 && api->xColumnCount(fts) == 1) {
      if (const auto* held =
              static_cast<const TokenCounts::Snapshot*>(sqlite3_value_pointer(values[0], kCountsPointer))) {
        if (const auto count = held->count_of(api->xRowid(fts))) given = static_cast<int>(*count);
      } else {
        given = token_count(values[0]);
      }
    }
    if (given)
      tokens = *given;
    else
      rc = api->xColumnSize(fts, -1, &tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  const double length = static_cast<double>(tokens);
  double score = 0.0;
  for (std::size_t i = 0; i < data->idf.size(); ++i) {
    score += data->idf[i] * ((data->freq[i] * (k1 + 1.0)) / (data->freq[i] + k1 * (1 - b + b * length / data->avgdl)));
  }
  sqlite3_result_double(context, -1.0 * score);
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

BoundPointer TokenCounts::parameter(const Snapshot& snapshot) { return {&snapshot, kCountsPointer}; }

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
  rc = api->xCreateFunction(api, "bm25_sized", nullptr, bm25_sized, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error_for(rc));
  return {};
}

}  // namespace database
