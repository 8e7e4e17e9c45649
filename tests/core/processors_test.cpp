/*
 * Checks how many processors the process may use, taken as the smaller of its affinity count and
 * its cgroup CPU quota. Quota texts are tested first as plain strings, then as files under a
 * temporary root that stands in for the real one, in both the v2 and v1 layouts. The last test
 * reads the real system from a child process.
 */
#include "core/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace core {
namespace {

namespace fs = std::filesystem;

struct QuotaCase {
  const char* name;
  const char* cpu_max;
  std::optional<unsigned> processors;
};

class CpuMax : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CpuMax, GivesTheProcessorsTheQuotaAllows) {
  EXPECT_EQ(quota_processors(GetParam().cpu_max), GetParam().processors);
}

// Quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2, 1000 / 100000 gives 1
// and never 0. A zero period or unreadable text counts as no limit.
INSTANTIATE_TEST_SUITE_P(Quotas, CpuMax,
                         ::testing::Values(QuotaCase{"unlimited", "max 100000\n", std::nullopt},
                                           QuotaCase{"two", "200000 100000\n", 2u},
                                           QuotaCase{"one_and_a_half_rounds_up", "150000 100000\n", 2u},
                                           QuotaCase{"a_sliver_is_one", "1000 100000", 1u},
                                           QuotaCase{"zero_period", "100000 0", std::nullopt},
                                           QuotaCase{"garbage", "lots", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CfsQuota, NoQuotaIsMinusOne) {
  EXPECT_EQ(quota_processors("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(quota_processors("250000\n", "100000\n"), 3u);
}

// A fake root with /proc/self/cgroup and the control files under /sys/fs/cgroup.
class CgroupTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/pvln-cgroup-XXXXXX";
    root_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& relative, const std::string& text) {
    // The relative path must not begin with a slash, or operator/ would discard root_ and reach
    // the real system.
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  fs::path root_;
};

TEST_F(CgroupTree, V2TakesTheStrictestLimitOnTheWayUp) {
  write("proc/self/cgroup", "0::/user.slice/app.scope\n");
  write("sys/fs/cgroup/cpu.max", "max 100000\n");
  write("sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n");
  // The group's own file sets no limit, so the 3 has to come from its parent.
  write("sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n");
  EXPECT_EQ(cgroup_quota(root_), 3u);
  EXPECT_EQ(available_processors(8u, root_), 3u);
  EXPECT_EQ(available_processors(2u, root_), 2u) << "the affinity set is smaller still";
}

// Inside a container without its own cgroup namespace the group named in /proc is not mounted; the
// container's own limit sits at the mount's root.
TEST_F(CgroupTree, V2GroupMissingUnderTheMountFallsBackToItsRoot) {
  write("proc/self/cgroup", "0::/docker/abc123\n");
  write("sys/fs/cgroup/cpu.max", "150000 100000\n");
  EXPECT_EQ(available_processors(16u, root_), 2u);
}

TEST_F(CgroupTree, V1ReadsTheCfsQuotaOfTheCpuController) {
  // The cpu controller shares its line and its directory name with cpuacct, and the memory line
  // before it must be passed over. At the root -1 sets no limit; the box gives 100000 / 100000 =
  // 1.
  write("proc/self/cgroup", "4:memory:/box\n3:cpu,cpuacct:/box\n0::/\n");
  write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  write("sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "100000\n");
  write("sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n");
  EXPECT_EQ(available_processors(4u, root_), 1u);
}

TEST_F(CgroupTree, NothingReadableLeavesTheAffinityCount) {
  EXPECT_EQ(cgroup_quota(root_), std::nullopt);
  EXPECT_EQ(available_processors(6u, root_), 6u);
  write("proc/self/cgroup", "0::/\n");
  EXPECT_EQ(available_processors(6u, root_), 6u);
}

// The real reading in a child confined to one processor: the machine's count would say otherwise.
TEST(AvailableProcessors, FollowTheAffinitySet) {
  // The threadsafe style runs the statement in a freshly started process, so the narrowed affinity
  // never reaches the other tests. Exit code 2 tells a failed setup from a wrong count, which
  // exits with 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::exit(2);
        std::exit(available_processors() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace core
