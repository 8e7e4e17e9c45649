#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/client.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// Connecting the account service with an API key, and what the rest of the account code asks of the
// stored connection. Every way into the account (the key form, the sign-in) ends in connect_with_key.
namespace parvolen::connection {

// Serialises replacing the credentials against readers of the connection state; guards no data.
// Taken before SCHEDULER whenever both are held.
inline std::mutex CONNECTION;

struct ParvolenConnectionStatus {
  bool connected = false;
  std::optional<std::string> user_email;
  std::optional<std::string> user_name;
  core::Json to_json() const;  // "connected", "userEmail", "userName", always all three
};

inline constexpr std::string_view kNotConnected = "Not connected to parvolen";

// Asks the service whom the key belongs to, stops a running scheduler and stores the account. A key the
// service refuses changes nothing and leaves the scheduler running.
std::expected<ParvolenConnectionStatus, std::string> connect_with_key(app::AppHandle& app, const std::string& api_key);

// The stored account, waiting for a connection in progress.
std::expected<ParvolenConnectionStatus, std::string> status(app::AppHandle& app);

// A client for the stored account; `not_connected` when nothing is stored, the store's text when it
// cannot be read.
std::expected<client::ParvolenClient, std::string> stored_client(app::AppHandle& app,
                                                                 std::string_view not_connected = kNotConnected);

}  // namespace parvolen::connection
