#include "core/store_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include "core/files.h"
#include "core/log.h"

namespace fs = std::filesystem;
namespace store_file = core::store_file;

namespace {

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("store_file_test_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    store_file::set_notice_handler([this](const store_file::SetAside& set_aside) { told_.push_back(set_aside); });
  }
  void TearDown() override {
    store_file::set_notice_handler(nullptr);
    fs::remove_all(root_);
  }
  fs::path write(const std::string& name, const std::string& text, unsigned mode = 0644) {
    const fs::path path = root_ / name;
    EXPECT_TRUE(core::files::write_atomic(path, text, mode));
    return path;
  }
  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(root_))
      if (entry.path().filename().string().find(".damaged-") != std::string::npos) found.push_back(entry.path());
    return found;
  }

  fs::path root_;
  std::vector<store_file::SetAside> told_;
};

TEST_F(StoreFile, AWholeMissingOrBlankFileIsReadAsItIs) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, core::Json>>{
           {R"({"a": [1, 2], "b": "Grüße"})", {{"a", {1, 2}}, {"b", "Grüße"}}},
           {"", core::Json::object()},
           {" \n\t", core::Json::object()}}) {
    const auto path = write("store.json", text);
    auto reading = store_file::read(path);
    EXPECT_TRUE(reading.whole) << text;
    EXPECT_EQ(reading.value, expected);
    EXPECT_TRUE(store_file::ready_to_replace(path, reading));
  }
  auto missing = store_file::read(root_ / "missing.json");
  EXPECT_TRUE(missing.whole);
  EXPECT_EQ(missing.value, core::Json::object());
  EXPECT_TRUE(set_aside_files().empty());
  EXPECT_TRUE(told_.empty());
}

// A damaged file keeps what can be read, lies beside itself under a name that says so, private, byte for byte,
// and the log and the notice say where; a second reading of the same bytes sets nothing aside again.
TEST_F(StoreFile, ADamagedFileIsSetAsideOnceAndWhatCanBeReadIsKept) {
  const std::string damaged = R"({"workspace": {"entries": [{"id": "a"}, {"id": NaN}, {"id": "c"}]}} x)";
  const auto path = write("dictation-history.json", damaged);
  core::log::CaptureSink sink;
  auto reading = store_file::read(path);
  EXPECT_FALSE(reading.whole);
  EXPECT_EQ(reading.value, core::Json::parse(R"({"workspace": {"entries": [{"id": "a"}, {"id": "c"}]}})"));
  ASSERT_TRUE(reading.kept_as);
  EXPECT_TRUE(std::regex_match(reading.kept_as->filename().string(),
                               std::regex(R"(dictation-history\.json\.damaged-\d{8}T\d{6}Z)")))
      << *reading.kept_as;
  EXPECT_EQ(core::files::read_all(*reading.kept_as).value_or(""), damaged);
  struct stat facts {};
  ASSERT_EQ(::stat(reading.kept_as->c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  EXPECT_TRUE(sink.contains(core::log::Level::warn, path.string()));
  EXPECT_TRUE(sink.contains(core::log::Level::warn, reading.kept_as->string()));
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].file, path);
  EXPECT_EQ(told_[0].kept_as, *reading.kept_as);
  EXPECT_TRUE(store_file::ready_to_replace(path, reading));

  // Started again before anything replaced the file: the copy made then is the copy.
  auto again = store_file::read(path);
  EXPECT_EQ(again.kept_as, reading.kept_as);
  EXPECT_EQ(told_.size(), 1u);
  EXPECT_EQ(set_aside_files().size(), 1u);

  // Other bytes are another copy, under another name.
  write("dictation-history.json", damaged + "y");
  auto other = store_file::read(path);
  ASSERT_TRUE(other.kept_as);
  EXPECT_NE(other.kept_as, reading.kept_as);
  EXPECT_EQ(told_.size(), 2u);
  EXPECT_EQ(set_aside_files().size(), 2u);
}

// A file that is not a JSON object at all is set aside the same way and read as empty.
TEST_F(StoreFile, AFileThatIsNotAnObjectIsSetAside) {
  for (const std::string& text :
       std::vector<std::string>{"[1, 2, 3]", "\"text\"", "null", "\xff\xfe{", std::string("\0\0\0\0", 4)}) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    const auto path = write("webhooks.json", text);
    auto reading = store_file::read(path);
    EXPECT_FALSE(reading.whole);
    EXPECT_EQ(reading.value, core::Json::object());
    ASSERT_TRUE(reading.kept_as);
    EXPECT_EQ(core::files::read_all(*reading.kept_as).value_or("-"), text);
  }
}

// Something the reading cannot keep a copy of is never replaced: each attempt says why.
TEST_F(StoreFile, WhatCannotBeSetAsideIsNotReplaced) {
  fs::create_directories(root_ / "folder.json");
  auto reading = store_file::read(root_ / "folder.json");
  EXPECT_FALSE(reading.whole);
  EXPECT_FALSE(reading.replaceable());
  auto ready = store_file::ready_to_replace(root_ / "folder.json", reading);
  ASSERT_FALSE(ready);
  EXPECT_NE(ready.error().find("folder.json"), std::string::npos);
  EXPECT_NE(ready.error().find("not replaced"), std::string::npos);

  // Gone by the time of the write: nothing is left to lose.
  fs::remove(root_ / "folder.json");
  EXPECT_TRUE(store_file::ready_to_replace(root_ / "folder.json", reading));
}

// Notices that come before anyone listens wait for the listener.
TEST_F(StoreFile, NoticesWaitForTheirHandler) {
  store_file::set_notice_handler(nullptr);
  const auto path = write("notifications.json", "{\"a\": tru");
  auto reading = store_file::read(path);
  ASSERT_TRUE(reading.kept_as);
  EXPECT_TRUE(told_.empty());
  store_file::set_notice_handler([this](const store_file::SetAside& set_aside) { told_.push_back(set_aside); });
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].kept_as, *reading.kept_as);
}

}  // namespace
