/*
 * Builds a hardware profile and turns it into decoding settings. detect() runs detect_hardware()
 * on its first call and hands out that same profile from then on; context_settings_for() maps a
 * profile's tier, GPU flag and core count to settings. The GPU fields keep the defaults of the
 * struct.
 */
#include "whisper_engine/hardware_profile.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace whisper_engine {

std::string_view to_string(GpuType type) {
  switch (type) {
    case GpuType::None:
      return "None";
    case GpuType::Metal:
      return "Metal";
    case GpuType::Cuda:
      return "Cuda";
    case GpuType::Vulkan:
      return "Vulkan";
    case GpuType::OpenCL:
      return "OpenCL";
  }
  return "None";
}

std::string_view to_string(PerformanceTier tier) {
  switch (tier) {
    case PerformanceTier::Low:
      return "Low";
    case PerformanceTier::Medium:
      return "Medium";
    case PerformanceTier::High:
      return "High";
    case PerformanceTier::Ultra:
      return "Ultra";
  }
  return "High";
}

HardwareProfile HardwareProfile::detect_hardware() {
  HardwareProfile profile;
  unsigned threads = std::thread::hardware_concurrency();
  // A count of 0 means the platform could not tell. The cap comes before the cast because 256
  // would wrap to 0 cores.
  profile.cpu_cores = threads == 0 ? 4 : static_cast<std::uint8_t>(std::min(threads, 255u));
  if (const char* env = std::getenv("MEMORY_GB")) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(env, env + std::strlen(env), value);
    // Only a whole number up to 255 counts: "16GB" or "300" leaves the default of 8.
    if (ec == std::errc() && *end == '\0' && value <= 255) profile.memory_gb = static_cast<std::uint8_t>(value);
  }
  profile.performance_tier =
      profile.memory_gb >= 16 && profile.cpu_cores >= 8 ? PerformanceTier::Ultra : PerformanceTier::High;
  return profile;
}

const HardwareProfile& HardwareProfile::detect() {
  static const HardwareProfile profile = detect_hardware();
  return profile;
}

ContextSettings context_settings_for(const HardwareProfile& p) {
  unsigned cores = p.cpu_cores;
  switch (p.performance_tier) {
    case PerformanceTier::Low:
      return {false, false, 1, 2};
    case PerformanceTier::Medium:
      // With 12 cores, Medium uses 4 threads, High 6 and Ultra 8.
      return {p.has_gpu_acceleration, false, 2, std::min(cores, 4u)};
    case PerformanceTier::High:
      return {p.has_gpu_acceleration, true, 3, std::min(cores, 6u)};
    case PerformanceTier::Ultra:
      return {p.has_gpu_acceleration, true, 5, std::min(cores, 8u)};
  }
  return {};
}

}  // namespace whisper_engine
