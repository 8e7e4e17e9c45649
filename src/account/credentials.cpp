/*
 * Reads, writes and clears the account's stored data, which is split between the credential store
 * for the secrets and a key-value file for identity and settings. Loading also accepts secrets
 * found as plain text in the file, and saving a secret moves it to the credential store and
 * removes the plain copy. Functions open the file first and write secrets before the file, so a
 * failure there leaves the saved file as it was. File changes take effect on disk through
 * save_file.
 */
#include "account/credentials.h"

#include "account/hosts.h"
#include "app/app_handle.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "database/repositories/credential_store.h"
#include "platform/credentials/entry_names.h"
#include "platform/kv_store/kv_store.h"

namespace parvolen::credentials {
namespace {

namespace store_names = platform::credentials::names;
using database::repositories::credential_store;
using platform::credentials::kService;
constexpr const char* kTarget = "app_lib::parvolen::credentials";

// The endpoint entries a hosted-mode save fills with the account key.
constexpr std::string_view kEndpointKeyEntries[] = {"settings.customOpenAIConfig.apiKey",
                                                    "transcript_settings.customTranscriptConfig.api_key"};

std::string api_key_entry() { return store_names::store_file_key(kStoreFile, "api_key"); }
std::string refresh_token_entry() { return store_names::store_file_key(kStoreFile, "desktop_refresh_token"); }

std::expected<std::shared_ptr<platform::kv_store::Store>, std::string> open_store() {
  auto store = platform::kv_store::open(kStoreFile);
  if (!store) return std::unexpected("Failed to open credential store: " + store.error());
  return *store;
}

// A value of another type is treated like a missing one, so a damaged entry does not throw.
std::optional<std::string> file_string(const platform::kv_store::Store& store, const std::string& key) {
  auto value = store.get(key);
  if (value && value->is_string()) return value->get<std::string>();
  return std::nullopt;
}

// Keeps two cases apart: the outer error means the credential store could not be read, an empty
// inner optional means there is no such entry.
std::expected<std::optional<std::string>, std::string> entry(app::AppHandle& app, const std::string& account) {
  auto found = platform::credentials::lookup(*credential_store(app), kService, account);
  if (!found) return std::unexpected(platform::credentials::describe(found.error()));
  return *found;
}

std::expected<void, std::string> checked(std::expected<void, platform::credentials::Error> done) {
  if (!done) return std::unexpected(platform::credentials::describe(done.error()));
  return {};
}

std::expected<void, std::string> save_file(platform::kv_store::Store& store, const char* failure) {
  if (auto saved = store.save(); !saved) return std::unexpected(failure + saved.error());
  return {};
}

}  // namespace

std::expected<std::optional<ParvolenCredentials>, std::string> load_credentials(app::AppHandle& app) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto key = entry(app, api_key_entry());
  if (!key) return std::unexpected(key.error());
  // The credential store wins; the file is asked only when the entry is absent. A read error has
  // already returned above, so it is never mistaken for a missing key.
  std::optional<std::string> api_key = *key ? *key : file_string(**store, "api_key");
  std::optional<std::string> user_id = file_string(**store, "user_id");
  // Key and user id are needed together. With only one of them the account counts as not
  // connected, which is an empty result and not an error.
  if (!api_key || !user_id) return std::optional<ParvolenCredentials>{};
  return ParvolenCredentials{*api_key, *user_id, file_string(**store, "user_email"), file_string(**store, "user_name")};
}

std::expected<void, std::string> save_credentials(app::AppHandle& app, const ParvolenCredentials& credentials) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  // Comes before the plain copy is removed: if the credential store refuses the key, the function
  // returns with the file unchanged.
  if (auto set = checked(credential_store(app)->set(kService, api_key_entry(), credentials.api_key)); !set) return set;
  (*store)->remove("api_key");
  (*store)->set("user_id", credentials.user_id);
  if (credentials.user_email) (*store)->set("user_email", *credentials.user_email);
  if (credentials.user_name) (*store)->set("user_name", *credentials.user_name);
  if (auto saved = save_file(**store, "Failed to save credentials: "); !saved) return saved;
  core::log::info(kTarget, "parvolen credentials saved successfully");
  return {};
}

