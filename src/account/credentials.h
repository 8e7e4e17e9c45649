#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "settings/hosted_account.h"

namespace app {
class AppHandle;
}

// The connected account of the parvolen service: its API key and refresh token in the credential store,
// the user's identity and the start-at-login choice in "parvolen_credentials.json". The only code that
// touches that storage.
namespace parvolen::credentials {

inline constexpr const char* kStoreFile = "parvolen_credentials.json";
inline constexpr const char* kUserIdHeader = "x-parvolen-api-user-id";
inline constexpr const char* kHostedInferencePath = "/v4/inference/v1";

struct ParvolenCredentials {
  std::string api_key;
  std::string user_id;
  std::optional<std::string> user_email;
  std::optional<std::string> user_name;
};

using HostedAuth = api::HostedAuth;

std::expected<std::optional<ParvolenCredentials>, std::string> load_credentials(app::AppHandle& app);
std::expected<void, std::string> save_credentials(app::AppHandle& app, const ParvolenCredentials& credentials);
// Also removes the copies of the account key that a hosted-mode endpoint save put into the endpoint entries.
std::expected<void, std::string> clear_credentials(app::AppHandle& app);
std::expected<bool, std::string> get_auto_start_setting(app::AppHandle& app);
std::expected<void, std::string> save_auto_start_setting(app::AppHandle& app, bool enabled);
std::optional<std::string> load_desktop_refresh_token(app::AppHandle& app);
std::expected<void, std::string> save_desktop_refresh_token(app::AppHandle& app, std::string_view token);
std::expected<void, std::string> clear_desktop_refresh_token(app::AppHandle& app);

// The key and the user-id header for the hosted inference endpoint; none when no account is connected.
std::optional<HostedAuth> hosted_auth(app::AppHandle& app);
// Whether the address is the hosted inference endpoint on the configured API host.
bool is_hosted_inference_endpoint(std::string_view url);

}  // namespace parvolen::credentials
