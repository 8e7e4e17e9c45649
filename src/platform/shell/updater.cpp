/*
 * Finds, verifies and installs a new release of the program. check() asks the configured endpoints
 * in turn for a JSON manifest and makes an Offer of it when its version is newer than the running
 * one. download_and_install() then fetches the offered package into memory, has verify_signature()
 * test it against the public key in Settings, and only after that writes it to disk and renames it
 * over the target. Network, manifest, signature and file errors come back as text, and no state is
 * kept between the calls.
 */
#include "platform/shell/updater.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/hashing.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace platform::shell::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::updater";

// The release key's public half (a minisign public key file, base64). The secret half never enters the
// repository; packages are signed where releases are made.
constexpr const char* kPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzBCNTZBRTZCMTEwMzJFRApSV1R0TWhDeDVtcTF3SEo0TjEva1Js"
    "NGZSVi9LMXk2dDZxUUZrQS96b0ZnY09ENWFEWDJyN3BEUAo=";

// Tried in this order; a later one is asked only when those before it gave no JSON manifest.
constexpr const char* kEndpoints[] = {
    "https://releases.parvolen.app/latest.json",
    "https://code.parvolen.app/parvolen/parvolen-log/releases/latest/download/latest.json",
};

// Drops one trailing \r per line and the blank lines at the end, but keeps blank lines in between
// so that line indexes stay right: "a\r\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // With <=, text that is empty or ends in a newline yields one last empty line, which is trimmed
  // below; start then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Takes the raw key and signature bytes. A key that OpenSSL can't load, a failed setup and a
// mismatch all give false.
bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument has to stay null.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL reports a mismatch as 0 and may report other errors as negative values, so only 1
  // counts as a match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Returns the raw digest bytes, not hex, because they are the message that an "ED" signature
// covers.
std::string blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// The key line (second line) of a minisign file, decoded.
std::expected<std::string, std::string> decoded_line(const std::vector<std::string>& lines, std::size_t index,
                                                     std::size_t size, const char* what) {
  if (lines.size() <= index) return std::unexpected(fmt::format("the {} is incomplete", what));
  auto bytes = core::hashing::base64_decode(core::text::trim(lines[index]));
  // The exact size is what lets verify_signature() cut fields at fixed offsets without checking
  // lengths again.
  if (!bytes || bytes->size() != size) return std::unexpected(fmt::format("the {} is not a minisign {}", what, what));
  return *bytes;
}

