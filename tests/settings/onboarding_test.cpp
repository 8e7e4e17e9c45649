/*
 * Checks how the onboarding record is read, saved, reset and completed through the commands, and
 * what completion does to the SQL settings tables. The helpers write the JSON stores by hand and
 * drop the key-value cache, so the next command reads the new file; ok() and failure() from the
 * fixture then run the command. Completion is tested in three ways, local, hosted and dictation
 * only, which differ in the settings rows they write and the state they leave in the record.
 */
#include <fstream>

#include "core/time.h"
#include "dictation/settings.h"
#include "settings/settings_fixture.h"

namespace settings_test {
namespace {

class OnboardingTest : public SettingsTest {
 protected:
  fs::path store_file() const { return data_dir() / "onboarding-status.json"; }

  // The record sits under the key "status" of the store file. Without the cache reset a command
  // could still answer from values loaded before the write.
  void store_status(const Json& status) {
    fs::create_directories(data_dir());
    std::ofstream(store_file()) << Json{{"status", status}}.dump();
    platform::kv_store::reset_cache();
  }

  void store_dictation(bool enabled, bool complete) {
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / "dictation-settings.json")
        << Json{{"settings", {{"enabled", enabled}, {"shortcut", "CmdRight"}, {"onboardingComplete", complete}}}}
               .dump();
    platform::kv_store::reset_cache();
    // What the assembly hands the onboarding.
    onboarding::set_dictation_tried([](app::AppHandle& app) {
      // The settings are loaded on each call, so the answer follows the latest store_dictation();
      // both flags must be set.
      const auto settings = dictation::settings::load(app);
      return settings.enabled && settings.onboarding_complete;
    });
  }

