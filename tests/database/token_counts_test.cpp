#include "database/token_counts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/repository_fixture.h"

namespace database {
namespace {

using Snapshot = TokenCounts::Snapshot;
using Held = std::shared_ptr<const Snapshot>;

class Counts : public testing::RepositoryTest {
 protected:
  // Two blocks of counts: row 1 alone in the first, and 2,000 rows in the second, where new ones go too.
  static constexpr int kSecond = 1 << Snapshot::kBlockBits;
  static std::string row(int k) { return std::to_string(kSecond + k); }

  void SetUp() override {
    std::string rows =
        "BEGIN; INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'x', 'x');"
        "INSERT INTO transcripts (rowid, id, meeting_id, transcript, timestamp) VALUES (1, 'first', 'm', 'at the "
        "start', 't');";
    for (int k = 1; k <= 2000; ++k)
      rows += "INSERT INTO transcripts (rowid, id, meeting_id, transcript, timestamp) VALUES (" + row(k) + ", 's" +
              std::to_string(k) + "', 'm', '" + std::string(1 + k % 7, 'w') + " budget review', 't');";
    exec(rows + "COMMIT");
  }

  // The pool's counts as a search takes them: first thing in its read transaction.
  Held held() {
    auto conn = pool().acquire();
    auto tx = Transaction::begin(**conn, Transaction::Mode::read);
    auto counts = pool().token_counts().current(**conn);
    EXPECT_TRUE(counts && *counts) << (counts ? "sparse" : counts.error().text());
    return counts ? *counts : nullptr;
  }

  // Every row's count read from the size table as it is now.
  Held fresh() {
    auto conn = pool().acquire();
    auto tx = Transaction::begin(**conn, Transaction::Mode::read);
    TokenCounts counts;
    auto read = counts.current(**conn);
    EXPECT_TRUE(read && *read);
    return read ? *read : nullptr;
  }

  static void expect_same(const Snapshot& got, const Snapshot& want) {
    EXPECT_EQ(got.state, want.state);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.tokens, want.tokens);
    std::size_t differing = 0;
    for (std::size_t row = 0; row < std::max(got.extent, want.extent) + 2; ++row)
      differing += got.count_of(static_cast<std::int64_t>(row)) != want.count_of(static_cast<std::int64_t>(row));
    EXPECT_EQ(differing, 0u);
  }
};

TEST_F(Counts, FollowTheRowsTheConnectionsWriteReadingThoseAlone) {
  struct Change {
    const char* name;
    std::string sql;
  };
  const std::vector<Change> changes = {
      {"a segment saved",
       "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES "
       "('new', 'm', 'one two three', 't')"},
      {"a text grown and one shrunk",
       "UPDATE transcripts SET transcript = transcript || ' and more words' WHERE rowid = " + row(7) +
           "; UPDATE transcripts SET transcript = 'short' WHERE rowid = " + row(8)},
      {"a text without a word", "UPDATE transcripts SET transcript = '...' WHERE rowid = " + row(9)},
      {"segments deleted",
       "DELETE FROM transcripts WHERE rowid IN (" + row(10) + ", " + row(11) + ", " + row(12) + ")"},
      {"saved and taken away again",
       "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES "
       "('gone', 'm', 'zoe', 'x'); DELETE FROM transcripts WHERE id = 'gone'"},
      {"many in one transaction",
       "BEGIN; UPDATE transcripts SET transcript = transcript || ' again' WHERE rowid % 3 = 0 AND rowid > 1; "
       "DELETE FROM transcripts WHERE rowid % 5 = 0 AND rowid > 1; COMMIT"},
      {"a meeting's segments replaced",
       "BEGIN; DELETE FROM transcripts WHERE rowid BETWEEN " + row(100) + " AND " + row(140) +
           "; INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('r1', 'm', 'replaced text', "
           "'t'), ('r2', 'm', 'second one', 't'); COMMIT"},
      {"a write rolled back",
       "BEGIN; UPDATE transcripts SET transcript = 'never' WHERE rowid = " + row(13) +
           "; ROLLBACK; UPDATE transcripts SET transcript = 'this one' WHERE rowid = " + row(16)},
  };
  Held before = held();
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    Held was = fresh();
    exec(change.sql);
    Held now = held();
    ASSERT_TRUE(now && before);
    expect_same(*now, *fresh());
    // What searches still running hold stays as it was.
    expect_same(*before, *was);
    // The first block holds only row 1, which no change touches: shared, not read again.
    ASSERT_EQ(now->blocks.size(), 2u);
    EXPECT_EQ(now->blocks[0], before->blocks[0]);
    before = now;
  }
  // The index built anew: its size table emptied at once, without a row noted, and every row written back.
  exec("INSERT INTO transcripts_fts(transcripts_fts) VALUES ('rebuild')");
  expect_same(*held(), *fresh());
}

