#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "core/log.h"
#include "core/processors.h"
#include "database/fts_rank.h"
#include "database/repositories/text_folding.h"
#include "database/repository_fixture.h"

namespace database::repositories {
namespace {

using Repo = TranscriptsRepository;
class Transcripts : public testing::RepositoryTest {
 protected:
  std::vector<std::string> contexts(const std::string& query) {
    auto hits = Repo::search_transcripts(pool(), query);
    EXPECT_TRUE(hits) << hits.error().text();
    std::vector<std::string> out;
    for (const auto& hit : hits.value_or(std::vector<TranscriptSearchResult>{})) out.push_back(hit.match_context);
    return out;
  }
};

TEST_F(Transcripts, PrefixSearchFoldsDiacritics) {
  const std::string id = save_meeting("Kunden", {segment("Termin mit Frau Müller am Dienstag", 1.0)});
  auto hits = Repo::search_transcripts(pool(), "mull");
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].id, id);
  EXPECT_EQ((*hits)[0].title, "Kunden");
  EXPECT_EQ((*hits)[0].match_context, "Termin mit Frau Müller am Dienstag");
  EXPECT_EQ((*hits)[0].timestamp, "00:00");
  EXPECT_EQ(contexts("Muller").size(), 1u);
  EXPECT_TRUE(contexts("   ").empty());
}

TEST_F(Transcripts, IndexFollowsTextEditsButNotSpeakerEdits) {
  const std::string id = save_meeting("Edit", {segment("alpha words", 1.0)});
  const std::string segment_id = Repo::get_transcripts_for_meeting(pool(), id)->at(0).id;
  const auto index_pages = [&] { return count("SELECT COUNT(*) FROM transcripts_fts_data"); };
  const auto changes_before = count("SELECT total_changes()");
  (void)changes_before;
  const auto pages_before = index_pages();
  ASSERT_EQ(*Repo::update_transcript_speakers(pool(), {{segment_id, "Anna"}, {"transcript-unknown", "Ben"}}), 1u);
  EXPECT_EQ(index_pages(), pages_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'alpha'"), 1);

  ASSERT_TRUE(Repo::update_transcript_text(pool(), segment_id, "beta words"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'alpha'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'beta'"), 1);
  exec("INSERT INTO transcripts_fts(transcripts_fts) VALUES ('integrity-check')");
  EXPECT_EQ(*Repo::update_transcript_speakers(pool(), {}), 0u);
}

TEST_F(Transcripts, AFailingSecondInsertLeavesNothingBehind) {
  // A trigger stands in for any failure of the engine on the second row.
  exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON transcripts WHEN new.transcript = 'second' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto meetings_before = count("SELECT COUNT(*) FROM meetings");
  auto saved = Repo::save_transcript(pool(), "Broken", {segment("first", 1.0), segment("second", 2.0)}, std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "error returned from database: (code: 1811) refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), meetings_before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'first'"), 0);

  const std::string id = save_meeting("Kept", {segment("old", 1.0)});
  FolderSegment ok{"s-new", "new", "0", 1.0, 2.0, 1.0};
  FolderSegment bad{"s-bad", "second", "0", 3.0, 4.0, 1.0};
  ASSERT_FALSE(Repo::replace_meeting_transcripts(pool(), id, {ok, bad}));
  EXPECT_EQ(Repo::get_transcripts_for_meeting(pool(), id)->at(0).transcript, "old");
}

TEST_F(Transcripts, SegmentsReadBackInPlaybackOrderAndPage) {
  const std::string id = save_meeting("Order", {segment("five", 5.0), segment("none"), segment("one", 1.0)});
  std::vector<std::string> texts;
  const auto rows = Repo::get_transcripts_for_meeting(pool(), id);
  ASSERT_TRUE(rows);
  for (const auto& t : *rows) texts.push_back(t.transcript);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "five", "none"}));
  const auto details = MeetingsRepository::get_meeting(pool(), id);
  EXPECT_EQ(details->transcripts[2].text, "none");

  const std::string paged = save_meeting(
      "Paged", {segment("s1", 1.0), segment("s2", 2.0), segment("s3", 3.0), segment("s4", 4.0), segment("s5", 5.0)});
  auto page = MeetingsRepository::get_meeting_transcripts_paginated(pool(), paged, 2, 2);
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_EQ(page->total, 5);
  ASSERT_EQ(page->transcripts.size(), 2u);
  EXPECT_EQ(page->transcripts[0].transcript, "s3");
  EXPECT_EQ(page->transcripts[1].transcript, "s4");
  EXPECT_EQ(MeetingsRepository::get_meeting_transcripts_paginated(pool(), " ", 2, 0).error().text(),
            "encountered unexpected or invalid data: meeting_id cannot be empty");
}

