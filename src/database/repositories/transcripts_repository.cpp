#include "database/repositories/transcripts_repository.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <thread>

#include "core/files.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/log.h"
#include "core/processors.h"
#include "database/fts_excerpt.h"
#include "database/fts_rank.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/text_folding.h"

namespace database::repositories {
namespace {

constexpr const char* kTarget = "app_lib::database::repositories::transcript";

constexpr const char* kInsertFolderSegment =
    "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// What a meeting folder's "metadata.json" says of its recording: when it started and how long it lasted.
struct RecordedTimes {
  std::optional<std::string> started_at;  // RFC 3339
  std::optional<double> duration_seconds;
};

RecordedTimes recorded_times(const std::filesystem::path& folder) {
  RecordedTimes times;
  auto text = core::files::read_all(folder / "metadata.json");
  if (!text) return times;
  const core::Json metadata = core::Json::parse(*text, nullptr, false);
  if (!metadata.is_object()) return times;
  if (auto at = metadata.find("created_at"); at != metadata.end() && at->is_string()) {
    if (auto instant = parse_date_time_text(at->get<std::string>())) times.started_at = DateTimeUtc{*instant}.rfc3339();
  }
  if (auto length = metadata.find("duration_seconds"); length != metadata.end() && length->is_number() &&
                                                       std::isfinite(length->get<double>()) &&
                                                       length->get<double>() >= 0)
    times.duration_seconds = length->get<double>();
  return times;
}

// The meeting row a transcript save starts with, updated now; it was created when its recording started
// and lasts as long as that recording did, as far as its folder tells, else it was created now.
Result<void> insert_meeting(Connection& conn, std::string_view id, std::string_view title,
                            const std::optional<std::string>& folder_path) {
  const std::string now = now_rfc3339();
  const RecordedTimes times = folder_path ? recorded_times(*folder_path) : RecordedTimes{};
  auto created = conn.execute(
      "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, duration_seconds) VALUES (?, ?, ?, ?, ?, "
      "?)",
      id, title, times.started_at.value_or(now), now, folder_path, times.duration_seconds);
  if (!created) return std::unexpected(created.error());
  return {};
}

Result<void> insert_folder_segments(Connection& conn, std::string_view meeting_id,
                                    const std::vector<FolderSegment>& segments) {
  auto statement = conn.prepare(kInsertFolderSegment);
  if (!statement) return std::unexpected(statement.error());
  for (const auto& s : segments) {
    if (auto reset = statement->reset(); !reset) return reset;
    statement->bind_all(s.id, meeting_id, s.text, s.timestamp, s.audio_start_time, s.audio_end_time, s.duration);
    if (auto done = conn.run_to_end(*statement); !done) return std::unexpected(done.error());
  }
  return {};
}

// The substring search without an index: rows come in the order of the transcripts table.
constexpr const char* kScanStatement =
    "SELECT m.id, m.title, t.transcript, t.timestamp\n"
    "FROM meetings m\n"
    "JOIN transcripts t ON m.id = t.meeting_id\n"
    "WHERE LOWER(t.transcript) LIKE ?\n"
    "LIMIT 100";

// The same rows in the same order: the trigram index folds more than LOWER does, so it only proposes
// candidates and the scan's own predicate decides; walking the index by rowid keeps the table's order.
constexpr const char* kTrigramStatement =
    "SELECT m.id, m.title, t.transcript, t.timestamp\n"
    "FROM transcripts_trigram g\n"
    "JOIN transcripts t ON t.rowid = g.rowid\n"
    "JOIN meetings m ON m.id = t.meeting_id\n"
    "WHERE g.transcript LIKE ?1 AND LOWER(t.transcript) LIKE ?1\n"
    "ORDER BY g.rowid\n"
    "LIMIT 100";

// The ranked search as one join: every match is joined to its segment and meeting before the ranking.
constexpr const char* kJoinedStatement =
    "SELECT m.id, m.title, snippet(transcripts_fts, 0, '', '', '\xE2\x80\xA6', 24), t.timestamp\n"
    "FROM transcripts_fts\n"
    "JOIN transcripts t ON t.rowid = transcripts_fts.rowid\n"
    "JOIN meetings m ON m.id = t.meeting_id\n"
    "WHERE transcripts_fts MATCH ?\n"
    "ORDER BY bm25(transcripts_fts)\n"
    "LIMIT 100";

// The same rows in the same order while each of the best 100 matches has its segment and meeting: the
// index ranks alone (`rank_matches`), by the same bm25 and with ties in index order as the join's sorter
// keeps them, and only those 100 are joined; a missing segment or meeting shows as a row without a meeting
// id. The excerpts are cut afterwards: cut in the ranking, a sorter cuts one for every row it holds on the
// way, several hundred for a common word, and cutting one costs more than ranking a match.
constexpr const char* kRankedRow =
    "SELECT m.id, m.title, t.transcript, t.timestamp FROM transcripts t LEFT JOIN meetings m ON m.id = t.meeting_id "
    "WHERE t.rowid = ?";

// The trigram index narrows a LIKE pattern only through three characters in a row without a wildcard;
// below that it would read every row of its own, slower than the plain scan.
bool has_trigram(std::string_view pattern) {
  int run = 0;
  for (unsigned char c : pattern) {
    if (c == '%' || c == '_') {
      run = 0;
    } else if ((c & 0xC0) != 0x80 && ++run == 3) {
      return true;
    }
  }
  return false;
}

Result<TranscriptSearchResult> read_hit(const Row& row) {
  TranscriptSearchResult hit;
  hit.id = row.text_at(0).value_or("");
  hit.title = row.text_at(1).value_or("");
  hit.match_context = row.text_at(2).value_or("");
  hit.timestamp = row.text_at(3).value_or("");
  return hit;
}

// A ranked row: its segment's text still in `match_context`, to be replaced by the excerpt; none without a
// segment or a meeting.
using Ranked = std::optional<TranscriptSearchResult>;

Result<std::vector<Ranked>> read_ranked(Connection& conn, std::span<const RankedMatch> best) {
  auto statement = conn.prepare(kRankedRow);
  if (!statement) return std::unexpected(statement.error());
  std::vector<Ranked> ranked;
  for (const auto& match : best) {
    if (auto reset = statement->reset(); !reset) return std::unexpected(reset.error());
    statement->bind_all(match.row);
    auto found = statement->step();
    if (!found) return std::unexpected(found.error());
    Ranked& r = ranked.emplace_back();
    if (*found) {
      const Row row = statement->row();
      if (row.text_at(0) && row.text_at(2)) {
        auto hit = read_hit(row);
        if (!hit) return std::unexpected(hit.error());
        r = std::move(*hit);
      }
    }
  }
  return ranked;
}

// An excerpt depends only on its row's text and the query's matches in it: cut from the text alone, it is
// the one FTS5 cuts in the whole index.
Result<void> cut_excerpts(Connection& conn, const std::vector<std::string>& phrases, std::vector<Ranked>& ranked) {
  auto cutter = ExcerptCutter::open(conn, phrases);
  if (!cutter) return std::unexpected(cutter.error());
  for (auto& r : ranked) {
    if (!r) continue;
    auto excerpt = cutter->cut(r->match_context);
    if (!excerpt) return std::unexpected(excerpt.error());
    // A text the query does not match is not the text the index holds for the row: only the join knows.
    if (!*excerpt) return std::unexpected(Error::row_not_found());
    r->match_context = std::move(**excerpt);
  }
  return {};
}

// Each word of the query as a quoted prefix phrase: the query is these, joined by spaces.
std::vector<std::string> fts_phrases(std::string_view query) {
  std::vector<std::string> phrases;
  for (std::string_view token : split_unicode_whitespace(query)) {
    if (!has_alphanumeric(token)) continue;
    std::string phrase = "\"";
    for (char c : token) {
      if (c == '"') phrase += '"';
      phrase += c;
    }
    phrases.push_back(phrase + "\"*");
  }
  return phrases;
}

std::string join_phrases(const std::vector<std::string>& phrases) {
  std::string fts;
  for (const auto& phrase : phrases) fts += (fts.empty() ? "" : " ") + phrase;
  return fts;
}

// Walking a common word's matches in parts on several connections at once saves more than the threads
// cost once the index is this large; more parts than this gain little on the lists of a million rows.
constexpr std::size_t kRowsToWalkInParts = 50'000;
constexpr unsigned kMostParts = 6;

Result<std::vector<Ranked>> rank_first(Pool& pool, Connection& conn, const std::vector<std::string>& phrases) {
  // The counts must be those of the state the ranking reads: one read transaction for both.
  auto tx = Transaction::begin(conn, Transaction::Mode::read);
  if (!tx) return std::unexpected(tx.error());
  auto counts = pool.token_counts().current(conn);
  if (!counts)
    core::log::warn(kTarget, "Token counts unreadable, ranking from the size table: {}", counts.error().text());
  const TokenCounts::Snapshot* held = counts ? counts->get() : nullptr;
  Elsewhere elsewhere;
  unsigned parts = 1;
  if (held && held->extent >= kRowsToWalkInParts) {
    parts = std::clamp(core::available_processors(), 1u, kMostParts);
    elsewhere = [&pool, held](const std::function<Result<void>(Connection&)>& job) {
      auto other = pool.try_acquire();
      if (!other) return false;
      auto other_tx = Transaction::begin(**other, Transaction::Mode::read);
      if (!other_tx) return false;
      auto same = in_state(**other, held->state);
      return same && *same && job(**other).has_value();
    };
  }
  auto best = rank_matches(conn, phrases, held, 100, elsewhere, parts);
  if (!best) return std::unexpected(best.error());
  // The best rows' segments and excerpts here: cut from the texts alone they cost less than waking another
  // core to share them out.
  auto ranked = read_ranked(conn, *best);
  if (!ranked) return std::unexpected(ranked.error());
  if (auto cut = cut_excerpts(conn, phrases, *ranked); !cut) return std::unexpected(cut.error());
  if (auto ended = tx->rollback(); !ended) return std::unexpected(ended.error());
  return ranked;
}

}  // namespace

Result<std::string> TranscriptsRepository::save_transcript(Pool& pool, std::string_view meeting_title,
                                                           const std::vector<SegmentInput>& segments,
                                                           const std::optional<std::string>& folder_path) {
  const std::string meeting_id = core::ids::prefixed("meeting-");
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto& conn = **connection;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());

