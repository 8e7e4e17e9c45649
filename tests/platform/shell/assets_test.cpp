/*
 * Checks how a request path becomes a page answer: lookup in an asset table, decompression,
 * content type, content policy and the optional brotli body. The tables come from test_sites, and
 * site_file reads the same files from the source tree, so embedded bytes can be compared with
 * those on disk. Path, content type and decoding cases are value-parameterised tables, where a new
 * case is one more row. The other tests call find, resolve_page_path and answer_page_request
 * directly, including on a table without a start page and on a damaged copy.
 */
#include "platform/shell/assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "core/files.h"
#include "core/hashing.h"
#include "platform/shell/shell_test_sites.h"

namespace platform::shell {
namespace {

// The key brings its own leading slash because it is joined straight after "site": "/blob" reads
// ".../shell/site/blob".
std::string site_file(const std::string& key) {
  return core::files::read_all(std::string(PVLN_SOURCE_DIR) + "/tests/platform/shell/site" + key).value();
}

std::string brotli_decode(const std::string& compressed) {
  // The one-shot decoder cannot grow its output, so a page larger than 1 MiB (1,048,576 bytes)
  // would fail the expectation below.
  std::string out(1 << 20, '\0');
  // Goes in as the room available and comes back as the number of bytes decoded.
  std::size_t size = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  // Without the cut, the unused zero bytes of the buffer would stay in the string and no
  // comparison with a page body would match.
  out.resize(size);
  return out;
}

// Builds the token as it stands in a script-src list, single quotes included. The digest covers
// the exact script text, so a single added space gives another token.
std::string inline_hash(std::string_view script) {
  return "'sha256-" + core::hashing::base64_encode(core::hashing::as_view(core::hashing::sha256(script))) + "'";
}

// The name becomes the test's suffix, so it has to be unique within the suite and made of letters,
// digits and underscores. The views point at string literals, which outlive the tests.
struct ResolveCase {
  std::string_view name;
  std::string_view request;
  std::string_view served;
};
class PageResolution : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(PageResolution, ServesTheExpectedFile) {
  auto resolved = resolve_page_path(test_sites::site_assets(), GetParam().request);
  ASSERT_TRUE(resolved);
  // The path is that of the entry finally served, so a fallback shows up here as "/index.html" and
  // not as a failed lookup.
  EXPECT_EQ(resolved->asset.path(), GetParam().served);
  // What is served is the file as the build saw it (HTML pages gain only nonce placeholders).
  if (!GetParam().served.ends_with(".html")) {
    EXPECT_EQ(resolved->bytes, site_file(std::string(GetParam().served)));
  }
}

// Pins the lookup rules by example. "/meetings/" drops one slash and finds "/meetings.html", while
// "/meetings//" keeps one and ends at the start page. "/ta%73ks.txt" decodes to "/tasks.txt",
// whose payload lies at "/tasks/index.txt". A path that matches nothing, or holds a broken escape,
// still resolves, to "/index.html".
INSTANTIATE_TEST_SUITE_P(
    Assets, PageResolution,
    ::testing::Values(ResolveCase{"root", "/", "/index.html"}, ResolveCase{"empty", "", "/index.html"},
                      ResolveCase{"route", "/meetings", "/meetings.html"},
                      ResolveCase{"route_trailing_slash", "/meetings/", "/meetings.html"},
                      ResolveCase{"settings_trailing_slash", "/settings/", "/settings.html"},
                      ResolveCase{"payload", "/meetings.txt", "/meetings.txt"},
                      ResolveCase{"file_itself", "/_next/static/chunks/main.js", "/_next/static/chunks/main.js"},
                      ResolveCase{"folder_index", "/docs", "/docs/index.html"},
                      ResolveCase{"folder_index_slash", "/docs/", "/docs/index.html"},
                      ResolveCase{"note", "/notes/team-sync-dec-26", "/notes/team-sync-dec-26.html"},
                      ResolveCase{"note_escaped_hyphens", "/notes/team%2Dsync%2ddec%2D26",
                                  "/notes/team-sync-dec-26.html"},
                      ResolveCase{"unknown_note_start_page", "/notes/unknown", "/index.html"},
                      ResolveCase{"not_found_page", "/404", "/404.html"},
                      ResolveCase{"unknown_route_start_page", "/no/such/route", "/index.html"},
                      ResolveCase{"unknown_payload_start_page", "/calendar.txt", "/index.html"},
                      ResolveCase{"escape_upwards", "/..%2F..%2Fetc%2Fpasswd", "/index.html"},
                      ResolveCase{"broken_escape", "/meetings%zz", "/index.html"},
                      ResolveCase{"two_slashes_keep_one", "/meetings//", "/index.html"},
                      // The export's own layout: a route's page and payload in its folder.
                      ResolveCase{"folder_route", "/tasks", "/tasks/index.html"},
                      ResolveCase{"folder_route_page_by_name", "/tasks.html", "/tasks/index.html"},
                      ResolveCase{"folder_route_payload_by_name", "/tasks.txt", "/tasks/index.txt"},
                      ResolveCase{"folder_route_payload_in_folder", "/tasks/index.txt", "/tasks/index.txt"},
                      ResolveCase{"folder_route_escaped", "/ta%73ks.txt", "/tasks/index.txt"},
                      ResolveCase{"folder_page_by_name", "/docs.html", "/docs/index.html"},
                      ResolveCase{"folder_without_payload_start_page", "/docs.txt", "/index.html"},
                      ResolveCase{"bare_extension_start_page", "/.txt", "/index.html"},
                      ResolveCase{"other_extension_start_page", "/tasks.json", "/index.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lookup does none of the work of resolve_page_path: a missing slash, another case or a shortened
// extension is a miss.
TEST(Assets, FindIsExactAndMissesUnknownKeys) {
  EXPECT_TRUE(find(test_sites::site_assets(), "/index.html"));
  EXPECT_FALSE(find(test_sites::site_assets(), "index.html"));
  EXPECT_FALSE(find(test_sites::site_assets(), "/INDEX.html"));
  EXPECT_FALSE(find(test_sites::site_assets(), "/index.htm"));
  EXPECT_FALSE(find(test_sites::site_assets(), ""));
}

// Walks the table itself, so a file added to the test site is covered without a new case here.
// HTML entries must still be found and decompress, but their bytes differ from the file.
TEST(Assets, EveryEntryDecompressesToItsFile) {
  for (const auto& entry : test_sites::site_assets().entries) {
    auto asset = find(test_sites::site_assets(), entry.path);
    ASSERT_TRUE(asset) << entry.path;
    auto bytes = decompress(*asset);
    ASSERT_TRUE(bytes) << entry.path;
    if (!entry.path.ends_with(".html")) {
      EXPECT_EQ(*bytes, site_file(std::string(entry.path)));
    }
  }
}

// The fallback depends on the table holding a start page. Without one, an unknown path gives an
// empty result, and the page answer turns that into a 404.
TEST(Assets, TableWithoutStartPageFailsUnknownPaths) {
  EXPECT_EQ(resolve_page_path(test_sites::site_without_index_assets(), "/a")->asset.path(), "/a.html");
  EXPECT_FALSE(resolve_page_path(test_sites::site_without_index_assets(), "/b"));
  EXPECT_EQ(answer_page_request(test_sites::site_without_index_assets(), "/", false).status, 404);
}

TEST(Assets, CorruptValueCountsAsMissing) {
  const AssetTable& original = test_sites::site_assets();
  const AssetEntry& last = original.entries.back();
  // A private copy, so the damage below does not reach the table other tests use. Its length is
  // the end of the last entry, offset plus compressed size, which relies on that entry lying last
  // in the blob.
  std::vector<unsigned char> blob(original.blob, original.blob + last.offset + last.compressed_size);
  auto meetings = find(original, "/meetings.html");
  ASSERT_TRUE(meetings);
  // XOR with a non-zero value changes each byte of this one entry and leaves its length alone, so
  // offsets and neighbouring entries stay valid.
  for (std::uint32_t i = 0; i < meetings->entry->compressed_size; ++i) blob[meetings->entry->offset + i] ^= 0x5a;
  AssetTable corrupt = original;
  // The table points into the local vector, which therefore has to live until the lookup below is
  // done.
  corrupt.blob = blob.data();
  // The entry is still listed, but its value no longer decompresses, so resolution moves on to the
  // start page instead of serving damaged bytes.
  EXPECT_EQ(resolve_page_path(corrupt, "/meetings")->asset.path(), "/index.html");
}

struct TypeCase {
  std::string_view name;
  std::string_view path;
  std::string_view type;
};
class ContentTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypes, FollowTheServedFile) {
  auto page = answer_page_request(test_sites::site_assets(), GetParam().path, false);
  // Fallbacks answer 200 as well, so the status alone does not tell whether the requested file was
  // found.
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, GetParam().type);
}

// The type belongs to the file served, not to the path asked for: "/calendar.txt" falls back to
// the start page and is sent as HTML. "/LICENSE" and "/blob" both lack an extension, yet get
// different types.
INSTANTIATE_TEST_SUITE_P(Assets, ContentTypes,
                         ::testing::Values(TypeCase{"page", "/meetings", "text/html; charset=utf-8"},
                                           TypeCase{"payload", "/meetings.txt", "text/plain; charset=utf-8"},
                                           TypeCase{"script", "/_next/static/chunks/main.js",
                                                    "text/javascript; charset=utf-8"},
                                           TypeCase{"style", "/_next/static/theme.css", "text/css; charset=utf-8"},
                                           TypeCase{"font", "/_next/static/media/geist.woff2", "font/woff2"},
                                           TypeCase{"icon", "/favicon.ico", "image/x-icon"},
                                           TypeCase{"unnamed_text", "/LICENSE", "text/plain; charset=utf-8"},
                                           TypeCase{"unnamed_bytes", "/blob", "application/octet-stream"},
                                           TypeCase{"fallback_is_html", "/calendar.txt", "text/html; charset=utf-8"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContentPolicy, HtmlAnswersCarryThePolicyWithScriptHashes) {
  auto page = answer_page_request(test_sites::site_assets(), "/", false);
  ASSERT_TRUE(page.content_security_policy);
  const std::string& policy = *page.content_security_policy;
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("img-src 'self' asset: https://asset.localhost data:"), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_NE(policy.find("connect-src 'self' http://localhost:11434 http://localhost:5167 http://localhost:8178"),
            std::string::npos);
  // Narrows the policy to the script-src directive, up to its semicolon, so that a hash standing
  // in another directive cannot satisfy the checks below.
  std::string script_src = policy.substr(policy.find("script-src"));
  script_src = script_src.substr(0, script_src.find(';'));
  EXPECT_TRUE(script_src.starts_with("script-src 'self' ")) << script_src;
  // A script loaded from a file is listed by the hash of its whole content, next to the hashes of
  // the page's inline scripts.
  EXPECT_NE(script_src.find(inline_hash(site_file("/_next/static/chunks/main.js"))), std::string::npos);
  EXPECT_NE(script_src.find(inline_hash("self.__next_f=self.__next_f||[];")), std::string::npos);
  EXPECT_NE(script_src.find(inline_hash("self.__next_f.push([1,\"index\"])")), std::string::npos);
  // Another page's inline script is not allowed here.
  EXPECT_EQ(script_src.find(inline_hash("self.__next_f.push([1,\"meetings\"])")), std::string::npos);
}

TEST(ContentPolicy, MediaMayComeFromThePlayersLoopbackAddressOnlyWhenOneIsGiven) {
  // Dereferencing is fine here because "/" is answered with HTML, which carries a policy.
  const auto policy = [](std::string_view media_origin) {
    return *answer_page_request(test_sites::site_assets(), "/", false, media_origin).content_security_policy;
  };
  EXPECT_EQ(policy({}).find("media-src"), std::string::npos) << "the page's own origin serves it";
  // The semicolon in the expected text pins the end of the list, so no further source may follow
  // the given address.
  EXPECT_NE(policy("http://127.0.0.1:4567").find("media-src 'self' http://127.0.0.1:4567;"), std::string::npos)
      << policy("http://127.0.0.1:4567");
}

TEST(ContentPolicy, OnlyHtmlAnswersCarryIt) {
  EXPECT_FALSE(answer_page_request(test_sites::site_assets(), "/meetings.txt", false).content_security_policy);
  EXPECT_FALSE(answer_page_request(test_sites::site_assets(), "/favicon.ico", false).content_security_policy);
}

TEST(ContentPolicy, StyleElementsGetAFreshNonceEveryAnswer) {
  // Collects the nonces in document order. The pattern takes digits only, so a placeholder left
  // unreplaced is not counted and the size checks below fail.
  auto nonces = [](const PageResponse& page) {
    std::vector<std::string> out;
    std::regex pattern("nonce=\"([0-9]+)\"");
    for (std::sregex_iterator it(page.body.begin(), page.body.end(), pattern), end; it != end; ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  };
  // Both requests accept brotli, which shows that the page itself, and not the caller, decides for
  // an uncompressed body.
  auto first = answer_page_request(test_sites::site_assets(), "/404", true);
  auto second = answer_page_request(test_sites::site_assets(), "/404", true);
  EXPECT_FALSE(first.brotli);  // the body changes per answer, so it goes out uncompressed
  auto a = nonces(first);
  auto b = nonces(second);
  ASSERT_EQ(a.size(), 2u);  // both <style> and <STYLE>
  ASSERT_EQ(b.size(), 2u);
  EXPECT_NE(a, b);
  EXPECT_NE(a[0], a[1]);
  // Each nonce in the body must be named by the policy of the same answer. Once a policy lists a
  // nonce, browsers ignore 'unsafe-inline', so an unlisted style element would not be applied.
  for (const auto& nonce : a) {
    EXPECT_NE(first.content_security_policy->find("'nonce-" + nonce + "'"), std::string::npos);
  }
  EXPECT_EQ(first.body.find("__PVLN_"), std::string::npos);
}

TEST(Assets, BrotliAnswerIsTheCompressedValue) {
  auto plain = answer_page_request(test_sites::site_assets(), "/meetings", false);
  auto compressed = answer_page_request(test_sites::site_assets(), "/meetings", true);
  EXPECT_FALSE(plain.brotli);
  EXPECT_TRUE(compressed.brotli);
  EXPECT_EQ(brotli_decode(compressed.body), plain.body);
  // Equal policies also show that this page has no per-answer nonce, which is what lets its stored
  // compressed value go out unchanged.
  EXPECT_EQ(compressed.content_security_policy, plain.content_security_policy);
}

struct DecodeCase {
  std::string_view name;
  std::string_view text;
  std::string_view decoded;
};
class PercentDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecoding, DecodesAsUtf8) { EXPECT_EQ(percent_decode(GetParam().text), GetParam().decoded); }

// The bytes EF BF BD are U+FFFD, the replacement character. One stands for each bad byte: "%E2%82"
// lacks its third byte and gives two, the surrogate "%ED%A0%80" gives three. An escape without two
// hex digits is not an error and stays as text, so "50%" comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Assets, PercentDecoding,
                         ::testing::Values(DecodeCase{"plain", "/a-b", "/a-b"}, DecodeCase{"hyphen", "%2d", "-"},
                                           DecodeCase{"euro", "%E2%82%AC", "\xE2\x82\xAC"},
                                           DecodeCase{"raw_utf8_kept", "\xC3\xA9", "\xC3\xA9"},
                                           DecodeCase{"invalid_byte", "%FF", "\xEF\xBF\xBD"},
                                           DecodeCase{"truncated_sequence", "a%E2%82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
                                           DecodeCase{"overlong", "%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                           DecodeCase{"surrogate", "%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                           DecodeCase{"lone_percent", "50%", "50%"},
                                           DecodeCase{"short_escape", "%4", "%4"}, DecodeCase{"not_hex", "%G1", "%G1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform::shell
