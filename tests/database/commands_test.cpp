#include <fstream>
#include <iterator>

#include "database/repositories/settings_repository.h"
#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

using database::repositories::SettingsRepository;

class DatabaseCommandsTest : public SettingsTest {
 protected:
  DatabaseCommandsTest() { open_database_ = false; }

  bool registered() { return app_.states().has<database::AppState>(); }

  // A legacy file with one meeting, made by migrating a database of its own in another folder.
  fs::path make_legacy(const fs::path& where) {
    const fs::path scratch = root_ / "scratch";
    {
      auto manager = database::DatabaseManager::new_from_data_dir(scratch);
      EXPECT_TRUE(manager) << manager.error().text();
      manager->cleanup();
    }
    {
      auto raw = database::Connection::open(scratch / database::kDatabaseFileName);
      EXPECT_TRUE(raw);
      EXPECT_TRUE(
          raw->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('meeting-old', "
                       "'Kept', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')"));
    }
    fs::create_directories(where.parent_path());
    fs::copy_file(scratch / database::kDatabaseFileName, where, fs::copy_options::overwrite_existing);
    fs::remove_all(scratch);
    return where;
  }
};

TEST_F(DatabaseCommandsTest, FreshDatabaseWithDefaults) {
  EXPECT_EQ(ok("check_first_launch"), Json(true));
  EXPECT_EQ(ok("check_default_legacy_database"), Json(nullptr));
  EXPECT_EQ(ok("initialize_fresh_database"), Json(nullptr));
  EXPECT_TRUE(registered());
  EXPECT_EQ(ok("check_first_launch"), Json(false));
  EXPECT_EQ(column("SELECT provider || '/' || model || '/' || whisperModel || '/' || IFNULL(ollamaEndpoint, 'null') "
                   "FROM settings WHERE id = '1'"),
            "builtin-ai/gemma4:e4b/large-v3/null");
  EXPECT_EQ(column("SELECT provider || '/' || model FROM transcript_settings WHERE id = '1'"),
            "parakeet/razed-azurar-pro-int8");
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "database-initialized");
  EXPECT_EQ(events[0].payload, Json(nullptr));
}

TEST_F(DatabaseCommandsTest, SecondInitialisationKeepsTheStateAndResetsTheModels) {
  ok("initialize_fresh_database");
  auto first = app_.states().get<database::AppState>();
  ok("api_save_model_config", {{"provider", "openai"}, {"model", "x"}, {"whisperModel", "y"}, {"apiKey", "k"}});
  ok("initialize_fresh_database");
  EXPECT_EQ(app_.states().get<database::AppState>(), first);
  EXPECT_EQ(column("SELECT provider FROM settings WHERE id = '1'"), "builtin-ai");
  EXPECT_EQ(secret("settings.openaiApiKey"), "k");
  EXPECT_EQ(shell_.events().size(), 2u);
}

TEST_F(DatabaseCommandsTest, ImportOfTheFolderOwnFileKeepsItsData) {
  const fs::path legacy = make_legacy(data_dir() / "velmorin.db");
  EXPECT_EQ(ok("check_first_launch"), Json(true));
  EXPECT_EQ(ok("check_default_legacy_database"), Json(legacy.string()));
  EXPECT_EQ(ok("import_and_initialize_database", {{"legacyDbPath", legacy.string()}}), Json(nullptr));
  EXPECT_TRUE(registered());
  EXPECT_EQ(column("SELECT title FROM meetings WHERE id = 'meeting-old'"), "Kept");
  EXPECT_EQ(column("SELECT COUNT(*) FROM settings"), "0");  // the import writes no defaults
  EXPECT_TRUE(fs::exists(legacy));
  EXPECT_EQ(ok("check_first_launch"), Json(false));
  EXPECT_EQ(shell_.events().size(), 1u);
}

// A damaged "velmorin.db" fails its import, but the first run can still finish with a fresh database.
TEST_F(DatabaseCommandsTest, AnUnreadableLegacyFileLeavesAFreshStartOpen) {
  const fs::path legacy = data_dir() / "velmorin.db";
  fs::create_directories(data_dir());
  std::ofstream(legacy) << "just some text, no database\n";
  EXPECT_EQ(ok("check_default_legacy_database"), Json(legacy.string()));
  EXPECT_EQ(failure("import_and_initialize_database", {{"legacyDbPath", legacy.string()}}),
            "Failed to import database: error returned from database: (code: 26) file is not a database");
  EXPECT_FALSE(registered());
  EXPECT_EQ(ok("initialize_fresh_database"), Json(nullptr));
  EXPECT_TRUE(registered());
  EXPECT_EQ(column("SELECT provider FROM settings WHERE id = '1'"), "builtin-ai");
  EXPECT_EQ(column("SELECT COUNT(*) FROM meetings"), "0");
  std::ifstream kept(legacy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "just some text, no database\n");
  EXPECT_EQ(ok("check_first_launch"), Json(false));
}

TEST_F(DatabaseCommandsTest, ImportOfAMissingFileRegistersNothing) {
  const std::string text = failure("import_and_initialize_database", {{"legacyDbPath", (root_ / "none.db").string()}});
  EXPECT_TRUE(text.starts_with("Failed to import database: error communicating with database: ")) << text;
  EXPECT_FALSE(registered());
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(DatabaseCommandsTest, DetectionPrefersTheFolderOwnFileAndIsExactAboutTheExtension) {
  const fs::path folder = root_ / "old";
  make_legacy(folder / "backend" / "velmorin.db");
  EXPECT_EQ(ok("detect_legacy_database", {{"selectedPath", folder.string()}}),
            Json((folder / "backend" / "velmorin.db").string()));
  make_legacy(folder / "velmorin.db");
  EXPECT_EQ(ok("detect_legacy_database", {{"selectedPath", folder.string()}}), Json((folder / "velmorin.db").string()));

  std::ofstream(root_ / "Other.DB") << "x";
  std::ofstream(root_ / "other.db") << "x";
  EXPECT_EQ(ok("detect_legacy_database", {{"selectedPath", (root_ / "Other.DB").string()}}), Json(nullptr));
  EXPECT_EQ(ok("detect_legacy_database", {{"selectedPath", (root_ / "other.db").string()}}),
            Json((root_ / "other.db").string()));
  EXPECT_EQ(ok("detect_legacy_database", {{"selectedPath", (root_ / "missing").string()}}), Json(nullptr));
}

TEST_F(DatabaseCommandsTest, HomebrewCheckAnswersOnlyNonEmptyFiles) {
  std::ofstream(root_ / "empty.db").flush();
  std::ofstream(root_ / "full.db") << "abc";
  EXPECT_EQ(ok("check_homebrew_database", {{"path", (root_ / "empty.db").string()}}), Json(nullptr));
  EXPECT_EQ(ok("check_homebrew_database", {{"path", root_.string()}}), Json(nullptr));
  EXPECT_EQ(ok("check_homebrew_database", {{"path", (root_ / "full.db").string()}}),
            (Json{{"exists", true}, {"size", 3}}));
}

TEST_F(DatabaseCommandsTest, FolderIsCreatedAndShown) {
  EXPECT_EQ(ok("get_database_directory"), Json(data_dir().string()));
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_EQ(ok("open_database_folder"), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(data_dir()));
  const auto launches = launcher_->launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].argv, std::vector<std::string>{data_dir().string()});
}

TEST_F(DatabaseCommandsTest, CancelledDialogAnswersNull) {
  EXPECT_EQ(ok("select_legacy_database_path"), Json(nullptr));
}

}  // namespace
}  // namespace settings_test
