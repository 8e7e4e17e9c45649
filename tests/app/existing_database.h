#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "database/manager.h"

namespace testing_app {

// A database in `data_dir` before the application starts: start-up opens it and registers its state at once,
// where a fresh data directory would be a first launch whose commands wait for the database.
inline void create_database(const std::filesystem::path& data_dir) {
  std::filesystem::create_directories(data_dir);
  auto manager = database::DatabaseManager::new_from_data_dir(data_dir);
  ASSERT_TRUE(manager) << manager.error().text();
  manager->cleanup();
}

}  // namespace testing_app