  auto created = insert_meeting(conn, meeting_id, meeting_title, folder_path);
  if (!created) {
    core::log::error(kTarget, "Failed to create meeting (title {}): {}", core::log::size_of(meeting_title),
                     created.error().text());
    return std::unexpected(created.error());
  }
  core::log::info(kTarget, "Successfully created meeting with id: {}", meeting_id);

  auto statement = conn.prepare(
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
      "speaker, word_timings) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!statement) return std::unexpected(statement.error());
  for (const auto& s : segments) {
    (void)statement->reset();
    statement->bind_all(core::ids::prefixed("transcript-"), meeting_id, s.text, s.timestamp, s.audio_start_time,
                        s.audio_end_time, s.duration, s.speaker, s.word_timings);
    if (auto done = conn.run_to_end(*statement); !done) {
      core::log::error(kTarget, "Failed to save transcript segment for meeting {}: {}", meeting_id,
                       done.error().text());
      return std::unexpected(done.error());
    }
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  core::log::info(kTarget, "Successfully saved {} transcript segments for meeting {}", segments.size(), meeting_id);
  return meeting_id;
}

Result<void> TranscriptsRepository::save_imported_transcript(Pool& pool, std::string_view meeting_id,
                                                             std::string_view meeting_title,
                                                             std::string_view folder_path,
                                                             const std::vector<FolderSegment>& segments) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto& conn = **connection;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto created = insert_meeting(conn, meeting_id, meeting_title, std::optional<std::string>(folder_path));
  if (!created) return std::unexpected(created.error());
  if (auto done = insert_folder_segments(conn, meeting_id, segments); !done) return done;
  return tx->commit();
}

Result<void> TranscriptsRepository::replace_meeting_transcripts(Pool& pool, std::string_view meeting_id,
                                                                const std::vector<FolderSegment>& segments) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto& conn = **connection;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto done = conn.execute("DELETE FROM transcripts WHERE meeting_id = ?", meeting_id); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = insert_folder_segments(conn, meeting_id, segments); !done) return done;
  return tx->commit();
}

