#include "database/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace database {
namespace {

constexpr const char* kCollectorPointer = "pvln_bm25_matches";

// Better first; ties in row order, as the walk meets them and a sorter keeps them.
bool better(const RankedMatch& a, const RankedMatch& b) {
  return a.score < b.score || (a.score == b.score && a.row < b.row);
}

// The matches of a part whose phrases' weights are not known yet: what bm25 needs of each to score it
// once they are.
struct Matches {
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> tokens;
  std::vector<std::uint32_t> freq;  // `phrases` per match
};

// Match buffers kept from one ranking to the next: grown afresh each time, their pages go back to the
// system and are faulted in again, which on a common word costs more than scoring its matches. Only
// buffers of ordinary size are kept, a few of them.
class SpareMatches {
 public:
  struct GiveBack {
    void operator()(Matches* matches) const { SpareMatches::shared().give_back(matches); }
  };
  using Lease = std::unique_ptr<Matches, GiveBack>;

  static SpareMatches& shared() {
    static SpareMatches spare;
    return spare;
  }
  Lease take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return Lease(new Matches);
    Lease matches(spare_.back().release());
    spare_.pop_back();
    return matches;
  }

 private:
  static constexpr std::size_t kMostKept = 8;
  static constexpr std::size_t kLargestKept = 65'536;  // matches
  void give_back(Matches* matches) {
    std::unique_ptr<Matches> owned(matches);
    if (owned->ids.capacity() > kLargestKept || owned->freq.capacity() > 4 * kLargestKept) return;
    owned->ids.clear();
    owned->tokens.clear();
    owned->freq.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < kMostKept) spare_.push_back(std::move(owned));
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<Matches>> spare_;
};

// One part of a ranking as `bm25_collect` meets its matches: where every phrase's rows are known from the
// start, only the best matches, scored as they come; otherwise every match, to score once they are.
struct Collector {
  const TokenCounts::Snapshot* counts = nullptr;
  const std::vector<std::int64_t>* known = nullptr;  // rows of each phrase alone, where all are known
  std::size_t limit = SIZE_MAX;
  sqlite3_int64 last = INT64_MAX;  // the part's last row id
  int phrases = -1;                // until the first match
  sqlite3_int64 rows = 0;
  double avgdl = 0;
  std::vector<double> idf;         // with `known`
  std::vector<std::uint32_t> now;  // with `known`: the match at hand, per phrase
  std::vector<RankedMatch> best;   // a heap of the best `limit`, the worst on top
  SpareMatches::Lease matches;     // without `known`
};

// A phrase's weight by bm25's steps: never below a small positive value, as for a word in most rows.
double weight(sqlite3_int64 rows, sqlite3_int64 hits) {
  const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// bm25 with default weights, by the same steps and in the same floating-point order as FTS5's own.
double score_of(const std::vector<double>& idf, const std::uint32_t* freq, std::uint32_t tokens, double avgdl) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  const double length = static_cast<double>(tokens);
  double total = 0.0;
  for (std::size_t i = 0; i < idf.size(); ++i) {
    const double f = static_cast<double>(freq[i]);
    total += idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / avgdl)));
  }
  return -1.0 * total;
}

// What bm25 reads once per query of the index: its rows and tokens. The rows of each phrase alone, which
// FTS5 can only count by reading the phrase's whole list, are the caller's to count or know.
int start(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& c) {
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &c.rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  c.avgdl = static_cast<double>(tokens) / static_cast<double>(c.rows);
  c.phrases = api->xPhraseCount(fts);
  if (c.known) {
    // Rows known of other phrases than FTS5 reads cannot weigh these.
    if (static_cast<std::size_t>(c.phrases) != c.known->size()) return SQLITE_MISMATCH;
    for (const std::int64_t hits : *c.known) c.idf.push_back(weight(c.rows, hits));
    c.now.assign(c.known->size(), 0);
  }
  return SQLITE_OK;
}

void keep_if_best(Collector& c, RankedMatch match) {
  if (c.best.size() < c.limit) {
    c.best.push_back(match);
    if (c.best.size() == c.limit) std::make_heap(c.best.begin(), c.best.end(), better);
  } else if (c.limit > 0 && better(match, c.best.front())) {
    std::pop_heap(c.best.begin(), c.best.end(), better);
    c.best.back() = match;
    std::push_heap(c.best.begin(), c.best.end(), better);
  }
}

std::optional<std::uint32_t> token_count(sqlite3_value* blob) {
  if (sqlite3_value_type(blob) != SQLITE_BLOB) return std::nullopt;
  return stored_token_count(static_cast<const std::uint8_t*>(sqlite3_value_blob(blob)), sqlite3_value_bytes(blob));
}

