#include "database/migrations.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <unordered_map>

#include "core/hashing.h"
#include "core/log.h"

namespace database {
namespace {

constexpr const char* kTarget = "app_lib::database::migrations";

// Applied texts are never edited: the ledger's checksums would refuse the file. New schema changes go into
// a new migration appended with a later version.
constexpr std::array<Migration, 26> kMigrations{{
    {20250916100000, "initial schema", R"sql(CREATE TABLE IF NOT EXISTS meetings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS transcripts (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    transcript TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    summary TEXT,
    action_items TEXT,
    key_points TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS summary_processes (
    meeting_id TEXT PRIMARY KEY,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    error TEXT,
    result TEXT,
    start_time TEXT,
    end_time TEXT,
    chunk_count INTEGER DEFAULT 0,
    processing_time REAL DEFAULT 0.0,
    metadata TEXT,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS transcript_chunks (
    meeting_id TEXT PRIMARY KEY,
    meeting_name TEXT,
    transcript_text TEXT NOT NULL,
    model TEXT NOT NULL,
    model_name TEXT NOT NULL,
    chunk_size INTEGER,
    overlap INTEGER,
    created_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE TABLE IF NOT EXISTS settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT
);

CREATE TABLE IF NOT EXISTS transcript_settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperApiKey TEXT,
    deepgramApiKey TEXT,
    elevenLabsApiKey TEXT,
    groqApiKey TEXT,
    openaiApiKey TEXT
);
)sql"},
    {20250920155811, "add openrouter api key", R"sql(PRAGMA foreign_keys = OFF;

CREATE TABLE IF NOT EXISTS settings_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT,
    openRouterApiKey TEXT
);

INSERT INTO settings_new SELECT *, NULL FROM settings;

DROP TABLE settings;

ALTER TABLE settings_new RENAME TO settings;

PRAGMA foreign_keys = ON;
)sql"},
    {20251006000000, "add audio sync fields", R"sql(ALTER TABLE meetings ADD COLUMN folder_path TEXT;
ALTER TABLE transcripts ADD COLUMN audio_start_time REAL;
ALTER TABLE transcripts ADD COLUMN audio_end_time REAL;
ALTER TABLE transcripts ADD COLUMN duration REAL;
)sql"},
    {20251010153942, "add ollama endpoint", R"sql(ALTER TABLE settings ADD COLUMN ollamaEndpoint TEXT;
)sql"},
    {20251101000000, "add summary backup", R"sql(ALTER TABLE summary_processes ADD COLUMN result_backup TEXT;
ALTER TABLE summary_processes ADD COLUMN result_backup_timestamp TEXT;
)sql"},
    {20251105120000, "add custom openai config", R"sql(ALTER TABLE settings ADD COLUMN customOpenAIConfig TEXT;
)sql"},
    {20251110000001, "add speaker field", R"sql(ALTER TABLE transcripts ADD COLUMN speaker TEXT;
)sql"},
    {20251223000000, "add meeting notes", R"sql(CREATE TABLE IF NOT EXISTS meeting_notes (
    meeting_id TEXT PRIMARY KEY NOT NULL,
    notes_markdown TEXT,
    notes_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_meeting_notes_meeting_id ON meeting_notes(meeting_id);
)sql"},
    {20251229000000, "add gemini api key", R"sql(ALTER TABLE settings ADD COLUMN geminiApiKey TEXT;
)sql"},
    {20260408000000, "add template settings",
     R"sql(ALTER TABLE settings ADD COLUMN lastTemplateId TEXT DEFAULT 'standard_meeting';
ALTER TABLE settings ADD COLUMN customTemplatesDir TEXT;
)sql"},
    {20260408000001, "add summary language", R"sql(ALTER TABLE settings ADD COLUMN summaryLanguage TEXT DEFAULT 'auto';
)sql"},
    {20260612000000, "add transcript fts", R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_fts USING fts5(
    transcript,
    content='transcripts',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER IF NOT EXISTS transcripts_fts_ai AFTER INSERT ON transcripts BEGIN
    INSERT INTO transcripts_fts(rowid, transcript) VALUES (new.rowid, new.transcript);
END;

CREATE TRIGGER IF NOT EXISTS transcripts_fts_ad AFTER DELETE ON transcripts BEGIN
    INSERT INTO transcripts_fts(transcripts_fts, rowid, transcript) VALUES ('delete', old.rowid, old.transcript);
END;

CREATE TRIGGER IF NOT EXISTS transcripts_fts_au AFTER UPDATE OF transcript ON transcripts BEGIN
    INSERT INTO transcripts_fts(transcripts_fts, rowid, transcript) VALUES ('delete', old.rowid, old.transcript);
    INSERT INTO transcripts_fts(rowid, transcript) VALUES (new.rowid, new.transcript);
END;

-- 'rebuild' reads every existing row from the content table; unlike a plain INSERT ... SELECT it cannot
-- leave doubled entries when this migration is applied to a file whose index already has rows.
INSERT INTO transcripts_fts(transcripts_fts) VALUES ('rebuild');
)sql",
     1, kStageSearchIndex, kIndexRebuildWeight},
    {20260612000001, "add action items", R"sql(CREATE TABLE IF NOT EXISTS action_items (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL,
    text TEXT NOT NULL,
    owner TEXT,
    due_date TEXT,
    status TEXT NOT NULL DEFAULT 'open',
    source TEXT NOT NULL DEFAULT 'ai',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (meeting_id) REFERENCES meetings(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_action_items_meeting ON action_items(meeting_id);
CREATE INDEX IF NOT EXISTS idx_action_items_status ON action_items(status);
)sql"},
    {20260612000003, "add custom vocabulary", R"sql(ALTER TABLE settings ADD COLUMN customVocabulary TEXT;
)sql"},
    {20260705000000, "add custom transcript config",
     R"sql(ALTER TABLE transcript_settings ADD COLUMN customTranscriptConfig TEXT;
)sql"},
    {20260803000000, "add transcript word timings", R"sql(ALTER TABLE transcripts ADD COLUMN word_timings TEXT;
)sql"},
    {20260824000000, "add meeting participants", R"sql(ALTER TABLE meetings ADD COLUMN participants TEXT;
)sql"},
    {20261018000000, "add meeting calendar event key", R"sql(ALTER TABLE meetings ADD COLUMN calendar_event_key TEXT;
)sql"},
    {20261023000000, "add meeting confirmed speakers", R"sql(ALTER TABLE meetings ADD COLUMN confirmed_speakers TEXT;
)sql"},
    {20261203000000, "add meeting link", R"sql(ALTER TABLE meetings ADD COLUMN meeting_link TEXT;
)sql"},
    {20261216000000, "add transcripts meeting index",
     R"sql(CREATE INDEX IF NOT EXISTS idx_transcripts_meeting_id ON transcripts(meeting_id);
)sql"},
    // Substring search inside words cannot use the word index; three-letter pieces of every text let it skip
    // the segments that cannot match instead of scanning them all. The search re-checks each candidate.
    {20261216190000, "add transcript trigram index",
     R"sql(CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_trigram USING fts5(
    transcript,
    content='transcripts',
    content_rowid='rowid',
    tokenize='trigram',
    detail='none',
    columnsize=0
);

CREATE TRIGGER IF NOT EXISTS transcripts_trigram_ai AFTER INSERT ON transcripts BEGIN
    INSERT INTO transcripts_trigram(rowid, transcript) VALUES (new.rowid, new.transcript);
END;

CREATE TRIGGER IF NOT EXISTS transcripts_trigram_ad AFTER DELETE ON transcripts BEGIN
    INSERT INTO transcripts_trigram(transcripts_trigram, rowid, transcript) VALUES ('delete', old.rowid, old.transcript);
END;

CREATE TRIGGER IF NOT EXISTS transcripts_trigram_au AFTER UPDATE OF transcript ON transcripts BEGIN
    INSERT INTO transcripts_trigram(transcripts_trigram, rowid, transcript) VALUES ('delete', old.rowid, old.transcript);
    INSERT INTO transcripts_trigram(rowid, transcript) VALUES (new.rowid, new.transcript);
END;

INSERT INTO transcripts_trigram(transcripts_trigram) VALUES ('rebuild');
)sql",
     1, kStageSearchIndex, kIndexRebuildWeight},
    // Every search word is a prefix: without an index of prefixes of its length, FTS5 merges the lists of
    // all words that start with it before it can rank, for every word of the query and once more for its
    // weight. Lengths 2 to 8 cover the words users type; longer prefixes match few words. The triggers of
    // the word index name the table and go on feeding the new one.
    {20261217090000, "add transcript prefix indexes", R"sql(DROP TABLE IF EXISTS transcripts_fts;

CREATE VIRTUAL TABLE transcripts_fts USING fts5(
    transcript,
    content='transcripts',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='2 3 4 5 6 7 8'
);

INSERT INTO transcripts_fts(transcripts_fts) VALUES ('rebuild');
)sql",
     1, kStageSearchIndex, kIndexRebuildWeight},
    // The search box searches while a word is typed, so a word of one letter is searched too: without its
    // own prefix index FTS5 merges the lists of every word with that first letter, for each part of the
    // ranking and again for the word's weight, some hundred milliseconds on a large index.
    {20261218090000, "add one-letter transcript prefix index", R"sql(DROP TABLE IF EXISTS transcripts_fts;

CREATE VIRTUAL TABLE transcripts_fts USING fts5(
    transcript,
    content='transcripts',
    content_rowid='rowid',
    tokenize='unicode61 remove_diacritics 2',
    prefix='1 2 3 4 5 6 7 8'
);

INSERT INTO transcripts_fts(transcripts_fts) VALUES ('rebuild');
)sql",
     1, kStageSearchIndex, kIndexRebuildWeight},
    // A recording's length is its own, not where its last words end: silence after them counts too.
    {20261218120000, "add meeting duration", R"sql(ALTER TABLE meetings ADD COLUMN duration_seconds REAL;
)sql"},
    // The meeting list's figures without a pass over every segment: one small row per meeting holds the last
    // end of its segments and the number of its speakers, kept by the segments' own triggers in the statement
    // that writes them. Each change of a segment counts its speaker in or out (the speakers' segments are
    // counted, so the last one out is known) and takes the meeting's figures anew, the end from the top of an
    // index by meeting and end. The rows mirror the transcripts table alone: a segment whose meeting is gone
    // counts for nothing that is listed, so they need no link to meetings. The index by meeting alone is the
    // new one's first column.
    {20261219090000, "add meeting list figures",
     R"sql(CREATE INDEX IF NOT EXISTS idx_transcripts_meeting_end ON transcripts(meeting_id, audio_end_time);
DROP INDEX IF EXISTS idx_transcripts_meeting_id;

CREATE TABLE IF NOT EXISTS meeting_speakers (
    meeting_id TEXT NOT NULL,
    speaker TEXT NOT NULL,
    segments INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, speaker)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS meeting_figures (
    meeting_id TEXT PRIMARY KEY NOT NULL,
    last_end REAL,
    speakers INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS transcripts_figures_ai AFTER INSERT ON transcripts BEGIN
    INSERT INTO meeting_speakers (meeting_id, speaker, segments)
        SELECT new.meeting_id, new.speaker, 1 WHERE new.speaker IS NOT NULL AND new.speaker != ''
        ON CONFLICT (meeting_id, speaker) DO UPDATE SET segments = segments + 1;
    INSERT INTO meeting_figures (meeting_id, last_end, speakers)
        VALUES (new.meeting_id,
            (SELECT MAX(audio_end_time) FROM transcripts WHERE meeting_id = new.meeting_id),
            (SELECT COUNT(*) FROM meeting_speakers WHERE meeting_id = new.meeting_id))
        ON CONFLICT (meeting_id) DO UPDATE SET last_end = excluded.last_end, speakers = excluded.speakers;
END;

CREATE TRIGGER IF NOT EXISTS transcripts_figures_ad AFTER DELETE ON transcripts BEGIN
    UPDATE meeting_speakers SET segments = segments - 1
        WHERE old.speaker IS NOT NULL AND old.speaker != '' AND meeting_id = old.meeting_id AND speaker = old.speaker;
    DELETE FROM meeting_speakers WHERE meeting_id = old.meeting_id AND speaker = old.speaker AND segments <= 0;
    DELETE FROM meeting_figures WHERE meeting_id = old.meeting_id;
    INSERT INTO meeting_figures (meeting_id, last_end, speakers)
        SELECT old.meeting_id,
            (SELECT MAX(audio_end_time) FROM transcripts WHERE meeting_id = old.meeting_id),
            (SELECT COUNT(*) FROM meeting_speakers WHERE meeting_id = old.meeting_id)
        WHERE EXISTS (SELECT 1 FROM transcripts WHERE meeting_id = old.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS transcripts_figures_au AFTER UPDATE OF meeting_id, speaker, audio_end_time ON transcripts
BEGIN
    UPDATE meeting_speakers SET segments = segments - 1
        WHERE old.speaker IS NOT NULL AND old.speaker != '' AND meeting_id = old.meeting_id AND speaker = old.speaker;
    DELETE FROM meeting_speakers WHERE meeting_id = old.meeting_id AND speaker = old.speaker AND segments <= 0;
    INSERT INTO meeting_speakers (meeting_id, speaker, segments)
        SELECT new.meeting_id, new.speaker, 1 WHERE new.speaker IS NOT NULL AND new.speaker != ''
        ON CONFLICT (meeting_id, speaker) DO UPDATE SET segments = segments + 1;
    DELETE FROM meeting_figures WHERE meeting_id IN (old.meeting_id, new.meeting_id);
    INSERT INTO meeting_figures (meeting_id, last_end, speakers)
        SELECT changed,
            (SELECT MAX(audio_end_time) FROM transcripts WHERE meeting_id = changed),
            (SELECT COUNT(*) FROM meeting_speakers WHERE meeting_id = changed)
        FROM (SELECT old.meeting_id AS changed UNION SELECT new.meeting_id)
        WHERE EXISTS (SELECT 1 FROM transcripts WHERE meeting_id = changed);
END;

DELETE FROM meeting_speakers;
INSERT INTO meeting_speakers (meeting_id, speaker, segments)
    SELECT meeting_id, speaker, COUNT(*) FROM transcripts WHERE speaker IS NOT NULL AND speaker != ''
    GROUP BY meeting_id, speaker;
DELETE FROM meeting_figures;
INSERT INTO meeting_figures (meeting_id, last_end, speakers)
    SELECT t.meeting_id, MAX(t.audio_end_time), (SELECT COUNT(*) FROM meeting_speakers s WHERE s.meeting_id = t.meeting_id)
    FROM transcripts t GROUP BY t.meeting_id;
)sql",
     2, kStageMeetingList},
}};

