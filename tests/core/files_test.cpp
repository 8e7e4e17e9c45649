/*
 * Exercises the atomic writes, plain and bounded reads, permission changes and temporary folders
 * of core::files on a real file system. The Files fixture gives a test an empty folder of its own,
 * and several tests compare that folder's sorted listing with what should remain, so a leftover
 * temporary file shows up as an extra name. Tests that change the umask put the old value back
 * after their writes, because it belongs to the whole process. ModeWatcher uses a second thread to
 * record the modes of names as they appear, which catches states that a check after the write
 * would miss. The parameterised suites reuse the fixture to vary name length and read limit, while
 * the TempFolder test manages its own folders.
 */
#include "core/files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries running side by side out of each other's folder. Tests
    // within one process share the path, so it has to be emptied between them.
    dir_ = fs::path(::testing::TempDir()) / ("files_test_" + std::to_string(::getpid()));
    // Clears what an aborted run with the same process id may have left; remove_all does not treat
    // a missing path as an error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // UnwritableFolderKeepsOldContent leaves the folder without write permission, and without this
    // step an ordinary user could not delete the entries inside it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // directory_iterator yields names in no specified order, so comparing with a fixed list needs
    // the sort.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(Files, WritesAndReplacesLeavingOnlyTheTarget) {
  fs::path target = dir_ / "store.json";
  ASSERT_TRUE(core::files::write_atomic(target, "first"));
  // The explicit length keeps the embedded NUL: 6 + 1 + 6 = 13 bytes. Built from the bare literal,
  // the string would end after "second".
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
  // st_mode also holds the file type, so the mask leaves just the nine permission bits. The second
  // write names no mode, so 0600 has to come from the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Without a mode, a replaced file keeps its bits as far as the process's umask allows, and a new one gets the
// umask's mode: once the application's files are private, one an earlier version left open becomes private.
TEST_F(Files, ReplacementIsNarrowedByTheUmask) {
  struct Case {
    mode_t umask;
    unsigned before, after, fresh;
  };
  // The expected values follow from clearing the umask's bits: 0755 with umask 077 becomes 0700,
  // and 0666 with 027 becomes 0640. A new file starts from 0666 instead of the old bits, so it
  // gets 0600 and 0640 under those two masks.
  for (const Case& c : {Case{022, 0644, 0644, 0644}, Case{077, 0644, 0600, 0600}, Case{077, 0755, 0700, 0600},
                        Case{027, 0666, 0640, 0640}, Case{022, 0600, 0600, 0644}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}, {:03o} before", c.umask, c.before));
    const fs::path target = dir_ / "store.json";
    fs::remove(target);
    // Written with an explicit mode and before the umask changes, so that the case's own umask
    // acts on the second write alone.
    ASSERT_TRUE(core::files::write_atomic(target, "a", c.before));
    // umask returns the previous mask while setting the new one, which is the value to restore
    // afterwards.
    const mode_t saved = ::umask(c.umask);
    EXPECT_EQ(core::files::user_umask(), c.umask) << "without make_new_files_private, the umask in force";
    ASSERT_TRUE(core::files::write_atomic(target, "b"));
    ASSERT_TRUE(core::files::write_atomic(dir_ / "new.json", "c"));
    ::umask(saved);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.after);
    ASSERT_EQ(::stat((dir_ / "new.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.fresh);
    // Left in place, this file would be a replacement in the next case and keep its bits: the 0640
    // from umask 027 would survive umask 022, where a new file must get 0644.
    fs::remove(dir_ / "new.json");
  }
}

// What is written in place loses group and other access, whatever else it has; a link is not followed.
TEST_F(Files, MakePrivateTakesAccessFromOthers) {
  const fs::path file = dir_ / "audio.mp4", folder = dir_ / "meeting", link = dir_ / "link";
  fs::create_directories(folder);
  ASSERT_TRUE(core::files::write_atomic(file, "x", 0644));
  fs::create_symlink(file, link);
  // The expected mode is the old one with the group and other bits cleared, so the owner's execute
  // bit stays: 0755 becomes 0700, 0604 becomes 0600. The first entry spells out std::tuple so that
  // the braces after it have a type to convert to.
  for (const auto& [path, before, after] : {std::tuple{file, 0644u, 0600u},
                                            {file, 0755u, 0700u},
                                            {file, 0600u, 0600u},
                                            {folder, 0755u, 0700u},
                                            {folder, 0711u, 0700u},
                                            {file, 0604u, 0600u}}) {
    ::chmod(path.c_str(), before);
    core::files::make_private(path);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, after) << path << " " << before;
  }
  ::chmod(file.c_str(), 0644);
  // A plain chmod follows links and would turn the target into 0600, so a target still at 0644
  // shows that the link itself was recognised.
  core::files::make_private(link);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "the link's target is left alone";
}

TEST_F(Files, FailedRenameKeepsOldStateAndRemovesTemporary) {
  // A non-empty folder cannot be replaced by a file, so the last step fails whoever runs the test.
  fs::path target = dir_ / "occupied";
  fs::create_directories(target);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the write below is tried.
  std::ofstream(target / "keep.txt") << "old";
  auto result = core::files::write_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot replace"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find(target.string()), std::string::npos);
  // The temporary file is created next to the target, so a failed rename that did not clean up
  // would show here as a second name.
  EXPECT_EQ(entries(), std::vector<std::string>{"occupied"});
  EXPECT_EQ(core::files::read_all(target / "keep.txt"), "old");
}

TEST_F(Files, UnwritableFolderKeepsOldContent) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(core::files::write_atomic(target, "old"));
  // Read and execute without write still allows listing the folder and opening its files, but not
  // creating a name in it. The failure therefore comes at the temporary file, before the target is
  // touched.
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
  // Linux lets a folder be opened read-only and fails the read itself, so checking the open alone
  // would not be enough to report this error.
  EXPECT_FALSE(core::files::read_all(dir_));
}