// `bm25_collect(table, collector[, sz])`: notes the match in the collector and answers 0, so that a WHERE
// clause walks every match without a row to hand back; past the collector's last row it answers 1, for a
// LIMIT to end the walk there. The row's token count comes from the collector's counts, else from `sz`, the
// row's blob of the size table joined in, else from FTS5 itself.
void bm25_collect(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int arguments,
                  sqlite3_value** values) {
  auto* c = arguments > 0 ? static_cast<Collector*>(sqlite3_value_pointer(values[0], kCollectorPointer)) : nullptr;
  if (!c) {
    sqlite3_result_error(context, "bm25_collect needs its collector", -1);
    return;
  }
  const sqlite3_int64 row = api->xRowid(fts);
  if (row > c->last) {
    sqlite3_result_int(context, 1);
    return;
  }
  int rc = c->phrases < 0 ? start(api, fts, *c) : SQLITE_OK;
  std::uint32_t* freq = nullptr;
  if (rc == SQLITE_OK && c->known) {
    std::fill(c->now.begin(), c->now.end(), 0);
    freq = c->now.data();
  } else if (rc == SQLITE_OK) {
    auto& all = c->matches->freq;
    const std::size_t first = all.size();
    all.resize(first + static_cast<std::size_t>(c->phrases), 0);
    freq = &all[first];
  }
  // Each phrase's positions in the row, as bm25 counts its instances; read phrase by phrase, they spare
  // FTS5 the array of every instance it would build first.
  for (int i = 0; rc == SQLITE_OK && i < c->phrases; ++i) {
    Fts5PhraseIter positions;
    int column = 0, offset = 0;
    rc = api->xPhraseFirst(fts, i, &positions, &column, &offset);
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &positions, &column, &offset)) ++freq[i];
  }
  std::optional<std::uint32_t> tokens;
  if (rc == SQLITE_OK && api->xColumnCount(fts) == 1) {
    if (c->counts) tokens = c->counts->count_of(row);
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
  if (c->known) {
    keep_if_best(*c, {row, score_of(c->idf, freq, *tokens, c->avgdl)});
  } else {
    c->matches->ids.push_back(row);
    c->matches->tokens.push_back(*tokens);
  }
  sqlite3_result_int(context, 0);
}

}  // namespace

namespace {

// A part's walk starts at its first row, where FTS5 seeks to it, and ends where the collector finds the part
// over: a bound that FTS5 seeks to is still checked against every row, which costs a fifth of the walk.
constexpr const char* kWalkHeld =
    "SELECT 1 FROM transcripts_fts WHERE transcripts_fts MATCH ?1 AND bm25_collect(transcripts_fts, ?2) "
    "ORDER BY rowid LIMIT 1";
constexpr const char* kWalkHeldFrom =
    "SELECT 1 FROM transcripts_fts WHERE transcripts_fts MATCH ?1 AND transcripts_fts.rowid >= ?3 AND "
    "bm25_collect(transcripts_fts, ?2) ORDER BY rowid LIMIT 1";
// Without held counts there is one part, of every row.
constexpr const char* kWalkJoined =
    "SELECT count(*) FROM transcripts_fts LEFT JOIN transcripts_fts_docsize d ON d.id = transcripts_fts.rowid "
    "WHERE transcripts_fts MATCH ?1 AND bm25_collect(transcripts_fts, ?2, d.sz)";
constexpr const char* kCountPhrase = "SELECT count(*) FROM transcripts_fts WHERE transcripts_fts MATCH ?1";

// About what a part walks in the time it takes to start one on a connection of its own (its statement,
// its phrases looked up in every segment of the index, its read transaction).
constexpr std::int64_t kEntriesPerPart = 15'000;
// What a match costs beside an entry of a list the walk only reads.
constexpr std::int64_t kMatchToEntry = 4;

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
      if (idle_ < tasks_.size() && threads_.size() < kMostThreads) threads_.emplace_back([this] { serve(); });
    }
    ready_.notify_one();
  }

 private:
  static constexpr std::size_t kMostThreads = 8;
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

// The rows each phrase alone matches, where a ranking in the same state counted them.
using Given = std::vector<std::optional<std::int64_t>>;

// The matches with row ids in [first, last], and the rows there of each phrase alone not given.
struct Part {
  std::int64_t first = INT64_MIN;
  std::int64_t last = INT64_MAX;
  Collector collector;
  std::vector<std::int64_t> hits;
};

