/*
 * Samples memory and CPU load from /proc and turns them into percentages, a go or no-go status and
 * a worker count from 1 to 4. ProcSystemInfo keeps the latest figures and the previous CPU
 * counters; SystemMonitor owns a source and guards it with a shared mutex, so queries can run side
 * by side while a refresh runs alone. The queries do not refresh anything: they judge the figures
 * of the last refresh, so refresh_system_info has to run first when current load matters. Both the
 * constraint check and the worker count start from get_current_resources.
 */
#include "whisper_engine/system_monitor.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "core/processors.h"

namespace whisper_engine {

namespace {

constexpr const char* kTarget = "app_lib::whisper_engine::system_monitor";

// Carries state from one refresh to the next and has no lock of its own, so the owner must keep
// refreshes apart from each other and from snapshot().
class ProcSystemInfo final : public SystemInfoSource {
 public:
  void refresh_all() override {
    read_memory();
    refresh_cpu();
  }

  // The counters in /proc/stat grow from boot, so load is the change since the previous call. A
  // first call has nothing to compare with and reports 0 for each CPU.
  void refresh_cpu() override {
    std::ifstream stat("/proc/stat");
    std::string line;
    std::vector<Ticks> now;
    while (std::getline(stat, line)) {
      // Per-CPU lines only ("cpu0", "cpu1" ...), not the "cpu" total.
      if (line.size() < 4 || !line.starts_with("cpu") || line[3] == ' ') continue;
      // Starts at the first space, which drops the label and leaves just the counters for the
      // number loop.
      std::istringstream in(line.substr(line.find(' ')));
      std::uint64_t v, total = 0, idle = 0;
      for (int i = 0; in >> v; ++i) {
        total += v;
        if (i == 3 || i == 4) idle += v;  // idle + iowait
      }
      now.push_back({total, idle});
    }
    // Sized to the CPUs seen now; a CPU with no earlier sample keeps 0.
    usage_.assign(now.size(), 0.0f);
    for (std::size_t i = 0; i < now.size() && i < previous_.size(); ++i) {
      auto dt = now[i].total - previous_[i].total;
      auto di = now[i].idle - previous_[i].idle;
      // With 200 ticks passed and 50 of them idle, this gives 100 * 150 / 200 = 75%. Two reads
      // within one tick give dt 0, which must not reach the division.
      usage_[i] = dt == 0 ? 0.0f : 100.0f * static_cast<float>(dt - di) / static_cast<float>(dt);
    }
    previous_ = std::move(now);
  }

  SystemSnapshot snapshot() const override { return {total_, used_, usage_, core::available_processors()}; }

 private:
  struct Ticks {
    std::uint64_t total, idle;
  };
  // Works on locals that start at 0, so an unreadable file leaves both memory figures at 0 rather
  // than at their old values.
  void read_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0, total = 0, available = 0;
    std::string unit;
    while (meminfo >> key >> value) {
      // Swallows the rest of the line, with or without a "kB" unit, so that the next read starts
      // at a key.
      std::getline(meminfo, unit);
      if (key == "MemTotal:") total = value * 1024;
      if (key == "MemAvailable:") available = value * 1024;
    }
    total_ = total;
    // The difference is unsigned and would wrap if available exceeded total.
    used_ = total > available ? total - available : 0;
  }

  std::uint64_t total_ = 0, used_ = 0;
  std::vector<float> usage_;
  std::vector<Ticks> previous_;
};

}  // namespace

std::unique_ptr<SystemInfoSource> make_proc_system_info() { return std::make_unique<ProcSystemInfo>(); }

core::Json to_json(const SystemResources& r) {
  // A missing temperature becomes JSON null, so the key is present either way.
  core::Json temp = r.cpu_temperature_celsius ? core::Json(*r.cpu_temperature_celsius) : core::Json(nullptr);
  return {{"memory_used_percent", r.memory_used_percent},
          {"cpu_usage_percent", r.cpu_usage_percent},
          {"cpu_temperature_celsius", temp},
          {"available_memory_mb", r.available_memory_mb},
          {"total_memory_mb", r.total_memory_mb},
          {"cpu_cores", r.cpu_cores}};
}

core::Json to_json(const ResourceStatus& s) {
  return {{"can_proceed", s.can_proceed},
          {"memory_ok", s.memory_ok},
          {"cpu_ok", s.cpu_ok},
          {"temperature_ok", s.temperature_ok},
          {"warnings", s.warnings}};
}

// Names one reason even when several limits are broken: memory wins over temperature, and
// temperature over CPU.
std::optional<std::string> ResourceStatus::get_primary_constraint() const {
  if (!memory_ok) return "Memory usage too high";
  if (!temperature_ok) return "CPU temperature too high";
  if (!cpu_ok) return "CPU usage too high";
  return std::nullopt;
}

SystemMonitor::SystemMonitor() : SystemMonitor(make_proc_system_info()) {}

