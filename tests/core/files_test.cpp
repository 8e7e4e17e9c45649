#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("files_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(Files, WritesAndReplacesLeavingOnlyTheTarget) {
  fs::path target = dir_ / "store.json";
  ASSERT_TRUE(core::files::write_atomic(target, "first"));
  ASSERT_TRUE(core::files::write_atomic(target, std::string("second\0binary", 13)));
  EXPECT_EQ(core::files::read_all(target), std::string("second\0binary", 13));
  EXPECT_EQ(entries(), std::vector<std::string>{"store.json"});
}

TEST_F(Files, ReplacementKeepsPermissions) {
  fs::path target = dir_ / "private.json";
  ASSERT_TRUE(core::files::write_atomic(target, "a"));
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(core::files::write_atomic(target, "b"));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Files, FailedRenameKeepsOldStateAndRemovesTemporary) {
  // A non-empty folder cannot be replaced by a file, so the last step fails whoever runs the test.
  fs::path target = dir_ / "occupied";
  fs::create_directories(target);
  std::ofstream(target / "keep.txt") << "old";
  auto result = core::files::write_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot replace"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find(target.string()), std::string::npos);
  EXPECT_EQ(entries(), std::vector<std::string>{"occupied"});
  EXPECT_EQ(core::files::read_all(target / "keep.txt"), "old");
}

TEST_F(Files, UnwritableFolderKeepsOldContent) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(core::files::write_atomic(target, "old"));
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto result = core::files::write_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot create temporary file"), std::string::npos) << result.error();
  EXPECT_EQ(core::files::read_all(target), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(Files, MissingFolderAndReadErrorsNameThePath) {
  auto write = core::files::write_atomic(dir_ / "absent" / "x.json", "x");
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().find("absent"), std::string::npos);
  auto read = core::files::read_all(dir_ / "nothing.txt");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("nothing.txt"), std::string::npos);
  EXPECT_FALSE(core::files::read_all(dir_));
}

TEST_F(Files, ReadsLargeFile) {
  std::string big(1 << 20, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(core::files::write_atomic(dir_ / "big.bin", big));
  EXPECT_EQ(core::files::read_all(dir_ / "big.bin"), big);
}

}  // namespace
