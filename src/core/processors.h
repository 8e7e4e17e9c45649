#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace core {

// The processors this process may run on: its affinity set (taskset, a container's cpuset), bounded by the CPU
// quota of its control group rounded up; at least 1. Thread pools are sized by it, never by the machine's count,
// which oversubscribes a process confined to fewer. Read once, at the first call.
unsigned available_processors();

// The parts of it, for tests:
// The processors a quota allows: cgroup v2 "cpu.max" text ("max 100000": none; "150000 100000": 2).
std::optional<unsigned> quota_processors(std::string_view cpu_max);
// cgroup v1: cfs_quota_us and cfs_period_us texts ("-1": none).
std::optional<unsigned> quota_processors(std::string_view quota_us, std::string_view period_us);
// The strictest quota on the way from the process's control group up to the hierarchy's root, as
// /proc/self/cgroup names it, with every path read below `root` ("/" in the application).
std::optional<unsigned> cgroup_quota(const std::filesystem::path& root);
// The affinity count bounded by the quota below `root`; `affinity` none when it could not be read.
unsigned available_processors(std::optional<unsigned> affinity, const std::filesystem::path& root);

}  // namespace core
