#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json.h"

// The batch processor's resource gate: one snapshot of memory and CPU figures, limits and a worker count.
namespace whisper_engine {

struct SystemSnapshot {
  std::uint64_t total_memory_bytes = 0;
  std::uint64_t used_memory_bytes = 0;
  std::vector<float> cpu_usage_percent;  // one per CPU
  // The processors this process may run on: fewer than the CPUs when its affinity set or quota says so.
  unsigned usable_processors = 1;
};

// Where the figures come from; usage figures mean something only after two refreshes some time apart.
class SystemInfoSource {
 public:
  virtual ~SystemInfoSource() = default;
  virtual void refresh_all() = 0;
  virtual void refresh_cpu() = 0;
  virtual SystemSnapshot snapshot() const = 0;
};

// /proc/meminfo and /proc/stat.
std::unique_ptr<SystemInfoSource> make_proc_system_info();

struct SystemResources {
  float memory_used_percent = 0;
  float cpu_usage_percent = 0;
  std::optional<float> cpu_temperature_celsius;
  std::uint64_t available_memory_mb = 0;
  std::uint64_t total_memory_mb = 0;
  std::uint64_t cpu_cores = 0;
  unsigned usable_processors = 1;  // not reported: it only bounds the worker count
};
core::Json to_json(const SystemResources& r);

struct ResourceStatus {
  bool can_proceed = true;
  bool memory_ok = true;
  bool cpu_ok = true;
  bool temperature_ok = true;
  std::vector<std::string> warnings;
  std::optional<std::string> get_primary_constraint() const;
};
core::Json to_json(const ResourceStatus& s);

class SystemMonitor {
 public:
  SystemMonitor();
  explicit SystemMonitor(std::unique_ptr<SystemInfoSource> source);

  void refresh_system_info();
  std::expected<SystemResources, std::string> get_current_resources() const;
  std::expected<ResourceStatus, std::string> check_resource_constraints() const;
  std::expected<std::uint64_t, std::string> calculate_safe_worker_count() const;

  static constexpr std::uint64_t memory_per_worker_mb = 512;
  static constexpr float max_memory_percent = 70.0f;
  static constexpr float max_cpu_percent = 80.0f;
  static constexpr float max_temperature_celsius = 85.0f;
  static constexpr bool refresh_enabled = true;

 private:
  mutable std::shared_mutex mutex_;
  std::unique_ptr<SystemInfoSource> system_;
};

}  // namespace whisper_engine
