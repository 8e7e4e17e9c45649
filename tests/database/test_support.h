/*
 * Gives database tests a private folder, a database opened in it, and ways to look at the file
 * without going through the pool. A test makes the folder first and keeps it until its managers
 * and connections are gone. The helpers that talk to the database report errors as test failures
 * with the error's text.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "database/manager.h"

namespace database::testing {

// A private folder for one test, removed afterwards; HOME and XDG_* point into it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable buffer of its own.
    std::string pattern = (std::filesystem::temp_directory_path() / "pvln-db-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", (path_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (path_ / "run").c_str(), 1);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Deletes nothing: a second call on the same folder opens the file left by the first.
inline DatabaseManager open_fresh(const std::filesystem::path& dir, PoolOptions options = {}) {
  auto manager = DatabaseManager::new_from_data_dir(dir, options);
  if (!manager) ADD_FAILURE() << manager.error().text();
  return std::move(manager.value());
}

// A plain connection beside the pool, for checking what is in the file.
inline Connection raw(const std::filesystem::path& file) {
  auto connection = Connection::open(file);
  if (!connection) ADD_FAILURE() << connection.error().text();
  return std::move(connection.value());
}

inline std::int64_t count(Connection& conn, const std::string& sql) {
  auto n = conn.fetch_one<std::int64_t>(sql, [](Row& row) { return Result<std::int64_t>(row.int64_at(0)); });
  if (!n) ADD_FAILURE() << n.error().text();
  // A failed query gives -1, which no COUNT can return.
  return n.value_or(-1);
}

inline std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace database::testing
