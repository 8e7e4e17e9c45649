/*
 * Checks against a running Secret Service that a saved API key lands in the keyring and leaves the
 * settings column empty. The test seeds a row with a plain-text key, saves a new one through the
 * repository and reads the entry back with the separate secret-tool program, so the proof does not
 * rest on the store's own read path.
 */
#include <gtest/gtest.h>

#include "core/child_process.h"
#include "database/repositories/settings_repository.h"
#include "platform/credentials/secret_service_available.h"
#include "platform/credentials/secret_service_store.h"
#include "test_support.h"

namespace {

using database::repositories::SettingsRepository;
namespace creds = platform::credentials;

// The real Secret Service, under the real entry names: only this test writes settings.openaiApiKey.
class SettingsInKeyring : public ::testing::Test {
 protected:
  void SetUp() override { PVLN_REQUIRE_SECRET_SERVICE(); }
  // Runs after a failed assertion too, so no test entry stays behind in the real keyring.
  void TearDown() override { (void)store_.remove(creds::kService, "settings.openaiApiKey"); }
  database::Pool& pool() { return manager_.pool(); }

  database::testing::TempDir dir_;
  database::DatabaseManager manager_ = database::testing::open_fresh(dir_ / "data");
  creds::SecretServiceStore store_{std::chrono::seconds(10)};
};

TEST_F(SettingsInKeyring, SavedOpenAIKeyIsInTheKeyringNotInTheColumn) {
  // The old key in the column gives the save something to clear; with an empty column the null
  // check below would prove nothing.
  ASSERT_TRUE(
      pool().execute("INSERT INTO settings (id, provider, model, whisperModel, openaiApiKey) "
                     "VALUES ('1', 'openai', 'm', 'w', 'legacy-plain')"));
  auto saved = SettingsRepository::save_api_key(pool(), store_, "openai", "sk-keyring-check");
  ASSERT_TRUE(saved) << saved.error().text();

  auto tool = core::find_executable("secret-tool");
  ASSERT_TRUE(tool) << "secret-tool (libsecret-tools) is needed";
  auto out =
      core::run_process({tool->string(), "lookup", "service", "com.parvolen.app", "account", "settings.openaiApiKey"},
                        {}, std::chrono::seconds(10));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "sk-keyring-check");

  auto conn = pool().acquire();
  auto column = (*conn)->fetch_one<std::optional<std::string>>(
      "SELECT openaiApiKey FROM settings WHERE id = '1'", [](database::Row& r) { return r.opt_text("openaiApiKey"); });
  ASSERT_TRUE(column);
  EXPECT_FALSE(*column);

  auto key = SettingsRepository::get_api_key(pool(), store_, "openai");
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(*key, "sk-keyring-check");

  ASSERT_TRUE(store_.remove(creds::kService, "settings.openaiApiKey"));
  EXPECT_TRUE(store_.remove(creds::kService, "settings.openaiApiKey"));  // absent: still success
  // The save nulled the column, so with the entry gone no older value is left to fall back on.
  EXPECT_FALSE(*SettingsRepository::get_api_key(pool(), store_, "openai"));
}

}  // namespace
