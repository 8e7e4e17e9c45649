// Writes a generated library into a data folder, as a version of the application that knew only the
// migrations before a given one would have left it: its schema and ledger made by exactly those migrations,
// its rows written under that schema's triggers, the log merged into the file as at an exit.
//   pvln_bench_make_library DATA_DIR MEETINGS SEGMENTS_PER_MEETING [FIRST_UNKNOWN_VERSION]
// Without the version the file is up to date. DATA_DIR must not hold a database yet.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "database/manager.h"
#include "database/migrations.h"
#include "generated_library.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "pvln_bench_make_library: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    return fail("usage: pvln_bench_make_library DATA_DIR MEETINGS SEGMENTS_PER_MEETING [FIRST_UNKNOWN_VERSION]");
  }
  const std::filesystem::path dir = argv[1];
  const bench_database::LibraryShape shape{std::atoll(argv[2]), std::atoll(argv[3])};
  const std::int64_t first_unknown = argc == 5 ? std::atoll(argv[4]) : INT64_MAX;
  const auto file = dir / database::kDatabaseFileName;
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return fail(file.string() + " exists already");
  std::filesystem::create_directories(dir, ec);

  std::vector<database::Migration> known;
  for (const auto& m : database::migrations())
    if (m.version < first_unknown) known.push_back(m);

  database::OpenOptions options;
  options.create = true;
  auto connection = database::Connection::open(file, options);
  if (!connection) return fail(connection.error().text());
  if (auto done = connection->execute_batch("PRAGMA journal_mode = WAL"); !done) return fail(done.error().text());
  if (auto done = database::run_migrations(*connection, known); !done) return fail(done.error().text());
  if (auto done = bench_database::fill_library(*connection, shape); !done) return fail(done.error().text());
  if (auto done = connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !done) return fail(done.error().text());
  std::printf("%s: %lld meetings of %lld segments, %zu migrations (the last %lld)\n", file.c_str(),
              static_cast<long long>(shape.meetings), static_cast<long long>(shape.segments_per_meeting), known.size(),
              known.empty() ? 0LL : static_cast<long long>(known.back().version));
  return 0;
}
