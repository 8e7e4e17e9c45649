#include <mutex>

#include "core/log.h"
#include "module.h"
#include "pvln_dictation.h"

// The module's only two symbols. The module carries its own copy of the logger, started on first use
// with the same level and line format as the application's.
extern "C" char* pvln_dictation_call(const char* request) {
  static std::once_flag logger;
  std::call_once(logger, [] { core::log::init_from_env(); });
  try {
    return native_dictation::dictation_call(request);
  } catch (...) {
    return nullptr;
  }
}

extern "C" void pvln_dictation_free(char* reply) { native_dictation::dictation_free(reply); }
