/*
 * Tests the pieces of the browser sign-in one by one, without the app or the fake account service.
 * Pure readers, such as those of the callback's query, the token answer and the page title, are
 * given literal input, many of them in tables. The listener tests run wait_for_callback() on a
 * second thread while the test plays the browser over loopback sockets, then take the result from
 * the future. The session's clock and the environment belong to the process, so a test that
 * changes them undoes it at its end.
 */
#include "account/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <string>
#include <thread>

#include "account/desktop_session.h"
#include "account/module_views.h"
#include "account/modules.h"
#include "core/clock.h"

// The sign-in's own pieces: PKCE, the loopback listener over raw sockets, the callback's reading, and the
// small readers of the module pages.
namespace {

using namespace std::chrono_literals;
namespace session = parvolen::desktop_session;
namespace modules = parvolen::modules;

TEST(Pkce, VerifierStateAndChallengeHaveTheirLengthsAndAlphabet) {
  const std::string verifier = session::random_alphanumeric(64);
  const std::string state = session::random_alphanumeric(32);
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(state.size(), 32u);
  for (char c : verifier + state) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_NE(verifier, session::random_alphanumeric(64));
  // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43 in unpadded
  // base64url.
  EXPECT_EQ(session::challenge_of(verifier).size(), 43u);
  // The worked example of the PKCE standard.
  EXPECT_EQ(session::challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

struct OutcomeCase {
  std::string name;
  std::map<std::string, std::string> query;
  std::string expected;  // "code:…", "failure:…" or "not ours"
};

class CallbackOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CallbackOutcome, ReadsTheCallback) {
  const auto outcome = session::callback_outcome(GetParam().query, "s1");
  // Stays as it is when the outcome holds neither a code nor a failure, which is how a callback
  // with a foreign state shows.
  std::string got = "not ours";
  if (auto* code = std::get_if<session::Code>(&outcome)) got = "code:" + code->code;
  if (auto* failure = std::get_if<session::Failure>(&outcome)) got = "failure:" + failure->text;
  EXPECT_EQ(got, GetParam().expected);
}

// The state is judged first: without "s1" even a code is not ours, and the wait goes on. After
// that an error beats a code, access_denied has a text of its own, and an empty description falls
// back to the error's name. An empty code is a failure, not a success with nothing in it.
INSTANTIATE_TEST_SUITE_P(
    DesktopSession, CallbackOutcome,
    ::testing::Values(
        OutcomeCase{"empty", {}, "not ours"}, OutcomeCase{"no_state", {{"code", "c"}}, "not ours"},
        OutcomeCase{"wrong_state", {{"code", "c"}, {"state", "s2"}}, "not ours"},
        OutcomeCase{"code", {{"code", "c"}, {"state", "s1"}}, "code:c"},
        OutcomeCase{"denied", {{"error", "access_denied"}, {"state", "s1"}}, "failure:Sign-in was cancelled"},
        OutcomeCase{"described",
                    {{"error", "server_error"}, {"error_description", "a b"}, {"state", "s1"}},
                    "failure:Sign-in failed: a b"},
        OutcomeCase{"undescribed",
                    {{"error", "server_error"}, {"error_description", ""}, {"state", "s1"}},
                    "failure:Sign-in failed: server_error"},
        OutcomeCase{"error_wins", {{"error", "x"}, {"code", "c"}, {"state", "s1"}}, "failure:Sign-in failed: x"},
        OutcomeCase{
            "empty_code", {{"code", ""}, {"state", "s1"}}, "failure:Sign-in response carried no authorization code"}),
    [](const auto& info) { return info.param.name; });

// A raw connection to the listener: sends `request` (nothing when empty) and reads the whole answer.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a send to a closed connection into an error; without it SIGPIPE could end
  // the whole test process.
  std::string exchange(const std::string& request) {
    (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    // Reads until the listener closes the connection or an error comes, so it relies on the
    // listener closing after each answer.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
    return answer;
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(CallbackListener, AnswersStrangersAndWaitsForItsOwnCallback) {
  auto listener = session::CallbackListener::bind();
  ASSERT_TRUE(listener) << listener.error();
  // The lambda refers to listener. The future is declared after it and so destroyed first, and the
  // destructor of a std::async future waits for the task, so the reference holds even when an
  // assertion leaves the test early.
  auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_callback("s1", 20s); });

  RawClient silent(listener->port());  // opens and says nothing: the others are served all the same
  ASSERT_TRUE(silent.connected());
  // Three kinds of stranger follow: a wrong path and a wrong method get 404, the right path with a
  // wrong state gets 400.
  EXPECT_TRUE(RawClient(listener->port()).exchange(get("/favicon.ico")).starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(RawClient(listener->port()).exchange("POST /callback HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));
  EXPECT_TRUE(
      RawClient(listener->port()).exchange(get("/callback?code=c&state=s2")).starts_with("HTTP/1.1 400 Bad Request"));
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout) << "strangers do not end the wait";

  // The plus sign in the query is read as a space, so the wait returns "the code".
  const std::string answer = RawClient(listener->port()).exchange(get("/callback?code=the+code&state=s1"));
  const std::string page = session::result_page(true);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + page));
  EXPECT_EQ(waiting.get(), "the code");
}

TEST(CallbackListener, EndsWithTheHostsRefusalAndTimesOutOnItsClock) {
  {
    auto listener = session::CallbackListener::bind();
    ASSERT_TRUE(listener);
    auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_callback("s1", 20s); });
    const std::string answer = RawClient(listener->port()).exchange(get("/callback?error=access_denied&state=s1"));
    EXPECT_NE(answer.find("Sign-in did not finish"), std::string::npos);
    EXPECT_EQ(waiting.get().error(), "Sign-in was cancelled");
  }
  core::ManualClock clock;
  session::set_clock(clock);
  auto listener = session::CallbackListener::bind();
  ASSERT_TRUE(listener);
  // The waiting thread may read its starting time after some moves have been made, so the clock is
  // moved until the wait ends rather than five times 60 s.
  auto waiting = std::async(std::launch::async, [&] { return listener->wait_for_callback("s1", 300s); });
  while (waiting.wait_for(5ms) == std::future_status::timeout) clock.advance(60s);
  EXPECT_EQ(waiting.get().error(), "Sign-in timed out. Please try again.");
  session::set_clock(core::system_clock());
}

