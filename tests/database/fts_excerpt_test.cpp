/*
 * Holds the excerpts of ExcerptCutter against those of FTS5's snippet() over generated texts in an
 * in-memory table. The search words become quoted prefix phrases once, and the same phrases go to
 * the cutter as a list and to MATCH as one joined string, so both sides answer the same query. The
 * fixture owns the connection and the table, and the comparison adds to counters held by the test,
 * which judges them after the last query. A smaller test covers texts that lack a phrase.
 */
#include "database/fts_excerpt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace database {
namespace {

// Each word as the search writes it: a quoted prefix phrase, quotes doubled.
std::vector<std::string> phrases_of(const std::vector<std::string>& words) {
  std::vector<std::string> phrases;
  for (const auto& word : words) {
    std::string phrase = "\"";
    // The word say"hi becomes "say""hi"*. Going byte by byte is fine for UTF-8, since the quote's
    // byte cannot occur inside a longer character.
    for (char c : word) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrases.push_back(phrase + "\"*");
  }
  return phrases;
}

// FTS5 reads phrases separated by a space as AND, so a row matches only when it holds all of them.
std::string joined(const std::vector<std::string>& phrases) {
  std::string query;
  for (const auto& phrase : phrases) query += (query.empty() ? "" : " ") + phrase;
  return query;
}

class Excerpts : public ::testing::Test {
 protected:
  Excerpts() {
    OpenOptions memory;
    memory.create = true;
    auto opened = Connection::open(":memory:", memory);
    // EXPECT and not ASSERT, because ASSERT returns from the function, which GoogleTest does not
    // allow in a constructor.
    EXPECT_TRUE(opened) << opened.error().text();
    conn.emplace(std::move(*opened));
    EXPECT_TRUE(
        conn->execute_batch("CREATE VIRTUAL TABLE t USING fts5(transcript, tokenize='unicode61 remove_diacritics 2')"));
  }
  void add(const std::string& text) { ASSERT_TRUE(conn->execute("INSERT INTO t (transcript) VALUES (?)", text)); }

  // Every row the query matches, cut here beside FTS5's own cut; and a row it does not match, refused.
  void compare(const std::vector<std::string>& words, std::size_t& rows, std::size_t& differing) {
    const auto phrases = phrases_of(words);
    auto cutter = ExcerptCutter::open(*conn, phrases);
    ASSERT_TRUE(cutter) << cutter.error().text();
    // The empty strings are the marks around a hit, so the excerpt comes back as plain text. The
    // escaped bytes are the ellipsis in UTF-8, and 24 is the most tokens an excerpt may hold.
    auto statement = conn->prepare(
        "SELECT transcript, snippet(t, 0, '', '', '\xE2\x80\xA6', 24) FROM t WHERE t MATCH ?1 ORDER BY rowid");
    ASSERT_TRUE(statement);
    statement->bind_all(joined(phrases));
    while (*statement->step()) {
      const Row row = statement->row();
      const std::string text = *row.text_at(0), expected = *row.text_at(1);
      auto cut = cutter->cut(text);
      ASSERT_TRUE(cut) << cut.error().text();
      ++rows;
      // *cut is itself optional. An empty one is unequal to any string, so refusing a row that
      // FTS5 matched counts as a difference.
      if (*cut == expected) continue;
      // The counter runs on across all queries, so at most five differences are printed for the
      // whole test while the rest are still counted.
      if (++differing <= 5)
        ADD_FAILURE() << "query " << joined(phrases) << "\n text      [" << text << "]\n snippet   [" << expected
                      << "]\n cut here  [" << cut->value_or("(none)") << "]";
    }
  }

  std::optional<Connection> conn;
};

TEST_F(Excerpts, CutsWhatFts5CutsFromEveryMatchingText) {
  // Texts of one to seventy tokens, often longer than a window; sentences ended by full stops, colons and
  // others, white space of every kind; words the tokenizer splits or folds.
  const std::vector<std::string> words = {"budget", "Budgets", "review",   "roadmap",  "road-map", "say\"hi",
                                          "Müller", "muller",  "naïve",    "Ångström", "Øyvind",   "e.g.",
                                          "3.5",    "the",     "next",     "week",     "we",       "a",
                                          "team",   "plan",    "François", "x:y",      "東京",     "don't"};
  const std::vector<std::string> gaps = {" ",  " ",  " ",  " ",   "  ",   "\t", "\n", ". ", ": ",   ".\n", ":\t",
                                         "! ", "? ", ", ", " - ", "... ", ".",  ":",  " .", ". . ", "\r\n"};
  // A fixed seed gives the same texts on each run of a build, so a difference can be reproduced.
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    // One text in six starts with a gap and one in three ends with one, which tries the cut at
    // both edges of a text.
    std::string text = rng() % 6 == 0 ? gaps[rng() % gaps.size()] : "";
    for (int w = 0, n = 1 + static_cast<int>(rng() % 70); w < n; ++w)
      text += (w ? gaps[rng() % gaps.size()] : "") + words[rng() % words.size()];
    if (rng() % 3 == 0) text += gaps[rng() % gaps.size()];
    add(text);
  }
  // "road-map" is one phrase of two neighbouring tokens, while "road" and "map" may match far
  // apart. Repeated and overlapping phrases are included, as are short prefixes that hit many
  // tokens in one text.
  const std::vector<std::vector<std::string>> queries = {{"budget"},
                                                         {"bud"},
                                                         {"review", "roadmap"},
                                                         {"road-map"},
                                                         {"road", "map"},
                                                         {"say\"hi"},
                                                         {"mull"},
                                                         {"müller"},
                                                         {"naive", "angst"},
                                                         {"next", "next", "week"},
                                                         {"the"},
                                                         {"a", "we", "the"},
                                                         {"e.g"},
                                                         {"3.5"},
                                                         {"oyvind"},
                                                         {"francois"},
                                                         {"x:y"},
                                                         {"東京"},
                                                         {"don't", "plan"},
                                                         {"t"},
                                                         {"team", "team"},
                                                         {"week", "budget", "plan"},
                                                         {"road", "road-map"},
                                                         {"road-map", "road"}};
  std::size_t rows = 0, differing = 0;
  for (const auto& query : queries) compare(query, rows, differing);
  // Without a lower bound, queries that matched nothing would also report no differences. The most
  // possible is 24 queries times 3000 texts, 72,000 rows.
  EXPECT_GT(rows, 20'000u);
  EXPECT_EQ(differing, 0u) << "of " << rows;
}

TEST_F(Excerpts, ATextWithoutEveryPhraseIsRefused) {
  auto cutter = ExcerptCutter::open(*conn, phrases_of({"budget", "review"}));
  ASSERT_TRUE(cutter) << cutter.error().text();
  auto cut = cutter->cut("the budget for next week");
  ASSERT_TRUE(cut) << cut.error().text();
  // A missing phrase is not an error: the call succeeds and the optional inside is empty.
  EXPECT_FALSE(*cut);
  cut = cutter->cut("the budget review");
  ASSERT_TRUE(cut && *cut);
  // Three tokens fit in the window, so the whole text comes back without an ellipsis.
  EXPECT_EQ(**cut, "the budget review");
  EXPECT_FALSE(ExcerptCutter::open(*conn, {"budget"}));  // not a phrase as the search writes them
}

}  // namespace
}  // namespace database
