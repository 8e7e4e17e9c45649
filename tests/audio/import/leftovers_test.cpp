// What imports hold on disk while they run, and what the cleaner makes of it once their process is gone:
// jobs that end by force are played by child processes that mark their folder or hold a scratch file and
// then end without a word, as a process killed in the middle would.
#include "audio/import/leftovers.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "audio/import/sample_store.h"
#include "database/test_support.h"

namespace {

namespace fs = std::filesystem;
using audio::import::JobMark;
using audio::import::SampleStore;

// Runs `job` in a child process that then ends at once, leaving whatever it made as it was.
void in_a_process_that_ends(const std::function<void()>& job) {
  const pid_t child = ::fork();
  if (child == 0) {
    job();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
}

fs::path folder_with_audio(const fs::path& where) {
  fs::create_directories(where);
  std::ofstream(where / "audio.wav") << "a full-size copy";
  return where;
}

std::size_t scratch_files(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(audio::import::kScratchPrefix)) ++n;
  return n;
}

TEST(Leftovers, OnlyWhatNoRunningJobHoldsIsRemoved) {
  database::testing::TempDir dir;
  const fs::path recordings = dir / "recordings";
  const fs::path temp = dir / "tmp";
  fs::create_directories(temp);

  const fs::path interrupted = folder_with_audio(recordings / "Review_2025-03-07_14-05");
  in_a_process_that_ends([&] { (void)JobMark::place(interrupted); });
  const fs::path running = folder_with_audio(recordings / "Review_2025-03-07_14-06");
  auto held = JobMark::place(running);
  ASSERT_TRUE(held) << held.error();
  const fs::path meeting = folder_with_audio(recordings / "Kept_2025-03-07_14-07");
  in_a_process_that_ends([&] {
    audio::import::set_sample_memory_limit(10);
    SampleStore store(meeting);
    store.append(std::vector<float>(100, 0.5f));
    ::_exit(0);  // ended with its scratch file on disk
  });
  audio::import::set_sample_memory_limit(10);
  SampleStore live(meeting);
  ASSERT_TRUE(live.append(std::vector<float>(100, 0.25f)));
  audio::import::set_sample_memory_limit(0);
  ASSERT_EQ(scratch_files(meeting), 2u);

  const fs::path left_download = temp / "parvolen-url-import-ab12cd";
  fs::create_directories(left_download);
  in_a_process_that_ends([&] { (void)JobMark::place(left_download); });
  const fs::path live_download = temp / "parvolen-url-import-ef34gh";
  fs::create_directories(live_download);
  auto downloading = JobMark::place(live_download);
  ASSERT_TRUE(downloading);
  const fs::path old_unmarked = temp / "parvolen-url-import-old000";
  const fs::path new_unmarked = temp / "parvolen-url-import-new000";
  const fs::path not_ours = temp / "other-tool-ab12cd";
  for (const auto& folder : {old_unmarked, new_unmarked, not_ours}) fs::create_directories(folder);
  fs::last_write_time(old_unmarked, fs::file_time_type::clock::now() - std::chrono::hours(25));

  audio::import::remove_interrupted_imports(recordings, temp);

  EXPECT_FALSE(fs::exists(interrupted)) << "its job ended with the copy in it";
  EXPECT_TRUE(fs::exists(running / "audio.wav")) << "its job still runs";
  EXPECT_TRUE(fs::exists(meeting / "audio.wav")) << "a meeting's folder is not an import's";
  EXPECT_EQ(scratch_files(meeting), 1u) << "the running job's scratch file stays, the ended one's goes";
  EXPECT_EQ(live.size(), 100u);
  EXPECT_FALSE(fs::exists(left_download));
  EXPECT_TRUE(fs::exists(live_download));
  EXPECT_FALSE(fs::exists(old_unmarked)) << "a download folder of a day ago without a mark";
  EXPECT_TRUE(fs::exists(new_unmarked)) << "may be one that is just being made";
  EXPECT_TRUE(fs::exists(not_ours));

  // A job's folder becomes its meeting's: unmarked, it is never taken for a leftover again.
  held->remove();
  audio::import::remove_interrupted_imports(recordings, temp);
  EXPECT_TRUE(fs::exists(running / "audio.wav"));
}

// Past its memory limit the store keeps its samples in a private file that its job holds locked, and reads
// them back as it was given them, across the file and what still waits in memory.
TEST(SampleStore, PastItsLimitKeepsTheSamplesInAPrivateLockedFile) {
  database::testing::TempDir dir;
  fs::create_directories(dir / "meeting");
  audio::import::set_sample_memory_limit(1000);
  std::vector<float> given;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-2.0f, 2.0f);
  {
    SampleStore store(dir / "meeting");
    for (std::size_t block : {500u, 700u, 300'000u, 3u, 90'000u}) {
      std::vector<float> part(block);
      for (float& s : part) s = sample(random);
      ASSERT_TRUE(store.append(part)) << store.error();
      given.insert(given.end(), part.begin(), part.end());
    }
    audio::import::set_sample_memory_limit(0);
    ASSERT_TRUE(store.on_disk());
    ASSERT_EQ(store.size(), given.size());
    fs::path file;
    for (const auto& entry : fs::directory_iterator(dir / "meeting")) file = entry.path();
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const int other = ::open(file.c_str(), O_RDONLY);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held by its job";
    ::close(other);

    std::vector<float> buffer;
    for (const auto& [from, count] : {std::pair<std::size_t, std::size_t>{0, 1200},
                                      {999, 2},
                                      {262'000, 2'000},
                                      {given.size() - 90'010, 90'010},
                                      {given.size() - 5, 50}}) {
      auto read = store.read(from, count, buffer);
      const std::size_t expected = std::min(count, given.size() - from);
      ASSERT_EQ(read.size(), expected) << from;
      EXPECT_TRUE(std::equal(read.begin(), read.end(), given.begin() + static_cast<std::ptrdiff_t>(from))) << from;
    }
    ASSERT_TRUE(store.scale(0.5f));
    auto scaled = store.read(0, given.size(), buffer);
    ASSERT_EQ(scaled.size(), given.size());
    for (std::size_t i = 0; i < given.size(); i += 997) EXPECT_EQ(scaled[i], std::clamp(given[i] * 0.5f, -1.0f, 1.0f));
    ASSERT_TRUE(store.clear());
    EXPECT_EQ(store.size(), 0u);
  }
  EXPECT_TRUE(fs::is_empty(dir / "meeting")) << "the scratch file goes with its store";
}

// A full disk (a tmpfs of 1 MB) ends the store's appends with the system's reason.
TEST(SampleStore, AFullDiskSaysSo) {
  database::testing::TempDir dir;
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (::geteuid() != 0 || std::system(("mount -t tmpfs -o size=1m tmpfs '" + small.string() + "'").c_str()) != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  {
    audio::import::set_sample_memory_limit(1000);
    SampleStore store(small);
    bool kept = true;
    for (int i = 0; i < 100 && kept; ++i) kept = store.append(std::vector<float>(100'000, 0.1f));
    audio::import::set_sample_memory_limit(0);
    EXPECT_FALSE(kept);
    EXPECT_NE(store.error().find("No space left on device"), std::string::npos) << store.error();
  }
  EXPECT_TRUE(fs::is_empty(small));
  EXPECT_EQ(std::system(("umount '" + small.string() + "'").c_str()), 0);
}

}  // namespace
