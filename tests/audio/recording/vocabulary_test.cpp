#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "audio/recording/recording_control.h"
#include "core/runtime.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"

namespace recording_control_test {
namespace {

namespace fs = std::filesystem;
using database::repositories::SettingsRepository;

struct VocabularyCase {
  std::string name;
  std::optional<std::string> stored;  // nothing: the settings row is never written
  std::vector<std::string> expected;
};

class CustomVocabulary : public ::testing::TestWithParam<VocabularyCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-vocabulary-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void open_database() {
    auto manager = database::DatabaseManager::new_from_data_dir(root_ / "data");
    ASSERT_TRUE(manager) << manager.error().text();
    ASSERT_TRUE(database::register_app_state(app_, std::move(*manager)));
  }
  database::Pool& pool() { return database::app_state(app_)->db_manager.pool(); }

  fs::path root_;
  app::testing::StubShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
};

TEST_P(CustomVocabulary, LoadsTrimmedTermsOrAnEmptyList) {
  open_database();
  if (GetParam().stored) {
    ASSERT_TRUE(SettingsRepository::save_custom_vocabulary(pool(), *GetParam().stored));
  }
  EXPECT_EQ(audio::recording::load_custom_vocabulary(app_), GetParam().expected);
  audio::recording::apply_custom_vocabulary(app_);  // no Whisper engine: only the active list
}

INSTANTIATE_TEST_SUITE_P(
    Stored, CustomVocabulary,
    ::testing::Values(
        VocabularyCase{"TrimmedInOrder", R"([" Kubernetes  ", "", "Parvolen", "   "])", {"Kubernetes", "Parvolen"}},
        VocabularyCase{"DuplicatesAndCaseStay", R"(["API", "api", "API"])", {"API", "api", "API"}},
        VocabularyCase{"UnicodeBlanksTrimmed", "[\"\xC2\xA0Zo\xC3\xAB\xE3\x80\x80\"]", {"Zo\xC3\xAB"}},
        VocabularyCase{"NotJson", "Kubernetes, Parvolen", {}},
        VocabularyCase{"NumberAmongStrings", R"(["a", 3, "b"])", {}},
        VocabularyCase{"Object", R"({"terms": ["a"]})", {}}, VocabularyCase{"TextAfterTheArray", R"(["a"] ["b"])", {}},
        VocabularyCase{"NoRow", std::nullopt, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CustomVocabulary, NoDatabaseYetGivesAnEmptyList) {
  EXPECT_TRUE(audio::recording::load_custom_vocabulary(app_).empty());
}

}  // namespace
}  // namespace recording_control_test
