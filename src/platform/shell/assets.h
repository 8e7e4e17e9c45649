#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The interface's files, compiled in Brotli-compressed by pvln_embed_assets(), and the page protocol both
// shell back ends answer window requests with. Nothing of the interface is read from disk.
namespace platform::shell {

struct AssetEntry {
  std::string_view path;  // "/index.html"
  std::uint32_t offset;   // into the table's blob
  std::uint32_t compressed_size;
  std::uint32_t size;                                      // decompressed
  std::span<const std::string_view> inline_script_hashes;  // HTML pages: policy sources of their inline scripts
};

struct AssetTable {
  const unsigned char* blob = nullptr;
  std::span<const AssetEntry> entries;
  std::span<const std::uint32_t> bucket_seeds;      // perfect hash: seed per bucket
  std::span<const std::int32_t> slots;              // entry index per slot, -1 when empty
  std::span<const std::string_view> script_hashes;  // policy sources of every script file
};

// The embedded interface (the static export, or the placeholder page when no export was built).
const AssetTable& interface_assets();

struct Asset {
  const AssetEntry* entry = nullptr;
  std::span<const unsigned char> compressed;
  std::string_view path() const { return entry->path; }
};

// Exact key lookup, no allocation.
std::optional<Asset> find(const AssetTable& table, std::string_view path);
// Decompressed bytes; nullopt when the value is corrupt.
std::optional<std::string> decompress(const Asset& asset);

// Content type from the served file's name, and for names without a known extension from its bytes.
std::string_view content_type(std::string_view path, std::string_view bytes);
// Percent-decodes as UTF-8, replacing invalid sequences (and stray '%') with U+FFFD.
std::string percent_decode(std::string_view text);

struct ResolvedAsset {
  Asset asset;
  std::string bytes;  // decompressed
};
// Which file answers a request path (query and fragment already removed): the file itself; for "x.html" and
// "x.txt" the route folder's "x/index.html" and "x/index.txt"; + ".html", + "/index.html", then "/index.html". A
// corrupt value counts as missing. nullopt: nothing answers.
std::optional<ResolvedAsset> resolve_page_path(const AssetTable& table, std::string_view request_path);

struct PageResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  bool brotli = false;                                 // body is the compressed value: send Content-Encoding: br
  std::optional<std::string> content_security_policy;  // HTML answers only
};
// The whole answer for one page request: resolution, nonces, policy, and the compressed value when the
// client accepts br and the body needs no per-answer change. Unresolvable: 404 text. `media_origin`: where the
// window's players stream from when that is not the page's own origin.
PageResponse answer_page_request(const AssetTable& table, std::string_view request_path, bool accepts_brotli,
                                 std::string_view media_origin = {});

// The content policy header of an HTML answer; replaces the nonce placeholders in `html` with fresh nonces.
std::string content_security_policy(const AssetTable& table, const AssetEntry& page, std::string& html,
                                    std::string_view media_origin = {});

}  // namespace platform::shell