Result<void> walk(Connection& connection, const std::string& query, const std::vector<std::string>& phrases,
                  const Given& given, Part& part) {
  const bool from = part.first != INT64_MIN;
  part.collector.last = part.last;
  auto statement = connection.prepare(!part.collector.counts ? kWalkJoined : from ? kWalkHeldFrom : kWalkHeld);
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(query, BoundPointer{&part.collector, kCollectorPointer});
  if (from) statement->bind(3, part.first);
  if (auto done = statement->step(); !done) return std::unexpected(done.error());
  part.hits.assign(phrases.size(), 0);
  const std::string count =
      std::string(kCountPhrase) + (from ? " AND rowid >= ?2" : "") + (part.last != INT64_MAX ? " AND rowid <= ?3" : "");
  for (std::size_t i = 0; phrases.size() > 1 && i < phrases.size(); ++i) {
    if (given[i]) continue;
    auto counted = connection.prepare(count);
    if (!counted) return std::unexpected(counted.error());
    counted->bind(1, phrases[i]);
    if (from) counted->bind(2, part.first);
    if (part.last != INT64_MAX) counted->bind(3, part.last);
    auto stepped = counted->step();
    if (!stepped) return std::unexpected(stepped.error());
    part.hits[i] = *stepped ? counted->row().int64_at(0) : 0;
  }
  return {};
}

// The rows of each phrase alone: given, or counted by the parts, and then noted for the next query.
std::vector<std::int64_t> phrase_rows(const std::vector<Part>& walked, const std::vector<std::string>& phrases,
                                      const Given& given, const TokenCounts::Snapshot* counts) {
  std::vector<std::int64_t> hits(phrases.size(), 0);
  for (const auto& part : walked) {
    if (phrases.size() == 1) hits[0] += static_cast<std::int64_t>(part.collector.matches->ids.size());
    for (std::size_t i = 0; phrases.size() > 1 && i < phrases.size(); ++i) hits[i] += part.hits[i];
  }
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (given[i]) {
      hits[i] = *given[i];
    } else if (counts) {
      counts->phrase_rows.note(phrases[i], hits[i]);
    }
  }
  return hits;
}

// Each part's matches scored once the phrases' rows are known, the best `limit` of each kept.
void score_counted(std::vector<Part>& walked, const std::vector<std::int64_t>& hits) {
  for (auto& part : walked) {
    Collector& c = part.collector;
    if (c.phrases < 0) continue;
    for (const std::int64_t rows : hits) c.idf.push_back(weight(c.rows, rows));
    const Matches& m = *c.matches;
    for (std::size_t i = 0; i < m.ids.size(); ++i)
      keep_if_best(c, {m.ids[i], score_of(c.idf, &m.freq[i * hits.size()], m.tokens[i], c.avgdl)});
  }
}

}  // namespace

Result<void> run_in_parts(Connection& connection, unsigned parts, const Elsewhere& elsewhere,
                          const std::function<Result<void>(Connection&, unsigned part)>& job) {
  if (parts == 0) return {};
  // Parts are claimed in turn, here and by the helpers as they come: a helper on a core just woken from
  // sleep can start milliseconds late, and then finds its part done here instead of holding the rest up.
  // A late helper that claims nothing touches nothing of this call, which may have returned.
  struct Claims {
    unsigned parts = 0;
    std::atomic<unsigned> next = 0;
    std::atomic<unsigned> finished = 0;  // claimed parts done or given up
    std::vector<char> undone;            // claimed by a helper that could not do them
    const Elsewhere* elsewhere = nullptr;
    const std::function<Result<void>(Connection&, unsigned)>* job = nullptr;
  };
  auto claims = std::make_shared<Claims>();
  claims->parts = parts;
  claims->undone.assign(parts, 0);
  claims->elsewhere = &elsewhere;
  claims->job = &job;
  for (unsigned k = 1; elsewhere && k < parts; ++k) {
    Helpers::shared().post([claims] {
      unsigned k = claims->next.fetch_add(1);
      if (k >= claims->parts) return;
      // Once a part is claimed the call waits for this task to end: its state is there until then. The
      // connection goes on to the next unclaimed part, if any.
      const auto& job = *claims->job;
      unsigned done = 0;
      (*claims->elsewhere)([&](Connection& other) -> Result<void> {
        for (; k < claims->parts; k = claims->next.fetch_add(1), ++done)
          if (auto result = job(other, k); !result) return result;
        return {};
      });
      // The part claimed last, where the connection could not be had or failed on it.
      if (k < claims->parts) {
        claims->undone[k] = 1;
        ++done;
      }
      claims->finished.fetch_add(done);
      claims->finished.notify_one();
    });
  }
  Result<void> outcome;
  unsigned claimed = parts;  // every part, unless a failure here stops the claims
  for (;;) {
    const unsigned k = claims->next.fetch_add(1);
    if (k >= parts) break;
    outcome = job(connection, k);
    claims->finished.fetch_add(1);
    if (!outcome) {
      claimed = std::min(claims->next.exchange(parts), parts);
      break;
    }
  }
  // Every claimed part is done or given up before this call returns: they use its caller's state.
  for (unsigned seen = claims->finished.load(); seen < claimed; seen = claims->finished.load())
    claims->finished.wait(seen);
  if (!outcome) return outcome;
  // What no other connection could do is done here, from the start.
  for (unsigned k = 0; k < parts; ++k)
    if (claims->undone[k])
      if (auto redone = job(connection, k); !redone) return redone;
  return {};
}

