/*
 * Builds a small description of the machine from the processor count and the MEMORY_GB environment
 * variable. detect() caches one result for the process; it gets it from detect_hardware(), which
 * reads the system and hands the raw values to from(), where the fallbacks and the tier rule live.
 * Bad or absent input never fails, it falls back to defaults.
 */
#include "core/hardware_profile.h"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/processors.h"

namespace core {
namespace {
constexpr std::string_view kTarget = "app_lib::audio::hardware_detector";

// "0".."255" in decimal digits with an optional leading "+"; anything else is not a value.
std::optional<std::uint8_t> parse_memory(std::string_view text) {
  // One sign is dropped, so "+16" gives 16, while "+" alone leaves nothing and is refused. Three
  // digits at most keep the sum at 999 or below; "256" then fails the range check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}
}  // namespace

const char* to_string(GpuType type) {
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

const char* to_string(PerformanceTier tier) {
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

std::string to_string(const HardwareProfile& p) {
  return fmt::format(
      "HardwareProfile {{ cpu_cores: {}, has_gpu_acceleration: {}, gpu_type: {}, memory_gb: {}, performance_tier: {} "
      "}}",
      p.cpu_cores, p.has_gpu_acceleration, to_string(p.gpu_type), p.memory_gb, to_string(p.performance_tier));
}

HardwareProfile HardwareProfile::from(std::optional<unsigned> cores, std::optional<std::string_view> memory_gb) {
  HardwareProfile p;
  // Zero or unknown cores become 4, and 300 is capped at 255 to fit the byte.
  p.cpu_cores = cores && *cores > 0 ? static_cast<std::uint8_t>(std::min(*cores, 255u)) : 4;
  p.memory_gb = memory_gb ? parse_memory(*memory_gb).value_or(8) : 8;
  // The readers take the Metal flag as "accelerated"; the profile keeps the value they were built for.
  p.has_gpu_acceleration = true;
  p.gpu_type = GpuType::Metal;
  // Both conditions must hold: 16 GB with 8 cores is Ultra, 32 GB with 6 cores stays High.
  p.performance_tier = p.memory_gb >= 16 && p.cpu_cores >= 8 ? PerformanceTier::Ultra : PerformanceTier::High;
  return p;
}

HardwareProfile HardwareProfile::detect_hardware() {
  const unsigned cores = available_processors();
  const char* memory = std::getenv("MEMORY_GB");
  return from(cores ? std::optional(cores) : std::nullopt,
              memory ? std::optional<std::string_view>(memory) : std::nullopt);
}

const HardwareProfile& HardwareProfile::detect() {
  // A function-local static is initialised once even when threads race here; later changes to
  // MEMORY_GB go unseen.
  static const HardwareProfile profile = [] {
    auto p = detect_hardware();
    core::log::info(kTarget, "Detected hardware profile: {}", to_string(p));
    return p;
  }();
  return profile;
}

}  // namespace core
