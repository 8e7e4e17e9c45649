/*
 * Answers page requests from a table of Brotli-compressed files held in memory.
 * answer_page_request() has resolve_page_path() turn the request path into candidate keys; each is
 * looked up with find() and unpacked with decompress() until one yields intact bytes. The content
 * type is then chosen from the name or the bytes, HTML gets its policy header, and the body goes
 * out either as the stored compressed value or as plain text. The functions keep no state between
 * calls; returned assets point into the table, which must outlive them.
 */
#include "platform/shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "core/text.h"
#include "platform/shell/asset_format.h"

namespace platform::shell {
namespace {

constexpr std::size_t kWorkBuffer = 4096;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // A lead of 0x80 to 0xc1 gives 0: those are continuation bytes, or leads that could only begin
  // an overlong two-byte form.
  std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
  if (length == 0 || s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and values above U+10FFFF.
  if (length == 3 && lead == 0xe0 && byte(1) < 0xa0) return 0;
  // ED A0 80 would decode to U+D800, the first surrogate.
  if (length == 3 && lead == 0xed && byte(1) >= 0xa0) return 0;
  if (length == 4 && lead == 0xf0 && byte(1) < 0x90) return 0;
  // F4 90 80 80 would decode to U+110000, one past the last code point.
  if (length == 4 && lead == 0xf4 && byte(1) >= 0x90) return 0;
  return length;
}

struct Decoder {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<Asset> find(const AssetTable& table, std::string_view path) {
  // Both hashes below are reduced modulo a table size, so an empty table has to leave before the
  // division.
  if (table.entries.empty() || table.bucket_seeds.empty() || table.slots.empty()) return std::nullopt;
  // Two steps: the hash with seed 0 picks a bucket, and that bucket's seed picks the slot. The
  // build tool must use the same hash and the same sizes, or keys land in the wrong slots.
  std::uint32_t seed = table.bucket_seeds[asset_format::hash(path, 0) % table.bucket_seeds.size()];
  std::int32_t index = table.slots[asset_format::hash(path, seed) % table.slots.size()];
  if (index < 0 || static_cast<std::size_t>(index) >= table.entries.size()) return std::nullopt;
  const AssetEntry& entry = table.entries[static_cast<std::size_t>(index)];
  // A path that is not in the table still hashes to some slot, which may hold another file's
  // entry; only this comparison tells a hit from a miss.
  if (entry.path != path) return std::nullopt;
  return Asset{&entry, {table.blob + entry.offset, entry.compressed_size}};
}

std::optional<std::string> decompress(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, Decoder> state{BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)};
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(asset.compressed.size());
  std::array<std::uint8_t, kWorkBuffer> chunk{};
  std::size_t fed = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  // Feeds the input in pieces of at most 4096 bytes: 5000 compressed bytes go in as 4096 and then
  // 904. The inner loop empties the decoder's output before more input is offered.
  while (true) {
    std::size_t take = std::min(kWorkBuffer, asset.compressed.size() - fed);
    const std::uint8_t* next_in = asset.compressed.data() + fed;
    std::size_t available_in = take;
    do {
      std::uint8_t* next_out = chunk.data();
      std::size_t available_out = chunk.size();
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
      // Checked after every chunk, so corrupt data that expands without end is dropped at most one
      // work buffer past the recorded size.
      if (out.size() > asset.entry->size) return std::nullopt;
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    fed += take - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    // Input that runs out before the decoder reports success is a truncated stream; without this
    // test the loop would go on offering zero bytes.
    if (result == BROTLI_DECODER_RESULT_ERROR || fed >= asset.compressed.size()) return std::nullopt;
  }
  // Success alone is not enough: bytes left over after the end of the stream, or fewer output
  // bytes than recorded, also count as corrupt.
  if (fed != asset.compressed.size() || out.size() != asset.entry->size) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view path, std::string_view bytes) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
      {".webmanifest", "application/manifest+json"},
  };
  // Only the part from the last slash on is compared, in lower case, so "/img/Logo.PNG" is matched
  // as "/logo.png".
  std::string lowered =
      core::text::ascii_lower(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/')));
  for (const auto& type : kTypes) {
    if (ends_with(lowered, type.extension)) return type.mime;
  }
  // No known name: text if the bytes are UTF-8 without control characters, else opaque bytes.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_sequence(bytes.substr(i));
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (n == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t')) return "application/octet-stream";
    i += n;
  }
  // Empty content also ends up here, as the loop finds nothing to object to.
  return "text/plain; charset=utf-8";
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int high = -1, low = -1;
    // For "%41" the digits 4 and 1 give 4 * 16 + 1 = 65, the letter A. The bound makes sure that
    // both digits lie inside the text.
    if (text[i] == '%' && i + 2 < text.size()) {
      high = hex_value(text[i + 1]);
      low = hex_value(text[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      raw += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      raw += text[i];
    }
  }
  // UTF-8 is checked in a second pass because one character may be spread over several escapes:
  // "%C3%A9" is valid only once both bytes stand side by side.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t n = utf8_sequence(std::string_view(raw).substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so that a valid character right after a broken one survives: C3 41
      // becomes U+FFFD followed by "A".
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

std::optional<ResolvedAsset> resolve_page_path(const AssetTable& table, std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string file = percent_decode(request_path);
  if (file.empty()) {
    file = "index.html";
  } else if (file.front() == '/') {
    file.erase(0, 1);
  }
  // The order is the precedence. "/meetings.html" tries "/meetings.html", "/meetings/index.html",
  // "/meetings.html.html", "/meetings.html/index.html" and then "/index.html".
  std::vector<std::string> candidates{"/" + file};
  // The export writes a route's page and payload into the route's folder ("meetings/index.html", ".../index.txt");
  // asked for by the route's own name ("meetings.html", "meetings.txt") they answer from there.
  for (std::string_view extension : {std::string_view(".html"), std::string_view(".txt")}) {
    if (file.size() > extension.size() && ends_with(file, extension))
      candidates.push_back("/" + file.substr(0, file.size() - extension.size()) + "/index" + std::string(extension));
  }
  for (std::string tail : {".html", "/index.html"}) candidates.push_back("/" + file + tail);
  // With this last candidate, an unknown path gets the start page with status 200; a 404 is left
  // for a table whose index page is absent or corrupt.
  candidates.emplace_back("/index.html");
  for (const auto& candidate : candidates) {
    auto asset = find(table, candidate);
    if (!asset) continue;
    auto bytes = decompress(*asset);
    if (!bytes) continue;
    return ResolvedAsset{*asset, std::move(*bytes)};
  }
  return std::nullopt;
}

PageResponse answer_page_request(const AssetTable& table, std::string_view request_path, bool accepts_brotli,
                                 std::string_view media_origin) {
  auto resolved = resolve_page_path(table, request_path);
  if (!resolved) return PageResponse{404, "text/plain; charset=utf-8", "Not found", false, std::nullopt};
  PageResponse response;
  response.content_type = std::string(content_type(resolved->asset.path(), resolved->bytes));
  std::string body = std::move(resolved->bytes);
  bool changed = false;
  if (response.content_type.starts_with("text/html")) {
    // Must be worked out before the policy call, which replaces the placeholders in body and so
    // removes what is searched for here.
    changed = body.find(asset_format::kStyleNoncePlaceholder) != std::string::npos ||
              body.find(asset_format::kScriptNoncePlaceholder) != std::string::npos;
    response.content_security_policy = content_security_policy(table, *resolved->asset.entry, body, media_origin);
  }
  // The stored compressed value still holds the placeholders, so a page that had any is sent
  // uncompressed, with its new nonces, even to a client that accepts Brotli.
  if (accepts_brotli && !changed) {
    response.body.assign(reinterpret_cast<const char*>(resolved->asset.compressed.data()),
                         resolved->asset.compressed.size());
    response.brotli = true;
  } else {
    response.body = std::move(body);
  }
  return response;
}

}  // namespace platform::shell