TEST_F(Transcripts, ImportedSegmentsKeepTheirIds) {
  ASSERT_TRUE(Repo::save_imported_transcript(pool(), "meeting-x", "Imported", "/tmp/folder",
                                             {FolderSegment{"seg-1", "imported words", "0", 0.0, 1.0, 1.0}}));
  auto rows = Repo::get_transcripts_for_meeting(pool(), "meeting-x");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).id, "seg-1");
  EXPECT_EQ(contexts("imported").size(), 1u);
}

TEST_F(Transcripts, LikeFallbackAnswersAMiddleOfAWord) {
  save_meeting("Fallback", {segment("the quarterly review", 1.0)});
  EXPECT_EQ(contexts("arterl"), (std::vector<std::string>{"the quarterly review"}));
  exec("DROP TABLE transcripts_fts");  // a broken index must not reach the caller
  EXPECT_EQ(contexts("review").size(), 1u);
  exec("DROP TABLE transcripts_trigram");
  EXPECT_EQ(contexts("arterl"), (std::vector<std::string>{"the quarterly review"}));
}

// The substring search as it was before the trigram index: its answers are the golden ones.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> scanned(Pool& pool,
                                                                                    const std::string& query) {
  auto conn = pool.acquire();
  auto rows = (*conn)->fetch_all<TranscriptSearchResult>(
      "SELECT m.id, m.title, t.transcript, t.timestamp\n"
      "FROM meetings m\n"
      "JOIN transcripts t ON m.id = t.meeting_id\n"
      "WHERE LOWER(t.transcript) LIKE ?\n"
      "LIMIT 100",
      [](Row& row) -> Result<TranscriptSearchResult> {
        return TranscriptSearchResult{*row.text_at(0), *row.text_at(1), *row.text_at(2), *row.text_at(3)};
      },
      "%" + fold_case(query).text + "%");
  EXPECT_TRUE(rows) << rows.error().text();
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> out;
  for (const auto& hit : rows.value_or(std::vector<TranscriptSearchResult>{})) {
    out.emplace_back(hit.id, hit.title, Repo::get_match_context(hit.match_context, query), hit.timestamp);
  }
  return out;
}

TEST_F(Transcripts, SubstringSearchAnswersAsTheFullScanDid) {
  // Segments of many meetings interleaved, so the table's order is not the meetings' order; cases and
  // letters that LOWER folds differently from the trigram index; wildcards inside texts.
  const std::vector<std::string> words = {
      "the",     "budget",   "Quarterly", "QUARTERLY",   "quarterly", "Müller", "MÜLLER", "müller",  "Straße",
      "STRASSE", "İstanbul", "istanbul",  "Sørensen",    "naïve",     "résumé", "RÉSUMÉ", "日本語",  "🎉",
      "50%",     "a_c",      "abc",       "under_score", "b-d",       "ẞig",    "...",    "Ünïcödé", "ok"};
  std::mt19937 rng(11);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  {
    auto conn = pool().acquire();
    ASSERT_TRUE((*conn)->execute_batch("BEGIN"));
    for (int m = 0; m < 12; ++m) {
      ASSERT_TRUE((*conn)->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, 'x', 'x')",
                                   "meeting-" + std::to_string(m), "Meeting " + std::to_string(m)));
    }
    for (int i = 0; i < 2500; ++i) {
      std::string text;
      for (int w = 0, n = 3 + static_cast<int>(rng() % 12); w < n; ++w) {
        if (w > 0) text += ' ';
        if (rng() % 3 == 0) {
          for (int k = 0, length = 2 + static_cast<int>(rng() % 7); k < length; ++k) text += letters[rng() % 26];
        } else {
          text += words[rng() % words.size()];
        }
      }
      ASSERT_TRUE((*conn)->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)",
          "segment-" + std::to_string(i), "meeting-" + std::to_string(rng() % 12), text, "t" + std::to_string(i)));
    }
    // Edits and deletions after the fact go through the index's triggers.
    ASSERT_TRUE((*conn)->execute_batch(
        "UPDATE transcripts SET transcript = 'rewritten quarterly Müller ' || transcript WHERE rowid % 7 = 0;"
        "DELETE FROM transcripts WHERE rowid % 11 = 0;"
        "DELETE FROM meetings WHERE id = 'meeting-3';"
        "COMMIT;"
        "INSERT INTO transcripts_trigram(transcripts_trigram) VALUES ('integrity-check');"));
  }

  const std::vector<std::string> queries = {
      // inside words, in any ASCII case; more than 100 rows; untrimmed
      "arterl", "ARTERL", "quarterly", "the", "  the  ", "ller m", "ten qu", "nowhere-at-all",
      // letters LOWER leaves as they are while the trigram index folds them
      "üll", "ÜLL", "MÜLL", "straße", "STRASSE", "ss", "İst", "ist", "sørensen", "sorensen", "ésu", "ẞig", "ßig",
      "ünïc", "日本", "本語", "🎉",
      // wildcards, and runs too short for a trigram
      "a_c", "b%d", "50%", "%", "_", "___", "...", "e", "zz"};
  core::log::CaptureSink log;
  for (const auto& query : queries) {
    SCOPED_TRACE(query);
    auto hits = Repo::search_transcripts_like(pool(), query);
    ASSERT_TRUE(hits) << hits.error().text();
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> got;
    for (const auto& hit : *hits) got.emplace_back(hit.id, hit.title, hit.match_context, hit.timestamp);
    EXPECT_EQ(got, scanned(pool(), query));
  }
  EXPECT_EQ(scanned(pool(), "the").size(), 100u);  // the cut at 100 is part of what is compared
  EXPECT_FALSE(log.contains(core::log::Level::error, "Trigram search failed"));  // the index answered
}

