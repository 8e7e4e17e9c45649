/*
 * Exercises the fake account service over HTTP, partly through the core's own sign-in and client
 * calls and partly through hand-built requests with one thing changed. The fixture owns a service
 * and points the core at it through environment variables. authorize() obtains a code from the
 * authorization address and token() posts a form to the token address, so most exchange tests run
 * the first before the second. Parameterized cases start from a good request and apply their
 * change to it, which ties a refusal to that change.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <string>

#include "account/client.h"
#include "account/sign_in.h"
#include "core/hashing.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/url.h"
#include "fakes/account_service.h"

// The fake account service refuses what the real one refuses, so a fault in what the core sends fails a test:
// each check with the request the core sends (it passes) and with the one thing wrong (it is refused).
namespace {

using core::Json;
using fakes::AccountService;
using Pairs = std::map<std::string, std::string>;

// Every code from login_window_request() is bound to this verifier through its challenge, so the
// exchange must send the same string. Its 64 characters lie within the 43 to 128 that PKCE allows.
constexpr const char* kVerifier = "Verifier0123456789Verifier0123456789Verifier0123456789abcdefghij";

std::string challenge(const std::string& verifier) {
  return core::hashing::base64url_encode(core::hashing::as_view(core::hashing::sha256(verifier)));
}

// GoogleTest builds a new fixture for each test, and with it a new service_: codes issued, keys
// accepted and requests recorded in one test do not reach the next.
class AccountChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process. Core functions such as exchange_code, which
    // are given no address here, find the fake this way, so the variables must be set before the
    // first core call.
    for (const auto& [name, value] : service_.environment()) ::setenv(name.c_str(), value.c_str(), 1);
  }
  void TearDown() override {
    // Removes the variables instead of restoring them: a value set outside the test run under one
    // of these names is gone afterwards.
    for (const auto& [name, value] : service_.environment()) ::unsetenv(name.c_str());
  }

  std::string realm() const { return service_.sign_in_origin() + "/realms/parvolen/protocol/openid-connect"; }

  // What the sign-in host's authorization answers to these pairs: its status and where it sends the browser.
  std::pair<int, Pairs> authorize(Pairs pairs) const {
    auto url = core::url::Url::parse(realm() + "/auth");
    url->append_query_pairs(core::url::QueryPairs(pairs.begin(), pairs.end()));
    core::http::Request request;
    request.url = url->href();
    // The redirect itself is the answer under test. Its target is an app scheme or a loopback
    // port, and following it would lose the status and the code in the Location header.
    request.follow_redirects = false;
    auto answer = core::http::send(request);
    // Status 0 is no HTTP status, so a failed connection shows up as a mismatch in the status
    // checks.
    if (!answer) return {0, {}};
    Pairs back;
    if (auto location = answer->header("location"))
      if (auto target = core::url::Url::parse(*location))
        for (auto& [name, value] : target->query_pairs()) back[name] = value;
    return {static_cast<int>(answer->status), back};
  }
  static Pairs login_window_request() {
    return {{"client_id", "mobile"},           {"redirect_uri", "parvolen://auth/callback"},
            {"response_type", "code"},         {"code_challenge", challenge(kVerifier)},
            {"code_challenge_method", "S256"}, {"state", "s"}};
  }
  // at() throws when no code came back, so a test that needs a code fails here and does not go on
  // with an empty one.
  std::string code() const { return authorize(login_window_request()).second.at("code"); }

  std::pair<int, Json> token(const Pairs& form) const {
    core::http::Request request;
    request.method = "POST";
    request.url = realm() + "/token";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = core::url::form_encode(core::url::QueryPairs(form.begin(), form.end()));
    auto answer = core::http::send(request);
    if (!answer) return {0, nullptr};
    return {static_cast<int>(answer->status), Json::parse(answer->body, nullptr, false)};
  }

  AccountService service_;
};

// The login window's code, exchanged by the core itself: with its own verifier it is taken, once.
TEST_F(AccountChecks, TheCoresCodeExchangeIsTakenOnlyWithItsVerifierAndOnlyOnce) {
  const std::string issued = code();
  EXPECT_EQ(parvolen::sign_in::exchange_code(issued, "another verifier altogether").error(),
            "Sign-in could not be completed (400 Bad Request)");
  // A new code is fetched after the refused attempt, so the success below does not depend on
  // whether a wrong verifier uses a code up. The other state makes this a request distinct from
  // the first.
  const std::string next = authorize([] {
                             auto pairs = login_window_request();
                             pairs["state"] = "other";
                             return pairs;
                           }())
                               .second.at("code");
  EXPECT_NE(next, issued);
  EXPECT_EQ(parvolen::sign_in::exchange_code(next, kVerifier), "access-1");
  // Same code and same right verifier as the line above: only the earlier use can be the reason
  // for this refusal.
  EXPECT_EQ(parvolen::sign_in::exchange_code(next, kVerifier).error(),
            "Sign-in could not be completed (400 Bad Request)");
}

struct TokenCase {
  const char* name;
  // An empty std::function tests false, so a case with nullptr sends the form unchanged and serves
  // as the control for the others.
  std::function<void(Pairs&)> change;  // what is wrong with the exchange; none: it is as the core sends it
  int status;
  const char* description;  // the service's error_description
};

class TokenExchange : public AccountChecks, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenExchange, RefusesAnyMismatchWithTheAuthorization) {
  // The form is built by hand because exchange_code takes only a code and a verifier, which leaves
  // no way to vary the client or the redirect. Both must match login_window_request(), or the
  // unchanged case fails too.
  Pairs form{{"grant_type", "authorization_code"},
             {"code", code()},
             {"redirect_uri", "parvolen://auth/callback"},
             {"client_id", "mobile"},
             {"code_verifier", kVerifier}};
  if (GetParam().change) GetParam().change(form);
  const auto [status, body] = token(form);
  EXPECT_EQ(status, GetParam().status) << body.dump();
  if (status != 200) {
    // The refusals share one error code; the description tells them apart and shows that the form
    // was refused for the changed field and not for another.
    EXPECT_EQ(body["error"], "invalid_grant");
    EXPECT_EQ(body["error_description"], GetParam().description);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AccountFake, TokenExchange,
    ::testing::Values(
        TokenCase{"as_the_core_sends_it", nullptr, 200, ""},
        TokenCase{"verifier_of_another_challenge", [](Pairs& f) { f["code_verifier"] = std::string(64, 'v'); }, 400,
                  "PKCE verification failed: Invalid code verifier"},
        TokenCase{"no_verifier", [](Pairs& f) { f.erase("code_verifier"); }, 400,
                  "PKCE verification failed: Invalid code verifier"},
        TokenCase{"another_client", [](Pairs& f) { f["client_id"] = "desktop"; }, 400,
                  "Auth error: code not issued to this client"},
        TokenCase{"another_redirect", [](Pairs& f) { f["redirect_uri"] = "http://127.0.0.1:1/callback"; }, 400,
                  "Incorrect redirect_uri"},
        TokenCase{"a_code_never_issued", [](Pairs& f) { f["code"] = "code-999"; }, 400, "Code not valid"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountChecks, ARefreshTokenIsTakenOnlyFromItsClient) {
  const Pairs refresh{{"grant_type", "refresh_token"},
                      {"refresh_token", std::string(AccountService::kRefreshToken)},
                      {"client_id", "desktop"}};
  EXPECT_EQ(token(refresh).first, 200);
  auto other_client = refresh;
  // Each refused form differs from the accepted one in a single field, and each expects its own
  // description.
  other_client["client_id"] = "mobile";
  EXPECT_EQ(token(other_client).second["error_description"], "Token client and authorized client don't match");
  auto unknown = refresh;
  unknown["refresh_token"] = "refresh-never-issued";
  EXPECT_EQ(token(unknown).second["error_description"], "Invalid refresh token");
}

struct AuthorizeCase {
  const char* name;
  std::function<void(Pairs&)> change;
  int status;
  const char* error;  // the error the browser is sent back with; "" for a code
};

class Authorization : public AccountChecks, public ::testing::WithParamInterface<AuthorizeCase> {};

// Refusals come in two kinds. An unknown client or an address that is not the client's gets a
// plain 400, because the browser must not be sent to an unverified address; a missing or plain
// challenge gets a 302 that carries the error to the verified one.
TEST_P(Authorization, KnowsItsClientsTheirAddressesAndWantsAChallenge) {
  Pairs pairs = login_window_request();
  if (GetParam().change) GetParam().change(pairs);
  const auto [status, back] = authorize(pairs);
  EXPECT_EQ(status, GetParam().status);
  // A 400 case ends here, since there is no redirect to read. Its "" in the error field therefore
  // does not mean that a code is expected.
  if (status != 302) return;
  if (*GetParam().error) {
    EXPECT_EQ(back.at("error"), GetParam().error);
    EXPECT_FALSE(back.contains("code"));
  } else {
    EXPECT_TRUE(back.contains("code"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AccountFake, Authorization,
    ::testing::Values(
        AuthorizeCase{"login_window", nullptr, 302, ""},
        AuthorizeCase{"desktop_loopback",
                      [](Pairs& p) {
                        p["client_id"] = "desktop";
                        p["redirect_uri"] = "http://127.0.0.1:49152/callback";
                      },
                      302, ""},
        AuthorizeCase{"unknown_client", [](Pairs& p) { p["client_id"] = "desktop-app"; }, 400, ""},
        AuthorizeCase{"foreign_redirect", [](Pairs& p) { p["redirect_uri"] = "https://evil.example/cb"; }, 400, ""},
        AuthorizeCase{"desktop_on_another_path",
                      [](Pairs& p) {
                        // Differs from desktop_loopback only in the path, /other for /callback, so
                        // the refusal is down to the path and not to the host or port.
                        p["client_id"] = "desktop";
                        p["redirect_uri"] = "http://127.0.0.1:49152/other";
                      },
                      400, ""},
        AuthorizeCase{"no_challenge", [](Pairs& p) { p.erase("code_challenge"); }, 302, "invalid_request"},
        AuthorizeCase{"plain_challenge", [](Pairs& p) { p["code_challenge_method"] = "plain"; }, 302,
                      "invalid_request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountChecks, WithoutALoopbackRedirectTheDesktopClientIsRefused) {
  // The desktop request below is the one desktop_loopback gets a 302 for; after this call it gets
  // a 400. The mobile request still passes, which shows that the switch leaves the app's own
  // redirect alone.
  service_.refuse_loopback_redirect();
  Pairs desktop = login_window_request();
  desktop["client_id"] = "desktop";
  desktop["redirect_uri"] = "http://127.0.0.1:49152/callback";
  EXPECT_EQ(authorize(desktop).first, 400);
  EXPECT_EQ(authorize(login_window_request()).first, 302);
}

// The API takes the keys the service knows, a token it minted among them; minting takes an access token.
TEST_F(AccountChecks, TheApiTakesOnlyABearerKeyItKnows) {
  using parvolen::client::ParvolenClient;
  EXPECT_TRUE(ParvolenClient(std::string(AccountService::kApiKey), "user-1").validate_and_discover_user());
  EXPECT_EQ(ParvolenClient("made-up-key", "user-1").validate_and_discover_user().error(),
            "Authentication failed (401 Unauthorized). Please check your API key.");
  EXPECT_EQ(ParvolenClient("", "user-1").get_root("/scopes", {}).error(),
            "parvolen answered 401 Unauthorized for /scopes");
  // The key refused above is accepted after this call with nothing else changed, so the key alone
  // decides.
  service_.accept_key("made-up-key");
  EXPECT_TRUE(ParvolenClient("made-up-key", "user-1").validate_and_discover_user());

  EXPECT_EQ(
      parvolen::sign_in::into_message(parvolen::sign_in::mint_personal_access_token("access-never-issued").error()),
      "parvolen did not accept the sign-in (401 Unauthorized)");
  const auto minted = parvolen::sign_in::mint_personal_access_token(std::string(AccountService::kAccessToken));
  // ASSERT ends the test when minting failed, before *minted is read.
  ASSERT_TRUE(minted);
  EXPECT_TRUE(ParvolenClient(*minted, "user-1").validate_and_discover_user());
  const auto requests = service_.api().requests(AccountService::kUserMe);
  // The four are the validations with the known key, the made-up key before and after it was
  // accepted, and the minted token. The /scopes request goes to another path and is not among
  // them.
  EXPECT_EQ(requests.size(), 4u) << "refused requests are recorded too";
}

}  // namespace