Result<std::vector<RankedMatch>> rank_matches(Connection& connection, const std::vector<std::string>& phrases,
                                              const TokenCounts::Snapshot* counts, std::size_t limit,
                                              const Elsewhere& elsewhere, unsigned parts) {
  if (phrases.empty()) return std::vector<RankedMatch>{};
  std::string query;
  for (const auto& phrase : phrases) query += (query.empty() ? "" : " ") + phrase;
  Given given(phrases.size());
  for (std::size_t i = 0; counts && i < phrases.size(); ++i) given[i] = counts->phrase_rows.find(phrases[i]);
  std::optional<std::vector<std::int64_t>> known;  // where every phrase's rows are given
  if (std::ranges::all_of(given, [](const auto& rows) { return rows.has_value(); })) {
    known.emplace();
    for (const auto& rows : given) known->push_back(*rows);
    // A phrase in no row leaves the query without a match.
    if (std::ranges::find(*known, 0) != known->end()) return std::vector<RankedMatch>{};
    // The walk reads every phrase's list, and of a lone phrase notes every entry as a match; a part of a
    // short list costs more to start than to walk.
    std::int64_t entries = 0;
    for (const std::int64_t rows : *known) entries += rows;
    if (known->size() == 1) entries *= kMatchToEntry;
    parts = static_cast<unsigned>(std::min<std::int64_t>(parts, 1 + entries / kEntriesPerPart));
  }
  // Parts need the row ids' extent, which held counts tell.
  if (!counts || !elsewhere || parts == 0) parts = 1;
  std::vector<Part> walked(parts);
  const auto extent = counts ? static_cast<std::int64_t>(counts->extent) : 0;
  for (unsigned k = 0; k < parts; ++k) {
    if (k > 0) walked[k].first = extent * k / parts;
    if (k + 1 < parts) walked[k].last = extent * (k + 1) / parts - 1;
  }
  auto done = run_in_parts(connection, parts, elsewhere, [&](Connection& on, unsigned k) {
    auto& part = walked[k];
    part.collector = Collector{.counts = counts, .known = known ? &*known : nullptr, .limit = limit};
    if (!known) part.collector.matches = SpareMatches::shared().take();
    return walk(on, query, phrases, given, part);
  });
  if (!done) return std::unexpected(done.error());

  std::vector<std::int64_t> hits;
  if (!known) hits = phrase_rows(walked, phrases, given, counts);
  int read = -1;  // the phrases FTS5 read, as the first part with a match tells
  for (const auto& part : walked)
    if (read < 0) read = part.collector.phrases;
  if (read < 0) return std::vector<RankedMatch>{};
  if (static_cast<std::size_t>(read) != phrases.size())
    return std::unexpected(Error::protocol("FTS5 read the query's phrases otherwise"));
  if (!known) score_counted(walked, hits);
  std::vector<RankedMatch> ranked;
  for (const auto& part : walked) ranked.insert(ranked.end(), part.collector.best.begin(), part.collector.best.end());
  if (ranked.size() > limit) {
    std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit), ranked.end(), better);
    ranked.resize(limit);
  }
  std::sort(ranked.begin(), ranked.end(), better);
  return ranked;
}

Result<fts5_api*> fts5_api_of(Connection& connection) {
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
  return api;
}

Result<void> register_fts_rank(Connection& connection) {
  auto api = fts5_api_of(connection);
  if (!api) return std::unexpected(api.error());
  const int rc = (*api)->xCreateFunction(*api, "bm25_collect", nullptr, bm25_collect, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(connection.error_for(rc));
  return {};
}

}  // namespace database