// The ranked search as it was before the index ranked on its own, with its fallback: the golden answers.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> joined(Pool& pool,
                                                                                   const std::string& query) {
  const auto fts = Repo::build_fts_query(query);
  if (!fts) return scanned(pool, query);
  auto conn = pool.acquire();
  auto rows = (*conn)->fetch_all<TranscriptSearchResult>(
      "SELECT m.id, m.title, snippet(transcripts_fts, 0, '', '', '\xE2\x80\xA6', 24), t.timestamp\n"
      "FROM transcripts_fts\n"
      "JOIN transcripts t ON t.rowid = transcripts_fts.rowid\n"
      "JOIN meetings m ON m.id = t.meeting_id\n"
      "WHERE transcripts_fts MATCH ?\n"
      "ORDER BY bm25(transcripts_fts)\n"
      "LIMIT 100",
      [](Row& row) -> Result<TranscriptSearchResult> {
        return TranscriptSearchResult{*row.text_at(0), *row.text_at(1), *row.text_at(2), *row.text_at(3)};
      },
      *fts);
  if (!rows || rows->empty()) return scanned(pool, query);
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> out;
  for (const auto& hit : *rows) out.emplace_back(hit.id, hit.title, hit.match_context, hit.timestamp);
  return out;
}

using Answers = std::vector<std::tuple<std::string, std::string, std::string, std::string>>;

Answers search(Pool& pool, const std::string& query) {
  auto hits = Repo::search_transcripts(pool, query);
  EXPECT_TRUE(hits) << hits.error().text();
  Answers got;
  for (const auto& hit : hits.value_or(std::vector<TranscriptSearchResult>{}))
    got.emplace_back(hit.id, hit.title, hit.match_context, hit.timestamp);
  return got;
}

