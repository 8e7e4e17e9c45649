#pragma once

#include <expected>
#include <string>

#include "platform/shell/shell.h"

// The compiled application configuration the shell is built from.
namespace assembly {

struct Context {
  std::string product_name = "parvolen log";
  std::string version = "0.23.1";
  std::string identifier = "com.parvolen.app";
  platform::shell::WindowOptions main_window;
};

// Builds the context; fails when the embedded interface is unusable.
std::expected<Context, std::string> build_context();

}  // namespace assembly
