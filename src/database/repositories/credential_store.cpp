#include "database/repositories/credential_store.h"

#include "app/app_handle.h"

namespace database::repositories {

std::shared_ptr<platform::credentials::CredentialStore> credential_store(app::StateRegistry& states) {
  using platform::credentials::CredentialStore;
  if (auto registered = states.get<CredentialStore>()) return registered;
  // Two first callers may both make one; the registry keeps the first.
  states.manage<CredentialStore>(std::shared_ptr<CredentialStore>(platform::credentials::make_credential_store()));
  return states.get<CredentialStore>();
}

std::shared_ptr<platform::credentials::CredentialStore> credential_store(app::AppHandle& app) {
  return credential_store(app.states());
}

}  // namespace database::repositories
