/*
 * Computes how many processors the process can really use, by taking the CPU affinity count and
 * lowering it to the control group's quota. The quota search reads the group names from proc,
 * walks each group's folders up to the mount point and keeps the strictest limit found.
 * Throughout, an empty optional means "no limit known" and leaves the result as it was, so
 * unreadable or malformed files do not cause a failure.
 */
#include "core/processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace core {
namespace {

// Strict apart from trailing newlines and spaces: the whole text must be digits that fit 64 bits.
// "max", "-1", an empty text and an overflowing number all give none, which callers read as no
// quota.
std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<unsigned> rounded_up(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) return std::nullopt;
  // Rounds up so that a partial processor counts as one: 150000 over 100000 gives (150000 + 99999)
  // / 100000 = 2, and 50000 over 100000 gives 1. The lower bound covers a quota of 0.
  return static_cast<unsigned>(std::max<std::uint64_t>(1, (quota + period - 1) / period));
}

// An absent `found` never clears a limit already held.
void keep_smaller(std::optional<unsigned>& limit, std::optional<unsigned> found) {
  if (found && (!limit || *found < *limit)) limit = found;
}

// Every folder from `base`/`group` up to `base` itself; a limit anywhere on the way applies to the group.
std::vector<std::filesystem::path> up_to(const std::filesystem::path& base, std::string_view group) {
  std::vector<std::filesystem::path> out;
  // The leading slash must go, since joining an absolute path to `base` would replace `base`.
  // Group `/a/b` yields base/a/b, base/a and base; group `/` yields base alone.
  std::filesystem::path relative = std::filesystem::path(group).relative_path().lexically_normal();
  for (;;) {
    out.push_back(relative.empty() || relative == "." ? base : base / relative);
    if (relative.empty() || relative == "." || !relative.has_parent_path()) break;
    relative = relative.parent_path();
  }
  if (out.back() != base) out.push_back(base);
  return out;
}

std::optional<unsigned> v2_quota(const std::filesystem::path& base, std::string_view group) {
  std::optional<unsigned> limit;
  // A parent may be stricter than its child: 4 processors in `/a/b` and 2 in `/a` give 2. Folders
  // without a readable file are passed over.
  for (const auto& folder : up_to(base, group))
    if (auto text = read_text(folder / "cpu.max")) keep_smaller(limit, quota_processors(*text));
  return limit;
}

std::optional<unsigned> v1_quota(const std::filesystem::path& base, std::string_view group) {
  std::optional<unsigned> limit;
  for (const auto& folder : up_to(base, group)) {
    auto quota = read_text(folder / "cpu.cfs_quota_us");
    auto period = read_text(folder / "cpu.cfs_period_us");
    // Quota and period mean something only as a pair, so a folder that lacks either is skipped.
    if (quota && period) keep_smaller(limit, quota_processors(*quota, *period));
  }
  return limit;
}

bool names_cpu_controller(std::string_view controllers) {
  while (!controllers.empty()) {
    const auto comma = controllers.find(',');
    // Compares whole names, so "cpu,cpuacct" matches but "cpuset" does not.
    if (controllers.substr(0, comma) == "cpu") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<unsigned> affinity_count() {
  // The kernel answers EINVAL when its mask is larger than the buffer, so the size doubles from
  // 1024 up to 65536 bits. Any other error ends the search.
  for (int size = 1024; size <= 1 << 16; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) return std::nullopt;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const int read = sched_getaffinity(0, bytes, set);
    const int count = read == 0 ? CPU_COUNT_S(bytes, set) : 0;
    // Read before CPU_FREE, which could change errno.
    const int error = errno;
    CPU_FREE(set);
    if (read == 0) return count > 0 ? std::optional<unsigned>(count) : std::nullopt;
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> quota_processors(std::string_view cpu_max) {
  // The text is "quota period"; without a space between them there is no quota to compute.
  const auto space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = number(cpu_max.substr(0, space));
  auto period = number(cpu_max.substr(space + 1));
  if (!quota || !period) return std::nullopt;  // "max": no quota
  return rounded_up(*quota, *period);
}

std::optional<unsigned> quota_processors(std::string_view quota_us, std::string_view period_us) {
  auto quota = number(quota_us);
  auto period = number(period_us);
  if (!quota || !period) return std::nullopt;  // "-1": no quota
  return rounded_up(*quota, *period);
}

std::optional<unsigned> cgroup_quota(const std::filesystem::path& root) {
  auto groups = read_text(root / "proc/self/cgroup");
  if (!groups) return std::nullopt;
  const auto mount = root / "sys/fs/cgroup";
  std::optional<unsigned> limit;
  std::istringstream lines(*groups);
  // Each line reads "id:controllers:path". Only the first two colons split it, so a path may
  // itself contain colons. Lines with fewer are skipped.
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view id = std::string_view(line).substr(0, first);
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view group = std::string_view(line).substr(second + 1);
    // The v2 entry looks like "0::/a/b". A machine that mounts both versions lists v1 lines as
    // well, and the smallest quota of them all is kept.
    if (id == "0" && controllers.empty()) {
      keep_smaller(limit, v2_quota(mount, group));
    } else if (names_cpu_controller(controllers)) {
      // The v1 cpu controller is mounted under its own name, alone or joined with cpuacct.
      for (const char* name : {"cpu", "cpu,cpuacct", "cpuacct,cpu"})
        if (std::filesystem::is_directory(mount / name)) {
          keep_smaller(limit, v1_quota(mount / name, group));
          break;
        }
    }
  }
  return limit;
}

unsigned available_processors(std::optional<unsigned> affinity, const std::filesystem::path& root) {
  // Without an affinity count the hardware count is used, raised to 1 as it may be 0. The quota
  // can only lower the result: affinity 8 with quota 2 gives 2.
  unsigned count = affinity.value_or(std::max(1u, std::thread::hardware_concurrency()));
  if (auto quota = cgroup_quota(root)) count = std::min(count, *quota);
  return std::max(1u, count);
}

unsigned available_processors() {
  // Later changes to affinity or quota go unnoticed until the process restarts.
  static const unsigned count = available_processors(affinity_count(), "/");
  return count;
}

}  // namespace core