TEST(TokenAnswer, NamesTheRefusalWithItsStatus) {
  using core::http::Response;
  // The status decides before the body is looked at for tokens. With a 200, a missing access_token
  // makes the answer unexpected, while a missing refresh_token is allowed.
  EXPECT_EQ(session::read_token_answer(Response{400, "Bad Request", {}, "{}"}).error(),
            "Sign-in could not be completed (400 Bad Request)");
  EXPECT_TRUE(session::read_token_answer(Response{200, "OK", {}, R"({"refresh_token":"r"})"})
                  .error()
                  .starts_with("Unexpected login response: "));
  auto tokens = session::read_token_answer(Response{200, "OK", {}, R"({"access_token":"a"})"});
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->access_token, "a");
  EXPECT_FALSE(tokens->refresh_token);
}

// The C library takes up a changed TZ at tzset(), so it is called after setting the variable and
// again after removing it; otherwise later tests could still see Berlin time.
TEST(SignIn, NamesTheTokenAfterTheLocalTime) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // 2026-03-03 08:05:07 UTC is 09:05:07 in Berlin.
  core::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1772525107)));
  session::set_clock(clock);
  EXPECT_EQ(parvolen::sign_in::token_name(), "parvolen log desktop 2026-03-03 09:05:07");
  session::set_clock(core::system_clock());
  ::unsetenv("TZ");
  ::tzset();
}

