/*
 * Checks how account data is split between the secret store and the key-value file, and which
 * inference URLs count as hosted. The fixture points HOME and XDG_DATA_HOME at a fresh temporary
 * directory and registers an in-memory secret store with the app handle. Tests write the file by
 * hand to imitate earlier contents, call the credential functions, then read the file and the
 * secrets directly. The key-value layer caches, so its cache has to be dropped whenever the file
 * changes behind its back.
 */
#include "account/credentials.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "account/hosts.h"
#include "app/app_handle.h"
#include "app/stub_shell.h"
#include "core/json.h"
#include "core/runtime.h"
#include "platform/credentials/memory_store.h"
#include "platform/kv_store/kv_store.h"

namespace {

namespace fs = std::filesystem;
namespace creds = parvolen::credentials;
using core::Json;
using platform::credentials::kService;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's in place, so the pattern has to be a writable
    // string.
    std::string pattern = (fs::temp_directory_path() / "pvln-creds-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::unsetenv(parvolen::hosts::kApi.variable);
    // The cache outlives a single fixture. It is dropped once the new directories are set, so that
    // nothing read for an earlier test is served to this one.
    platform::kv_store::reset_cache();
    app_.states().manage<platform::credentials::CredentialStore>(secrets_);
  }
  void TearDown() override {
    platform::kv_store::reset_cache();
    fs::remove_all(root_);
  }

  fs::path file() const { return root_ / "data" / "com.parvolen.app" / creds::kStoreFile; }
  // Replaces the whole file. The stream is a temporary that closes at the end of its statement, so
  // the content is on disk before the cache is dropped and the next read sees it.
  void write_file(const Json& content) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << content.dump();
    platform::kv_store::reset_cache();
  }
  // Parsing runs with exceptions off: a missing or broken file gives a discarded value, on which
  // contains() is false.
  Json read_file() {
    std::ifstream in(file());
    return Json::parse(in, nullptr, false);
  }

  fs::path root_;
  app::testing::StubShell shell_;
  core::Runtime runtime_{1};
  // Built from shell_ and runtime_, which must therefore be declared before it; they are also
  // destroyed after it.
  app::AppHandle app_{shell_, runtime_};
  std::shared_ptr<platform::credentials::MemoryStore> secrets_ = std::make_shared<platform::credentials::MemoryStore>();
};

TEST_F(CredentialsTest, NothingStoredMeansNotConnected) {
  auto loaded = creds::load_credentials(app_);
  // The result has two levels: the outer one says the load worked, the inner optional says whether
  // an account was found. Nothing stored is a success with an empty optional, not an error.
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_FALSE(creds::hosted_auth(app_));
  EXPECT_EQ(creds::get_auto_start_setting(app_), true);
  EXPECT_EQ(creds::load_desktop_refresh_token(app_), std::nullopt);
}

TEST_F(CredentialsTest, PlainKeyOfAnEarlierVersionMovesToTheStoreOnSave) {
  write_file({{"api_key", "plain"}, {"user_id", "u1"}, {"user_email", "a@b.c"}, {"auto_start_enabled", "false"}});
  auto loaded = creds::load_credentials(app_);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->api_key, "plain");
  EXPECT_EQ(creds::get_auto_start_setting(app_), true);  // a string is not a boolean

  ASSERT_TRUE(creds::save_credentials(app_, {"new-key", "u1", std::nullopt, "Ann"}));
  EXPECT_EQ(secrets_->secret(kService, "parvolen_credentials.api_key"), "new-key");
  const Json stored = read_file();
  EXPECT_FALSE(stored.contains("api_key"));
  EXPECT_EQ(stored["user_email"], "a@b.c");  // an absent e-mail keeps the earlier one
  auto auth = creds::hosted_auth(app_);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->api_key, "new-key");
  // The user id travels as a header beside the key, not as part of it.
  EXPECT_EQ(auth->headers, (std::map<std::string, std::string>{{"x-parvolen-api-user-id", "u1"}}));
}

TEST_F(CredentialsTest, UserIdAloneIsNotConnected) {
  write_file({{"user_id", "u1"}});
  // The dereference unwraps the load result, so the check is on the optional inside: a user id
  // without a key gives no account.
  EXPECT_FALSE(*creds::load_credentials(app_));
}

