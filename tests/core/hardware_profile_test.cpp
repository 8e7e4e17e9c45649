#include "core/hardware_profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace core {
namespace {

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

TEST(HardwareProfileDetect, DetectsOnceForConcurrentCallers) {
  const HardwareProfile* seen[2] = {};
  std::thread a([&] { seen[0] = &HardwareProfile::detect(); });
  std::thread b([&] { seen[1] = &HardwareProfile::detect(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace core
