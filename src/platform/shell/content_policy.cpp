/*
 * Builds the Content-Security-Policy text for one page and fills the nonces into that page's HTML.
 * Both come from the same call and belong together: the policy admits just the nonces written into
 * this copy of the HTML. A fixed set of directives is the base, to which the media origin, script
 * hashes and nonces are added.
 */
#include <algorithm>
#include <charconv>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/ids.h"
#include "platform/shell/asset_format.h"
#include "platform/shell/assets.h"

namespace platform::shell {
namespace {

// Origins beside the local ones that pages may connect to: the Ollama cloud API and the account service.
constexpr std::string_view kOllamaCloudOrigin = "https://ollama.com";
constexpr std::string_view kAccountApiOrigin = "https://api.parvolen.com";

// The map sorts by name, so the policy text has a stable order. A fresh copy is returned because
// the caller adds to it.
std::map<std::string, std::vector<std::string>> configured_directives() {
  return {
      {"default-src", {"'self'"}},
      {"connect-src",
       {"'self'", "http://localhost:11434", "http://localhost:5167", "http://localhost:8178",
        std::string(kOllamaCloudOrigin), std::string(kAccountApiOrigin)}},
      {"img-src", {"'self'", "asset:", "https://asset.localhost", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
}

std::string fresh_nonce() {
  std::string hex = core::ids::random_hex(8);
  std::uint64_t value = 0;
  // Turns the hex digits into a decimal number, "ff" into "255", so the nonce consists of digits
  // only.
  std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  return std::to_string(value);
}

// Replaces each placeholder with its own nonce and returns them in page order.
std::vector<std::string> fill_nonces(std::string& html, std::string_view placeholder) {
  std::vector<std::string> nonces;
  for (std::size_t at = html.find(placeholder); at != std::string::npos; at = html.find(placeholder, at)) {
    nonces.push_back(fresh_nonce());
    html.replace(at, placeholder.size(), nonces.back());
    // Steps past the inserted nonce, so the search goes on behind it.
    at += nonces.back().size();
  }
  return nonces;
}

void add_sources(std::vector<std::string>& directive, const std::vector<std::string>& nonces,
                 std::span<const std::string_view> hashes) {
  if (nonces.empty() && hashes.empty()) return;
  // A directive of its own replaces the fallback to default-src, so 'self' has to be repeated in
  // it.
  if (std::find(directive.begin(), directive.end(), "'self'") == directive.end()) directive.push_back("'self'");
  for (const auto& nonce : nonces) directive.push_back("'nonce-" + nonce + "'");
  // Hashes are copied as they stand and must arrive in their quoted source form.
  for (auto hash : hashes) directive.emplace_back(hash);
}

}  // namespace

std::string content_security_policy(const AssetTable& table, const AssetEntry& page, std::string& html,
                                    std::string_view media_origin) {
  auto directives = configured_directives();
  if (!media_origin.empty()) directives["media-src"] = {"'self'", std::string(media_origin)};
  std::vector<std::string_view> script_hashes(table.script_hashes.begin(), table.script_hashes.end());
  script_hashes.insert(script_hashes.end(), page.inline_script_hashes.begin(), page.inline_script_hashes.end());
  std::vector<std::string> script_nonces = fill_nonces(html, asset_format::kScriptNoncePlaceholder);
  std::vector<std::string> style_nonces = fill_nonces(html, asset_format::kStyleNoncePlaceholder);
  // The test comes first because directives[...] creates a missing entry, and a script-src without
  // sources would block every script.
  if (!script_nonces.empty() || !script_hashes.empty())
    add_sources(directives["script-src"], script_nonces, script_hashes);
  if (!style_nonces.empty()) add_sources(directives["style-src"], style_nonces, {});

  std::string policy;
  for (const auto& [name, sources] : directives) {
    if (!policy.empty()) policy += "; ";
    policy += name;
    for (const auto& source : sources) policy += " " + source;
  }
  return policy;
}

}  // namespace platform::shell
