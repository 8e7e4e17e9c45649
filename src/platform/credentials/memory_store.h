#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/credentials/credential_store.h"

namespace platform::credentials {

// Test back end: entries in memory only, every call recorded, failures scripted.
class MemoryStore final : public CredentialStore {
 public:
  struct Call {
    std::string operation;  // "get", "set" or "remove"
    std::string service;
    std::string account;
  };

  std::expected<std::string, Error> get(std::string_view service, std::string_view account) override;
  std::expected<void, Error> set(std::string_view service, std::string_view account, std::string_view secret) override;
  std::expected<void, Error> remove(std::string_view service, std::string_view account) override;

  // The next call (of any kind) fails with `code` and changes nothing.
  void fail_next(Errc code);
  // Every call from now on fails with `code` until cleared with std::nullopt.
  void fail_always(std::optional<Errc> code);

  std::optional<std::string> secret(std::string_view service, std::string_view account) const;
  std::size_t size() const;
  std::vector<Call> calls() const;
  void clear_calls();

 private:
  std::optional<Error> take_failure(std::string_view operation, std::string_view service, std::string_view account);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::vector<Call> calls_;
  std::optional<Errc> fail_next_;
  std::optional<Errc> fail_always_;
};

}  // namespace platform::credentials
