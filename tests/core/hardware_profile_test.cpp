/*
 * Checks how a hardware profile is derived from a core count and a memory text, and that detection
 * runs once per process. The table feeds both inputs to HardwareProfile::from directly, so the
 * results do not depend on the machine running the tests. The detection test needs a process in
 * which nothing has been detected yet, so it does its work in a child and reports through the exit
 * status.
 */
#include "core/hardware_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"

namespace core {
namespace {

// The first two fields are the inputs, where nullopt means the value is unknown; the other three
// are the expected profile.
struct MemoryCase {
  std::optional<std::string> memory;
  std::optional<unsigned> cores;
  unsigned memory_gb;
  std::uint8_t cpu_cores;
  PerformanceTier tier;
};

class Hardware : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(Hardware, ReadsMemoryGbAndTheCoreCount) {
  auto& c = GetParam();
  auto p = HardwareProfile::from(c.cores, c.memory ? std::optional<std::string_view>(*c.memory) : std::nullopt);
  EXPECT_EQ(p.memory_gb, c.memory_gb);
  EXPECT_EQ(p.cpu_cores, c.cpu_cores);
  EXPECT_EQ(p.performance_tier, c.tier);
  EXPECT_EQ(p.gpu_type, GpuType::Metal);
  EXPECT_TRUE(p.has_gpu_acceleration);
}

// Missing or unacceptable text gives 8 GB: a sign of minus, a unit, a leading space and "256" all
// do, while "+32" and "0" are taken as numbers. An unknown core count becomes 4 and 1000 is capped
// at 255, the most cpu_cores can hold. 16 GB is Ultra with 10 cores but High with 4.
INSTANTIATE_TEST_SUITE_P(Values, Hardware,
                         ::testing::Values(MemoryCase{std::nullopt, 10, 8, 10, PerformanceTier::High},
                                           MemoryCase{"16", 10, 16, 10, PerformanceTier::Ultra},
                                           MemoryCase{"16", 4, 16, 4, PerformanceTier::High},
                                           MemoryCase{"+32", 10, 32, 10, PerformanceTier::Ultra},
                                           MemoryCase{"-1", 10, 8, 10, PerformanceTier::High},
                                           MemoryCase{"256", 10, 8, 10, PerformanceTier::High},
                                           MemoryCase{"16GB", 10, 8, 10, PerformanceTier::High},
                                           MemoryCase{" 16", 10, 8, 10, PerformanceTier::High},
                                           MemoryCase{"", 10, 8, 10, PerformanceTier::High},
                                           MemoryCase{"0", 10, 0, 10, PerformanceTier::High},
                                           MemoryCase{"64", std::nullopt, 64, 4, PerformanceTier::High},
                                           MemoryCase{"64", 1000, 64, 255, PerformanceTier::Ultra}));

// Eight callers at once find one profile, detected and logged once. A fresh process (the death test's child
// re-runs this binary) makes sure no earlier test has detected it already.
TEST(HardwareProfileDetect, DetectsOnceForConcurrentCallers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status carries the result: 0 means one log record and one shared address. Otherwise
  // it is 10 plus the number of records, so 12 means two detections and 11 means one record but
  // differing pointers. Each thread writes its own slot of the vector, which therefore needs no
  // lock before the joins.
  EXPECT_EXIT(
      {
        log::CaptureSink logs;
        std::vector<const HardwareProfile*> seen(8, nullptr);
        std::vector<std::thread> callers;
        for (std::size_t i = 0; i < seen.size(); ++i)
          callers.emplace_back([&seen, i] { seen[i] = &HardwareProfile::detect(); });
        for (auto& caller : callers) caller.join();
        std::size_t detected = 0;
        for (const auto& record : logs.records())
          if (record.message.starts_with("Detected hardware profile: ")) ++detected;
        const bool one = std::all_of(seen.begin(), seen.end(), [&](auto* p) { return p == seen[0]; });
        std::_Exit(detected == 1 && one ? 0 : 10 + static_cast<int>(detected));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace core
