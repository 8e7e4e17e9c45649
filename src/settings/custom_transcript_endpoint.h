#pragma once

#include "database/repositories/endpoint_records.h"

namespace app {
class AppHandle;
}

// Operations of the custom transcription endpoint record.
namespace api {

// For the hosted endpoint: the current account's key and header (both cleared without an account).
void heal_hosted_auth(database::repositories::CustomTranscriptConfig& config, app::AppHandle& app);

}  // namespace api
