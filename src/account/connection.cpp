/*
 * Connects an account by key, reports the stored connection and builds clients from it. Connecting
 * checks the key with the service, stops the old scheduler and then stores the account, all under
 * CONNECTION; status takes the same mutex and so never sees a half-finished change.
 */
#include "account/connection.h"

#include "account/credentials.h"
#include "account/scheduler.h"
#include "core/log.h"

namespace parvolen::connection {
namespace {

// The same target as in commands.cpp, so both log under one name.
constexpr const char* kTarget = "app_lib::parvolen::commands";

core::Json nullable(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

core::Json ParvolenConnectionStatus::to_json() const {
  return {{"connected", connected}, {"userEmail", nullable(user_email)}, {"userName", nullable(user_name)}};
}

std::expected<ParvolenConnectionStatus, std::string> connect_with_key(app::AppHandle& app, const std::string& api_key) {
  std::lock_guard connection(CONNECTION);
  // Runs before the scheduler's mutex is taken, so scheduler commands do not wait for this network
  // check.
  auto discovered = client::ParvolenClient::new_api_key_only(api_key).validate_and_discover_user();
  if (!discovered) return std::unexpected(discovered.error());
  const credentials::ParvolenCredentials account{api_key, discovered->user_id, discovered->email,
                                                 discovered->display_name};
  // A scheduler started for the previous account must not go on with its key; it stays stopped even when
  // storing fails.
  std::lock_guard slot(scheduler::SCHEDULER.mutex);
  if (auto& running = scheduler::SCHEDULER.scheduler) {
    running->stop();
    running.reset();
  }
  if (auto saved = credentials::save_credentials(app, account); !saved) return std::unexpected(saved.error());
  core::log::info(kTarget, "parvolen connected for: {}", account.user_email.value_or("<none>"));
  return ParvolenConnectionStatus{true, account.user_email, account.user_name};
}

std::expected<ParvolenConnectionStatus, std::string> status(app::AppHandle& app) {
  std::lock_guard connection(CONNECTION);
  auto stored = credentials::load_credentials(app);
  if (!stored) return std::unexpected(stored.error());
  // No stored account is a normal answer with connected false, not an error.
  if (!*stored) return ParvolenConnectionStatus{};
  return ParvolenConnectionStatus{true, (*stored)->user_email, (*stored)->user_name};
}

// Takes no lock on CONNECTION: start_scheduler calls it while holding the scheduler's mutex, and
// locking here would reverse the order and could deadlock with connect_with_key.
std::expected<client::ParvolenClient, std::string> stored_client(app::AppHandle& app, std::string_view not_connected) {
  auto stored = credentials::load_credentials(app);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string(not_connected));
  return client::ParvolenClient((*stored)->api_key, (*stored)->user_id);
}

}  // namespace parvolen::connection
