#pragma once

#include <chrono>

#include "platform/credentials/credential_store.h"

namespace platform::credentials {

// Linux back end: the Secret Service (gnome-keyring, KeePassXC, ...) through libsecret. Entries carry the
// attributes "service" and "account", so `secret-tool lookup service S account A` finds them.
//
// A locked keyring makes the service wait on an unlock prompt, possibly forever, so every call runs
// asynchronously on a private main context and is cancelled after `timeout`.
class SecretServiceStore final : public CredentialStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

  explicit SecretServiceStore(std::chrono::milliseconds timeout = kDefaultTimeout);

  std::expected<std::string, Error> get(std::string_view service, std::string_view account) override;
  std::expected<void, Error> set(std::string_view service, std::string_view account, std::string_view secret) override;
  std::expected<void, Error> remove(std::string_view service, std::string_view account) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace platform::credentials
