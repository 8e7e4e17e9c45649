/*
 * Keeps one process-wide set of account callbacks behind a mutex. Queries copy the set and call
 * the copy after the lock is released, so a slow callback does not hold up other threads.
 */
#include "settings/hosted_account.h"

#include <mutex>

namespace api {
namespace {

std::mutex account_mutex;
HostedAccount account_value;

HostedAccount current() {
  std::lock_guard lock(account_mutex);
  return account_value;
}

}  // namespace

void set_hosted_account(HostedAccount account) {
  std::lock_guard lock(account_mutex);
  account_value = std::move(account);
}

bool is_hosted_inference_endpoint(std::string_view url) {
  auto account = current();
  // Calling an empty std::function would throw, so an unconnected account answers false.
  return account.is_hosted_inference_endpoint && account.is_hosted_inference_endpoint(url);
}

std::optional<HostedAuth> hosted_auth(app::AppHandle& app) {
  auto account = current();
  if (!account.hosted_auth) return std::nullopt;
  return account.hosted_auth(app);
}

}  // namespace api
