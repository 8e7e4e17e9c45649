/*
 * Runs the ffmpeg search against a private folder tree instead of the real machine: SearchRoots
 * names the folders, fake executables stand in for ffmpeg, and a loopback server offers a zip
 * built on the spot. Passing std::nullopt as the source limits the call to the search; with a
 * source it may download, check the digest, install into ~/.local/bin and edit a shell startup
 * file.
 */
#include "audio/ffmpeg.h"
#include "core/hashing.h"
#include "fakes/loopback_server.h"
#include "storage_test_env.h"

#include <gtest/gtest.h>

namespace audio_test {
namespace {

namespace ff = audio::ffmpeg;

// Mode 0755 makes it runnable, 0644 leaves a plain file that the search has to pass over.
void fake_ffmpeg(const fs::path& path, bool executable = true) {
  write_file(path, "#!/bin/sh\necho 'ffmpeg version 9.9-fake Copyright'\n");
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

class FfmpegLocatorTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    for (auto dir : {"exe", "path1", "path2", "cwd", "res"}) fs::create_directories(root() / dir);
    roots_.executable_dir = root() / "exe";
    // Two folders joined with a colon, as in PATH.
    roots_.search_path = (root() / "path1").string() + ":" + (root() / "path2").string();
    roots_.home = home();
    roots_.working_dir = root() / "cwd";
    roots_.resources_dir = root() / "res";
  }
  fs::path local_bin() const { return home() / ".local" / "bin"; }
  ff::SearchRoots roots_;
};

// The places are in order of priority, and each round removes the current winner, so the next one
// must be found. The PATH copy sits in path2, which needs the search to go beyond the first PATH
// entry.
TEST_F(FfmpegLocatorTest, SearchOrderOverRoots) {
  const std::vector<fs::path> places = {root() / "exe" / "ffmpeg", root() / "path2" / "ffmpeg",
                                        local_bin() / "ffmpeg", root() / "cwd" / "ffmpeg", root() / "res" / "ffmpeg"};
  for (const auto& place : places) fake_ffmpeg(place);
  for (const auto& expected : places) {
    EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), expected);
    fs::remove(expected);
  }
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), std::nullopt);
}

TEST_F(FfmpegLocatorTest, OnlyRegularExecutableFilesCount) {
  fs::create_directories(root() / "exe" / "ffmpeg");     // a folder
  fs::create_directories(local_bin() / "ffmpeg");        // a folder
  fake_ffmpeg(root() / "path1" / "ffmpeg", false);       // cannot be run
  fake_ffmpeg(root() / "res" / "ffmpeg");
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), root() / "res" / "ffmpeg");
}

class FfmpegDownloadTest : public FfmpegLocatorTest {
 protected:
  void SetUp() override {
    FfmpegLocatorTest::SetUp();
    fake_ffmpeg(root() / "build" / "ffmpeg-9.9" / "ffmpeg");
    write_file(root() / "build" / "ffmpeg-9.9" / "README", "not a program\n");
    archive_ = root() / "ffmpeg-build.zip";
    // The zip holds an entry whose name climbs out of its folder with ../, beside the program and
    // a README.
    run_tool({"python3", "-c",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "  z.write(sys.argv[2] + '/ffmpeg', 'ffmpeg-9.9/ffmpeg')\n"
              "  z.write(sys.argv[2] + '/README', 'ffmpeg-9.9/README')\n"
              "  z.writestr('../../escape/ffplay', 'outside')\n",
              archive_.string(), (root() / "build" / "ffmpeg-9.9").string()});
    body_ = read_file(archive_);
    server_ = std::make_unique<fakes::LoopbackServer>([this](httplib::Server& s) {
      s.Get("/builds/ffmpeg-build.zip", [this](const httplib::Request&, httplib::Response& r) {
        r.set_content(body_, "application/zip");
      });
    });
    write_file(home() / ".bashrc", "alias ll='ls -l'\n");
    write_file(home() / ".zshrc", "# keeps ~/.local/bin out on purpose\n");
  }
  ff::DownloadSource source(std::string digest) const {
    return {server_->url("/builds/ffmpeg-build.zip"), std::move(digest)};
  }
  std::string digest() const { return core::hashing::to_hex(*core::hashing::sha256_file(archive_)); }

  fs::path archive_;
  std::string body_;
  std::unique_ptr<fakes::LoopbackServer> server_;
};

TEST_F(FfmpegDownloadTest, MismatchedDigestIsDeletedAndAnswersNone) {
  // 64 hex digits, so the length fits a SHA-256 and the comparison is what fails.
  const std::string wrong(64, 'a');
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, source(wrong)), std::nullopt);
  EXPECT_FALSE(fs::exists(local_bin() / "ffmpeg-build.zip"));
  EXPECT_FALSE(fs::exists(local_bin() / "ffmpeg"));
}

TEST_F(FfmpegDownloadTest, FindsWhatItJustInstalled) {
  auto found = ff::find_ffmpeg_path_internal(roots_, source(digest()));
  EXPECT_EQ(found, local_bin() / "ffmpeg");
  EXPECT_FALSE(fs::exists(local_bin() / "ffmpeg-build.zip"));
  EXPECT_FALSE(fs::exists(local_bin() / "README"));
  EXPECT_FALSE(fs::exists(root() / "escape"));
  EXPECT_TRUE(fs::exists(local_bin() / "ffplay"));  // taken under its bare name, inside the folder
  // .bashrc gets a blank line and the export after its old text. .zshrc already mentions
  // ~/.local/bin, even if in a comment, and is left as it is; the .bash_profile that did not exist
  // is not made.
  EXPECT_EQ(read_file(home() / ".bashrc"), "alias ll='ls -l'\n\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");
  EXPECT_EQ(read_file(home() / ".zshrc"), "# keeps ~/.local/bin out on purpose\n");
  EXPECT_FALSE(fs::exists(home() / ".bash_profile"));
}

TEST_F(FfmpegDownloadTest, ExistingLocalBinLeavesStartupFilesAlone) {
  // The startup file is edited when the install had to create ~/.local/bin; here the folder exists
  // beforehand.
  fs::create_directories(local_bin());
  ASSERT_TRUE(ff::find_ffmpeg_path_internal(roots_, source(digest())).has_value());
  EXPECT_EQ(read_file(home() / ".bashrc"), "alias ll='ls -l'\n");
}

TEST_F(FfmpegLocatorTest, WithoutSourceNothingIsCreated) {
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), std::nullopt);
  EXPECT_FALSE(fs::exists(local_bin()));
}

}  // namespace
}  // namespace audio_test
