#pragma once

#include <memory>

#include "platform/credentials/credential_store.h"

namespace app {
class AppHandle;
class StateRegistry;
}  // namespace app

namespace database::repositories {

// The application's one credential store, where the settings' keys and the account's secrets live: the one
// registered in the state registry (tests register theirs first), else the back end make_credential_store()
// chooses, registered now.
std::shared_ptr<platform::credentials::CredentialStore> credential_store(app::StateRegistry& states);
std::shared_ptr<platform::credentials::CredentialStore> credential_store(app::AppHandle& app);

}  // namespace database::repositories
