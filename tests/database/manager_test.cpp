/*
 * Opens DatabaseManager on real files in temporary directories and checks what it creates, copies,
 * migrates, recovers or refuses. A test first lays out the database and log files, then opens or
 * imports, and then looks at rows through the pool, at the bytes on disk and at the captured log
 * messages. To damage a write-ahead log in a way SQLite will still read, WalFile edits a page and
 * recomputes the checksums. Log sinks are set up after the files are prepared, so they catch just
 * the call under test.
 */
#include "database/manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/log.h"
#include "database/migrations.h"
#include "database/test_support.h"

namespace database {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The temporary stream closes at the end of the statement, so the bytes are in the file when the
// function returns. An empty string still creates the file.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The root page number depends on the order in which the schema was built, so it is looked up, not
// assumed.
std::int64_t ledger_root_page(Connection& conn) {
  return testing::count(conn, "SELECT rootpage FROM sqlite_schema WHERE name = 'schema_migrations'");
}

// Directory order is unspecified, so callers use only the number of matches, or the single match.
std::vector<fs::path> files_starting_with(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

std::size_t count_lines(const core::log::CaptureSink& sink, std::string_view part) {
  std::size_t n = 0;
  // Adds a bool, so a record counts once even if the text occurs in it twice.
  for (const auto& record : sink.records()) n += record.message.find(part) != std::string::npos;
  return n;
}

// The write-ahead log format: 32-byte header, then frames of a 24-byte header and one page. Checksums are
// cumulative over the whole log, so after editing a page every later frame is re-summed.
class WalFile {
 public:
  // Needs a whole log with its 32-byte header: the page size is read from it, and frame_count()
  // subtracts 32 from an unsigned size.
  explicit WalFile(std::string bytes) : bytes_(std::move(bytes)) {}

  std::uint32_t page_size() const { return be32(8); }
  // With 4096-byte pages a log of 12,392 bytes has (12392 - 32) / 4120 = 3 frames. The division
  // drops an incomplete frame at the end.
  std::size_t frame_count() const { return (bytes_.size() - 32) / (24 + page_size()); }
  std::uint32_t frame_page(std::size_t frame) const { return be32(frame_offset(frame)); }

  // Only the page body is filled. The frame keeps its page number, commit mark and salts, so after
  // the re-sum SQLite still takes it for a valid frame.
  void overwrite_page(std::size_t frame, char fill) {
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(frame_offset(frame) + 24), page_size(), fill);
    resum();
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::size_t frame_offset(std::size_t frame) const { return 32 + frame * (24 + page_size()); }
  std::uint32_t be32(std::size_t at) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  }
  void put_be32(std::size_t at, std::uint32_t v) {
    // High byte first: the shifts are 24, 16, 8 and 0, and the cast keeps the low eight bits.
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>(v >> (24 - 8 * i));
  }
  // Header fields are big-endian in every log, but the words fed to the checksum follow the byte
  // order named in the log header, hence the flag.
  std::uint32_t word(std::size_t at, bool big) const {
    if (big) return be32(at);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at);
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
  }
  // The length must be a multiple of 8, as words are taken in pairs. s0 and s1 carry the running
  // sums from call to call, and their unsigned overflow is part of the format.
  void sum(std::size_t at, std::size_t length, bool big, std::uint32_t& s0, std::uint32_t& s1) const {
    for (std::size_t i = 0; i < length; i += 8) {
      s0 += word(at + i, big) + s1;
      s1 += word(at + i + 4, big) + s0;
    }
  }
  // SQLite ignores a log from the first frame whose checksum is wrong. Without this step the
  // damaged page would be skipped and not read.
  void resum() {
    const bool big = (be32(0) & 1) != 0;
    std::uint32_t s0 = 0, s1 = 0;
    sum(0, 24, big, s0, s1);
    put_be32(24, s0);
    put_be32(28, s1);
    for (std::size_t f = 0; f < frame_count(); ++f) {
      const std::size_t at = frame_offset(f);
      // The sum covers the first 8 bytes of the frame header and then the page. The salts and the
      // checksum's own bytes at 16 to 23 are left out.
      sum(at, 8, big, s0, s1);
      sum(at + 24, page_size(), big, s0, s1);
      put_be32(at + 16, s0);
      put_be32(at + 20, s1);
    }
  }
  std::string bytes_;
};