struct CountCase {
  std::string name;
  std::string title;
  std::uint32_t count;
};
class TitleCount : public ::testing::TestWithParam<CountCase> {};
TEST_P(TitleCount, ReadsTheBracketedCount) {
  EXPECT_EQ(modules::parse_title_count(GetParam().title), GetParam().count);
}
// Spaces and a plus sign inside the brackets are accepted; a minus sign or a missing bracket gives
// 0. The largest 32-bit value still counts, and one more reads as 0 instead of being held at the
// maximum.
INSTANTIATE_TEST_SUITE_P(Modules, TitleCount,
                         ::testing::Values(CountCase{"plain", "Team Chat", 0}, CountCase{"count", "(12) Team Chat", 12},
                                           CountCase{"spaces", "( 3 ) Chat", 3}, CountCase{"plus", "(+4) Chat", 4},
                                           CountCase{"minus", "(-4) Chat", 0}, CountCase{"unclosed", "(4 Chat", 0},
                                           CountCase{"too_big", "(4294967296) Chat", 0},
                                           CountCase{"largest", "(4294967295)", 4294967295u}),
                         [](const auto& info) { return info.param.name; });

TEST(Modules, PreviewCollapsesWhiteSpaceAndCutsAt140Characters) {
  EXPECT_EQ(modules::preview("  a\n\nb   c\t"), "a b c");
  EXPECT_EQ(modules::preview(""), "");
  // One character over the limit: 139 are kept and the ellipsis is the 140th, while a text of
  // exactly 140 stays whole.
  const std::string long_text(141, 'x');
  EXPECT_EQ(modules::preview(long_text), std::string(139, 'x') + "\u2026");
  EXPECT_EQ(modules::preview(std::string(140, 'x')), std::string(140, 'x'));
  std::string umlauts;
  // Each of these takes two bytes in UTF-8, so a cut by bytes would come at half the length.
  for (int i = 0; i < 141; ++i) umlauts += "\u00e4";
  std::string cut;
  for (int i = 0; i < 139; ++i) cut += "\u00e4";
  EXPECT_EQ(modules::preview(umlauts), cut + "\u2026") << "characters, not bytes";
}

TEST(Modules, PathsOfAModuleOnly) {
  ::setenv("PARVOLEN_WORKSPACE_HOST", "app.example.com", 1);
  // The path already has a query, so the shell marker is joined with an ampersand, and the percent
  // escapes stay as written.
  EXPECT_EQ(modules::module_path_url(modules::Module::inbox, "/conversations?conversation=whatsapp%3A42%20x"),
            "https://app.example.com/conversations?conversation=whatsapp%3A42%20x&shell=desktop");
  EXPECT_EQ(modules::module_path_url(modules::Module::inbox, "/calendar"), std::nullopt);
  // The beginning fits the inbox, yet a path with backslashes is refused.
  EXPECT_EQ(modules::module_path_url(modules::Module::inbox, "/conversations\\..\\x"), std::nullopt);
  EXPECT_EQ(modules::module_path_url(modules::Module::calendar, "/calendars"),
            "https://app.example.com/calendars?shell=desktop");
  EXPECT_EQ(modules::url(modules::Module::time), "https://app.example.com/projects?shell=desktop");
  ::unsetenv("PARVOLEN_WORKSPACE_HOST");
}

TEST(Modules, BoundsAsAnObjectOrAnArray) {
  // The viewport's height may be left out of an object and then reads as 0; the other four are
  // required, and the error names the missing one.
  auto object = modules::read_bounds({{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->viewport_height, 0);
  auto array = modules::read_bounds(core::Json::array({1, 2, 3, 4, 500}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->viewport_height, 500);
  EXPECT_EQ(modules::read_bounds({{"x", 1}, {"y", 2}, {"width", 3}}).error(), "missing field `height`");
  EXPECT_FALSE(modules::read_bounds(core::Json::array({1, 2, 3})));
}

}  // namespace
