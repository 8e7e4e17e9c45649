/*
 * Runs the schema migrations on SQLite files in temporary directories and checks the schema, the
 * ledger table schema_migrations, and the rows that were there before. Most tests open a bare
 * file, apply a chosen part of the list, change rows or the ledger by hand, then run the full list
 * and look at the outcome. The ledger links the runs: it decides what is still pending and when a
 * run must be refused. Two tests also call the openssl and sqlite3 command line tools, which must
 * be installed.
 */
#include "database/migrations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "core/hashing.h"
#include "database/test_support.h"

namespace database {
namespace {

using testing::TempDir;

// Collects the first column of a query as a set, so row order and duplicates do not matter and
// NULL becomes an empty string. A failing query marks the test as failed and yields an empty set,
// letting the test go on.
std::set<std::string> names(Connection& conn, const std::string& sql) {
  auto rows =
      conn.fetch_all<std::string>(sql, [](Row& row) { return Result<std::string>(row.text_at(0).value_or("")); });
  EXPECT_TRUE(rows) << rows.error().text();
  return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>{};
}

// Returns what the command writes to standard output. The exit status is not looked at, and a
// command that cannot start gives little or no text, so callers check the length before they trust
// the content.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  // The text is appended by byte count, so it needs no terminator; fread returning 0 ends the
  // loop.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Opens a file, creating it if needed, without running any migration, so that each test decides
// which ones are applied. The caller owns the connection.
Connection new_file(const std::filesystem::path& path) {
  OpenOptions options;
  options.create = true;
  auto conn = Connection::open(path, options);
  EXPECT_TRUE(conn) << conn.error().text();
  return std::move(*conn);
}

// Keeps the order of the remaining migrations. A version that is not in the list gives a full
// copy, so a mistyped number would leave nothing out.
std::vector<Migration> list_without(std::int64_t version) {
  std::vector<Migration> list;
  for (const auto& m : migrations()) {
    if (m.version != version) list.push_back(m);
  }
  return list;
}

// Turns an unexpected success into a visible text, so a comparison with an expected error fails
// with a clear message instead of reading an error that does not exist.
std::string run_error(Connection& conn, std::span<const Migration> list) {
  auto run = run_migrations(conn, list);
  return run ? std::string("(success)") : run.error().text();
}

TEST(Migrations, FreshFileHasTheWholeSchemaAndChecksumsMatchOpenssl) {
  TempDir dir;
  auto manager = testing::open_fresh(dir.path());
  auto conn = testing::raw(dir / "velmorin.sqlite");

  // The filters hide SQLite's own tables and the helper tables of the two search indexes.
  // 'transcripts_fts_%' needs at least one character after "fts", so transcripts_fts itself stays
  // in the result. Since whole sets are compared, a migration that adds a table, trigger or index
  // must also extend the lists here.
  EXPECT_EQ(names(conn,
                  "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                  "AND name NOT LIKE 'transcripts_fts_%' AND name NOT LIKE 'transcripts_trigram_%' "
                  "AND name != 'schema_migrations'"),
            (std::set<std::string>{"meetings", "transcripts", "summary_processes", "transcript_chunks", "settings",
                                   "transcript_settings", "meeting_notes", "action_items", "transcripts_fts",
                                   "transcripts_trigram", "meeting_speakers", "meeting_figures"}));
  EXPECT_EQ(names(conn, "SELECT name FROM sqlite_schema WHERE type = 'trigger'"),
            (std::set<std::string>{"transcripts_fts_ai", "transcripts_fts_ad", "transcripts_fts_au",
                                   "transcripts_trigram_ai", "transcripts_trigram_ad", "transcripts_trigram_au",
                                   "transcripts_figures_ai", "transcripts_figures_ad", "transcripts_figures_au"}));
  EXPECT_EQ(names(conn, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
            (std::set<std::string>{"idx_meeting_notes_meeting_id", "idx_action_items_meeting",
                                   "idx_action_items_status", "idx_transcripts_meeting_end"}));
  // The query gives one CREATE statement, and the test looks for the tokenizer setting in it.
  // Searching without accents, such as 'muller' for "Müller", depends on that setting.
  EXPECT_NE(names(conn, "SELECT sql FROM sqlite_schema WHERE name = 'transcripts_fts'")
                .begin()
                ->find("tokenize='unicode61 remove_diacritics 2'"),
            std::string::npos);

  struct LedgerRow {
    std::int64_t version;
    std::string description;
    std::vector<std::uint8_t> checksum;
    bool success;
    std::int64_t execution_time;
  };
  // Sorting by version lets row i be paired with migrations()[i], which holds only while that list
  // is itself in ascending order of version.
  auto ledger = conn.fetch_all<LedgerRow>(
      "SELECT version, description, checksum, success, execution_time FROM schema_migrations ORDER BY version",
      [](Row& row) -> Result<LedgerRow> {
        return LedgerRow{*row.int64("version"), *row.text("description"), *row.blob("checksum"),
                         *row.boolean("success"), *row.int64("execution_time")};
      });
  ASSERT_TRUE(ledger) << ledger.error().text();
  ASSERT_EQ(ledger->size(), migrations().size());
  for (std::size_t i = 0; i < ledger->size(); ++i) {
    const Migration& m = migrations()[i];
    const LedgerRow& row = (*ledger)[i];
    EXPECT_EQ(row.version, m.version);
    EXPECT_EQ(row.description, m.description);
    EXPECT_TRUE(row.success);
    EXPECT_GE(row.execution_time, 0);
    const auto sql_file = dir / ("migration-" + std::to_string(m.version) + ".sql");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before openssl reads it. Binary mode keeps the bytes the same as those that were hashed.
    std::ofstream(sql_file, std::ios::binary) << m.sql;
    const std::string openssl = shell_output("openssl dgst -sha384 -r " + sql_file.string());
    // SHA-384 has 48 bytes, written as 96 hex digits, and -r puts the digest before the file name.
    // The assertion stops here and prints the output when the tool gave no digest.
    ASSERT_GE(openssl.size(), 96u) << openssl;
    EXPECT_EQ(core::hashing::to_hex(row.checksum), openssl.substr(0, 96)) << m.version;
    EXPECT_EQ(row.checksum.size(), 48u);
  }
}

TEST(Migrations, OpeningAnUpToDateFileChangesNothing) {
  TempDir dir;
  const auto file = dir / "velmorin.sqlite";
  testing::open_fresh(dir.path()).cleanup();
  const std::string before = shell_output("sqlite3 " + file.string() + " .dump");
  // Finds the file the first opening left behind. The dump includes the ledger, so a migration
  // applied again would be likely to show there as well as in the schema.
  testing::open_fresh(dir.path()).cleanup();
  const std::string after = shell_output("sqlite3 " + file.string() + " .dump");
  // If sqlite3 could not run, both dumps would be empty and equal. The length check keeps that
  // from passing as success.
  EXPECT_GT(before.size(), 1000u);
  EXPECT_EQ(before, after);
}

TEST(Migrations, AMissingLedgerRowIsAppliedInItsPlace) {
  TempDir dir;
  auto conn = new_file(dir / "db");
  // One that no later migration builds on.
  const auto without_nine = list_without(20251229000000);
  // Leaves a gap in the ledger with later versions already applied. The next run must fill it, so
  // pending work has to be found version by version and not by comparing with the highest one
  // applied.
  ASSERT_TRUE(run_migrations(conn, without_nine));
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM pragma_table_info('settings') WHERE name = 'geminiApiKey'"), 0);

  ASSERT_TRUE(run_migrations(conn));
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM pragma_table_info('settings') WHERE name = 'geminiApiKey'"), 1);
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM schema_migrations"),
            static_cast<std::int64_t>(migrations().size()));
}

TEST(Migrations, ReapplyingTheIndexMigrationDoesNotDoubleEntries) {
  TempDir dir;
  auto conn = new_file(dir / "db");
  ASSERT_TRUE(run_migrations(conn));
  // The insert is indexed by the trigger at once. Removing only the ledger row then makes the
  // migration run again over tables, triggers and entries that already exist.
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'x', 'x');"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('s', 'm', 'quarterly budget', '0');"
      "DELETE FROM schema_migrations WHERE version = 20260612000000;"));
  ASSERT_TRUE(run_migrations(conn));
  EXPECT_TRUE(conn.execute_batch("INSERT INTO transcripts_fts(transcripts_fts) VALUES ('integrity-check')"));
  // A count of 1 could still hide damage inside the index, which is why the integrity check comes
  // first.
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'budget'"), 1);
}

