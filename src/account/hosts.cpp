/*
 * Turns a Host into an origin that has passed every check, taking the environment variable first
 * and the built-in name otherwise. origin() builds a full address, parses it and refuses whatever
 * goes beyond scheme, host and port. name() runs origin() and parses its result again, so both
 * apply the same rules. The environment is read at each call and nothing is kept.
 */
#include "account/hosts.h"

#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "core/url.h"

namespace parvolen::hosts {
namespace {

// The IP test keeps out a registered name that merely begins with "127.", such as
// "127.example.com".
bool loopback(const core::url::Url& url) {
  const std::string host = url.host().value_or("");
  return url.host_is_ip_address() && (host.starts_with("127.") || host == "[::1]");
}

}  // namespace

std::expected<std::string, std::string> origin(const Host& host) {
  const char* configured = std::getenv(host.variable);
  // A variable that is set but blank counts as unset, so the default name is used.
  const std::string_view value = configured ? core::text::trim(configured) : std::string_view();
  const std::string text =
      value.empty()
          ? std::string("https://") + host.default_name
          : (value.find("://") == std::string_view::npos ? "https://" + std::string(value) : std::string(value));
  const auto refused = [&](std::string_view why) {
    return std::unexpected(std::string(host.variable) + " " + std::string(why));
  };
  auto url = core::url::Url::parse(text);
  if (!url) return refused("is not a host name or origin: " + std::string(core::url::describe(url.error())));
  if (url->scheme() != "https" && url->scheme() != "http") return refused("must name an https host");
  if (!url->username().empty() || !url->password().empty() || url->path() != "/" || url->query() || url->fragment())
    return refused("must name a host or an origin, nothing more");
  if ((url->scheme() == "http" || url->port()) && !loopback(*url))
    return refused("may use plain http or a port of its own only on a loopback address");
  return url->origin();
}

std::string name(const Host& host) {
  auto text = origin(host);
  if (!text) return "";
  auto url = core::url::Url::parse(*text);
  return url ? url->host().value_or("") : "";
}

}  // namespace parvolen::hosts