TEST(Manager, AFreshFileIsCreatedInWalModeAndMigrated) {
  TempDir dir;
  // Neither directory exists yet, so opening also covers creating the path.
  const fs::path data = dir / "a" / "b";
  auto manager = testing::open_fresh(data);
  auto conn = manager.pool().acquire();
  ASSERT_TRUE(conn);
  auto mode = (*conn)->fetch_one<std::string>("PRAGMA journal_mode", [](Row& r) { return r.text("journal_mode"); });
  EXPECT_EQ(mode.value_or(""), "wal");
  EXPECT_EQ(testing::count(**conn, "SELECT COUNT(*) FROM schema_migrations"),
            static_cast<std::int64_t>(migrations().size()));
  EXPECT_FALSE(fs::exists(data / "velmorin.db"));
}

TEST(Manager, AZeroByteFileOpensAndEndsMigrated) {
  TempDir dir;
  // SQLite takes a zero-byte file for an empty database, so all migrations have to run on it.
  write_file(dir / "velmorin.sqlite", "");
  auto manager = testing::open_fresh(dir.path());
  auto conn = manager.pool().acquire();
  EXPECT_EQ(testing::count(**conn, "SELECT COUNT(*) FROM schema_migrations"),
            static_cast<std::int64_t>(migrations().size()));
}

TEST(Manager, ALegacyFileIsCopiedWithWhatItsLogHoldsAndLeftUnchanged) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  {
    // A legacy file whose last writes are still only in its write-ahead log, as after a crash.
    const fs::path writer_dir = dir / "writer";
    fs::create_directories(writer_dir);
    OpenOptions create;
    create.create = true;
    auto writer = Connection::open(writer_dir / "velmorin.db", create);
    // With automatic checkpoints off, the table and its row stay in the log.
    ASSERT_TRUE(writer->execute_batch(
        "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
        "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, "
        "updated_at TEXT NOT NULL);"
        "INSERT INTO meetings VALUES ('m1', 'Only in the log', '2025-01-01T00:00:00+00:00', "
        "'2025-01-01T00:00:00+00:00');"));
    // The copies are made while the writer is open, since closing the last connection would merge
    // the log into the main file and delete it.
    fs::copy_file(writer_dir / "velmorin.db", data / "velmorin.db");
    fs::copy_file(writer_dir / "velmorin.db-wal", data / "velmorin.db-wal");
  }
  const std::string legacy_before = testing::read_file(data / "velmorin.db");
  const std::string legacy_log_before = testing::read_file(data / "velmorin.db-wal");

  auto manager = testing::open_fresh(data);
  auto conn = manager.pool().acquire();
  EXPECT_EQ(testing::count(**conn, "SELECT COUNT(*) FROM meetings WHERE title = 'Only in the log'"), 1);
  // The legacy table was created without meeting_link, so finding the column shows that the copy
  // was migrated.
  EXPECT_EQ(testing::count(**conn, "SELECT COUNT(*) FROM pragma_table_info('meetings') WHERE name = 'meeting_link'"),
            1);
  EXPECT_EQ(testing::read_file(data / "velmorin.db"), legacy_before);
  EXPECT_EQ(testing::read_file(data / "velmorin.db-wal"), legacy_log_before);
  EXPECT_TRUE(files_starting_with(data, "velmorin.sqlite.copy-tmp").empty());
}

TEST(Manager, AFailedLegacyCopyLeavesNoFileUnderTheLiveName) {
  TempDir dir;
  write_file(dir / "velmorin.db", std::string(8192, 'x'));
  auto manager = DatabaseManager::new_from_data_dir(dir.path());
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().text(), "error returned from database: (code: 26) file is not a database");
  EXPECT_FALSE(fs::exists(dir / "velmorin.sqlite"));
  // The prefix also catches a temporary copy and the log files beside the live name.
  EXPECT_TRUE(files_starting_with(dir.path(), "velmorin.sqlite").empty());
}

