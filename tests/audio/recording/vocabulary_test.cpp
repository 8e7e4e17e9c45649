/*
 * Checks how the custom vocabulary gets from the settings row to the two places that use it:
 * Whisper's prompt bias and the live correction of segments. Each case stores a raw string, loads
 * it, applies it over leftovers planted as if by an earlier recording, and compares the list, the
 * bias and a corrected sentence. Both targets are process-wide, so teardown clears them for the
 * next test. A separate test covers loading before a database is registered.
 */
#include "parakeet_engine/vocabulary.h"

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
#include "database/registered_database.h"
#include "database/repositories/settings_repository.h"
#include "whisper_engine/shared_engine.h"

namespace recording_control_test {
namespace {

namespace fs = std::filesystem;
using database::repositories::SettingsRepository;

// One row of the table. The expected list, bias and corrected text all follow from the same stored
// string; a stored value that is not purely an array of strings expects an empty list, no bias and
// unchanged text.
struct VocabularyCase {
  std::string name;
  std::optional<std::string> stored;  // nothing: the settings row is never written
  std::vector<std::string> expected;
  std::optional<std::string> whisper_bias;  // what reaches Whisper's prompt
  std::string heard;                        // a segment as an engine gives it
  std::string corrected;                    // the segment after the live correction
};

class CustomVocabulary : public ::testing::TestWithParam<VocabularyCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pvln-vocabulary-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs this writable string.
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    // The engine and the active vocabulary outlive the fixture; without these resets the next test
    // would start with this one's terms.
    whisper_engine::testing::reset_process_state();
    parakeet_engine::vocabulary::set_active_vocabulary({});
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(root_, ec);
  }
  void open_database() { pvln::testing::register_database(app_, root_ / "data"); }
  // Needs open_database() first, since it reads the database state registered on app_.
  database::Pool& pool() { return database::app_state(app_)->db_manager.pool(); }

  fs::path root_;
  app::testing::StubShell shell_;
  core::Runtime runtime_{2};
  // Built from shell_ and runtime_, so it has to be declared after them; it is also destroyed
  // before them.
  app::AppHandle app_{shell_, runtime_};
};

TEST_P(CustomVocabulary, LoadsTrimmedTermsOrAnEmptyList) {
  open_database();
  // A case without a stored value still has an open database, only no saved vocabulary, unlike the
  // test at the end that has no database.
  if (GetParam().stored) {
    ASSERT_TRUE(SettingsRepository::save_custom_vocabulary(pool(), *GetParam().stored));
  }
  EXPECT_EQ(audio::recording::load_custom_vocabulary(app_), GetParam().expected);
  whisper_engine::testing::set_models_directory_path(root_ / "models");
  // Has to succeed before the bias is planted and before engine() is dereferenced below.
  ASSERT_TRUE(whisper_engine::whisper_init());
  whisper_engine::set_whisper_vocabulary_bias("left from an earlier recording");
  // The planted term is a trap: were it still active, "earlier" in a heard sentence would come out
  // as "Earlier". The cases therefore expect the word to stay in lower case.
  parakeet_engine::vocabulary::set_active_vocabulary({"Earlier"});
  audio::recording::apply_custom_vocabulary(app_);
  EXPECT_EQ(whisper_engine::engine()->combined_bias(), GetParam().whisper_bias);
  // The live correction of every segment uses the whole list, and nothing of the earlier recording's.
  EXPECT_EQ(parakeet_engine::vocabulary::apply_active(GetParam().heard), GetParam().corrected);
}

// Builds the JSON text ["term-100", "term-101", ... "term-159"]. Starting at 100 keeps every term
// at 8 characters, which the cut in many_terms_bias relies on.
std::string many_terms() {
  std::string list = "[";
  for (int i = 0; i < 60; ++i) list += (i ? ", " : "") + std::string("\"term-") + std::to_string(100 + i) + "\"";
  return list + "]";
}

std::vector<std::string> many_terms_read() {
  std::vector<std::string> terms;
  for (int i = 0; i < 60; ++i) terms.push_back("term-" + std::to_string(100 + i));
  return terms;
}

// 60 terms of 8 characters joined by ", " are 598 characters: Whisper gets the first 400.
std::string many_terms_bias() {
  std::string joined;
  for (const auto& term : many_terms_read()) joined += (joined.empty() ? "" : ", ") + term;
  // A term and its separator take 10 characters, so the cut falls after the 40th pair: the bias
  // ends with "term-139, ", trailing separator included.
  return joined.substr(0, 400);
}

// The blanks case uses an ordinary literal because a raw one would not process the byte escapes;
// its multi-byte blanks would survive a trim that knows only ASCII. The duplicates case shows that
// repeats stay in both list and bias, while "api" is still corrected to "API". In the long list
// "term 100" matches "term-100" although the separator differs. One number among the strings
// empties the whole list rather than being skipped.
INSTANTIATE_TEST_SUITE_P(
    Stored, CustomVocabulary,
    ::testing::Values(
        VocabularyCase{"TrimmedInOrder",
                       R"([" Kubernetes  ", "", "Parvolen", "   "])",
                       {"Kubernetes", "Parvolen"},
                       "Kubernetes, Parvolen",
                       "kubernetes runs parvolen earlier",
                       "Kubernetes runs Parvolen earlier"},
        VocabularyCase{"DuplicatesAndCaseStay",
                       R"(["API", "api", "API"])",
                       {"API", "api", "API"},
                       "API, api, API",
                       "the api",
                       "the API"},
        VocabularyCase{"UnicodeBlanksTrimmed",
                       "[\"\xC2\xA0Zo\xC3\xAB\xE3\x80\x80\"]",
                       {"Zo\xC3\xAB"},
                       "Zo\xC3\xAB",
                       "ask zo\xC3\xAB",
                       "ask Zo\xC3\xAB"},
        VocabularyCase{"LongListIsCut", many_terms(), many_terms_read(), many_terms_bias(), "see term 100",
                       "see term-100"},
        VocabularyCase{"NotJson", "Kubernetes, Parvolen", {}, std::nullopt, "kubernetes earlier", "kubernetes earlier"},
        VocabularyCase{"NumberAmongStrings", R"(["a", 3, "b"])", {}, std::nullopt, "earlier", "earlier"},
        VocabularyCase{"Object", R"({"terms": ["a"]})", {}, std::nullopt, "earlier", "earlier"},
        VocabularyCase{"TextAfterTheArray", R"(["a"] ["b"])", {}, std::nullopt, "earlier", "earlier"},
        VocabularyCase{"NoRow", std::nullopt, {}, std::nullopt, "earlier", "earlier"}),
    [](const auto& info) { return info.param.name; });

// TEST_F runs this once outside the table, so GetParam() has no value here and must not be called.
TEST_F(CustomVocabulary, NoDatabaseYetGivesAnEmptyList) {
  EXPECT_TRUE(audio::recording::load_custom_vocabulary(app_).empty());
}

}  // namespace
}  // namespace recording_control_test
