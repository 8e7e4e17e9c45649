#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The system's credential store: secrets by service + account. No back end ever falls back to a plain
// file; when the store cannot be reached, writes fail and nothing is half-written.
namespace platform::credentials {

// The service every entry of the application lives under.
inline constexpr std::string_view kService = "com.parvolen.app";

enum class Errc { not_found, locked, unavailable, timed_out, failed };

struct Error {
  Errc code;
  std::string detail;  // one sentence a person can act on; never contains the secret
};

// The text a caller reports for a store failure.
std::string describe(const Error& error);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Errc::not_found when there is no entry; an empty secret is an entry.
  virtual std::expected<std::string, Error> get(std::string_view service, std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, Error> set(std::string_view service, std::string_view account,
                                         std::string_view secret) = 0;
  // Removing an absent entry succeeds.
  virtual std::expected<void, Error> remove(std::string_view service, std::string_view account) = 0;
};

// get() with "absent" as a value rather than an error, which is how most callers read an entry.
std::expected<std::optional<std::string>, Error> lookup(CredentialStore& store, std::string_view service,
                                                        std::string_view account);

inline constexpr const char* kBackendVariable = "PARVOLEN_CREDENTIALS";

// Chosen once at start: the Secret Service, or the in-memory store when PARVOLEN_CREDENTIALS=memory.
std::unique_ptr<CredentialStore> make_credential_store();

}  // namespace platform::credentials
