#pragma once

#include <expected>
#include <string>

// Where the account service lives. Each host is named by an environment variable with a built-in default;
// the value is a host name (reached over https) or, for tests and local services, a whole origin.
namespace parvolen::hosts {

struct Host {
  const char* variable;
  const char* default_name;
};

// The REST API.
inline constexpr Host kApi{"PARVOLEN_API_HOST", "api.parvolen.com"};
// The sign-in (OpenID Connect) host, realm "/realms/parvolen".
inline constexpr Host kSignIn{"PARVOLEN_SIGN_IN_HOST", "login.parvolen.com"};
// The web workspace, where the module pages live.
inline constexpr Host kWorkspace{"PARVOLEN_WORKSPACE_HOST", "app.parvolen.com"};
// The sign-in proxy, whose pages under "/oauth2/" report a failed sign-in.
inline constexpr Host kSignInProxy{"PARVOLEN_SIGN_IN_PROXY_HOST", "auth.parvolen.com"};

// The host's origin, without a trailing slash: "https://api.parvolen.com", "https://name:8443" or
// "http://127.0.0.2:5000". Plain http and a port of its own are accepted only for a loopback address
// (127.0.0.0/8 or [::1]), so the account's key is never sent in the clear over a network; anything else,
// and a value with a path, query or user name, is refused with a sentence naming the variable.
std::expected<std::string, std::string> origin(const Host& host);

// The host's name as the address parser writes it ("login.parvolen.com", "127.0.0.3"), for comparing
// with the host of a page; "" when the setting is refused.
std::string name(const Host& host);

}  // namespace parvolen::hosts