// Turns "v1.10.0-rc1" into {1, 10, 0}: a leading v and everything from the first - or + are
// dropped, so a pre-release compares equal to its release. An empty version gives no parts.
std::vector<int> version_parts(std::string_view version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
  version = version.substr(0, version.find_first_of("-+"));
  std::vector<int> parts;
  while (!version.empty()) {
    const auto dot = version.find('.');
    const auto piece = version.substr(0, dot);
    int value = 0;
    // Parsing stops at the first non-digit, and value stays 0 when there is no number or it
    // doesn't fit an int: "3b" counts as 3, "x" as 0.
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

// A non-object, an absent key and a value that isn't a string all give nullopt, so the caller has
// one case to handle.
std::optional<std::string> text_field(const core::Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

// Has three outcomes: an offer, an empty optional when the manifest is not newer than `current`,
// and an error when a newer version can't be offered.
std::expected<std::optional<Offer>, std::string> offer_from(const core::Json& manifest, std::string_view current) {
  auto version = text_field(manifest, "version");
  if (!version) return std::unexpected(std::string("the update manifest names no version"));
  // Decided before the package lookup, so a manifest without a package for this platform is an
  // error only when it names a newer version.
  if (compare_versions(*version, current) <= 0) return std::optional<Offer>();
  // The manifest is known to be an object here, since text_field() found a version in it.
  const auto platforms = manifest.contains("platforms") ? manifest["platforms"] : core::Json();
  const std::string key(platform_key());
  if (!platforms.is_object() || !platforms.contains(key))
    return std::unexpected(fmt::format("the update manifest offers no package for {}", key));
  auto url = text_field(platforms[key], "url");
  auto signature = text_field(platforms[key], "signature");
  if (!url || !signature) return std::unexpected(fmt::format("the {} package lacks its url or signature", key));
  Offer offer;
  offer.version = *version;
  offer.current_version = std::string(current);
  // Date and notes may be missing; unlike url and signature they don't stop the offer.
  offer.date = text_field(manifest, "pub_date");
  offer.body = text_field(manifest, "notes");
  offer.url = *url;
  offer.signature = *signature;
  return offer;
}

// Reads errno as it stands, so call it right after the failure and before any cleanup that could
// change it.
std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

Settings compiled_settings() { return settings_with_endpoints(std::getenv("PARVOLEN_UPDATER_ENDPOINTS")); }

// A null or empty override keeps the built-in endpoints. Otherwise the list replaces them, while
// the public key stays the built-in one, so packages found through other endpoints need a
// signature by the same key.
Settings settings_with_endpoints(const char* overridden) {
  Settings settings{{std::begin(kEndpoints), std::end(kEndpoints)}, kPublicKey};
  if (overridden && *overridden) {
    settings.endpoints.clear();
    std::string_view rest(overridden);
    // Blank entries are skipped: "a, ,b" gives two endpoints. A list of nothing but commas leaves
    // none, and check() then reports that no endpoint is configured.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      auto endpoint = core::text::trim(rest.substr(0, comma));
      if (!endpoint.empty()) settings.endpoints.emplace_back(endpoint);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    core::log::info(kTarget, "Update endpoints taken from PARVOLEN_UPDATER_ENDPOINTS: {}", overridden);
  }
  return settings;
}

// Fixed at compile time and looked up as is under "platforms" in the manifest, so both spellings
// must agree.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// Returns -1, 0 or 1. Parts compare as numbers, so 1.10 is newer than 1.9, and the shorter version
// is padded with zeros, so 1.2 equals 1.2.0.
int compare_versions(std::string_view a, std::string_view b) {
  auto x = version_parts(a);
  auto y = version_parts(b);
  const auto n = std::max(x.size(), y.size());
  x.resize(n, 0);
  y.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

std::expected<std::optional<Offer>, std::string> check(const Settings& settings, std::string_view current_version) {
  // This text is reported only when the endpoint list is empty; otherwise the last endpoint's
  // failure replaces it.
  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : settings.endpoints) {
    core::http::Request request;
    request.url = endpoint;
    request.headers.push_back({"Accept", "application/json"});
    request.timeout = std::chrono::seconds(30);
    auto response = core::http::send(request);
    if (!response) {
      last_error = fmt::format("{}: {}", endpoint, response.error().message);
    } else if (response->status < 200 || response->status >= 300) {
      last_error = fmt::format("{} answered HTTP {}", endpoint, response->status);
    } else {
      auto manifest = core::Json::parse(response->body, nullptr, false);
      // The first endpoint that answers with valid JSON settles the result, even if offer_from()
      // finds no update or returns an error; the remaining ones are not asked.
      if (!manifest.is_discarded()) return offer_from(manifest, current_version);
      last_error = fmt::format("{} answered no JSON manifest", endpoint);
    }
    core::log::warn(kTarget, "Update endpoint failed, trying the next: {}", last_error);
  }
  return std::unexpected(fmt::format("Could not fetch a valid release JSON from the remote: {}", last_error));
}

std::expected<void, std::string> verify_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                                                  std::string_view data) {
  auto key_file = core::hashing::base64_decode(core::text::trim(pubkey_base64));
  if (!key_file) return std::unexpected(std::string("the public key is not base64"));
  auto key = decoded_line(lines_of(*key_file), 1, 42, "public key");
  if (!key) return std::unexpected(key.error());
  auto signature_file = core::hashing::base64_decode(core::text::trim(signature_base64));
  if (!signature_file) return std::unexpected(std::string("the signature is not base64"));
  const auto lines = lines_of(*signature_file);
  auto signature = decoded_line(lines, 1, 74, "signature");
  if (!signature) return std::unexpected(signature.error());
  auto global = decoded_line(lines, 3, 64, "signature");
  if (!global) return std::unexpected(global.error());
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Index 2 exists because decoded_line() has just succeeded for index 3.
  if (!lines[2].starts_with(kTrusted)) return std::unexpected(std::string("the signature has no trusted comment"));

  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (std::string_view(*key).substr(0, 2) != "Ed" || (algorithm != "Ed" && algorithm != "ED"))
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  // Comparing the key ids first gives a package signed with another key its own message instead of
  // a plain mismatch.
  if (std::string_view(*key).substr(2, 8) != std::string_view(*signature).substr(2, 8))
    return std::unexpected(std::string("the package was signed with a different key than the one this build trusts"));
  const std::string_view public_key = std::string_view(*key).substr(10, 32);
  const std::string_view sig = std::string_view(*signature).substr(10, 64);
  // "ED" signs the BLAKE2b-512 digest of the data, "Ed" the data itself.
  const std::string message = algorithm == "ED" ? blake2b512(data) : std::string(data);
  if (!ed25519_verify(public_key, message, sig)) return std::unexpected(std::string("the signature does not match"));
  // The prefix is left out because minisign signs only the text after it. Joining it to the
  // signature bytes ties the comment to this one package signature.
  const std::string global_message = std::string(sig) + lines[2].substr(kTrusted.size());
  if (!ed25519_verify(public_key, global_message, *global))
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  return {};
}

// Keeps the whole package in memory, since the signature covers all of it, and creates no file
// until it has been verified. `finished` marks the end of the download only, so an error can still
// follow it.
std::expected<void, std::string> download_and_install(const Offer& offer, const Settings& settings,
                                                      const fs::path& target,
                                                      const std::function<void(const Progress&)>& on_progress) {
  std::string package;
  bool started = false;
  core::http::Request request;
  request.url = offer.url;
  request.on_head = [&](long status, const std::vector<core::http::Header>& headers) {
    if (status < 200 || status >= 300) return;
    Progress p{Progress::Kind::started, std::nullopt, 0};
    // Without this header content_length stays empty, and the receiver has no total to measure
    // against.
    for (const auto& h : headers)
      if (h.name == "content-length") p.content_length = std::strtoull(h.value.c_str(), nullptr, 10);
    started = true;
    on_progress(p);
  };
  auto response = core::http::send_streaming(request, [&](std::string_view piece) {
    package.append(piece);
    // Carries the size of this piece, not a running total: pieces of 4096 and 1000 bytes report
    // 4096 and then 1000.
    on_progress({Progress::Kind::progress, std::nullopt, piece.size()});
    return true;
  });
  if (!response) return std::unexpected(fmt::format("Download failed: {}", response.error().message));
  if (response->status < 200 || response->status >= 300)
    return std::unexpected(fmt::format("Download request failed with status: {}", response->status));
  // Makes sure that `finished` is not reported without a `started` when the head callback reported
  // none.
  if (!started) on_progress({Progress::Kind::started, std::nullopt, 0});
  on_progress({Progress::Kind::finished, std::nullopt, 0});

  if (auto verified = verify_signature(settings.pubkey, offer.signature, package); !verified) {
    core::log::warn(kTarget, "Refused update {}: {}", offer.version, verified.error());
    return std::unexpected(fmt::format("Signature verification failed: {}", verified.error()));
  }

  // Beside the target, so the rename replaces it in one step on the same file system.
  const fs::path staged = target.parent_path() / fmt::format(".{}.update-{}", target.filename().string(), ::getpid());
  // For a target /opt/app/log and process 4242 this is /opt/app/.log.update-4242. "wb" empties a
  // file left there under the same name.
  std::FILE* file = std::fopen(staged.c_str(), "wb");
  if (!file) return std::unexpected(fmt::format("Failed to write the update: {}", errno_text()));
  const bool written = std::fwrite(package.data(), 1, package.size(), file) == package.size();
  // fclose comes first so that the file is closed even after a short write, and its result counts
  // because buffered data may fail only when flushed. The mode is set before the rename, so the
  // target doesn't appear without its execute bits.
  if (std::fclose(file) != 0 || !written || ::chmod(staged.c_str(), 0755) != 0) {
    const auto reason = errno_text();
    fs::remove(staged);
    return std::unexpected(fmt::format("Failed to write the update: {}", reason));
  }
  // Until this succeeds the old target stays in place. A process already running the old file goes
  // on with it, so the new version takes effect at the next start.
  if (std::rename(staged.c_str(), target.c_str()) != 0) {
    const auto reason = errno_text();
    fs::remove(staged);
    return std::unexpected(fmt::format("Failed to install the update: {}", reason));
  }
  core::log::info(kTarget, "Installed update {} at {}", offer.version, target.string());
  return {};
}

// Gives an empty path when the link can't be read. Linux adds " (deleted)" to the link once the
// running file has been replaced, so read it before installing.
fs::path installed_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

}  // namespace platform::shell::updater
