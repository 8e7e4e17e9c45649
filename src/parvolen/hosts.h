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

// The host's origin, without a trailing slash: "https://api.parvolen.com", "https://name:8443" or
// "http://127.0.0.2:5000". Plain http and a port of its own are accepted only for a loopback address
// (127.0.0.0/8 or [::1]), so the account's key is never sent in the clear over a network; anything else,
// and a value with a path, query or user name, is refused with a sentence naming the variable.
std::expected<std::string, std::string> origin(const Host& host);

}  // namespace parvolen::hosts
