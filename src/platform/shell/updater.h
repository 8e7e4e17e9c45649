#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The updater plug-in: finds "latest.json" at the endpoints in order, compares versions, downloads the
// package, checks its minisign signature against the compiled public key and only then puts the new
// executable in place of the installed one.
namespace platform::shell::updater {

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
};

// The compiled endpoints and key; PARVOLEN_UPDATER_ENDPOINTS (comma-separated) replaces the endpoints.
Settings compiled_settings();
// The same with the variable's value given (null or empty: the compiled endpoints).
Settings settings_with_endpoints(const char* endpoints);

struct Offer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// The platform key of this build in a manifest's "platforms" object.
std::string_view platform_key();

// <0, 0, >0 as a is older, equal or newer than b ("1.10.0" is newer than "1.9.3"; a leading "v" is ignored).
int compare_versions(std::string_view a, std::string_view b);

// The first manifest that answers decides; nullopt when it offers nothing newer for this platform.
std::expected<std::optional<Offer>, std::string> check(const Settings& settings, std::string_view current_version);

// Checks `data` against a minisign signature (both algorithms: plain and BLAKE2b-prehashed Ed25519,
// and the global signature over the trusted comment).
std::expected<void, std::string> verify_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                                                  std::string_view data);

struct Progress {
  enum class Kind { started, progress, finished } kind;
  std::optional<std::uint64_t> content_length;  // started
  std::uint64_t chunk_length = 0;               // progress
};

// Downloads the offer's package, verifies it and renames it over `target` (mode 0755). Nothing at
// `target` changes unless the signature holds.
std::expected<void, std::string> download_and_install(const Offer& offer, const Settings& settings,
                                                      const std::filesystem::path& target,
                                                      const std::function<void(const Progress&)>& on_progress);

// The installed executable this process runs from.
std::filesystem::path installed_executable();

}  // namespace platform::shell::updater
