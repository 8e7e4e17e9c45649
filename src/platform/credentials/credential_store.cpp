/*
 * Picks the back end from the environment and turns a store's not_found error into an empty
 * optional, passing every other error on as it came.
 */
#include "platform/credentials/credential_store.h"

#include <cstdlib>

#include "core/log.h"
#include "platform/credentials/memory_store.h"
#include "platform/credentials/secret_service_store.h"

namespace platform::credentials {
namespace {
constexpr std::string_view kTarget = "app_lib::platform::credentials";
}  // namespace

std::string describe(const Error& error) { return error.detail; }

std::expected<std::optional<std::string>, Error> lookup(CredentialStore& store, std::string_view service,
                                                        std::string_view account) {
  auto secret = store.get(service, account);
  if (secret) return std::optional<std::string>(std::move(*secret));
  // Only not_found becomes a value. A locked or unreachable store has to stay an error, or the
  // caller would take an existing secret for an absent one.
  if (secret.error().code == Errc::not_found) return std::optional<std::string>();
  return std::unexpected(std::move(secret.error()));
}

std::unique_ptr<CredentialStore> make_credential_store() {
  const char* choice = std::getenv(kBackendVariable);
  // The match is exact and case-sensitive: an unset variable or any other value, "Memory"
  // included, selects the Secret Service.
  if (choice && std::string_view(choice) == "memory") {
    core::log::info(kTarget, "Using the in-memory credential store ({}=memory)", kBackendVariable);
    return std::make_unique<MemoryStore>();
  }
  return std::make_unique<SecretServiceStore>();
}

}  // namespace platform::credentials
