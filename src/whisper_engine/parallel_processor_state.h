#pragma once

#include <memory>
#include <shared_mutex>

#include "whisper_engine/system_monitor.h"

namespace whisper_engine {

class ParallelProcessor;

// The shared state of the parallel Whisper batch processor: no processor until one is asked for, and the
// system monitor whose first snapshot is taken when the state is created at start-up.
struct ParallelProcessorState {
  mutable std::shared_mutex processor_lock;
  std::shared_ptr<ParallelProcessor> processor;
  std::shared_ptr<SystemMonitor> system_monitor = std::make_shared<SystemMonitor>();
};

}  // namespace whisper_engine