constexpr const char* kCreateLedger = R"sql(CREATE TABLE IF NOT EXISTS schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))sql";

Error ledger_failure(const Error& error) { return Error::migrate("while executing migrations: " + error.text()); }

Error migration_failure(std::int64_t version, const Error& error) {
  return Error::migrate(fmt::format("while executing migration {}: {}", version, error.text()));
}

// How far the run is, measured while a migration executes: the engine counts, per statement, each step of a
// walk over a whole table by a query, also in the statements it runs inside (FTS5 reading its content table
// for a rebuild), though not the walk of CREATE INDEX. Their sum against the migration's passes over the
// transcript rows is its share done, weighted by what its passes cost. A statement finalized between two looks loses
// the steps since the last look, at most an interval's worth.
class RunProgress {
 public:
  RunProgress(Connection& connection, std::span<const Migration> pending, const MigrationObserver& observe)
      : db_(connection.handle()), observe_(observe) {
    for (const Migration& m : pending) total_weight_ += m.weight();
  }

  // Installs the meter for `migration`, whose transcript rows are `rows`; removed by finish().
  void start(const Migration& migration, std::int64_t rows) {
    if (!observe_) return;
    current_ = &migration;
    target_steps_ = static_cast<double>(migration.transcript_passes) * static_cast<double>(rows);
    steps_ = 0;
    seen_.clear();
    // What statements that live on (an index's own, cached) have walked before counts for nothing here.
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s))
      seen_[s] = sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    report(0);
    if (migration.transcript_passes > 0) sqlite3_progress_handler(db_, kInterval, &RunProgress::on_progress, this);
  }

  void finish() {
    if (!observe_ || !current_) return;
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    weight_done_ += current_->weight();
    report(0);
  }

  void end() {
    if (observe_ && current_) observe_({current_->stage, 1.0});
  }

 private:
  static constexpr int kInterval = 10'000;  // engine steps between looks

  static int on_progress(void* self) {
    static_cast<RunProgress*>(self)->look();
    return 0;  // never interrupts
  }

  void look() {
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) {
      const std::int64_t now = sqlite3_stmt_status(s, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
      auto [it, added] = seen_.try_emplace(s, 0);
      // A count below the last one is a statement made anew at the same address.
      steps_ += now >= it->second ? now - it->second : now;
      it->second = now;
    }
    report(target_steps_ > 0 ? std::min(1.0, static_cast<double>(steps_) / target_steps_) : 0.0);
  }

  void report(double share_of_current) {
    const double done =
        static_cast<double>(weight_done_) + share_of_current * static_cast<double>(current_ ? current_->weight() : 0);
    const double fraction = total_weight_ > 0 ? done / static_cast<double>(total_weight_) : 0.0;
    observe_({current_->stage, std::min(1.0, fraction)});
  }

  sqlite3* db_;
  const MigrationObserver& observe_;
  int total_weight_ = 0;
  int weight_done_ = 0;
  const Migration* current_ = nullptr;
  double target_steps_ = 0;
  std::int64_t steps_ = 0;
  std::unordered_map<sqlite3_stmt*, std::int64_t> seen_;
};