TEST_F(Transcripts, RankedSearchAnswersAsTheJoinedRankingDid) {
  // Few words and short segments: many matches share a score, so the order of ties is compared too.
  const std::vector<std::string> words = {"budget", "Budgets", "review", "roadmap", "Müller", "muller",  "team",
                                          "the",    "next",    "week",   "say\"hi", "naïve",  "Ångström"};
  std::mt19937 rng(5);
  {
    auto conn = pool().acquire();
    ASSERT_TRUE((*conn)->execute_batch("BEGIN"));
    for (int m = 0; m < 9; ++m) {
      ASSERT_TRUE((*conn)->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, 'x', 'x')",
                                   "meeting-" + std::to_string(m), "Meeting " + std::to_string(m)));
    }
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      for (int w = 0, n = 1 + static_cast<int>(rng() % 6); w < n; ++w)
        text += (w ? " " : "") + words[rng() % words.size()];
      ASSERT_TRUE((*conn)->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)",
          "segment-" + std::to_string(i), "meeting-" + std::to_string(rng() % 9), text, "t" + std::to_string(i)));
    }
    ASSERT_TRUE(
        (*conn)->execute_batch("UPDATE transcripts SET transcript = transcript || ' roadmap' WHERE rowid % 13 = 0;"
                               "DELETE FROM transcripts WHERE rowid % 17 = 0;"
                               "COMMIT;"));
  }
  const std::vector<std::string> queries = {
      "budget", "BUDG", "review roadmap", "mull", "müller", "t",      "the next week", "say\"hi", "naive",
      "angst",  "zzz",  "ångström",       "team", "bu",     "roadma", "budgets"};
  const auto compare = [&](const char* stage, Pool& pool) {
    for (const auto& query : queries) {
      SCOPED_TRACE(std::string(stage) + ": " + query);
      EXPECT_EQ(search(pool, query), joined(pool, query));
    }
  };

  // The golden answers come from the word index as it was before it held prefixes.
  auto indexed = (**pool().acquire())
                     .fetch_one<std::string>("SELECT sql FROM sqlite_schema WHERE name = 'transcripts_fts'",
                                             [](Row& row) -> Result<std::string> { return *row.text_at(0); });
  ASSERT_TRUE(indexed) << indexed.error().text();
  ASSERT_NE(indexed->find("prefix="), std::string::npos);
  const auto reindex = [&](const std::string& create) {
    exec("DROP TABLE transcripts_fts; " + create +
         "; INSERT INTO transcripts_fts(transcripts_fts) VALUES ('rebuild');");
  };
  reindex(
      "CREATE VIRTUAL TABLE transcripts_fts USING fts5(transcript, content='transcripts', content_rowid='rowid', "
      "tokenize='unicode61 remove_diacritics 2')");
  std::map<std::string, Answers> before;
  for (const auto& query : queries) before[query] = joined(pool(), query);
  reindex(*indexed);
  for (const auto& query : queries) {
    SCOPED_TRACE("with prefixes: " + query);
    EXPECT_EQ(search(pool(), query), before[query]);
  }
  compare("whole", pool());
  EXPECT_EQ(joined(pool(), "budget").size(), 100u);

  // The rank itself, to the bit, for every match and not only where it decides the order: with the token
  // counts held in memory and from the size table; each phrase's rows counted in the walk, and then known
  // from the ranking before, so that the walk scores as it goes; the walk in parts on other connections at
  // once, or on this one where no other can take a part.
  {
    auto conn = pool().acquire();
    ASSERT_TRUE((*conn)->execute_batch("BEGIN"));
    const auto other_connection = [&](const TokenCounts::Snapshot* held) -> Elsewhere {
      return [&pool = pool(), held](const std::function<Result<void>(Connection&)>& job) {
        auto other = pool.try_acquire();
        if (!other || !Transaction::begin(**other, Transaction::Mode::read) || !in_state(**other, held->state).value())
          return false;
        return job(**other).has_value();
      };
    };
    const Elsewhere unable = [](const std::function<Result<void>(Connection&)>&) { return false; };
    const std::vector<std::vector<std::string>> cases = {
        {"\"budget\"*"}, {"\"review\"*", "\"roadmap\"*"}, {"\"t\"*"}, {"\"next\"*", "\"next\"*", "\"week\"*"}};
    for (const auto& phrases : cases) {
      std::string fts;
      for (const auto& phrase : phrases) fts += (fts.empty() ? "" : " ") + phrase;
      SCOPED_TRACE(fts);
      auto builtin = (*conn)->fetch_all<RankedMatch>(
          "SELECT rowid, bm25(transcripts_fts) FROM transcripts_fts WHERE transcripts_fts MATCH ? "
          "ORDER BY 2, 1",
          [](Row& row) -> Result<RankedMatch> {
            return RankedMatch{row.int64_at(0), row.real_at(1)};
          },
          fts);
      ASSERT_TRUE(builtin) << builtin.error().text();
      ASSERT_GT(builtin->size(), 100u);
      const auto expect_builtin = [&](const Result<std::vector<RankedMatch>>& ranked, std::size_t limit) {
        ASSERT_TRUE(ranked) << ranked.error().text();
        ASSERT_EQ(ranked->size(), std::min(limit, builtin->size()));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ranked->size(); ++i)
          differing += (*ranked)[i].row != (*builtin)[i].row || (*ranked)[i].score != (*builtin)[i].score;
        EXPECT_EQ(differing, 0u);
      };
      for (const auto& [helped, parts] : {std::pair{true, 3u}, {true, 1u}, {false, 4u}}) {
        for (const std::size_t limit : {SIZE_MAX, std::size_t{100}}) {
          SCOPED_TRACE(::testing::Message() << parts << " parts, limit " << limit);
          TokenCounts fresh;  // no phrase's rows known yet
          auto counts = fresh.current(**conn);
          ASSERT_TRUE(counts && *counts);
          const TokenCounts::Snapshot* held = counts->get();
          const Elsewhere elsewhere = helped ? other_connection(held) : unable;
          expect_builtin(rank_matches(**conn, phrases, held, limit, elsewhere, parts), limit);
          for (const auto& phrase : phrases) EXPECT_TRUE(held->phrase_rows.find(phrase)) << phrase;
          expect_builtin(rank_matches(**conn, phrases, held, limit, elsewhere, parts), limit);
          expect_builtin(rank_matches(**conn, phrases, nullptr, limit, elsewhere, parts), limit);
        }
      }
    }
    auto counts = pool().token_counts().current(**conn);
    ASSERT_TRUE(counts && *counts);
    const TokenCounts::Snapshot* held = counts->get();
    // Phrases FTS5 reads otherwise than given (two in one) cannot be weighed by their own rows, counted
    // or, the second time, known.
    EXPECT_FALSE(rank_matches(**conn, {"\"review\"* \"roadmap\"*"}, held));
    EXPECT_FALSE(rank_matches(**conn, {"\"review\"* \"roadmap\"*"}, held));
    auto elsewhen = held->state;
    elsewhen.back() ^= 1;
    EXPECT_TRUE(in_state(**conn, held->state).value());
    EXPECT_FALSE(in_state(**conn, elsewhen).value());
    ASSERT_TRUE((*conn)->execute_batch("COMMIT"));
  }

  // Held counts follow every change of the texts: rows that grow, shrink, come and go, or hold no word.
  exec(
      "UPDATE transcripts SET transcript = 'budget budget ' || transcript WHERE rowid % 5 = 0;"
      "UPDATE transcripts SET transcript = 'budget' WHERE rowid % 7 = 0;"
      "DELETE FROM transcripts WHERE rowid % 11 = 0;"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('late-1', 'meeting-1', "
      "'budget review budget', 'late'), ('late-2', 'meeting-2', '...', 'late');"
      "UPDATE transcripts SET transcript = '!!' WHERE rowid % 19 = 0;");
  compare("after edits", pool());

  // Segments whose meeting is gone (an older file without its foreign keys) drop out of the join before
  // the cut at 100; so does a segment the index still has but the table has not.
  exec("PRAGMA foreign_keys = OFF; DELETE FROM meetings WHERE id = 'meeting-4'; PRAGMA foreign_keys = ON;");
  compare("without a meeting", pool());
  exec(
      "DROP TRIGGER transcripts_fts_ad; DELETE FROM transcripts WHERE rowid IN (SELECT rowid FROM transcripts "
      "WHERE transcript LIKE 'budget%' LIMIT 5);");
  compare("without a segment", pool());
  // A damaged size table fails the ranking in both forms, and the substring search answers. Counts held
  // from before the damage still rank; a process that reads them afresh meets it.
  exec(
      "DELETE FROM transcripts_fts_docsize WHERE id = (SELECT MIN(rowid) FROM transcripts WHERE transcript LIKE "
      "'%team%')");
  auto reopened = Pool::open(dir / "velmorin.sqlite");
  ASSERT_TRUE(reopened) << reopened.error().text();
  core::log::CaptureSink log;
  compare("without a row size", **reopened);
  EXPECT_TRUE(log.contains(core::log::Level::error, "FTS search failed for a query of "));
  EXPECT_FALSE(log.contains("team"));
}

