#pragma once

#include "platform/shell/shell.h"

#include <string_view>

// The shell's own commands ("plugin:<name>|<command>"), answered by the shell and never by the dispatcher.
// Back-end neutral: each back end hands every such call here.
namespace platform::shell {

bool is_plugin_call(std::string_view command);
// Answers the call through call.respond (exactly once), on the calling thread.
void answer_plugin_call(Shell& shell, Invoke call);

}  // namespace platform::shell
