#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assembly/run.h"
#include "core/files.h"
#include "core/log.h"
#include "whisper_engine/whisper_engine.h"

namespace {
constexpr std::string_view kTarget = "parvolen_log";
}  // namespace

int main(int argc, char** argv) {
  // Meetings, dictations, settings and logs are the user's alone: everything the application and the programs
  // it runs create is private, before any thread starts.
  core::files::make_new_files_private();
  // A large block, once freed, goes back to the system. By default the allocator raises its mmap threshold
  // to the largest block freed so far, so after the first big reply every later one came from the arena of
  // whichever thread read it and stayed there: forty refused account replies of 16 MiB kept gigabytes.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The level is always info, whatever the environment says.
  if (::setenv(core::log::kLevelVariable, "info", 1) != 0) {
    std::fputs("fatal: cannot set the logging level variable\n", stderr);
    return EXIT_FAILURE;
  }
  whisper_engine::set_log_variables();
  core::log::init_from_env();
  if (core::log::enabled(core::log::Level::info))
    core::log::info(kTarget, "Starting application... v0.23.1 (built unknown)");
  assembly::run(std::vector<std::string>(argv, argv + argc));
}