// Each migration that builds the word index again with other prefix indexes, applied to a file whose index
// already holds rows.
TEST(Migrations, ThePrefixIndexesTakeInTheRowsIndexedBefore) {
  for (const std::int64_t version : {20261217090000, 20261218090000}) {
    SCOPED_TRACE(version);
    TempDir dir;
    auto conn = new_file(dir / "db");
    // Leaves out one version only, so on the first pass of the loop the other rebuild is already
    // applied when the missing one runs.
    ASSERT_TRUE(run_migrations(conn, list_without(version)));
    // The literal is split after \x9C because a hex escape takes in every hex digit that follows;
    // the "be" of "ber" would otherwise become part of it.
    ASSERT_TRUE(conn.execute_batch(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 't', 'x', 'x');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('s', 'm', 'quarterly budget', '0'),"
        "('r', 'm', 'Budgetary review', '1'), ('q', 'm', '\xC3\x9C"
        "ber Bord', '2');"));
    ASSERT_TRUE(run_migrations(conn));
    EXPECT_TRUE(conn.execute_batch("INSERT INTO transcripts_fts(transcripts_fts) VALUES ('integrity-check')"));
    // 'budg*' finds "budget" and "Budgetary", 'b*' also finds "Bord", and 'u*' finds "Über"
    // because case and accents are folded.
    EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'budg*'"), 2);
    EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'b*'"), 3);
    EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'u*'"), 1);
    // The word index's triggers feed the new table.
    ASSERT_TRUE(conn.execute_batch(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('n', 'm', 'budget again', '2');"
        "DELETE FROM transcripts WHERE id = 's';"));
    EXPECT_TRUE(conn.execute_batch("INSERT INTO transcripts_fts(transcripts_fts) VALUES ('integrity-check')"));
    // "Budgetary" and the new "budget again" remain, giving 2. Only the deleted row had a word
    // beginning with q, so 0 shows that the delete reached the index too.
    EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'budget*'"), 2);
    EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'q*'"), 0);
  }
}