TEST_F(CredentialsTest, ClearRemovesSecretsAndTheEndpointCopiesButKeepsAutoStart) {
  ASSERT_TRUE(creds::save_credentials(app_, {"acct", "u1", "a@b.c", "Ann"}));
  ASSERT_TRUE(creds::save_desktop_refresh_token(app_, "refresh"));
  // Saved as false because the default is true: finding false after the clear proves that the
  // setting was kept and not merely defaulted.
  ASSERT_TRUE(creds::save_auto_start_setting(app_, false));
  // A hosted-mode save put the account key into the chat endpoint's entry; the user's own transcription key differs.
  ASSERT_TRUE(secrets_->set(kService, "settings.customOpenAIConfig.apiKey", "acct"));
  ASSERT_TRUE(secrets_->set(kService, "transcript_settings.customTranscriptConfig.api_key", "users-own"));

  // The endpoint copies are told apart by value: the chat entry holds "acct", the same as the
  // account key, and goes; the transcription entry holds "users-own" and stays.
  ASSERT_TRUE(creds::clear_credentials(app_));
  EXPECT_FALSE(*creds::load_credentials(app_));
  EXPECT_EQ(creds::load_desktop_refresh_token(app_), std::nullopt);
  EXPECT_EQ(secrets_->secret(kService, "settings.customOpenAIConfig.apiKey"), std::nullopt);
  EXPECT_EQ(secrets_->secret(kService, "transcript_settings.customTranscriptConfig.api_key"), "users-own");
  EXPECT_EQ(creds::get_auto_start_setting(app_), false);
  const Json stored = read_file();
  for (const char* key : {"api_key", "user_id", "user_email", "user_name", "desktop_refresh_token"})
    EXPECT_FALSE(stored.contains(key)) << key;
}

TEST_F(CredentialsTest, RefreshTokenReadsTheStoreThenTheFileAndIgnoresEmpty) {
  write_file({{"desktop_refresh_token", "old"}});
  // The secret store has no token yet, so this one can come only from the file.
  EXPECT_EQ(creds::load_desktop_refresh_token(app_), "old");
  ASSERT_TRUE(secrets_->set(kService, "parvolen_credentials.desktop_refresh_token", ""));
  // Overwrites "old" as well, so both places now hold an empty string and neither may count as a
  // token.
  write_file({{"desktop_refresh_token", ""}});
  EXPECT_EQ(creds::load_desktop_refresh_token(app_), std::nullopt);
  ASSERT_TRUE(creds::save_desktop_refresh_token(app_, "t2"));
  EXPECT_EQ(creds::load_desktop_refresh_token(app_), "t2");
  ASSERT_TRUE(creds::clear_desktop_refresh_token(app_));
  EXPECT_EQ(creds::load_desktop_refresh_token(app_), std::nullopt);
}

TEST_F(CredentialsTest, StoreFailureIsReportedAndNothingGoesToTheFile) {
  secrets_->fail_always(platform::credentials::Errc::locked);
  EXPECT_FALSE(creds::save_credentials(app_, {"k", "u", std::nullopt, std::nullopt}));
  EXPECT_FALSE(creds::hosted_auth(app_));
  // The store works again from here on, so the last check is about what the failed save left
  // behind in the file.
  secrets_->fail_always(std::nullopt);
  // Holds when there is no file at all and also when a file exists without the key; only a key
  // written in plain text fails it.
  EXPECT_FALSE(fs::exists(file()) && read_file().contains("api_key"));
}

struct EndpointCase {
  const char* url;
  bool hosted;
};
class HostedEndpoint : public ::testing::TestWithParam<EndpointCase> {};

// The environment variable is removed first so that a host set there cannot change what the cases
// are compared with.
TEST_P(HostedEndpoint, Recognised) {
  ::unsetenv(parvolen::hosts::kApi.variable);
  EXPECT_EQ(creds::is_hosted_inference_endpoint(GetParam().url), GetParam().hosted) << GetParam().url;
}

// Scheme and host are compared without regard to case, the path exactly: API.PARVOLEN.COM passes,
// /V4 does not. Surrounding spaces, trailing slashes and a query are ignored. Port 443 is the
// https default and equals no port, while 8443 is another endpoint. A longer path such as /v1/chat
// is refused.
INSTANTIATE_TEST_SUITE_P(Cases, HostedEndpoint,
                         ::testing::Values(EndpointCase{"https://api.parvolen.com/v4/inference/v1", true},
                                           EndpointCase{"https://api.parvolen.com/v4/inference/v1///", true},
                                           EndpointCase{"https://api.parvolen.com:443/v4/inference/v1", true},
                                           EndpointCase{"  https://api.parvolen.com/v4/inference/v1  ", true},
                                           EndpointCase{"https://API.PARVOLEN.COM/v4/inference/v1", true},
                                           EndpointCase{"HTTPS://api.parvolen.com/v4/inference/v1", true},
                                           EndpointCase{"https://api.parvolen.com/v4/inference/v1?x=1", true},
                                           EndpointCase{"http://api.parvolen.com/v4/inference/v1", false},
                                           EndpointCase{"https://api.parvolen.com:8443/v4/inference/v1", false},
                                           EndpointCase{"https://api.parvolen.com/v4/inference/v1/chat", false},
                                           EndpointCase{"https://api.parvolen.com/V4/inference/v1", false},
                                           EndpointCase{"https://other.example/v4/inference/v1", false},
                                           EndpointCase{"not a url", false}));

}  // namespace
