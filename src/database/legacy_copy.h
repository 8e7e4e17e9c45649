#pragma once

#include <filesystem>

#include "database/error.h"

namespace database {

// Copies the database at `source` (with what its write-ahead log holds) to `target` through the engine's
// backup, into a temporary name beside `target` that is renamed into place only when complete. The source
// is opened read-only and left as it was; an interrupted copy never leaves a partial file under `target`.
// The copy is readable by its owner only.
Result<void> copy_database_file(const std::filesystem::path& source, const std::filesystem::path& target);

// An empty file that only its owner may read or write; `exclusive`: fails when the name exists, else an
// existing file is kept (its mode made private).
Result<void> create_private_file(const std::filesystem::path& path, bool exclusive = true);
// Takes group and other access from a database file of ours and from its companions (log, shared memory).
void make_private(const std::filesystem::path& database);

}  // namespace database