TEST(Manager, AnExistingDatabaseWinsOverTheLegacyFile) {
  TempDir dir;
  { testing::open_fresh(dir.path()).cleanup(); }
  // Reading this file as a database would fail, so a successful open shows that it was passed
  // over.
  write_file(dir / "velmorin.db", "not even a database");
  auto manager = testing::open_fresh(dir.path());
  EXPECT_EQ(testing::read_file(dir / "velmorin.db"), "not even a database");
}

TEST(Manager, ImportingTheLegacyFileInPlaceKeepsIt) {
  TempDir dir;
  {
    auto source = testing::open_fresh(dir / "elsewhere");
    ASSERT_TRUE(
        source.pool().execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                              "('m1', 'Imported', 'x', 'x')"));
    // cleanup() comes before the copy so that the log is merged and the main file alone holds the
    // row.
    source.cleanup();
    fs::copy_file(dir / "elsewhere" / "velmorin.sqlite", dir / "velmorin.db");
  }
  const std::string before = testing::read_file(dir / "velmorin.db");
  // The "." makes this path differ in spelling from the legacy file's usual one while naming the
  // same file, so comparing paths as text would not see that they are equal.
  auto manager = DatabaseManager::import_legacy_into(dir.path(), dir.path() / "." / "velmorin.db");
  ASSERT_TRUE(manager) << manager.error().text();
  EXPECT_EQ(testing::read_file(dir / "velmorin.db"), before);
  auto conn = manager->pool().acquire();
  EXPECT_EQ(testing::count(**conn, "SELECT COUNT(*) FROM meetings WHERE title = 'Imported'"), 1);

  auto missing = DatabaseManager::import_legacy_into(dir.path(), dir / "nowhere.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "error communicating with database: No such file or directory");
}

TEST(Manager, GarbageOverALogPageTakesTheRecoveryPathAndKeepsTheLog) {
  TempDir dir;
  const fs::path live = dir / "live";
  const fs::path data = dir / "data";
  fs::create_directories(data);
  auto writer = testing::open_fresh(live);  // kept open: the log is never merged at close
  std::int64_t root = 0;
  {
    // The main file complete up to here; the ledger page's newest version only in the log.
    auto conn = writer.pool().acquire();
    root = ledger_root_page(**conn);
    // The checkpoint moves everything into the main file and empties the log. The update then puts
    // a new version of the ledger page in the log, and the insert commits after it, so there are
    // later frames to re-sum.
    ASSERT_TRUE(
        (*conn)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"
                               "UPDATE schema_migrations SET execution_time = execution_time + 1;"
                               "INSERT INTO meetings (id, title, created_at, updated_at) "
                               "VALUES ('m1', 'Recent', 'x', 'x');"));
  }
  fs::copy_file(live / "velmorin.sqlite", data / "velmorin.sqlite");
  WalFile wal(testing::read_file(live / "velmorin.sqlite-wal"));
  std::optional<std::size_t> last;
  // A page may occur in several frames and readers use the newest, so damage to an earlier one
  // could go unnoticed.
  for (std::size_t f = 0; f < wal.frame_count(); ++f) {
    if (wal.frame_page(f) == root) last = f;
  }
  ASSERT_TRUE(last) << "the ledger page is not in the log";
  wal.overwrite_page(*last, '\xEE');
  write_file(data / "velmorin.sqlite-wal", wal.bytes());

  core::log::CaptureSink sink;
  auto manager = DatabaseManager::new_from_data_dir(data);
  ASSERT_TRUE(manager) << manager.error().text();
  EXPECT_TRUE(sink.contains(core::log::Level::warn, "Database appears corrupted"));
  EXPECT_TRUE(sink.contains(core::log::Level::warn, "malformed"));
  // One retry is enough here: with the log set aside, the main file is complete up to the
  // checkpoint.
  EXPECT_EQ(count_lines(sink, "Retrying database connection after WAL cleanup..."), 1u);
  EXPECT_TRUE(sink.contains("Database opened successfully after WAL recovery"));
  const auto backups = files_starting_with(data, "velmorin.sqlite-wal.corrupt-");
  // Stops the test unless there is exactly one backup, because front() on an empty list is
  // undefined.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(testing::read_file(backups.front()), wal.bytes());
  EXPECT_TRUE(sink.contains(backups.front().string()));
}

