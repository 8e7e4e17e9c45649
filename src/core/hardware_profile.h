#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

enum class GpuType { None, Metal, Cuda, Vulkan, OpenCL };
enum class PerformanceTier { Low, Medium, High, Ultra };

const char* to_string(GpuType type);
const char* to_string(PerformanceTier tier);

struct HardwareProfile {
  std::uint8_t cpu_cores = 4;
  bool has_gpu_acceleration = false;
  GpuType gpu_type = GpuType::None;
  std::uint8_t memory_gb = 8;
  PerformanceTier performance_tier = PerformanceTier::High;

  // Detected on first use, logged once and kept for the process (HARDWARE_PROFILE).
  static const HardwareProfile& detect();
  static HardwareProfile detect_hardware();
  // The pure rules: the core count (none when unknown) and the MEMORY_GB text (none when unset).
  static HardwareProfile from(std::optional<unsigned> cores, std::optional<std::string_view> memory_gb);
};

std::string to_string(const HardwareProfile& profile);

}  // namespace core
