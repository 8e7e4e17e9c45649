#pragma once

namespace api::detail {

// The meeting and settings commands log under the target of the one module they came from.
inline constexpr const char* kLogTarget = "app_lib::api::api";

}  // namespace api::detail
