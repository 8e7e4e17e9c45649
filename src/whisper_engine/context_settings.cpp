/*
 * Chooses a ContextSettings by performance tier, with the processor's core count capped per tier
 * and GPU use ruled out for the lowest.
 */
#include "whisper_engine/context_settings.h"

#include <algorithm>

namespace whisper_engine {

ContextSettings context_settings_for(const core::HardwareProfile& p) {
  using core::PerformanceTier;
  unsigned cores = p.cpu_cores;
  switch (p.performance_tier) {
    case PerformanceTier::Low:
      return {false, false, 1, 2};
    case PerformanceTier::Medium:
      // The tier caps the cores: 8 give 4, while 2 stay 2.
      return {p.has_gpu_acceleration, false, 2, std::min(cores, 4u)};
    case PerformanceTier::High:
      return {p.has_gpu_acceleration, true, 3, std::min(cores, 6u)};
    case PerformanceTier::Ultra:
      return {p.has_gpu_acceleration, true, 5, std::min(cores, 8u)};
  }
  return {};
}

}  // namespace whisper_engine
