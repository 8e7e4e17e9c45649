#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app {
class AppHandle;
}

// The account service's hosted inference endpoint, as the endpoint settings see it. The account lives on a
// higher floor: the assembly connects it at start; until then no address is the hosted one.
namespace api {

// The key and the user-id header a request to the hosted endpoint carries.
struct HostedAuth {
  std::string api_key;
  std::map<std::string, std::string> headers;
};

struct HostedAccount {
  std::function<bool(std::string_view url)> is_hosted_inference_endpoint;
  std::function<std::optional<HostedAuth>(app::AppHandle&)> hosted_auth;  // none without a connected account
};
void set_hosted_account(HostedAccount account);

bool is_hosted_inference_endpoint(std::string_view url);
std::optional<HostedAuth> hosted_auth(app::AppHandle& app);

}  // namespace api