TEST_F(Transcripts, ExcerptsOfLongSegmentsAreThoseTheWholeIndexCuts) {
  // Segments of several sentences, longer than an excerpt, so its window moves to the best matches and to
  // the start of a sentence; words split by the tokenizer make phrases of two tokens.
  const std::vector<std::string> words = {"budget", "review",   "roadmap", "the",   "next",     "week", "Müller",
                                          "team",   "road-map", "say\"hi", "naïve", "Ångström", "a",    "we"};
  const std::vector<std::string> stops = {". ", ": ", "! ", "? ", ", ", " - ", "... "};
  std::mt19937 rng(17);
  {
    auto conn = pool().acquire();
    ASSERT_TRUE(
        (*conn)->execute_batch("BEGIN; INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                               "('meeting-0', 'Meeting 0', 'x', 'x'), ('meeting-1', 'Meeting 1', 'x', 'x')"));
    for (int i = 0; i < 600; ++i) {
      std::string text = rng() % 5 == 0 ? "\"" : "";
      for (int sentence = 0, n = 1 + static_cast<int>(rng() % 4); sentence < n; ++sentence) {
        for (int w = 0, length = 2 + static_cast<int>(rng() % 18); w < length; ++w)
          text += (w ? " " : "") + words[rng() % words.size()];
        text += stops[rng() % stops.size()];
      }
      ASSERT_TRUE((*conn)->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)",
          "segment-" + std::to_string(i), "meeting-" + std::to_string(i % 2), text, "t" + std::to_string(i)));
    }
    ASSERT_TRUE((*conn)->execute_batch("COMMIT"));
  }
  core::log::CaptureSink log;
  std::size_t cut = 0;
  for (const std::string query : {"budget", "review roadmap", "road-map", "road map", "say\"hi", "the next week",
                                  "mull", "naive angstrom", "budget budget", "a", "we team"}) {
    SCOPED_TRACE(query);
    const Answers answers = search(pool(), query);
    EXPECT_EQ(answers, joined(pool(), query));
    for (const auto& answer : answers) cut += std::get<2>(answer).find("\xE2\x80\xA6") != std::string::npos;
  }
  EXPECT_GT(cut, 300u);  // the windows were cut, not whole texts
  EXPECT_FALSE(log.contains(core::log::Level::warn, "by the whole join"));
}

