/*
 * Passes every event unchanged to the shell the handle refers to; nothing is queued or kept here.
 */
#include "app/app_handle.h"

#include "platform/shell/shell.h"

namespace app {

void AppHandle::emit(const std::string& event, const core::Json& payload) { shell_.emit(event, payload); }

void AppHandle::emit_to(const std::string& window, const std::string& event, const core::Json& payload) {
  shell_.emit_to(window, event, payload);
}

}  // namespace app
