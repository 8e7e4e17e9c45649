/*
 * Exercises the JSON key-value store against real files: one shared store per file, what a save
 * writes, and what an open makes of damaged, empty or unreadable files. The fixture points the
 * home and XDG variables at a folder of its own, so a bare file name resolves inside it. Stores
 * are cached for the whole process, so a test that wants to see what is really on disk calls
 * reset_cache() and opens the file again. Changes live in memory until save().
 */
#include "platform/kv_store/kv_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/log.h"

namespace fs = std::filesystem;
namespace kv = platform::kv_store;

namespace {

class KvStore : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. A parameterized test has a slash in its
  // name, so its root is two levels deep, which create_directories allows for.
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("kv_store_test_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Comes after the variables are set, so that no store opened under an earlier test's folder is
    // handed out here.
    kv::reset_cache();
  }
  void TearDown() override {
    kv::reset_cache();
    fs::remove_all(root_);
  }
  // With an empty name the path ends in a separator, and its parent_path() is then the
  // application's data folder itself.
  fs::path data_file(const std::string& name) const { return root_ / "data" / "com.parvolen.app" / name; }

  fs::path root_;
};

TEST_F(KvStore, OneCachedStorePerFileWhateverTheSpelling) {
  auto bare = kv::open("prefs.json");
  ASSERT_TRUE(bare) << bare.error();
  auto absolute = kv::open(data_file("prefs.json"));
  // The extra "." makes a different path text for the same file, so a cache keyed by the raw text
  // would hand out a second store.
  auto dotted = kv::open(data_file("prefs.json").parent_path() / "." / "prefs.json");
  ASSERT_TRUE(absolute && dotted);
  // These compare the addresses of the stores, not their contents.
  EXPECT_EQ(bare->get(), absolute->get());
  EXPECT_EQ(bare->get(), dotted->get());
  EXPECT_EQ((*bare)->path(), data_file("prefs.json"));

  (*bare)->set("a", 1);
  EXPECT_EQ((*absolute)->get("a"), core::Json(1));
  EXPECT_NE(kv::open("other.json")->get(), bare->get());
}

TEST_F(KvStore, SaveWritesIndentedJsonThatAFreshProcessReadsBack) {
  auto store = *kv::open("prefs.json");
  store->set("user_id", "u-1");
  store->set("auto_start_enabled", false);
  store->set("gone", core::Json::array({1, 2}));
  EXPECT_TRUE(store->remove("gone"));
  EXPECT_FALSE(store->remove("gone"));
  ASSERT_TRUE(store->save());

  auto text = core::files::read_all(data_file("prefs.json"));
  ASSERT_TRUE(text);
  // The keys come out sorted although user_id was set first, with two spaces of indent and a final
  // newline. The removed key leaves no trace.
  EXPECT_EQ(*text, "{\n  \"auto_start_enabled\": false,\n  \"user_id\": \"u-1\"\n}\n");
  // Only the renamed file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_file("").parent_path()), fs::directory_iterator()), 1);

  kv::reset_cache();
  auto reopened = *kv::open("prefs.json");
  // The old pointer is still held here, so the new store cannot happen to get the same address.
  EXPECT_NE(reopened, store);
  EXPECT_EQ(reopened->entries(), (core::Json{{"auto_start_enabled", false}, {"user_id", "u-1"}}));
  EXPECT_FALSE(reopened->has("gone"));
  reopened->clear();
  EXPECT_EQ(reopened->entries(), core::Json::object());
}

struct DamagedCase {
  std::string name;
  std::string contents;
  core::Json readable;  // what the store opens with
};

// KvStore is already a gtest fixture, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base.
class DamagedFile : public KvStore, public ::testing::WithParamInterface<DamagedCase> {};

