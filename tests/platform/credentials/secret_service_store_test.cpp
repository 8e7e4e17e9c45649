#include "platform/credentials/secret_service_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/child_process.h"
#include "secret_service_available.h"

namespace creds = platform::credentials;

namespace {

// Each test uses its own accounts: ctest runs the cases of this file as parallel processes that share
// one keyring.
std::string account(std::string_view what) {
  return "test." + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." +
         std::string(what) + "." + std::to_string(::getpid());
}

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override { PVLN_REQUIRE_SECRET_SERVICE(); }
  void TearDown() override {
    for (const auto& a : created_) (void)store_.remove(creds::kService, a);
  }
  std::string make_account(std::string_view what) {
    created_.push_back(account(what));
    return created_.back();
  }

  creds::SecretServiceStore store_{std::chrono::seconds(10)};
  std::vector<std::string> created_;
};

TEST_F(SecretService, CreateReplaceReadAndDelete) {
  const auto a = make_account("key");
  EXPECT_EQ(store_.get(creds::kService, a).error().code, creds::Errc::not_found);
  ASSERT_TRUE(store_.set(creds::kService, a, "first"));
  ASSERT_TRUE(store_.set(creds::kService, a, "second \xc3\xa9"));
  EXPECT_EQ(*store_.get(creds::kService, a), "second \xc3\xa9");
  // The service is part of the entry's name.
  EXPECT_EQ(store_.get("com.parvolen.other", a).error().code, creds::Errc::not_found);

  ASSERT_TRUE(store_.remove(creds::kService, a));
  EXPECT_EQ(store_.get(creds::kService, a).error().code, creds::Errc::not_found);
  EXPECT_TRUE(store_.remove(creds::kService, a));  // removing an absent entry succeeds
}

TEST_F(SecretService, EmptySecretIsAnEntry) {
  const auto a = make_account("empty");
  ASSERT_TRUE(store_.set(creds::kService, a, ""));
  auto read = store_.get(creds::kService, a);
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(*read, "");
}

TEST_F(SecretService, SecretToolFindsTheEntryByServiceAndAccount) {
  auto tool = core::find_executable("secret-tool");
  if (!tool) GTEST_SKIP() << "secret-tool is not installed";
  const auto a = make_account("tool");
  ASSERT_TRUE(store_.set(creds::kService, a, "visible-to-secret-tool"));
  auto out = core::run_process({tool->string(), "lookup", "service", "com.parvolen.app", "account", a}, {},
                               std::chrono::seconds(10));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0) << out->stderr_text;
  EXPECT_EQ(out->stdout_text, "visible-to-secret-tool");
}

// The remaining cases start their own D-Bus situation through the probe tool, so they need no keyring.
std::string probe() { return PVLN_CREDENTIAL_PROBE; }

TEST(SecretServiceFailures, NoSessionBusFailsWithAClearSentence) {
  core::ProcessOptions options;
  options.extra_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/pvln-no-bus";
  auto out =
      core::run_process({probe(), "set", "test.nobus", "sk-never-stored", "3000"}, options, std::chrono::seconds(20));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_TRUE(out->stdout_text.starts_with("error unavailable Could not save the credential \"test.nobus\""))
      << out->stdout_text;
  EXPECT_EQ(out->stdout_text.find("sk-never-stored"), std::string::npos);
}

TEST(SecretServiceFailures, AServiceThatNeverAnswersTimesOut) {
  auto session = core::find_executable("dbus-run-session");
  if (!session) GTEST_SKIP() << "dbus-run-session is not installed";
  // Inside a private bus: a silent owner of the Secret Service name, then one store call against it.
  const std::string script =
      "\"$0\" silent-service > \"$1\" & owner=$!; "
      "for i in $(seq 200); do grep -q ready \"$1\" 2>/dev/null && break; sleep 0.05; done; "
      "\"$0\" set test.silent sk-never-stored 1000; rc=$?; kill $owner; exit $rc";
  const std::string ready = ::testing::TempDir() + "/credential_probe_ready_" + std::to_string(::getpid());
  auto out =
      core::run_process({session->string(), "--", "sh", "-c", script, probe(), ready}, {}, std::chrono::seconds(30));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 1) << out->stdout_text << out->stderr_text;
  EXPECT_NE(out->stdout_text.find("error timed_out Could not save the credential \"test.silent\": the system's "
                                  "credential store did not answer within 1 seconds"),
            std::string::npos)
      << out->stdout_text;
}

// A locked keyring still holds its entries: reading one must fail, never answer "no such entry", or
// the settings would show an empty key and a save would seem to replace it.
TEST(SecretServiceFailures, AnEntryOfALockedKeyringReadsAsLocked) {
  auto session = core::find_executable("dbus-run-session");
  auto keyring = core::find_executable("gnome-keyring-daemon");
  if (!session || !keyring) GTEST_SKIP() << "dbus-run-session and gnome-keyring-daemon are needed";
  const std::string home = ::testing::TempDir() + "/pvln_locked_keyring_" + std::to_string(::getpid());
  // A keyring of its own in a bus of its own: locking it disturbs no other test. Without a display its
  // unlock prompt fails at once (with one, the prompt waits and the call times out, which is no empty
  // key either).
  const std::string script =
      "unset DISPLAY; export XDG_DATA_HOME=\"$1\" HOME=\"$1\"; mkdir -p \"$1\"; "
      "eval \"$(printf %s pw | gnome-keyring-daemon --unlock --components=secrets)\"; "
      "\"$0\" set test.locked kept-secret 5000 || exit 3; "
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null "
      "|| exit 4; "
      "\"$0\" get test.locked 5000; exit 0";
  auto out =
      core::run_process({session->string(), "--", "sh", "-c", script, probe(), home}, {}, std::chrono::seconds(60));
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->exit_code, 0) << out->stdout_text << out->stderr_text;
  // The prompt either fails (locked) or waits (timed out); the entry never reads as absent or empty.
  EXPECT_TRUE(std::regex_search(
      out->stdout_text, std::regex("\nerror (locked|timed_out) Could not read the credential \"test\\.locked\"")))
      << out->stdout_text;
  EXPECT_EQ(out->stdout_text.find("kept-secret"), std::string::npos);
}

}  // namespace