TEST_F(Counts, ACommitIsFollowedOnceAReaderCanSeeIt) {
  Held before = held();
  auto writer = pool().acquire();
  ASSERT_TRUE((*writer)->execute_batch(
      "BEGIN IMMEDIATE; UPDATE transcripts SET transcript = 'a b c d e f' WHERE rowid = " + row(20)));
  // The write is not in the state a reader reads yet.
  Held during = held();
  EXPECT_EQ(during, before);
  ASSERT_TRUE((*writer)->execute_batch("COMMIT"));
  Held after = held();
  expect_same(*after, *fresh());
  EXPECT_EQ(after->count_of(kSecond + 20), 6u);
  EXPECT_EQ(after->blocks[0], before->blocks[0]);
}

TEST_F(Counts, WritesNotWatchedAreReadWhole) {
  Held before = held();
  OpenOptions options;
  options.busy_timeout_ms = 5000;
  auto other = Connection::open(dir.path() / "velmorin.sqlite", options);
  ASSERT_TRUE(other) << other.error().text();
  // Alone: the index changed while no row was noted.
  ASSERT_TRUE(other->execute_batch("UPDATE transcripts SET transcript = 'x y z' WHERE rowid = " + row(30)));
  Held alone = held();
  expect_same(*alone, *fresh());
  EXPECT_NE(alone->blocks[0], before->blocks[0]);
  // Beside a watched write: the rows noted do not add up to the index's totals. (Unwatched changes that
  // make up for each other in the totals would go unseen: every writer of the file must be watched.)
  ASSERT_TRUE(other->execute_batch("UPDATE transcripts SET transcript = 'x y z w v' WHERE rowid = " + row(31)));
  exec("UPDATE transcripts SET transcript = 'p q' WHERE rowid = " + row(32));
  Held beside = held();
  expect_same(*beside, *fresh());
  EXPECT_NE(beside->blocks[0], alone->blocks[0]);
}

TEST(CountsWithoutTheLog, AreReadWholeAfterEveryChange) {
  testing::TempDir dir;
  {
    auto manager = testing::open_fresh(dir.path());
    auto conn = manager.pool().acquire();
    ASSERT_TRUE((*conn)->execute_batch("PRAGMA journal_mode = DELETE"));
  }
  auto manager = testing::open_fresh(dir.path());
  auto& pool = manager.pool();
  const auto exec = [&](const std::string& sql) {
    auto conn = pool.acquire();
    ASSERT_TRUE((*conn)->execute_batch(sql));
  };
  const auto counts_of = [&](TokenCounts& counts) {
    auto conn = pool.acquire();
    auto tx = Transaction::begin(**conn, Transaction::Mode::read);
    auto read = counts.current(**conn);
    EXPECT_TRUE(read && *read);
    return read ? *read : nullptr;
  };
  exec(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'x', 'x');"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('a', 'm', 'one two', 't')");
  Held before = counts_of(pool.token_counts());
  exec("UPDATE transcripts SET transcript = 'one two three' WHERE id = 'a'");
  Held after = counts_of(pool.token_counts());
  TokenCounts fresh;
  EXPECT_EQ(after->count_of(1), 3u);
  EXPECT_EQ(after->count_of(1), counts_of(fresh)->count_of(1));
  EXPECT_NE(after->blocks[0], before->blocks[0]);
}

}  // namespace
}  // namespace database
