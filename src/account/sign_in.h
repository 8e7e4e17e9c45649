#pragma once

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "account/desktop_session.h"
#include "core/cancellation.h"

namespace app {
class AppHandle;
}

// The whole way into the account from a sign-in: the browser way first, else the in-app login window that
// catches the sign-in host's redirect to "parvolen://auth/callback"; either ends in a personal access token
// minted from the sign-in's access token, which becomes the account's API key.
namespace parvolen::sign_in {

inline constexpr const char* kLoginLabel = "parvolen-login";
inline constexpr std::string_view kLoginRedirect = "parvolen://auth/callback";

struct Refused {};  // the service answered 401
using PatError = std::variant<Refused, std::string>;
std::string into_message(const PatError& error);

// "parvolen log desktop 2026-03-03 09:05:07" at that local time of the session's clock.
std::string token_name();
std::expected<std::string, PatError> mint_personal_access_token(const std::string& access_token);

// The authorization code and the verifier of a sign-in in the login window; `cancel` closes the window.
std::expected<std::pair<std::string, std::string>, std::string> login(
    app::AppHandle& app, const core::CancellationToken& cancel = desktop_session::sign_in_cancellation());
// The access token of the login window's client for its code.
std::expected<std::string, std::string> exchange_code(const std::string& code, const std::string& verifier);

// The API key (personal access token) of a sign-in, or why there is none. Both sign-ins end with "Sign-in
// was cancelled" at desktop_session::cancel_sign_ins() while they wait for the user.
std::expected<std::string, std::string> sign_in(app::AppHandle& app);
// Signs the workspace pages in: from the stored refresh token, else by the browser and a hand-off, else in
// the login window.
std::expected<void, std::string> web_sign_in(app::AppHandle& app);

}  // namespace parvolen::sign_in
