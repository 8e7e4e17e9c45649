#include "core/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using core::url::ParseError;
using core::url::QueryPairs;
using core::url::Url;

struct ParseRow {
  const char* name;
  std::string_view input;
  std::optional<std::string_view> base;
  std::string_view href;  // the serialisation, or
  std::optional<ParseError> error;
};

class UrlParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(UrlParse, SerialisesOrFailsWithItsDescription) {
  const ParseRow& row = GetParam();
  std::optional<Url> base;
  if (row.base) base = Url::parse(*row.base).value();
  auto parsed = Url::parse(row.input, base ? &*base : nullptr);
  if (row.error) {
    ASSERT_FALSE(parsed) << parsed->href();
    EXPECT_EQ(parsed.error(), *row.error) << core::url::describe(parsed.error());
  } else {
    ASSERT_TRUE(parsed) << core::url::describe(parsed.error());
    EXPECT_EQ(parsed->href(), row.href);
    // The serialisation parses back to itself.
    EXPECT_EQ(Url::parse(parsed->href())->href(), row.href);
  }
}

ParseRow ok(const char* name, std::string_view input, std::string_view href) { return {name, input, {}, href, {}}; }
ParseRow relative(const char* name, std::string_view base, std::string_view input, std::string_view href) {
  return {name, input, base, href, {}};
}
ParseRow fails(const char* name, std::string_view input, ParseError error, std::optional<std::string_view> base = {}) {
  return {name, input, base, "", error};
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlParse,
    ::testing::Values(
        ok("SchemeAndHostLowerCasedEmptyPathSlash", "HTTPS://Example.COM", "https://example.com/"),
        ok("DefaultPortDropped", "https://example.com:443/a", "https://example.com/a"),
        ok("DefaultPortWithLeadingZerosDropped", "http://example.com:0080/", "http://example.com/"),
        ok("OtherPortKept", "http://127.0.0.2:5000", "http://127.0.0.2:5000/"),
        ok("OuterBlanksAndInnerTabsGo", "  https://a.exa\tmple/x \n", "https://a.example/x"),
        ok("DotSegmentsResolved", "https://example.com/a/./b/../c", "https://example.com/a/c"),
        ok("EncodedDotSegmentsResolved", "https://example.com/a/%2e%2E/c", "https://example.com/c"),
        ok("ClimbingStopsAtTheRoot", "https://example.com/../../x", "https://example.com/x"),
        ok("BlanksEncodedPerPart", "http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"),
        ok("PathSetEncodesCaretAndBraces", "https://example.com/^{}", "https://example.com/%5E%7B%7D"),
        ok("SpecialQueryEncodesApostrophe", "https://example.com/?q='x'", "https://example.com/?q=%27x%27"),
        ok("OtherQueryKeepsApostrophe", "foo://h/?q='x'", "foo://h/?q='x'"),
        ok("BackslashesAreSlashes", "http:\\\\example.com\\a\\b", "http://example.com/a/b"),
        ok("MissingSlashesAfterSpecialScheme", "https:example.com", "https://example.com/"),
        ok("UserinfoEncoded", "https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/"),
        ok("InternationalHostToPunycode", "https://M\xC3\xBCnchen.de/", "https://xn--mnchen-3ya.de/"),
        ok("PercentEncodedHostDecoded", "http://ex%41mple.com/", "http://example.com/"),
        ok("TrailingDotKept", "https://EXAMPLE.com./", "https://example.com./"),
        ok("Ipv4InHexAndShortForm", "http://0x7f.1/", "http://127.0.0.1/"),
        ok("Ipv4AsOneNumber", "http://3232235521/", "http://192.168.0.1/"),
        ok("Ipv6Compressed", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"),
        ok("Ipv6FirstLongestRunCompressed", "http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"),
        ok("Ipv6WithIpv4Tail", "http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"),
        ok("OpaquePathKeptAsWritten", "mailto:Someone@Example.com", "mailto:Someone@Example.com"),
        ok("FileDriveLetterNormalised", "file:///C|/x", "file:///C:/x"),
        ok("FileLocalhostIsEmptyHost", "file://localhost/etc", "file:///etc"),
        relative("ParentSegment", "https://example.com/a/b?x", "../c", "https://example.com/c"),
        relative("QueryOnly", "https://example.com/a/b?x", "?y", "https://example.com/a/b?y"),
        relative("FragmentOnly", "https://example.com/a/b?x", "#f", "https://example.com/a/b?x#f"),
        relative("SchemeRelative", "https://example.com/a/b", "//other.org/z", "https://other.org/z"),
        relative("PathAbsolute", "http://127.0.0.1/", "/callback?code=1&state=s",
                 "http://127.0.0.1/callback?code=1&state=s"),
        fails("Empty", "", ParseError::relative_url_without_base),
        fails("NoScheme", "example.com/hook", ParseError::relative_url_without_base),
        fails("PathWithoutBase", "/callback?code=1", ParseError::relative_url_without_base),
        fails("RelativeToOpaqueBase", "y", ParseError::relative_url_with_cannot_be_a_base_base, "mailto:x"),
        fails("SchemeAlone", "https://", ParseError::empty_host),
        fails("UserinfoWithoutHost", "http://user@/", ParseError::empty_host),
        fails("PortWithoutHost", "http://:80/", ParseError::empty_host),
        fails("PortTooLarge", "http://example.com:65536/", ParseError::invalid_port),
        fails("PortNotDigits", "http://example.com:8a/", ParseError::invalid_port),
        fails("Ipv4PartTooLarge", "http://1.2.3.256/", ParseError::invalid_ipv4_address),
        fails("Ipv4FiveParts", "http://1.2.3.4.5/", ParseError::invalid_ipv4_address),
        fails("Ipv4BadHexPart", "http://0x1g.1/", ParseError::invalid_ipv4_address),
        fails("Ipv6Unclosed", "http://[::1/", ParseError::invalid_ipv6_address),
        fails("Ipv6TwoCompressions", "http://[1::2::3]/", ParseError::invalid_ipv6_address),
        fails("BlankInHost", "http://exa mple.com/", ParseError::invalid_domain_character),
        fails("AngleInHost", "http://a<b/", ParseError::invalid_domain_character),
        fails("PercentLeftInHost", "http://a%zz/", ParseError::invalid_domain_character),
        fails("HostMappedToNothing", "http://\xC2\xAD/", ParseError::invalid_international_domain_name),
        fails("BadPunycode", "http://xn--a/", ParseError::invalid_international_domain_name)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Url, DescriptionsAreTheOnesCallersQuote) {
  EXPECT_EQ(core::url::describe(ParseError::relative_url_without_base), "relative URL without a base");
  EXPECT_EQ(core::url::describe(ParseError::empty_host), "empty host");
  EXPECT_EQ(core::url::describe(ParseError::invalid_port), "invalid port number");
  EXPECT_EQ(core::url::describe(ParseError::invalid_ipv4_address), "invalid IPv4 address");
  EXPECT_EQ(core::url::describe(ParseError::invalid_ipv6_address), "invalid IPv6 address");
  EXPECT_EQ(core::url::describe(ParseError::invalid_domain_character), "invalid domain character");
  EXPECT_EQ(core::url::describe(ParseError::invalid_international_domain_name), "invalid international domain name");
}

TEST(Url, PartsOfAParsedAddress) {
  auto url = Url::parse("HTTPS://Ann:secret@Example.com:8443/a%20b/c?x=1#top").value();
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "Ann");
  EXPECT_EQ(url.password(), "secret");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/a%20b/c");
  EXPECT_EQ(url.query(), "x=1");
  EXPECT_EQ(url.fragment(), "top");
  EXPECT_EQ(url.origin(), "https://example.com:8443");

  auto plain = Url::parse("https://example.com").value();
  EXPECT_EQ(plain.port(), std::nullopt);
  EXPECT_EQ(plain.port_or_default(), 443);
  EXPECT_EQ(plain.path(), "/");
  EXPECT_EQ(plain.query(), std::nullopt);
  EXPECT_FALSE(plain.host_is_ip_address());

  auto mail = Url::parse("mailto:a@b.c").value();
  EXPECT_EQ(mail.host(), std::nullopt);
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.origin(), "null");
  EXPECT_EQ(Url::parse("file:///x")->origin(), "null");
  EXPECT_TRUE(Url::parse("http://[::1]:5/")->host_is_ip_address());
  EXPECT_EQ(Url::parse("http://[::1]:5/")->host(), "[::1]");
}