TEST(Migrations, LedgerRefusals) {
  TempDir dir;
  auto conn = new_file(dir / "db");
  ASSERT_TRUE(run_migrations(conn));

  std::vector<Migration> tampered(migrations().begin(), migrations().end());
  // One added space is enough to change the checksum. The named local keeps the edited text alive
  // during the run, whether the sql field copies it or only refers to it.
  const std::string edited = std::string(tampered[4].sql) + " ";
  tampered[4].sql = edited;
  EXPECT_EQ(run_error(conn, tampered), "migration 20251101000000 was previously applied but has been modified");

  // This row stays for the next case as well, so the tampered list has to be tried before it is
  // added.
  ASSERT_TRUE(
      conn.execute_batch("INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
                         "VALUES (20990101000000, 'from elsewhere', TRUE, x'00', 0)"));
  EXPECT_EQ(run_error(conn, migrations()),
            "migration 20990101000000 was previously applied but is missing in the resolved migrations");

  // The version is still absent from the list, yet the error now speaks of a partial application,
  // so that check takes precedence over the one for missing versions.
  ASSERT_TRUE(conn.execute_batch("UPDATE schema_migrations SET success = FALSE WHERE version = 20990101000000"));
  EXPECT_NE(run_error(conn, migrations()).find("migration 20990101000000 is partially applied"), std::string::npos);
}

TEST(Migrations, AMissingVersionStopsBeforeAnythingIsApplied) {
  TempDir dir;
  auto conn = new_file(dir / "db");
  // Only five migrations are applied, so there is pending work that the run could wrongly begin
  // before it notices the unknown ledger row.
  ASSERT_TRUE(run_migrations(conn, migrations().first(5)));
  ASSERT_TRUE(
      conn.execute_batch("INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
                         "VALUES (20200101000000, 'unknown', TRUE, x'00', 0)"));
  EXPECT_EQ(run_error(conn, migrations()),
            "migration 20200101000000 was previously applied but is missing in the resolved migrations");
  // The missing column shows that refusal came before the pending migrations and not halfway
  // through them.
  EXPECT_EQ(
      testing::count(conn, "SELECT COUNT(*) FROM pragma_table_info('settings') WHERE name = 'customOpenAIConfig'"), 0);
}

TEST(Migrations, AFailingStatementRollsItsMigrationBack) {
  TempDir dir;
  auto conn = new_file(dir / "db");
  std::vector<Migration> list(migrations().begin(), migrations().end());
  // The first statement works and the second fails, so the table half_done can be absent
  // afterwards only if both ran in one transaction.
  list.push_back({20990101000000, "broken", "CREATE TABLE half_done (a TEXT); SELECT nope FROM nowhere;"});
  EXPECT_EQ(run_error(conn, list),
            "while executing migration 20990101000000: error returned from database: (code: 1) no such table: nowhere");
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'half_done'"), 0);
  // The migrations before the broken one ran in the same call and keep their ledger rows. Each is
  // therefore committed on its own, and the failed one leaves no row.
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM schema_migrations"),
            static_cast<std::int64_t>(migrations().size()));
}

