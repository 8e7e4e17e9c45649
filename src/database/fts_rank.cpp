#include "database/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace database {
namespace {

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
std::optional<int> token_count(sqlite3_value* blob) {
  if (sqlite3_value_type(blob) != SQLITE_BLOB) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(blob));
  const int size = sqlite3_value_bytes(blob);
  std::uint64_t value = 0;
  for (int i = 0; i < size && i < 5; ++i) {
    value = (value << 7) | (bytes[i] & 0x7f);
    if ((bytes[i] & 0x80) == 0) {
      if (i + 1 != size || value > 0x7fffffff) return std::nullopt;
      return static_cast<int>(value);
    }
  }
  return std::nullopt;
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
    auto given = arguments == 1 && api->xColumnCount(fts) == 1 ? token_count(values[0]) : std::nullopt;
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

}  // namespace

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