TEST(Url, QueryPairsAreReadAndAppendedFormEncoded) {
  auto callback = Url::parse("http://127.0.0.1/callback?code=a%20b&state=x+y&flag&=v&&k=%C3%BC").value();
  EXPECT_EQ(callback.query_pairs(),
            (QueryPairs{{"code", "a b"}, {"state", "x y"}, {"flag", ""}, {"", "v"}, {"k", "\xC3\xBC"}}));

  auto authorize = Url::parse("https://login.example/realms/r/auth").value();
  authorize.append_query_pairs({{"scope", "openid profile"}, {"redirect_uri", "http://127.0.0.1:5/callback"}});
  EXPECT_EQ(
      authorize.href(),
      "https://login.example/realms/r/auth?scope=openid+profile&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");

  // Behind a query the address already carries, before its fragment.
  auto module = Url::parse("https://app.example/inbox?x=1#open").value();
  module.append_query_pairs({{"shell", "desktop"}});
  EXPECT_EQ(module.href(), "https://app.example/inbox?x=1&shell=desktop#open");
  auto empty_query = Url::parse("https://app.example/inbox?").value();
  empty_query.append_query_pairs({{"shell", "desktop"}});
  EXPECT_EQ(empty_query.href(), "https://app.example/inbox?shell=desktop");

  auto replaced = Url::parse("https://app.example/p?old#f").value();
  replaced.set_query("a b");
  replaced.set_fragment(std::nullopt);
  EXPECT_EQ(replaced.href(), "https://app.example/p?a%20b");
}