std::expected<void, std::string> clear_credentials(app::AppHandle& app) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto secrets = credential_store(app);
  auto key = entry(app, api_key_entry());
  if (!key) return std::unexpected(key.error());
  // Read before anything is deleted, because the loop below needs the key to recognise its copies.
  std::optional<std::string> account_key = *key ? *key : file_string(**store, "api_key");
  // A hosted-mode endpoint save copied the account key into the endpoint entries; a copy must not outlive
  // the sign-out. A key the user entered for another endpoint differs and stays.
  if (account_key) {
    for (std::string_view name : kEndpointKeyEntries) {
      auto copy = entry(app, std::string(name));
      if (!copy) return std::unexpected(copy.error());
      // Compares optionals: an entry that does not exist is empty, so it never equals the present
      // account key and is skipped.
      if (*copy == account_key)
        if (auto removed = checked(secrets->remove(kService, name)); !removed) return removed;
    }
  }
  // Follows the loop on purpose. If removing a copy fails, the account key is still stored, and a
  // second attempt can find the remaining copies.
  for (const std::string& name : {api_key_entry(), refresh_token_entry()})
    if (auto removed = checked(secrets->remove(kService, name)); !removed) return removed;
  // Covers plain-text secrets as well as the identity; otherwise load_credentials could pick the
  // old key up from the file again. The auto-start choice is not in the list and survives a
  // sign-out.
  for (const char* name : {"api_key", "user_id", "user_email", "user_name", "desktop_refresh_token"})
    (*store)->remove(name);
  if (auto saved = save_file(**store, "Failed to clear credentials: "); !saved) return saved;
  core::log::info(kTarget, "parvolen credentials cleared");
  return {};
}

std::expected<bool, std::string> get_auto_start_setting(app::AppHandle&) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  auto value = (*store)->get("auto_start_enabled");
  // Auto-start is on unless a boolean false was stored; a missing value or one of another type
  // gives true.
  return value && value->is_boolean() ? value->get<bool>() : true;
}

std::expected<void, std::string> save_auto_start_setting(app::AppHandle&, bool enabled) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  (*store)->set("auto_start_enabled", enabled);
  if (auto saved = save_file(**store, "Failed to save auto-start setting: "); !saved) return saved;
  core::log::info(kTarget, "parvolen auto-start setting saved: {}", enabled);
  return {};
}

// Has no way to report an error: an unreadable store looks like a missing token, and callers then
// act as if there were no desktop sign-in.
std::optional<std::string> load_desktop_refresh_token(app::AppHandle& app) {
  auto store = open_store();
  if (!store) return std::nullopt;
  // An empty token counts as none. A failed or empty lookup falls through to the plain copy in the
  // file.
  if (auto token = entry(app, refresh_token_entry()); token && *token && !(*token)->empty()) return **token;
  auto plain = file_string(**store, "desktop_refresh_token");
  if (plain && !plain->empty()) return plain;
  return std::nullopt;
}

std::expected<void, std::string> save_desktop_refresh_token(app::AppHandle& app, std::string_view token) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  // The token is in the credential store before its plain copy goes, so a failure here does not
  // lose the only one.
  if (auto set = checked(credential_store(app)->set(kService, refresh_token_entry(), token)); !set) return set;
  (*store)->remove("desktop_refresh_token");
  return save_file(**store, "Failed to save credentials: ");
}

std::expected<void, std::string> clear_desktop_refresh_token(app::AppHandle& app) {
  auto store = open_store();
  if (!store) return std::unexpected(store.error());
  if (auto removed = checked(credential_store(app)->remove(kService, refresh_token_entry())); !removed) return removed;
  (*store)->remove("desktop_refresh_token");
  return save_file(**store, "Failed to save credentials: ");
}

// A read error and a missing account both give none, so callers cannot tell them apart here.
std::optional<HostedAuth> hosted_auth(app::AppHandle& app) {
  auto loaded = load_credentials(app);
  if (!loaded || !*loaded) return std::nullopt;
  return HostedAuth{(*loaded)->api_key, {{kUserIdHeader, (*loaded)->user_id}}};
}

bool is_hosted_inference_endpoint(std::string_view url) {
  auto parsed = core::url::Url::parse(core::text::trim(url));
  auto api = hosts::origin(hosts::kApi);
  // The whole origin must match, not only the host; an address that does not parse is simply not
  // hosted.
  if (!parsed || !api || parsed->origin() != *api) return false;
  // Trailing slashes are ignored, so "/v4/inference/v1/" matches while "/v4/inference/v1/models"
  // does not.
  std::string path = parsed->path();
  while (path.ends_with('/')) path.pop_back();
  return path == kHostedInferencePath;
}

}  // namespace parvolen::credentials