TEST_F(Files, ReadsLargeFile) {
  std::string big(1 << 20, 'x');
  // A NUL inside the 1 MiB of text would cut the content at 12345 bytes if either direction
  // treated it as a C string.
  big[12345] = '\0';
  ASSERT_TRUE(core::files::write_atomic(dir_ / "big.bin", big));
  EXPECT_EQ(core::files::read_all(dir_ / "big.bin"), big);
}

// Every name that appears in the folder, stat-ed the moment inotify reports it, until "stop" appears.
class ModeWatcher {
 public:
  // The watch is registered before the thread starts and before the constructor returns. Names
  // that appear after that are queued by the kernel even if the thread has not reached its first
  // read.
  explicit ModeWatcher(const fs::path& dir) : dir_(dir), fd_(::inotify_init1(IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  ~ModeWatcher() {
    // After an explicit stop() the thread is no longer joinable and this is skipped. Destroying a
    // thread that is still joinable would terminate the program.
    if (thread_.joinable()) stop();
    ::close(fd_);
  }
  std::vector<std::pair<std::string, unsigned>> stop() {
    // Creating this file is itself an event, which wakes the blocked read. Events arrive in order,
    // so names that appeared earlier are handled before the loop ends.
    std::ofstream(dir_ / "stop") << "";
    thread_.join();
    // The join has ended the only writer of seen_, so it can be read here without a lock.
    return seen_;
  }

 private:
  void watch() {
    // Events are read in place through a cast pointer, so the buffer needs the alignment of
    // inotify_event. One read may return several events.
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Records vary in size: a fixed header followed by len bytes of padded name. The step must
        // therefore include len to land on the next header.
        p += sizeof(inotify_event) + event->len;
        const std::string name = event->len ? event->name : "";
        if (name == "stop") return;
        struct stat st;
        // A temporary file may already have been renamed when its event is handled. The stat then
        // fails and the entry is skipped; the rename raises an event under the new name.
        if (::stat((dir_ / name).c_str(), &st) == 0) seen_.emplace_back(name, st.st_mode & 0777);
      }
    }
  }
  fs::path dir_;
  int fd_;
  std::thread thread_;
  std::vector<std::pair<std::string, unsigned>> seen_;
};

TEST_F(Files, AModeHoldsFromTheCreationOfEveryNameInTheFolder) {
  const mode_t saved = ::umask(0);  // the worst umask: a file made 0666 first would show it
  fs::path target = dir_ / "headless-url";
  ASSERT_TRUE(core::files::write_atomic(target, "old"));
  ::chmod(target.c_str(), 0644);
  ModeWatcher watcher(dir_);
  // Fifty replacements give the watcher many chances to catch a mode that exists only between
  // creating a file and renaming it.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(core::files::write_atomic(target, "url " + std::to_string(i), 0600));
  auto seen = watcher.stop();
  ::umask(saved);
  // An empty list would let the loop below pass without checking anything.
  EXPECT_FALSE(seen.empty());
  for (const auto& [name, mode] : seen) EXPECT_EQ(mode, 0600u) << name;
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the mode asked for wins over the replaced file's";
  EXPECT_EQ(core::files::read_all(target), "url 49");
}

struct LongName {
  const char* name;
  std::string file;
};

class LongNames : public Files, public ::testing::WithParamInterface<LongName> {};

// The temporary name adds a prefix and a suffix; a final name near the limit must still be writable.
TEST_P(LongNames, AreWrittenWhateverTheTemporaryNameAdds) {
  const fs::path target = dir_ / GetParam().file;
  auto written = core::files::write_atomic(target, "x");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(entries(), std::vector<std::string>{GetParam().file});
  EXPECT_EQ(core::files::read_all(target), "x");
}

