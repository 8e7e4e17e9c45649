#pragma once

#include <filesystem>

#include "database/error.h"

namespace database {

// Copies the database at `source` (with what its write-ahead log holds) to `target` through the engine's
// backup, into a temporary name beside `target` that is renamed into place only when complete. The source
// is opened read-only and left as it was; an interrupted copy never leaves a partial file under `target`.
// Content and permission bits are copied.
Result<void> copy_database_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace database