SystemMonitor::SystemMonitor(std::unique_ptr<SystemInfoSource> source) : system_(std::move(source)) {
  core::log::info(kTarget, "Initializing system monitor");
  // Fills the memory figures at once; with the /proc source, CPU load stays 0 until
  // refresh_system_info has taken further samples.
  system_->refresh_all();
}

// The exclusive lock is held through the pause, so a query made meanwhile waits some 200 ms and
// then sees the finished figures.
void SystemMonitor::refresh_system_info() {
  if (!refresh_enabled) return;
  std::unique_lock lock(mutex_);
  system_->refresh_all();
  // Gives the CPU counters time to move; without the gap the second sample would have almost no
  // change to measure.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  system_->refresh_cpu();
}

std::expected<SystemResources, std::string> SystemMonitor::get_current_resources() const {
  std::shared_lock lock(mutex_);
  SystemSnapshot s = system_->snapshot();
  SystemResources r;
  float total = static_cast<float>(s.total_memory_bytes);
  // A total of 0 means no memory reading, and reports 0% instead of dividing by zero.
  r.memory_used_percent = total > 0 ? static_cast<float>(s.used_memory_bytes) / total * 100.0f : 0.0f;
  float sum = 0.0f;
  for (float u : s.cpu_usage_percent) sum += u;
  r.cpu_usage_percent = s.cpu_usage_percent.empty() ? 0.0f : sum / static_cast<float>(s.cpu_usage_percent.size());
  // Capping used at total keeps the unsigned subtraction from wrapping; the result is whole MiB,
  // rounded down.
  r.available_memory_mb = (s.total_memory_bytes - std::min(s.used_memory_bytes, s.total_memory_bytes)) / 1048576;
  r.total_memory_mb = s.total_memory_bytes / 1048576;
  r.cpu_cores = s.cpu_usage_percent.size();
  r.usable_processors = s.usable_processors;
  core::log::debug(kTarget, "Current resources: Memory: {:.1f}%, CPU: {:.1f}%, Temp: {}°C", r.memory_used_percent,
                   r.cpu_usage_percent, "None");
  return r;
}

std::expected<ResourceStatus, std::string> SystemMonitor::check_resource_constraints() const {
  auto r = get_current_resources();
  if (!r) return std::unexpected(r.error());
  ResourceStatus s;
  // The limits are exclusive: exactly 70% still passes. The checks are independent, so warnings
  // can hold several entries.
  if (r->memory_used_percent > max_memory_percent) {
    s.can_proceed = s.memory_ok = false;
    s.warnings.push_back(
        fmt::format("Memory usage too high: {:.1f}% > {:.1f}%", r->memory_used_percent, max_memory_percent));
    core::log::warn(kTarget, "Memory constraint violated: {:.1f}%", r->memory_used_percent);
  }
  if (r->cpu_usage_percent > max_cpu_percent) {
    s.can_proceed = s.cpu_ok = false;
    s.warnings.push_back(fmt::format("CPU usage too high: {:.1f}% > {:.1f}%", r->cpu_usage_percent, max_cpu_percent));
    core::log::warn(kTarget, "CPU constraint violated: {:.1f}%", r->cpu_usage_percent);
  }
  if (r->cpu_temperature_celsius && *r->cpu_temperature_celsius > max_temperature_celsius) {
    s.can_proceed = s.temperature_ok = false;
    s.warnings.push_back(fmt::format("CPU temperature too high: {:.1f}°C > {:.1f}°C", *r->cpu_temperature_celsius,
                                     max_temperature_celsius));
    core::log::warn(kTarget, "Temperature constraint violated: {:.1f}°C", *r->cpu_temperature_celsius);
  }
  return s;
}

std::expected<std::uint64_t, std::string> SystemMonitor::calculate_safe_worker_count() const {
  auto r = get_current_resources();
  if (!r) return std::unexpected(r.error());
  // Workers may use 70% of the available memory at 512 MB each: 3000 MB available gives 2100 / 512
  // = 4.1, so 4 workers.
  float memory = (max_memory_percent / 100.0f * static_cast<float>(r->available_memory_mb)) /
                 static_cast<float>(memory_per_worker_mb);
  std::uint64_t memory_workers = memory > 0.0f ? static_cast<std::uint64_t>(memory) : 0;
  // The machine may have more processors than this process is allowed to run on.
  std::uint64_t cpu_workers = std::min<std::uint64_t>(r->cpu_cores, r->usable_processors);
  // The scarcer resource decides, then the clamp applies: 4 by memory and 2 by CPU give 2, while
  // 500 MB available gives 0 by memory and is raised to 1.
  std::uint64_t count = std::clamp<std::uint64_t>(std::min(memory_workers, cpu_workers), 1, 4);
  core::log::info(kTarget, "Calculated safe worker count: {} (memory: {}, cpu: {}, capped at 4)", count, memory_workers,
                  cpu_workers);
  return count;
}

}  // namespace whisper_engine
