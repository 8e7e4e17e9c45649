#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <thread>

#include <unistd.h>

namespace whisper_engine {

class ParallelProcessor;

struct SystemResources {
  unsigned cpu_cores = 1;
  std::uint64_t total_memory_mb = 0;
};

inline SystemResources snapshot_system_resources() {
  SystemResources resources;
  resources.cpu_cores = std::max(1u, std::thread::hardware_concurrency());
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_size > 0)
    resources.total_memory_mb = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) >> 20;
  return resources;
}

// The shared state of the parallel Whisper batch processor: no processor until one is asked for, and the
// system's resources as seen at start, each behind its own lock.
struct ParallelProcessorState {
  mutable std::shared_mutex processor_lock;
  std::shared_ptr<ParallelProcessor> processor;
  mutable std::shared_mutex resources_lock;
  SystemResources resources = snapshot_system_resources();
};

}  // namespace whisper_engine