TEST_F(Transcripts, ALargeIndexRankedInPartsAnswersAsTheJoinedRankingDid) {
  // Large enough for the search to walk its parts on several connections at once; the indexes are built
  // once after the rows, as a row at a time through the triggers takes long.
  const std::vector<std::string> words = {"budget", "review", "roadmap", "team",  "the",  "next",
                                          "week",   "Müller", "naïve",   "notes", "plan", "risk"};
  std::mt19937 rng(23);
  {
    auto conn = pool().acquire();
    ASSERT_TRUE((*conn)->execute_batch(
        "BEGIN; DROP TRIGGER transcripts_fts_ai; DROP TRIGGER transcripts_trigram_ai;"
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('meeting-0', 'Meeting 0', 'x', 'x'), "
        "('meeting-1', 'Meeting 1', 'x', 'x')"));
    auto insert =
        (*conn)->prepare("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(insert);
    for (int i = 0; i < 51'000; ++i) {
      std::string text;
      for (int w = 0, n = 2 + static_cast<int>(rng() % 26); w < n; ++w)
        text += (w ? (w % 9 == 0 ? ". " : " ") : "") + words[rng() % words.size()];
      ASSERT_TRUE(insert->reset());
      insert->bind_all("segment-" + std::to_string(i), "meeting-" + std::to_string(i % 2), text, "t");
      ASSERT_TRUE((*conn)->run_to_end(*insert));
    }
    ASSERT_TRUE(
        (*conn)->execute_batch("INSERT INTO transcripts_fts(transcripts_fts) VALUES ('rebuild');"
                               "INSERT INTO transcripts_trigram(transcripts_trigram) VALUES ('rebuild'); COMMIT"));
  }
  core::log::CaptureSink log;
  // Each twice: the second time the phrases' rows are known and the walk scores as it goes.
  for (const std::string query : {"budget", "mull", "review roadmap", "the next week", "naive risk plan", "no"}) {
    SCOPED_TRACE(query);
    const Answers expected = joined(pool(), query);
    EXPECT_EQ(search(pool(), query), expected);
    EXPECT_EQ(search(pool(), query), expected);
  }
  EXPECT_FALSE(log.contains(core::log::Level::warn, "by the whole join"));
  // Other connections took parts: as many as the processors this process may use allow, up to three here.
  EXPECT_GE(pool().size(), std::min(core::available_processors(), 3u));
}

TEST_F(Transcripts, PartsGoToWhicheverConnectionComesFirst) {
  // Every part runs once, here or on a connection a helper took; this thread holds its first part until a
  // helper has done one, so that both take parts. Where no other connection can, all are done here; and a
  // failure here waits for the parts the helpers took, which still use the caller's state.
  using namespace std::chrono_literals;
  auto conn = pool().acquire();
  ASSERT_TRUE(conn) << conn.error().text();
  const auto here = std::this_thread::get_id();
  const Elsewhere other = [&pool = pool()](const std::function<Result<void>(Connection&)>& job) {
    auto borrowed = pool.try_acquire();
    return borrowed && job(**borrowed).has_value();
  };
  const Elsewhere unable = [](const std::function<Result<void>(Connection&)>&) { return false; };
  for (const bool helpers : {true, false}) {
    SCOPED_TRACE(helpers ? "with helpers" : "without");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> runs(6, 0);
    int apart = 0;
    auto done = run_in_parts(**conn, 6, helpers ? other : unable, [&](Connection&, unsigned k) -> Result<void> {
      std::unique_lock lock(mutex);
      ++runs[k];
      if (std::this_thread::get_id() != here) {
        ++apart;
        changed.notify_all();
      } else if (helpers) {
        changed.wait_for(lock, 10s, [&] { return apart > 0; });
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(runs, std::vector<int>(6, 1));
    EXPECT_EQ(apart > 0, helpers);
  }
  auto helped = std::make_unique<std::vector<int>>(6, 0);
  auto failed = run_in_parts(**conn, 6, other, [&](Connection&, unsigned k) -> Result<void> {
    if (std::this_thread::get_id() == here) return std::unexpected(Error::row_not_found());
    std::this_thread::sleep_for(20ms);
    ++(*helped)[k];
    return {};
  });
  EXPECT_FALSE(failed);
  helped.reset();  // a helper still at work would write into freed memory
}

struct FtsCase {
  const char* name;
  const char* query;
  std::optional<std::string> expected;
};
class BuildFtsQuery : public ::testing::TestWithParam<FtsCase> {};
TEST_P(BuildFtsQuery, Builds) {
  EXPECT_EQ(TranscriptsRepository::build_fts_query(GetParam().query), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Queries, BuildFtsQuery,
                         ::testing::Values(FtsCase{"two_words", "hello world", R"("hello"* "world"*)"},
                                           FtsCase{"punctuation_only", " - && ", std::nullopt},
                                           FtsCase{"embedded_quote", "say\"hi", R"("say""hi"*)"},
                                           FtsCase{"non_ascii", "Müller", R"("Müller"*)"},
                                           FtsCase{"unicode_space", "a\u3000b", R"("a"* "b"*)"},
                                           FtsCase{"drops_symbols", "x - y", R"("x"* "y"*)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatchContext, CutsAroundTheHitOnCharacterBoundaries) {
  const std::string text = std::string(150, 'a') + "needle" + std::string(244, 'b');
  EXPECT_EQ(TranscriptsRepository::get_match_context(text, "NEEDLE"), "..." + text.substr(50, 100 + 6 + 100) + "...");

  const std::string at_100 = std::string(100, 'a') + "needle" + std::string(10, 'b');
  EXPECT_EQ(TranscriptsRepository::get_match_context(at_100, "needle"), at_100);

  const std::string long_text(300, 'z');
  EXPECT_EQ(TranscriptsRepository::get_match_context(long_text, "absent"), std::string(200, 'z'));
  std::string accents;
  for (int i = 0; i < 250; ++i) accents += "é";
  EXPECT_EQ(TranscriptsRepository::get_match_context(accents, "absent").size(), 400u);

  // "ẞ" (3 bytes) lower-cases to "ß" (2 bytes): offsets found in the folded copy must be carried back.
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "ẞ";
  wide += "Target";
  for (int i = 0; i < 60; ++i) wide += "é";
  const std::string context = TranscriptsRepository::get_match_context(wide, "target");
  EXPECT_NE(context.find("Target"), std::string::npos);
  EXPECT_TRUE(context.starts_with("..."));
  const std::string body = context.substr(3, context.size() - 3 - (context.ends_with("...") ? 3 : 0));
  EXPECT_NE(wide.find(body), std::string::npos);
  EXPECT_TRUE(body.starts_with("\xE1\xBA\x9E"));  // starts on a whole "ẞ"
  // 100 bytes before the hit at byte 180 is byte 80, inside a character: moved forward to 81.
  EXPECT_EQ(wide.find(body), 81u);
}

}  // namespace
}  // namespace database::repositories