TEST(Migrations, OlderSettingsAndTranscriptsSurviveEveryMigration) {
  TempDir dir;
  auto conn = new_file(dir / "db");
  ASSERT_TRUE(run_migrations(conn, migrations().first(1)));
  // The inserts without column names must match the tables exactly as the first migration creates
  // them: eight values for settings and four for meetings.
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO settings VALUES ('1', 'openai', 'gpt-4o', 'base', 'gq', 'oa', 'an', 'ol');"
      "INSERT INTO meetings VALUES ('m', 'Standup', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00');"
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('s', 'm', 'Frau Müller hat', '0');"));
  ASSERT_TRUE(run_migrations(conn));

  struct Settings {
    std::vector<std::optional<std::string>> values;
  };
  auto row = conn.fetch_one<Settings>(
      "SELECT id, provider, model, whisperModel, groqApiKey, openaiApiKey, anthropicApiKey, ollamaApiKey, "
      "openRouterApiKey, lastTemplateId, summaryLanguage FROM settings",
      [](Row& r) -> Result<Settings> {
        Settings s;
        // Reads by position and keeps NULL as an empty optional, so the expected list must follow
        // the column order of the SELECT.
        for (int i = 0; i < r.column_count(); ++i) s.values.push_back(r.text_at(i));
        return s;
      });
  ASSERT_TRUE(row) << row.error().text();
  // The first eight values are those inserted above. The other three columns were not filled by
  // the insert: one stays NULL and two hold defaults.
  const std::vector<std::optional<std::string>> expected{
      "1", "openai", "gpt-4o", "base", "gq", "oa", "an", "ol", std::nullopt, "standard_meeting", "auto"};
  EXPECT_EQ(row->values, expected);
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'muller'"), 1);
  // Texts stored before the trigram index existed are found inside their words.
  EXPECT_EQ(testing::count(conn, "SELECT COUNT(*) FROM transcripts_trigram WHERE transcript LIKE '%ller h%'"), 1);
  EXPECT_TRUE(conn.execute_batch("INSERT INTO transcripts_trigram(transcripts_trigram) VALUES ('integrity-check')"));
}

// A file from before the word index, with rows: the run says how far it is while each migration that walks
// the transcripts works, in step with what each declares of itself, and ends at the whole.
TEST(Migrations, ARunSaysHowFarItIsOverThePassesOverTheTranscripts) {
  TempDir dir;
  auto conn = new_file(dir / "db");
  std::vector<Migration> before, after;
  // Splits the list at the migration that creates the word index. The first part is applied
  // silently, so the observed run has only the second part to do.
  for (const auto& m : migrations()) (m.version < 20260612000000 ? before : after).push_back(m);
  ASSERT_TRUE(run_migrations(conn, before));
  // The recursive query produces 20000 rows, from i = 1 to 20000, giving the passes enough work to
  // report from the middle. The remainder i % 7 spreads them over seven speakers.
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO meetings VALUES ('m', 'Standup', '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00', NULL);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_end_time, speaker) "
      "SELECT 's' || i, 'm', 'budget review number ' || i || ' with Müller', '0', i * 1.0, 'Speaker ' || (i % 7) "
      "FROM n;"));

  std::vector<MigrationProgress> heard;
  ASSERT_TRUE(run_migrations(conn, migrations(), [&](const MigrationProgress& p) { heard.push_back(p); }));

  // Must hold before back() is used, since an empty vector has no last element.
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().fraction, 1.0);
  EXPECT_EQ(heard.back().stage, kStageMeetingList);
  // Equal neighbours are allowed; only a step backwards fails.
  for (std::size_t i = 1; i < heard.size(); ++i) ASSERT_LE(heard[i - 1].fraction, heard[i].fraction) << i;

  // Where each walking migration ends in the whole, and its stage while it runs.
  int total = 0;
  // Adds up the pending migrations only, because the fraction describes this run and not the whole
  // list. A total of zero would make the divisions below meaningless.
  for (const auto& m : after) total += m.weight();
  ASSERT_GT(total, 0);
  int done = 0;
  for (const auto& m : after) {
    // Skipping without adding to done keeps the ranges aligned only as long as a migration with no
    // passes has a weight of zero.
    if (m.transcript_passes == 0) continue;
    SCOPED_TRACE(m.version);
    // With weights 2 and 6, for example, the first migration covers 0 to 0.25 of the run and the
    // second 0.25 to 1.
    const double from = static_cast<double>(done) / total;
    done += m.weight();
    const double to = static_cast<double>(done) / total;
    // Heard between its start and its end: near its end before it ends, so its passes are not overstated.
    double last_inside = from;
    for (const auto& p : heard) {
      // Both ends are excluded because a report exactly on a boundary could belong to either
      // neighbour, and its stage would be ambiguous.
      if (p.fraction > from && p.fraction < to) {
        last_inside = std::max(last_inside, p.fraction);
        EXPECT_EQ(p.stage, m.stage);
      }
    }
    // For a range from 0.25 to 1, some report must reach at least 0.25 + 0.75 * 0.75 = 0.8125.
    // With no report inside, last_inside stays at the start and the check fails.
    EXPECT_GE(last_inside, from + 0.75 * (to - from)) << "heard up to " << last_inside << " of " << from << "-" << to;
  }
}
}  // namespace
}  // namespace database