// What can be read is kept, the file is set aside before the first save replaces it, and the save writes what
// the store holds, private to the user.
TEST_P(DamagedFile, OpensWithWhatCanBeReadAndIsSetAsideBeforeTheSave) {
  // Nothing has been opened yet, so the data folder does not exist and the file could not be
  // planted without this.
  fs::create_directories(data_file("").parent_path());
  // The file starts out readable by others, so the permission check at the end shows that the save
  // narrowed it.
  ASSERT_TRUE(core::files::write_atomic(data_file("damaged.json"), GetParam().contents, 0644));

  // The sink must exist before the open, because the warning is logged during it.
  core::log::CaptureSink sink;
  auto store = kv::open("damaged.json");
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ((*store)->entries(), GetParam().readable);
  EXPECT_TRUE(sink.contains(core::log::Level::warn, "damaged.json"));

  (*store)->set("k", "v");
  ASSERT_TRUE((*store)->save());
  auto text = core::files::read_all(data_file("damaged.json"));
  ASSERT_TRUE(text);
  // The save holds the rescued members plus the new one: for the trailing_text case that is a = 1
  // and k = "v".
  core::Json expected = GetParam().readable;
  expected["k"] = "v";
  EXPECT_EQ(core::Json::parse(*text), expected);
  EXPECT_EQ(fs::status(data_file("damaged.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(data_file("").parent_path()))
    if (entry.path().filename().string().starts_with("damaged.json.damaged-"))
      kept.push_back(core::files::read_all(entry.path()).value_or(""));
  // Comparing whole lists demands exactly one copy with the original bytes. A copy that cannot be
  // read counts as an empty text and fails the comparison too.
  EXPECT_EQ(kept, std::vector<std::string>{GetParam().contents});
}

// Text that is no JSON and a top-level array both open as an empty object. In the cut case the 2
// has nothing after it and is dropped, so b keeps just the 1. In the nan case only the member with
// the bad value is lost.
INSTANTIATE_TEST_SUITE_P(KvStore, DamagedFile,
                         ::testing::Values(DamagedCase{"not_json", "{ this is not json", core::Json::object()},
                                           DamagedCase{"array", "[1, 2, 3]", core::Json::object()},
                                           DamagedCase{"trailing_text", "{\"a\": 1} tail", {{"a", 1}}},
                                           DamagedCase{"cut", "{\"a\": 1, \"b\": [1, 2", {{"a", 1}, {"b", {1}}}},
                                           DamagedCase{"nan", "{\"a\": NaN, \"b\": true}", {{"b", true}}}),
                         [](const auto& info) { return info.param.name; });

// An empty file holds nothing to lose: it opens empty and is replaced without a copy.
TEST_F(KvStore, AnEmptyFileOpensEmptyAndIsReplaced) {
  fs::create_directories(data_file("").parent_path());
  ASSERT_TRUE(core::files::write_atomic(data_file("empty.json"), ""));
  auto store = *kv::open("empty.json");
  EXPECT_EQ(store->entries(), core::Json::object());
  store->set("k", "v");
  ASSERT_TRUE(store->save());
  // A copy set aside would make this count two.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_file("").parent_path()), fs::directory_iterator()), 1);
}

// A store file an earlier version left readable by others is private once it is written again.
TEST_F(KvStore, AnOpenFileIsMadePrivateWhenItIsNextSaved) {
  fs::create_directories(data_file("").parent_path());
  ASSERT_TRUE(core::files::write_atomic(data_file("old.json"), "{\"a\": 1}", 0644));
  auto store = *kv::open("old.json");
  store->set("b", 2);
  ASSERT_TRUE(store->save());
  // The mask leaves the permission bits alone, so the result must be exactly 0600.
  EXPECT_EQ(fs::status(data_file("old.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Whatever the file holds that the library's parser read before still reads the same way.
TEST_F(KvStore, RepeatedKeysAndDeepValuesSurviveAReopen) {
  fs::create_directories(data_file("").parent_path());
  // Three hundred nested arrays around a text with non-ASCII characters: neither the depth nor the
  // encoding may cost anything on reading or writing.
  const std::string deep = std::string(300, '[') + "\"Grüße 👋\"" + std::string(300, ']');
  ASSERT_TRUE(
      core::files::write_atomic(data_file("old.json"), R"({"b":1,"a":{"x":1,"x":2},"b":"last","deep":)" + deep + "}"));
  auto store = *kv::open("old.json");
  // The last of the repeated keys wins, at the top level as well as inside a nested object.
  EXPECT_EQ(store->get("b"), core::Json("last"));
  EXPECT_EQ(store->get("a"), (core::Json{{"x", 2}}));
  EXPECT_EQ(store->get("deep")->dump(), core::Json::parse(deep).dump());
  ASSERT_TRUE(store->save());
  kv::reset_cache();
  EXPECT_EQ((*kv::open("old.json"))->get("deep")->dump(), core::Json::parse(deep).dump());
}

// A large object is written with its keys sorted, each once.
TEST_F(KvStore, ALargeObjectIsSavedSorted) {
  auto store = *kv::open("large.json");
  core::Json object = core::Json::object();
  // Keys are inserted from the highest number down, so insertion order cannot pass for sorted
  // order.
  for (int i = 9999; i >= 0; --i) object["k" + std::to_string(i)] = i;
  store->set("object", object);
  ASSERT_TRUE(store->save());
  kv::reset_cache();
  const core::Json read = *(*kv::open("large.json"))->get("object");
  ASSERT_EQ(read.size(), 10000u);
  std::string previous;
  for (const auto& [key, value] : read.items()) {
    // Keys compare as text, so k10 comes before k2. The strict comparison also rules out a
    // repeated key, and the empty start value is less than the first one.
    EXPECT_LT(previous, key);
    EXPECT_EQ(value, std::stoi(key.substr(1)));
    previous = key;
  }
}

TEST_F(KvStore, UnreadableFileOpensEmpty) {
  // A folder where the file should be cannot be read as a file.
  fs::create_directories(data_file("folder.json"));
  core::log::CaptureSink sink;
  // An unreadable file does not fail the open: the caller gets an empty store and a warning, and
  // learns of the trouble as an error when saving.
  auto store = kv::open("folder.json");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->entries(), core::Json::object());
  EXPECT_TRUE(sink.contains(core::log::Level::warn, "folder.json"));
  EXPECT_FALSE((*store)->save());  // the save reports its failure as a text
}

// Here the parent is a regular file, so no folder can be made there. Unlike an unreadable file,
// this fails the open itself, and the error names the path.
TEST_F(KvStore, FailsWhenTheFolderCannotBeCreated) {
  ASSERT_TRUE(core::files::write_atomic(root_ / "blocker", "x"));
  auto store = kv::open(root_ / "blocker" / "prefs.json");
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().find("blocker"), std::string::npos);
}

}  // namespace