TEST(Manager, ADamagedMainFileIsRetriedOnceAndTheSecondFailureReturned) {
  TempDir dir;
  std::int64_t root = 0;
  std::int64_t page_size = 0;
  {
    auto manager = testing::open_fresh(dir.path());
    {
      // The inner scope gives the connection back before cleanup() closes the pool.
      auto conn = manager.pool().acquire();
      root = ledger_root_page(**conn);
      page_size = testing::count(**conn, "PRAGMA page_size");
    }
    manager.cleanup();
  }
  std::string bytes = testing::read_file(dir / "velmorin.sqlite");
  // Pages are numbered from 1, so root page 5 with 4096-byte pages starts at byte 16,384. The file
  // header on page 1 stays intact, so the file still passes for a database.
  std::fill_n(bytes.begin() + (root - 1) * page_size, page_size, '\xEE');
  write_file(dir / "velmorin.sqlite", bytes);

  core::log::CaptureSink sink;
  auto manager = DatabaseManager::new_from_data_dir(dir.path());
  ASSERT_FALSE(manager);
  EXPECT_NE(manager.error().text().find("database disk image is malformed"), std::string::npos);
  // The damage is in the main file, so setting the log aside cannot help and the retry meets the
  // same page.
  EXPECT_EQ(count_lines(sink, "Retrying database connection after WAL cleanup..."), 1u);
  EXPECT_TRUE(sink.contains(core::log::Level::error, "Database connection failed even after WAL cleanup: "));
  EXPECT_EQ(testing::read_file(dir / "velmorin.sqlite"), bytes);
}

TEST(Manager, NotADatabaseTakesNoRecovery) {
  TempDir dir;
  write_file(dir / "velmorin.sqlite", std::string(8192, 'x'));
  write_file(dir / "velmorin.sqlite-wal", "leftover");
  core::log::CaptureSink sink;
  auto manager = DatabaseManager::new_from_data_dir(dir.path());
  ASSERT_FALSE(manager);
  EXPECT_NE(manager.error().text().find("file is not a database"), std::string::npos);
  EXPECT_FALSE(sink.contains("Attempting recovery"));
  EXPECT_TRUE(sink.contains(core::log::Level::error, "Database connection failed: "));
  // The leftover log must stay under its own name, since this kind of failure does not touch it.
  EXPECT_TRUE(files_starting_with(dir.path(), "velmorin.sqlite-wal.corrupt-").empty());
}

TEST(Manager, RecoveryIsForMalformedOrCorruptOnly) {
  EXPECT_TRUE(needs_wal_recovery("error returned from database: (code: 11) database disk image is malformed"));
  EXPECT_TRUE(needs_wal_recovery("while executing migrations: ... corrupt index"));
  // The match is on lower-case text, so the capital M is enough to refuse recovery.
  EXPECT_FALSE(needs_wal_recovery("Malformed"));
  EXPECT_FALSE(needs_wal_recovery("error returned from database: (code: 26) file is not a database"));
}

TEST(Manager, CleanupEmptiesTheLogAndClosesThePool) {
  TempDir dir;
  auto manager = testing::open_fresh(dir.path());
  ASSERT_TRUE(
      manager.pool().execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
                             "('m1', 'Kept', 'x', 'x')"));
  EXPECT_GT(fs::file_size(dir / "velmorin.sqlite-wal"), 0u);
  core::log::CaptureSink sink;
  manager.cleanup();
  EXPECT_TRUE(sink.contains("WAL checkpoint completed successfully"));
  EXPECT_TRUE(sink.contains("Database connection pool closed"));
  // Closing the last connection normally deletes the log, but a file cut to zero bytes is accepted
  // as well.
  EXPECT_TRUE(!fs::exists(dir / "velmorin.sqlite-wal") || fs::file_size(dir / "velmorin.sqlite-wal") == 0);
  auto after = manager.pool().acquire();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "attempted to acquire a connection on a closed pool");

  // The log was emptied above, so the row found here must have reached the main file.
  auto reopened = testing::open_fresh(dir.path());
  auto conn = reopened.pool().acquire();
  EXPECT_EQ(testing::count(**conn, "SELECT COUNT(*) FROM meetings"), 1);
}

}  // namespace
}  // namespace database
