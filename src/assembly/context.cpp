#include "assembly/context.h"

#include <cstdlib>

namespace assembly {

std::expected<Context, std::string> build_context() {
  // Lets the start-up tests reach the failure path without a broken build.
  if (const char* fail = std::getenv("PARVOLEN_TEST_CONTEXT_FAILURE"); fail && *fail)
    return std::unexpected("the context failure was requested by PARVOLEN_TEST_CONTEXT_FAILURE");
  Context context;
  context.main_window.label = "main";
  context.main_window.url = "/";
  context.main_window.title = context.product_name;
  context.main_window.width = 1100;
  context.main_window.height = 700;
  context.main_window.min_width = 800;
  context.main_window.min_height = 600;
  return context;
}

}  // namespace assembly