TEST(Url, FormEncodingKeepsOnlyTheSafeCharacters) {
  EXPECT_EQ(core::url::form_encode("a b+c*-._~!&=\xC3\xBC"), "a+b%2Bc*-._%7E%21%26%3D%C3%BC");
  EXPECT_EQ(core::url::form_encode(QueryPairs{{"q", "x y"}, {"limit", "5"}}), "q=x+y&limit=5");
  EXPECT_EQ(core::url::form_decode("q=x+y&limit=5"), (QueryPairs{{"q", "x y"}, {"limit", "5"}}));
}

TEST(Url, PathSegmentEncodingLeavesNoSeparator) {
  for (std::string_view id : {"a/../b?x", "..", ".", "a#b", "50%", "u s", "\xC3\xBC"}) {
    const std::string segment = core::url::encode_path_segment(id);
    EXPECT_EQ(segment.find_first_of("/?#. "), std::string::npos) << segment;
    EXPECT_EQ(core::url::percent_decode(segment), id);
  }
  // Appended to a path, it stays that path's last segment.
  auto url = Url::parse("https://api.example/calendar/v2/" + core::url::encode_path_segment("a/../b?x#y")).value();
  EXPECT_EQ(url.path(), "/calendar/v2/a%2F%2E%2E%2Fb%3Fx%23y");
  EXPECT_EQ(url.query(), std::nullopt);
  EXPECT_EQ(core::url::encode_path_segment("user-1_x~"), "user-1_x~");
  EXPECT_EQ(core::url::percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