Result<std::vector<Transcript>> TranscriptsRepository::get_transcripts_for_meeting(Pool& pool,
                                                                                   std::string_view meeting_id) {
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  return (*connection)
      ->fetch_all<Transcript>(
          "SELECT id, meeting_id, transcript, timestamp, summary, action_items, key_points, audio_start_time, "
          "audio_end_time, duration, speaker FROM transcripts WHERE meeting_id = ? " +
              std::string(kSegmentOrder),
          read_transcript, meeting_id);
}

Result<void> TranscriptsRepository::update_transcript_text(Pool& pool, std::string_view transcript_id,
                                                           std::string_view text) {
  auto changed = pool.execute("UPDATE transcripts SET transcript = ? WHERE id = ?", text, transcript_id);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Result<std::uint64_t> TranscriptsRepository::update_transcript_speakers(
    Pool& pool, const std::vector<std::pair<std::string, std::string>>& labels) {
  if (labels.empty()) return 0;
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto& conn = **connection;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto statement = conn.prepare("UPDATE transcripts SET speaker = ? WHERE id = ?");
  if (!statement) return std::unexpected(statement.error());
  std::uint64_t total = 0;
  for (const auto& [id, speaker] : labels) {
    (void)statement->reset();
    statement->bind_all(speaker, id);
    auto changed = conn.run_to_end(*statement);
    if (!changed) return std::unexpected(changed.error());
    total += *changed;
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  core::log::info(kTarget, "Updated speaker labels for {} transcripts", total);
  return total;
}

std::optional<std::string> TranscriptsRepository::build_fts_query(std::string_view query) {
  const auto phrases = fts_phrases(query);
  if (phrases.empty()) return std::nullopt;
  return join_phrases(phrases);
}

Result<std::vector<TranscriptSearchResult>> TranscriptsRepository::search_transcripts(Pool& pool,
                                                                                      std::string_view query) {
  if (is_blank(query)) return std::vector<TranscriptSearchResult>{};
  const auto phrases = fts_phrases(query);
  if (phrases.empty()) return search_transcripts_like(pool, query);
  const auto fts = join_phrases(phrases);

  auto hits = [&]() -> Result<std::vector<TranscriptSearchResult>> {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(connection.error());
    auto& conn = **connection;
    const auto joined = [&] { return conn.fetch_all<TranscriptSearchResult>(kJoinedStatement, read_hit, fts); };
    auto ranked = rank_first(pool, conn, phrases);
    // Whatever the shortcut cannot answer exactly (a damaged index among them), the whole join answers.
    if (!ranked) {
      core::log::warn(kTarget, "Ranking a query of {} by the whole join: {}", core::log::size_of(query),
                      ranked.error().text());
      return joined();
    }
    std::vector<TranscriptSearchResult> found;
    for (auto& hit : *ranked) {
      // A segment without its row or its meeting leaves room for the next match: only the whole join knows it.
      if (!hit) return joined();
      found.push_back(std::move(*hit));
    }
    return found;
  }();
  if (!hits) {
    // A pool failure is not a search failure the LIKE path could answer.
    if (hits.error().kind == ErrorKind::pool_closed || hits.error().kind == ErrorKind::pool_timed_out) return hits;
    core::log::error(kTarget, "FTS search failed for a query of {}, falling back to LIKE: {}", core::log::size_of(query),
                     hits.error().text());
    return search_transcripts_like(pool, query);
  }
  if (hits->empty()) return search_transcripts_like(pool, query);
  return hits;
}

Result<std::vector<TranscriptSearchResult>> TranscriptsRepository::search_transcripts_like(Pool& pool,
                                                                                           std::string_view query) {
  const std::string pattern = "%" + fold_case(query).text + "%";
  auto connection = pool.acquire();
  if (!connection) return std::unexpected(connection.error());
  auto rows = [&]() -> Result<std::vector<TranscriptSearchResult>> {
    if (!has_trigram(pattern))
      return (*connection)->fetch_all<TranscriptSearchResult>(kScanStatement, read_hit, pattern);
    auto indexed = (*connection)->fetch_all<TranscriptSearchResult>(kTrigramStatement, read_hit, pattern);
    if (indexed) return indexed;
    core::log::error(kTarget, "Trigram search failed for a query of {}, scanning instead: {}", core::log::size_of(query),
                     indexed.error().text());
    return (*connection)->fetch_all<TranscriptSearchResult>(kScanStatement, read_hit, pattern);
  }();
  if (!rows) return rows;
  for (auto& hit : *rows) hit.match_context = get_match_context(hit.match_context, query);
  return rows;
}

std::string TranscriptsRepository::get_match_context(std::string_view text, std::string_view query) {
  constexpr std::size_t kAround = 100;
  const FoldedText folded_text = fold_case(text);
  const std::string folded_query = fold_case(query).text;
  const std::size_t found = folded_text.text.find(folded_query);
  if (found == std::string::npos) return std::string(prefix_code_points(text, 200));

  // Offsets in the folded copy are carried back to the text as given: folding can change byte lengths.
  const std::size_t p = folded_text.source_begin(found);
  const std::size_t match_end = folded_query.empty() ? p : folded_text.source_end(found + folded_query.size() - 1);
  std::size_t start = p > kAround ? p - kAround : 0;
  std::size_t end = std::min(match_end + kAround, text.size());
  start = next_boundary(text, start);
  end = previous_boundary(text, end);
  if (start > end) start = end;

  std::string context;
  if (p > kAround) context += "...";
  context.append(text.substr(start, end - start));
  if (end < text.size()) context += "...";
  return context;
}

}  // namespace database::repositories
