/*
 * Calls the parvolen_ commands by name against a fake account service and compares their JSON
 * answers or error texts. The tests then look at what a connection touches: the stored
 * credentials, the scheduler in the shared SCHEDULER slot and the log. The key is checked with the
 * service first, and the result of that check decides whether the store and the slot change or
 * stay as they were.
 */
#include "account/connection.h"

#include <gtest/gtest.h>

#include <future>

#include "account_fixture.h"

namespace account_test {
namespace {

namespace creds = parvolen::credentials;
using parvolen::scheduler::SCHEDULER;

class ConnectionTest : public AccountTest {
 protected:
  ConnectionTest() : AccountTest(fakes::Tasks::runtime) {}

  // A failed load and an empty store both come back as nullopt here; a test that needs the error
  // text calls load_credentials itself.
  std::optional<creds::ParvolenCredentials> stored() {
    auto loaded = creds::load_credentials(app_);
    return loaded ? *loaded : std::nullopt;
  }
  // Copies the shared_ptr under the slot's mutex. The copy keeps the scheduler alive after it has
  // left the slot, so a test can still ask it whether it runs.
  std::shared_ptr<parvolen::scheduler::MeetingScheduler> registered() {
    std::lock_guard slot(SCHEDULER.mutex);
    return SCHEDULER.scheduler;
  }
};

TEST_F(ConnectionTest, AGoodKeyStopsTheSchedulerStoresAndAnswersAsWhom) {
  store_account("old-key", "old-user");
  EXPECT_EQ(ok("parvolen_start_scheduler"), Json(nullptr));
  auto running = registered();
  ASSERT_TRUE(running && running->running());

  // Without this the fake refuses the key with a 401, which is what the rejected-key test below
  // relies on.
  service_.accept_key("new-key");
  EXPECT_EQ(ok("parvolen_connect", {{"apiKey", "new-key"}}),
            (Json{{"connected", true}, {"userEmail", "ann@example.com"}, {"userName", "Ann Lee"}}));
  EXPECT_FALSE(running->running());
  EXPECT_FALSE(registered());
  EXPECT_EQ(ok("parvolen_is_scheduler_running"), Json(false));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->api_key, "new-key");
  EXPECT_EQ(stored()->user_id, "user-1");
  // The last user request carries the new key, so the check was made with the argument and not
  // with the stored old-key.
  EXPECT_EQ(api().requests(AccountService::kUserMe).back().header("Authorization"), "Bearer new-key");
  EXPECT_TRUE(log_.contains("Connecting to parvolen..."));
  EXPECT_TRUE(log_.contains("parvolen connected for: ann@example.com"));
  EXPECT_EQ(ok("parvolen_get_status"),
            (Json{{"connected", true}, {"userEmail", "ann@example.com"}, {"userName", "Ann Lee"}}));
}

TEST_F(ConnectionTest, AnAccountWithoutNamesAnswersNulls) {
  // Only `id` is in the answer: the missing e-mail and name must come out as JSON nulls, not as
  // absent members.
  api().answer(AccountService::kUserMe, {200, R"({"id":"u-9"})"});
  service_.accept_key("k");
  EXPECT_EQ(ok("parvolen_connect", {{"apiKey", "k"}}),
            (Json{{"connected", true}, {"userEmail", nullptr}, {"userName", nullptr}}));
  EXPECT_EQ(stored()->user_id, "u-9");
}

TEST_F(ConnectionTest, ARejectedKeyChangesNothing) {
  store_account("old-key", "old-user");
  EXPECT_EQ(ok("parvolen_start_scheduler"), Json(nullptr));
  auto running = registered();
  auto check = [&](const std::string& text) {
    EXPECT_EQ(failure("parvolen_connect", {{"apiKey", "bad-key"}}), text);
    EXPECT_EQ(stored()->api_key, "old-key");
    // Compares pointers: the same scheduler object must still be in the slot, so stopping it and
    // registering a fresh one would fail here.
    EXPECT_EQ(registered(), running);
    EXPECT_TRUE(running->running());
  };
  // A key the service does not know, then one it knows for an answer without a user.
  check("Authentication failed (401 Unauthorized). Please check your API key.");
  service_.accept_key("bad-key");
  api().answer(AccountService::kUserMe, {200, R"({"email":"x@y"})"});
  check("Could not determine user ID from API response. Please check your API key.");
}

TEST_F(ConnectionTest, StatusAskedDuringAConnectionAnswersAfterItWithItsOutcome) {
  api().answer(AccountService::kUserMe,
               {.status = 200, .body = R"({"id":"u-2","email":"b@example.com","givenName":"Bea"})", .held = true});
  service_.accept_key("k2");
  auto connecting = std::async(std::launch::async, [&] { return call("parvolen_connect", {{"apiKey", "k2"}}); });
  // The key check must have reached the host before the status is asked; otherwise the status
  // could run first and answer for the empty store.
  ASSERT_TRUE(api().wait_for(AccountService::kUserMe, 1));
  auto asking = std::async(std::launch::async, [&] { return call("parvolen_get_status"); });
  api().release();
  // Asked while the key was being checked, the status waits for the connection and answers its outcome.
  const auto status = asking.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (Json{{"connected", true}, {"userEmail", "b@example.com"}, {"userName", "Bea"}}));
  EXPECT_EQ(connecting.get(), status);
}

TEST_F(ConnectionTest, NothingStoredIsNotConnectedWithTwoNulls) {
  EXPECT_EQ(ok("parvolen_get_status"), (Json{{"connected", false}, {"userEmail", nullptr}, {"userName", nullptr}}));
  EXPECT_EQ(ok("parvolen_is_connected"), Json(false));
  store_account();
  EXPECT_EQ(ok("parvolen_is_connected"), Json(true));
}

TEST_F(ConnectionTest, AnUnreadableStoreIsNotConnectedButFailsTheStatus) {
  store_account();
  secrets_->fail_always(platform::credentials::Errc::locked);
  EXPECT_EQ(ok("parvolen_is_connected"), Json(false));
  EXPECT_FALSE(failure("parvolen_get_status").empty());
  // Taken from the credentials layer itself, so the comparisons below show that both commands pass
  // its text on unchanged.
  const std::string store_text = creds::load_credentials(app_).error();
  EXPECT_EQ(failure("parvolen_get_status"), store_text);
  EXPECT_EQ(failure("parvolen_start_scheduler"), store_text);
  secrets_->fail_always(std::nullopt);
}

TEST_F(ConnectionTest, AutoStartIsOnUntilSwitchedOff) {
  EXPECT_EQ(ok("parvolen_get_auto_start"), Json(true));
  EXPECT_EQ(ok("parvolen_set_auto_start", {{"enabled", false}}), Json(nullptr));
  EXPECT_EQ(ok("parvolen_get_auto_start"), Json(false));
  EXPECT_TRUE(log_.contains("parvolen auto-start setting saved: false"));
  // The string "no" is refused rather than converted, and the error names both the argument and
  // the command.
  EXPECT_EQ(
      failure("parvolen_set_auto_start", {{"enabled", "no"}}),
      "invalid args `enabled` for command `parvolen_set_auto_start`: invalid type: string \"no\", expected a boolean");
}

}  // namespace
}  // namespace account_test