// Returns piece repeated times times, followed by tail. The resulting length counts bytes, so a
// two-byte piece taken 125 times with a five-byte tail gives 255.
std::string repeated(const std::string& piece, std::size_t times, const std::string& tail = "") {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out + tail;
}

// Linux limits a name to 255 bytes, not characters. 251 + 4 and 2 * 125 + 5 reach it exactly,
// while 4 * 63 = 252 is the closest that whole four-byte characters get.
INSTANTIATE_TEST_SUITE_P(Files, LongNames,
                         ::testing::Values(LongName{"short", "a.txt"}, LongName{"at_234", repeated("n", 230, ".txt")},
                                           LongName{"at_255", repeated("n", 251, ".txt")},
                                           // 2-byte characters: the cut of the temporary name falls mid-character
                                           LongName{"two_byte_255", repeated("\xc3\xa9", 125, "x.txt")},
                                           LongName{"four_byte_252", repeated("\xf0\x9f\x8e\xb5", 63)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundedRead {
  const char* name;
  std::size_t bytes;  // written to the file; SIZE_MAX: read /proc/self/status instead
  std::uintmax_t limit;
  bool read;
};

class BoundedReads : public Files, public ::testing::WithParamInterface<BoundedRead> {};

TEST_P(BoundedReads, HoldTheLimitWhateverTheFileSaysItsSizeIs) {
  const auto& c = GetParam();
  fs::path path = "/proc/self/status";  // says size 0 and holds more
  if (c.bytes != SIZE_MAX) {
    path = dir_ / "f";
    std::ofstream(path, std::ios::binary) << std::string(c.bytes, 'x');
  }
  auto read = core::files::read_regular_file(path, c.limit);
  // An assertion rather than an expectation, because the branches below use error() or the value
  // according to c.read.
  ASSERT_EQ(read.has_value(), c.read);
  if (!c.read) {
    EXPECT_EQ(read.error().code, core::files::ReadErrc::too_large);
  } else if (c.bytes != SIZE_MAX) {
    EXPECT_EQ(read->size(), c.bytes);
  } else {
    // The size of this file cannot be known in advance, so a field it always contains stands in
    // for a length check.
    EXPECT_NE(std::string(read->begin(), read->end()).find("Name:"), std::string::npos);
  }
}

// The limit is inclusive: 4 bytes pass a limit of 4 and 5 do not. The sizeless rows show that the
// bytes actually read are counted, since a reported size of 0 would pass a limit of 8.
INSTANTIATE_TEST_SUITE_P(Files, BoundedReads,
                         ::testing::Values(BoundedRead{"empty", 0, 4, true}, BoundedRead{"at_limit", 4, 4, true},
                                           BoundedRead{"one_over", 5, 4, false},
                                           BoundedRead{"sizeless_within", SIZE_MAX, 1 << 20, true},
                                           BoundedRead{"sizeless_over", SIZE_MAX, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Files, NamesWithANulAreRefusedBeforeTheSystemSeesThem) {
  const fs::path cut = dir_ / "a";
  // As a C string this path ends at the NUL and names "a", so a system call given it would act on
  // a different file than the one asked for.
  const fs::path named = cut.string() + std::string(1, '\0') + "b";
  EXPECT_EQ(core::files::write_atomic(named, "x").error(), "file name contained an unexpected NUL byte");
  // With "a" present and readable, a read that cut the name short would succeed, which the two
  // checks below would notice.
  std::ofstream(cut) << "other";
  EXPECT_FALSE(core::files::read_all(named));
  EXPECT_EQ(core::files::read_regular_file(named, 10).error().code, core::files::ReadErrc::nul_in_name);
  EXPECT_EQ(entries(), std::vector<std::string>{"a"});
}

}  // namespace

namespace {

TEST(TempFolder, PrivateRandomNameAndGoneWithItsContents) {
  // Declared outside the block so that the paths outlive the TempFolder objects and can be checked
  // after their destructors have run.
  fs::path first, second;
  {
    auto folder = core::files::TempFolder::create("pvln-temp-test-");
    auto other = core::files::TempFolder::create("pvln-temp-test-");
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_TRUE(other) << other.error();
    first = folder->path();
    second = other->path();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), fs::temp_directory_path());
    const std::string name = first.filename().string();
    ASSERT_EQ(name.size(), std::string("pvln-temp-test-").size() + 6);
    // Six characters follow the prefix. The cast to unsigned char matters because isalnum is
    // undefined for negative values.
    EXPECT_TRUE(
        std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(first / "inner");
    std::ofstream(first / "inner" / "audio.m4a") << "bytes";
    // Ownership moves to an object that ends with the same block. The path must survive the move,
    // and the folder with its nested file must be gone once the block closes.
    auto moved = std::move(*folder);
    EXPECT_EQ(moved.path(), first);
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

}  // namespace
