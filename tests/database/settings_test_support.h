/*
 * Lets a test change rows with raw SQL, read single columns back as text and look up stored
 * secrets. The database helpers share the pool of one manager, which lives as long as the test.
 * Read failures come back as marked text, so a comparison fails with the reason in view.
 */
#pragma once

#include <optional>
#include <string>

#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "platform/credentials/memory_store.h"
#include "test_support.h"

// A fresh database in a private folder with an in-memory credential store.
namespace settings_testing {

using database::repositories::SettingsRepository;

class SettingsDb : public ::testing::Test {
 protected:
  database::Pool& pool() { return manager_.pool(); }

  // One column of row '1'; "<no row>" when the row is missing, "<null>" for NULL.
  std::string column(const std::string& table, const std::string& name) {
    auto conn = pool().acquire();
    if (!conn) return "<pool: " + conn.error().text() + ">";
    // Two optionals are nested: the outer one is empty when no row matched, the inner one when the
    // column is NULL.
    auto value =
        (*conn)->fetch_optional<std::optional<std::string>>("SELECT \"" + name + "\" FROM " + table + " WHERE id = '1'",
                                                            [&](database::Row& row) { return row.opt_text(name); });
    if (!value) return "<error: " + value.error().text() + ">";
    if (!*value) return "<no row>";
    return (*value)->value_or("<null>");
  }

  void exec(const std::string& sql) {
    auto done = pool().execute(sql);
    ASSERT_TRUE(done) << done.error().text();
  }

  std::optional<std::string> entry(std::string_view account) {
    return credentials_.secret(platform::credentials::kService, account);
  }

  // Stands before the manager because members are destroyed in reverse: the folder must outlive
  // the database opened in it.
  database::testing::TempDir dir_;
  database::DatabaseManager manager_ = database::testing::open_fresh(dir_ / "data");
  platform::credentials::MemoryStore credentials_;
};

}  // namespace settings_testing
