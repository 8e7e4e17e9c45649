#pragma once

#include <memory>
#include <stdexcept>

#include "app/app_handle.h"
#include "app/command.h"
#include "database/manager.h"

namespace api::detail {

inline constexpr const char* kLogTarget = "app_lib::api::api";

// The meeting database's pool. The dispatcher runs these bodies only once AppState is registered, and it
// is never removed again, so a missing state here is a wiring fault.
inline std::shared_ptr<database::Pool> meeting_pool(app::CommandContext& ctx) {
  auto state = ctx.app.states().get<database::AppState>();
  if (!state) throw std::logic_error("AppState is not registered");
  return state->db_manager.shared_pool();
}

}  // namespace api::detail
