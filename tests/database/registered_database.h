#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_handle.h"
#include "database/manager.h"

namespace pvln::testing {

// Opens the database of `data_dir` (made and migrated where it is new) and registers it as the application's
// state, as start-up does; a failure is fatal to the test.
inline void register_database(app::AppHandle& app, const std::filesystem::path& data_dir) {
  auto manager = database::DatabaseManager::new_from_data_dir(data_dir);
  ASSERT_TRUE(manager) << manager.error().text();
  ASSERT_TRUE(database::register_app_state(app, std::move(*manager)));
}

}  // namespace pvln::testing