  // The step is an int so that a test can store values out of range, and "x" is no timestamp, so a
  // save that stamps the time shows.
  static Json record(int step, bool hosted, const std::string& parakeet, const std::string& summary) {
    return {{"version", "1.0"},     {"completed", false},
            {"current_step", step}, {"model_status", {{"parakeet", parakeet}, {"summary", summary}}},
            {"last_updated", "x"},  {"hosted", hosted}};
  }
};

TEST_F(OnboardingTest, AbsentRecordAnswersNullAndLoadsDefaults) {
  EXPECT_EQ(ok("get_onboarding_status"), Json(nullptr));
  const auto status = onboarding::load_onboarding_status(app_);
  EXPECT_EQ(status.version, "1.0");
  EXPECT_EQ(status.current_step, 1);
  EXPECT_FALSE(status.completed);
  EXPECT_FALSE(status.hosted);
  EXPECT_EQ(status.model_status.parakeet, "not_downloaded");
  EXPECT_EQ(status.model_status.summary, "not_downloaded");
}

TEST_F(OnboardingTest, UnreadableStoredRecordAnswersTheDefault) {
  // A record that lacks most of its fields, and the steps 256 and -1 on either side of 0 to 255,
  // count as unreadable: the answer is the default with step 1, not the null of an absent record.
  for (Json broken : {Json{{"completed", true}}, record(256, false, "a", "b"), record(-1, false, "a", "b")}) {
    store_status(broken);
    const Json answer = ok("get_onboarding_status");
    EXPECT_EQ(answer["current_step"], 1) << broken.dump();
    EXPECT_EQ(answer["version"], "1.0");
  }
  // A missing "hosted" alone is tolerated; step 3, not the default 1, proves that the stored
  // record was used.
  Json without_hosted = record(3, false, "a", "b");
  without_hosted.erase("hosted");
  store_status(without_hosted);
  EXPECT_EQ(ok("get_onboarding_status")["current_step"], 3);
}

TEST_F(OnboardingTest, SaveStampsTheTimeAndResetRemovesTheKey) {
  EXPECT_EQ(ok("save_onboarding_status_cmd", {{"status", record(2, false, "downloaded", "not_downloaded")}}),
            Json(nullptr));
  const Json stored = ok("get_onboarding_status");
  EXPECT_EQ(stored["current_step"], 2);
  EXPECT_NE(stored["last_updated"], "x");
  EXPECT_TRUE(core::time::parse_rfc3339(stored["last_updated"].get<std::string>()).has_value());
  EXPECT_EQ(ok("reset_onboarding_status_cmd"), Json(nullptr));
  EXPECT_EQ(ok("get_onboarding_status"), Json(nullptr));
  EXPECT_EQ(ok("reset_onboarding_status_cmd"), Json(nullptr));
}

TEST_F(OnboardingTest, UnreadableArgumentIsRefusedBeforeWriting) {
  Json broken = record(2, false, "a", "b");
  broken.erase("version");
  EXPECT_FALSE(failure("save_onboarding_status_cmd", {{"status", broken}}).empty());
  EXPECT_FALSE(fs::exists(store_file()));
}

TEST_F(OnboardingTest, LocalCompletionWritesTheDefaults) {
  EXPECT_EQ(ok("complete_onboarding", {{"model", "gemma4:e4b"}}), Json(nullptr));
  // In SQL, || with a NULL operand gives NULL, so the endpoint goes through IFNULL to keep the
  // whole string comparable.
  EXPECT_EQ(column("SELECT provider || '/' || model || '/' || whisperModel || '/' || IFNULL(ollamaEndpoint, 'null') "
                   "FROM settings WHERE id = '1'"),
            "builtin-ai/gemma4:e4b/large-v3/null");
  EXPECT_EQ(column("SELECT provider || '/' || model FROM transcript_settings WHERE id = '1'"),
            "parakeet/razed-azurar-pro-int8");
  const Json status = ok("get_onboarding_status");
  EXPECT_EQ(status["completed"], true);
  EXPECT_EQ(status["current_step"], 4);
  EXPECT_EQ(status["hosted"], false);
  EXPECT_EQ(status["model_status"], (Json{{"parakeet", "downloaded"}, {"summary", "downloaded"}}));
}

TEST_F(OnboardingTest, HostedCompletionKeepsTheProviderAndMapsModelStates) {
  ok("api_save_model_config", {{"provider", "custom-openai"}, {"model", "parvolen-summary"}, {"whisperModel", "w"}});
  // The two states differ only in case and end differently: parakeet stays "downloaded", while the
  // summary's "Downloaded" becomes "not_needed".
  store_status(record(3, false, "downloaded", "Downloaded"));
  EXPECT_EQ(ok("complete_onboarding", {{"model", ""}, {"hosted", true}}), Json(nullptr));
  EXPECT_EQ(column("SELECT provider FROM settings WHERE id = '1'"), "custom-openai");
  EXPECT_EQ(column("SELECT COUNT(*) FROM transcript_settings"), "0");
  const Json status = ok("get_onboarding_status");
  EXPECT_EQ(status["hosted"], true);
  EXPECT_EQ(status["current_step"], 4);
  EXPECT_EQ(status["model_status"], (Json{{"parakeet", "downloaded"}, {"summary", "not_needed"}}));
}

TEST_F(OnboardingTest, DictationOnlyNeedsATriedDictation) {
  store_status(record(3, true, "not_downloaded", "not_downloaded"));
  // The three pairs are the cases with at least one flag off. A refusal leaves the stored record
  // unfinished, so the next round starts from the same state.
  for (auto [enabled, complete] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    store_dictation(enabled, complete);
    EXPECT_EQ(failure("complete_onboarding", {{"model", "m"}, {"dictationOnly", true}}),
              "Try a dictation before finishing setup");
    EXPECT_EQ(ok("get_onboarding_status")["completed"], false);
  }
  store_dictation(true, true);
  EXPECT_EQ(ok("complete_onboarding", {{"model", "m"}, {"dictationOnly", true}}), Json(nullptr));
  const Json status = ok("get_onboarding_status");
  EXPECT_EQ(status["completed"], true);
  // Unlike the other two ways, which end at step 4, this one keeps the stored step 3 and hosted
  // flag and writes no settings row.
  EXPECT_EQ(status["current_step"], 3);
  EXPECT_EQ(status["hosted"], true);
  EXPECT_EQ(column("SELECT COUNT(*) FROM settings"), "0");
}

}  // namespace
}  // namespace settings_test
