/*
 * Checks the text parsers behind the headless shell's requests: cookie lookup, the token search in
 * a raw request head, secret comparison, and the readers for scripts, invoke and emit calls and
 * upload queries. Cookie and head cases run as parameterized suites named from each case's name
 * field, while the rest feed literal text to one parser and compare the result. The parsers that
 * can refuse input return a result that tests false and can carry an error text, so a test asserts
 * success before it reads any field. No test here starts a server or leaves state for the next
 * one.
 */
#include "platform/shell/headless/requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <variant>

namespace platform::shell::headless {
namespace {

struct CookieCase {
  // Both views point at string literals, so they stay valid in the copies of the case that the
  // test framework keeps.
  std::string_view name;
  std::string_view header;
  // nullopt means the cookie is not there, while an empty text means it is there without a value.
  // The comparison of optionals keeps the two apart.
  std::optional<std::string_view> value;
};
class CookieValues : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieValues, FindTheNamedCookie) {
  EXPECT_EQ(cookie_value(GetParam().header, "parvolen_token"), GetParam().value);
}

// The names longer_name and name_prefix cover headers that contain the wanted name inside a longer
// one, so a plain substring search would fail here. The lambda makes each name part of the test's
// name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Requests, CookieValues,
                         ::testing::Values(CookieCase{"alone", "parvolen_token=abc", "abc"},
                                           CookieCase{"among_others", "a=1; parvolen_token=abc; b=2", "abc"},
                                           CookieCase{"spaces", "  parvolen_token=abc  ;x=1", "abc"},
                                           CookieCase{"longer_name", "xparvolen_token=abc", std::nullopt},
                                           CookieCase{"name_prefix", "parvolen_token2=abc", std::nullopt},
                                           CookieCase{"no_value_sign", "parvolen_token", std::nullopt},
                                           CookieCase{"empty_value", "parvolen_token=", ""},
                                           CookieCase{"empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The head as a client sends it decides the connection's share of the server: with the token where the
// access check takes it, and nowhere else.
struct HeadCase {
  std::string_view name;
  std::string_view head;
  bool with_token;
};
class HeadTokens : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadTokens, AreFoundWhereTheAccessCheckLooks) {
  EXPECT_EQ(head_carries_token(GetParam().head, "tok-42"), GetParam().with_token) << GetParam().head;
}

// The cases fix where a token counts. The header's name matches in either case and spaces around
// its value are dropped, but "tok-4" is no match for "tok-42". A query token counts for the GET of
// a page, not for a POST or a path under /ipc/, and the first of two decides:
// "token=no&token=tok-42" is false. The blank line ends the head, so a header-like line after it
// is body text.
INSTANTIATE_TEST_SUITE_P(
    Requests, HeadTokens,
    ::testing::Values(
        HeadCase{"header", "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:1\r\nX-Parvolen-Token: tok-42\r\n\r\n", true},
        HeadCase{"header_name_in_other_case", "POST /ipc/invoke HTTP/1.1\r\nx-parvolen-token:tok-42 \r\n\r\n", true},
        HeadCase{"wrong_header", "POST /ipc/invoke HTTP/1.1\r\nX-Parvolen-Token: tok-43\r\n\r\n", false},
        HeadCase{"header_prefix", "POST /ipc/invoke HTTP/1.1\r\nX-Parvolen-Token: tok-4\r\n\r\n", false},
        HeadCase{"cookie", "GET /ipc/events HTTP/1.1\r\nCookie: a=1; parvolen_token=tok-42\r\n\r\n", true},
        HeadCase{"other_cookie", "GET /ipc/events HTTP/1.1\r\nCookie: token=tok-42\r\n\r\n", false},
        HeadCase{"page_query", "GET /meetings?x=1&token=tok-42 HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", true},
        HeadCase{"page_query_second_token", "GET /?token=no&token=tok-42 HTTP/1.1\r\n\r\n", false},
        HeadCase{"query_on_a_call", "GET /ipc/shell?token=tok-42 HTTP/1.1\r\n\r\n", false},
        HeadCase{"query_on_a_post", "POST /?token=tok-42 HTTP/1.1\r\n\r\n", false},
        HeadCase{"token_in_a_body_line", "POST /ipc/invoke HTTP/1.1\r\nHost: x\r\n\r\nX-Parvolen-Token: tok-42\r\n",
                 false},
        HeadCase{"nothing", "GET / HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", false},
        HeadCase{"no_request_line", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Requests, SameSecretNeedsEqualNonEmptyTexts) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abd", "abc"));
  // This row and the next give an offered text shorter and longer than the secret, so comparing
  // just the common length would not pass.
  EXPECT_FALSE(same_secret("ab", "abc"));
  EXPECT_FALSE(same_secret("abcd", "abc"));
  // Two empty texts are equal and still refused, so an empty secret cannot be met by sending
  // nothing.
  EXPECT_FALSE(same_secret("", ""));
}

TEST(Requests, ScriptReadsEveryKey) {
  auto script = parse_script(R"({"file_dialog":[["/a"],null],"message_dialog":[0,-1],"clipboard":"c",
    "tray_click":{"tray":"main","item":"quit"},"menu_click":"nav:settings","close_window":"main","reopen":true})");
  ASSERT_TRUE(script) << script.error();
  // A null among the file dialog answers becomes nullopt and keeps its place in the order, apart
  // from a list of paths.
  EXPECT_EQ(script->file_dialogs, (std::vector<FileDialogResult>{std::vector<std::string>{"/a"}, std::nullopt}));
  EXPECT_EQ(script->message_dialogs, (std::vector<int>{0, -1}));
  EXPECT_EQ(script->clipboard, "c");
  ASSERT_TRUE(script->tray_click);
  EXPECT_EQ(script->tray_click->item, "quit");
  EXPECT_EQ(script->menu_click, "nav:settings");
  EXPECT_EQ(script->close_window, "main");
  EXPECT_TRUE(script->reopen);
  EXPECT_TRUE(parse_script("{}"));
  // A script without the key leaves monitor unset, which differs from the explicit null in the
  // next test.
  EXPECT_FALSE(parse_script("{}")->monitor);
}

// The field is an optional inside an optional: the outer one tells whether the script names a
// monitor, the inner one whether there is a monitor at all. Hence the double dereference below.
TEST(Requests, ScriptMonitorIsAWholeRectangleWithAScaleOrNull) {
  auto placed = parse_script(R"({"monitor":{"x":1440,"y":0,"width":2880,"height":1800,"scale":2}})");
  // Each part is tested before the next dereference. The message reads error() just when parsing
  // failed, since a successful result has none.
  ASSERT_TRUE(placed && placed->monitor && *placed->monitor) << (placed ? "" : placed.error());
  EXPECT_EQ((**placed->monitor).x, 1440);
  EXPECT_EQ((**placed->monitor).height, 1800);
  EXPECT_EQ((**placed->monitor).scale, 2.0);
  auto none = parse_script(R"({"monitor":null})");
  ASSERT_TRUE(none && none->monitor);
  EXPECT_FALSE(*none->monitor);
  // The refused texts are, in order, a rectangle without a scale, a scale of zero, a fractional
  // coordinate and an array in place of the object.
  for (const char* bad : {R"({"monitor":{"x":0,"y":0,"width":10,"height":10}})",
                          R"({"monitor":{"x":0,"y":0,"width":10,"height":10,"scale":0}})",
                          R"({"monitor":{"x":0.5,"y":0,"width":10,"height":10,"scale":1}})", R"({"monitor":[]})"})
    EXPECT_FALSE(parse_script(bad)) << bad;
}

TEST(Requests, InvokeAndEmitKeepTheirFields) {
  auto invoke = parse_invoke(R"({"cmd":"api_get_meeting","args":{"meetingId":"m"},"window":"dictation-pill"})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->command, "api_get_meeting");
  EXPECT_EQ(invoke->args, (Json{{"meetingId", "m"}}));
  EXPECT_EQ(invoke->window, "dictation-pill");
  auto emit = parse_emit(R"({"event":"e"})");
  ASSERT_TRUE(emit);
  // The text holds the event's name alone, so this line and the next pin the defaults: a null
  // payload and the window "main". A window of the wrong type is an error and does not fall back
  // to the default.
  EXPECT_TRUE(emit->payload.is_null());
  EXPECT_EQ(emit->window, "main");
  EXPECT_FALSE(parse_emit(R"({"event":"e","window":3})"));
}

}  // namespace
}  // namespace platform::shell::headless

namespace platform::shell::headless {
namespace {

TEST(Requests, UploadQueriesNameAnUploadOrItsNextPiece) {
  // The largest size that fits, 18446744073709551615. The row with a size one higher must be
  // refused, where wrapping arithmetic would have read it as 0.
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // The alternative held in read selects the check: a start or a next piece is compared field by
  // field, and a string is the expected error. In the row with the encoded name, "+" and "%20"
  // both become spaces and "%2B" becomes a plus sign. Keys are decoded too, so "n%61me" is "name".
  const struct {
    std::string_view query;
    std::variant<UploadStart, UploadNext, std::string> read;
  } cases[] = {
      {"name=a.mp3&size=3", UploadStart{"a.mp3", 3}},
      {"size=3&name=a.mp3", UploadStart{"a.mp3", 3}},
      {"name=%E4%BC%9A%E8%AD%B0+%2B%20Plan.mp3&size=10", UploadStart{"会議 + Plan.mp3", 10}},
      {"name=bad%FF.mp3&size=1", UploadStart{"bad\xff.mp3", 1}},  // bytes as sent: the stored name is made later
      {"name=&size=0", UploadStart{"", 0}},
      {"name=a&size=18446744073709551615", UploadStart{"a", kMost}},
      {"name=first&name=second&size=1&size=2", UploadStart{"first", 1}},
      {"n%61me=a&%73ize=4", UploadStart{"a", 4}},
      {"id=abc&offset=4096", UploadNext{"abc", 4096}},
      {"offset=0&id=", UploadNext{"", 0}},
      {"id=abc&offset=1&name=a.mp3&size=3", UploadNext{"abc", 1}},  // a piece, whatever else it names
      {"", "an upload needs its name and size"},
      {"name=a.mp3", "an upload needs its name and size"},
      {"size=3", "an upload needs its name and size"},
      {"name&size=3", UploadStart{"", 3}},  // a key alone has an empty value
      {"name=a&size=", "an upload needs its name and size"},
      {"name=a&size=-3", "an upload needs its name and size"},
      {"name=a&size=+3", "an upload needs its name and size"},
      {"name=a&size=0x10", "an upload needs its name and size"},
      {"name=a&size=3.0", "an upload needs its name and size"},
      {"name=a&size=%203", "an upload needs its name and size"},
      {"name=a&size=18446744073709551616", "an upload needs its name and size"},
      {"id=abc", "an upload piece needs its offset"},
      {"id=abc&offset=", "an upload piece needs its offset"},
      {"id=abc&offset=1e3", "an upload piece needs its offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto read = parse_upload(c.query);
    if (const auto* error = std::get_if<std::string>(&c.read)) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), *error);
    } else if (const auto* start = std::get_if<UploadStart>(&c.read)) {
      ASSERT_TRUE(read) << read.error();
      // get_if gives null when the query was read as the other kind, so the assertion after it
      // must come before the fields are used.
      const auto* got = std::get_if<UploadStart>(&*read);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->name, start->name);
      EXPECT_EQ(got->size, start->size);
    } else {
      const auto& next = std::get<UploadNext>(c.read);
      ASSERT_TRUE(read) << read.error();
      const auto* got = std::get_if<UploadNext>(&*read);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->id, next.id);
      EXPECT_EQ(got->offset, next.offset);
    }
  }
}

}  // namespace
}  // namespace platform::shell::headless
