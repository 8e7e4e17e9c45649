#pragma once

#include <cstdint>
#include <string_view>

// The process-wide hardware profile the engine derives its context settings and beam size from.
namespace whisper_engine {

enum class GpuType { None, Metal, Cuda, Vulkan, OpenCL };
enum class PerformanceTier { Low, Medium, High, Ultra };

std::string_view to_string(GpuType type);
std::string_view to_string(PerformanceTier tier);

struct HardwareProfile {
  std::uint8_t cpu_cores = 4;
  bool has_gpu_acceleration = true;
  GpuType gpu_type = GpuType::Metal;
  std::uint8_t memory_gb = 8;
  PerformanceTier performance_tier = PerformanceTier::High;

  // Detected once per process (MEMORY_GB overrides the assumed memory) and unchanged afterwards.
  static const HardwareProfile& detect();
  static HardwareProfile detect_hardware();
};

struct ContextSettings {
  bool use_gpu = false;
  bool flash_attention = false;
  int beam_size = 1;
  unsigned threads = 2;
};

ContextSettings context_settings_for(const HardwareProfile& profile);

}  // namespace whisper_engine