// The rows a pass over the transcripts walks; none before the table exists.
std::int64_t transcript_rows(Connection& connection) {
  auto rows = connection.fetch_one<std::int64_t>("SELECT COUNT(*) FROM transcripts",
                                                 [](Row& row) { return Result<std::int64_t>(row.int64_at(0)); });
  return rows.value_or(0);
}

// Executes the migration and its ledger row in one transaction; answers the nanoseconds it took, or none when
// another connection to the file recorded it since the ledger was read (its write lock is held here, so the
// ledger cannot change any more before this commit).
Result<std::optional<std::int64_t>> apply(Connection& connection, const Migration& migration) {
  const auto started = std::chrono::steady_clock::now();
  auto tx = Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto recorded = connection.fetch_optional<std::int64_t>(
      "SELECT version FROM schema_migrations WHERE version = ?", [](Row& row) { return row.int64("version"); },
      migration.version);
  if (!recorded) return std::unexpected(recorded.error());
  if (*recorded) return std::optional<std::int64_t>{};
  if (auto done = connection.execute_batch(migration.sql); !done) return std::unexpected(done.error());
  auto statement = connection.prepare(
      "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
      "VALUES (?, ?, TRUE, ?, -1)");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, migration.version).bind(2, migration.description).bind_blob(3, checksum(migration));
  if (auto done = connection.run_to_end(*statement); !done) return std::unexpected(done.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return std::optional<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace

std::span<const Migration> migrations() { return kMigrations; }

std::vector<std::uint8_t> checksum(const Migration& migration) { return core::hashing::sha384(migration.sql); }

Result<void> run_migrations(Connection& connection, const MigrationObserver& observe) {
  return run_migrations(connection, migrations(), observe);
}

Result<void> run_migrations(Connection& connection, std::span<const Migration> list, const MigrationObserver& observe) {
  if (auto done = connection.execute_batch(kCreateLedger); !done) return std::unexpected(ledger_failure(done.error()));

  auto dirty = connection.fetch_optional<std::int64_t>(
      "SELECT version FROM schema_migrations WHERE success = FALSE ORDER BY version LIMIT 1",
      [](Row& row) { return row.int64("version"); });
  if (!dirty) return std::unexpected(ledger_failure(dirty.error()));
  if (*dirty) {
    return std::unexpected(
        Error::migrate(fmt::format("migration {} is partially applied; fix the database and remove its row from the "
                                   "schema_migrations table",
                                   **dirty)));
  }

  struct Applied {
    std::int64_t version;
    std::vector<std::uint8_t> checksum;
  };
  auto applied = connection.fetch_all<Applied>("SELECT version, checksum FROM schema_migrations ORDER BY version",
                                               [](Row& row) -> Result<Applied> {
                                                 auto version = row.int64("version");
                                                 if (!version) return std::unexpected(version.error());
                                                 auto sum = row.blob("checksum");
                                                 if (!sum) return std::unexpected(sum.error());
                                                 return Applied{*version, std::move(*sum)};
                                               });
  if (!applied) return std::unexpected(ledger_failure(applied.error()));

  std::map<std::int64_t, std::vector<std::uint8_t>> recorded;
  for (auto& row : *applied) {
    const bool known =
        std::any_of(list.begin(), list.end(), [&](const Migration& m) { return m.version == row.version; });
    if (!known) {
      return std::unexpected(Error::migrate(
          fmt::format("migration {} was previously applied but is missing in the resolved migrations", row.version)));
    }
    recorded.emplace(row.version, std::move(row.checksum));
  }

  std::vector<Migration> pending;
  std::copy_if(list.begin(), list.end(), std::back_inserter(pending),
               [&](const Migration& m) { return !recorded.contains(m.version); });
  RunProgress progress(connection, pending, observe);
  for (const Migration& migration : list) {
    if (auto it = recorded.find(migration.version); it != recorded.end()) {
      if (it->second != checksum(migration)) {
        return std::unexpected(Error::migrate(
            fmt::format("migration {} was previously applied but has been modified", migration.version)));
      }
      continue;
    }
    progress.start(migration, observe && migration.transcript_passes > 0 ? transcript_rows(connection) : 0);
    auto took = apply(connection, migration);
    progress.finish();
    if (!took) return std::unexpected(migration_failure(migration.version, took.error()));
    if (!*took) continue;
    auto timed = connection.execute("UPDATE schema_migrations SET execution_time = ? WHERE version = ?", **took,
                                    migration.version);
    if (!timed) return std::unexpected(ledger_failure(timed.error()));
    core::log::debug(kTarget, "Applied migration {} ({})", migration.version, migration.description);
  }
  progress.end();
  return {};
}

}  // namespace database
