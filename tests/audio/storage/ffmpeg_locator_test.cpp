/*
 * Runs the FFmpeg search and download against a temporary tree of folders, with shell scripts in
 * place of the real program and a loopback server in place of the download host. One fixture
 * builds the search roots, and a second extends it with a ZIP archive, its digest and a home
 * folder holding shell startup files. The tests put files under those roots, call
 * find_ffmpeg_path_internal, then check both the path it answers and what it left on disk. The
 * last test stands apart and feeds error logs straight to failure_reason.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "audio/storage/encode.h"
#include "audio/storage/ffmpeg.h"
#include "core/hashing.h"
#include "fakes/loopback_server.h"
#include "storage_test_env.h"

namespace audio_test {
namespace {

namespace ff = audio::storage::ffmpeg;

// The script prints an FFmpeg-like version line when run. With `executable` false the content
// stays the same and only the execute bits are missing, so a test can tell that the file mode
// alone rules it out.
void fake_ffmpeg(const fs::path& path, bool executable = true) {
  write_file(path, "#!/bin/sh\necho 'ffmpeg version 9.9-fake Copyright'\n");
  fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644));
}

// A ZIP archive of regular files, as a download host would serve it.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  // A failed ASSERT returns from this helper only, which is why it has to return void; the calling
  // SetUp carries on.
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0755);
    // The size must be set before the header is written, because libarchive accepts no more data
    // for an entry than its header declares.
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(zip, entry);
    archive_write_data(zip, data.data(), data.size());
    archive_entry_free(entry);
  }
  // Closing completes the last entry and writes the central directory, by which ZIP readers find
  // the entries.
  archive_write_close(zip);
  archive_write_free(zip);
}

class FfmpegLocatorTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    for (auto dir : {"exe", "path1", "path2", "cwd", "res"}) fs::create_directories(root() / dir);
    roots_.executable_dir = root() / "exe";
    // Joined by a colon like PATH, so path1 is searched before path2.
    roots_.search_path = (root() / "path1").string() + ":" + (root() / "path2").string();
    roots_.home = home();
    roots_.working_dir = root() / "cwd";
    roots_.resources_dir = root() / "res";
  }
  fs::path local_bin() const { return home() / ".local" / "bin"; }
  ff::SearchRoots roots_;
};

TEST_F(FfmpegLocatorTest, SearchOrderOverRoots) {
  // Listed in the order the search must follow. path1 stays empty, so the second step also shows
  // that the search goes on past a search-path folder without FFmpeg.
  const std::vector<fs::path> places = {root() / "exe" / "ffmpeg", root() / "path2" / "ffmpeg", local_bin() / "ffmpeg",
                                        root() / "cwd" / "ffmpeg", root() / "res" / "ffmpeg"};
  for (const auto& place : places) fake_ffmpeg(place);
  for (const auto& expected : places) {
    EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), expected);
    // Removing the winner exposes the next place: once exe/ffmpeg is gone, path2/ffmpeg must be
    // found, and after five removals nothing is left to find.
    fs::remove(expected);
  }
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), std::nullopt);
}

TEST_F(FfmpegLocatorTest, OnlyRegularExecutableFilesCount) {
  // Folders usually carry execute bits too, so a check of permissions alone would accept this one.
  fs::create_directories(root() / "exe" / "ffmpeg");  // a folder
  fs::create_directories(local_bin() / "ffmpeg");     // a folder
  fake_ffmpeg(root() / "path1" / "ffmpeg", false);    // cannot be run
  fake_ffmpeg(root() / "res" / "ffmpeg");
  // The resources folder is searched last, so this answer means that the two folders and the file
  // without execute bits were all passed over.
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), root() / "res" / "ffmpeg");
}

class FfmpegDownloadTest : public FfmpegLocatorTest {
 protected:
  void SetUp() override {
    // Has to run first, since it makes the folders under root() and fills roots_, which the
    // download tests pass on.
    FfmpegLocatorTest::SetUp();
    archive_ = root() / "ffmpeg-build.zip";
    // The program sits in a subfolder, as in real builds, next to a file that must not be
    // installed and an entry whose path climbs out of the target folder.
    write_zip(archive_, {{"ffmpeg-9.9/ffmpeg", "#!/bin/sh\necho 'ffmpeg version 9.9-fake Copyright'\n"},
                         {"ffmpeg-9.9/README", "not a program\n"},
                         {"../../escape/ffplay", "#!/bin/sh\n"}});
    body_ = read_file(archive_);
    server_ = std::make_unique<fakes::LoopbackServer>([this](httplib::Server& s) {
      s.Get("/builds/ffmpeg-build.zip",
            [this](const httplib::Request&, httplib::Response& r) { r.set_content(body_, "application/zip"); });
    });
    write_file(home() / ".bashrc", "alias ll='ls -l'\n");
    write_file(home() / ".zshrc", "# keeps ~/.local/bin out on purpose\n");
  }
  ff::DownloadSource source(std::string digest) const {
    return {server_->url("/builds/ffmpeg-build.zip"), std::move(digest)};
  }
  // Hashes the same file that body_ was read from, so it matches what the server sends.
  std::string digest() const { return core::hashing::to_hex(*core::hashing::sha256_file(archive_)); }

  fs::path archive_;
  std::string body_;
  // Declared last and therefore destroyed first, while body_, which the request handler reads,
  // still exists.
  std::unique_ptr<fakes::LoopbackServer> server_;
};

TEST_F(FfmpegDownloadTest, MismatchedDigestIsDeletedAndAnswersNone) {
  // 64 hex digits are the length of a SHA-256, so the digest is well formed and can fail only by
  // comparison.
  const std::string wrong(64, 'a');
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, source(wrong)), std::nullopt);
  EXPECT_FALSE(fs::exists(local_bin() / "ffmpeg-build.zip"));
  EXPECT_FALSE(fs::exists(local_bin() / "ffmpeg"));
}

TEST_F(FfmpegDownloadTest, FindsWhatItJustInstalled) {
  // No root holds an FFmpeg yet, so the search falls through to the download.
  auto found = ff::find_ffmpeg_path_internal(roots_, source(digest()));
  EXPECT_EQ(found, local_bin() / "ffmpeg");
  EXPECT_FALSE(fs::exists(local_bin() / "ffmpeg-build.zip"));
  EXPECT_FALSE(fs::exists(local_bin() / "README"));
  EXPECT_FALSE(fs::exists(root() / "escape"));
  EXPECT_TRUE(fs::exists(local_bin() / "ffplay"));  // taken under its bare name, inside the folder
  // The folder was new, so the export line is appended after a blank line. The .zshrc already
  // mentions .local/bin, if only in a comment, and stays as it was; the absent .bash_profile is
  // not created.
  EXPECT_EQ(read_file(home() / ".bashrc"), "alias ll='ls -l'\n\nexport PATH=\"$HOME/.local/bin:$PATH\"\n");
  EXPECT_EQ(read_file(home() / ".zshrc"), "# keeps ~/.local/bin out on purpose\n");
  EXPECT_FALSE(fs::exists(home() / ".bash_profile"));
}

// The folder made beforehand is the one difference from the test above, where the same download
// does add the export line.
TEST_F(FfmpegDownloadTest, ExistingLocalBinLeavesStartupFilesAlone) {
  fs::create_directories(local_bin());
  ASSERT_TRUE(ff::find_ffmpeg_path_internal(roots_, source(digest())).has_value());
  EXPECT_EQ(read_file(home() / ".bashrc"), "alias ll='ls -l'\n");
}

// A folder left behind here would make a later install skip the startup files, as the test above
// shows.
TEST_F(FfmpegLocatorTest, WithoutSourceNothingIsCreated) {
  EXPECT_EQ(ff::find_ffmpeg_path_internal(roots_, std::nullopt), std::nullopt);
  EXPECT_FALSE(fs::exists(local_bin()));
}

// A failed run's log is dozens of lines (banner, build options, stream map); the user gets one.
TEST(FfmpegFailureReason, IsTheSystemsReasonOrTheLastErrorLine) {
  const std::string banner =
      "ffmpeg version 5.1 Copyright (c) 2000-2026 the FFmpeg developers\n  built with gcc 12\n"
      "  configuration: --prefix=/usr --enable-gpl\nInput #0, f32le, from 'pipe:0':\n";
  struct Row {
    std::string stderr_text;
    std::string reason;
  };
  // The first row keeps only the system's reason, though vaguer error lines follow it. The second
  // keeps its whole line, without the carriage return and the blank line after it. In the last, a
  // bare failure notice and an encoder statistic do not count as reasons, so the fallback text is
  // used.
  for (const Row& row : {
           Row{banner +
                   "Could not write header for output file #0 (incorrect codec parameters ?): No space left on "
                   "device\nError initializing output stream 0:0 -- \n[aac @ 0x5574] Qavg: nan\nConversion failed!\n",
               "No space left on device"},
           Row{banner + "[mov,mp4 @ 0x1] moov atom not found\n/tmp/m/audio_chunk_000.mp4: Invalid data found when "
                        "processing input\r\n\n",
               "/tmp/m/audio_chunk_000.mp4: Invalid data found when processing input"},
           Row{"", "FFmpeg gave no reason"},
           Row{"Conversion failed!\n[aac @ 0x1] Qavg: nan\n", "FFmpeg gave no reason"},
       }) {
    EXPECT_EQ(audio::storage::encode::failure_reason(row.stderr_text), row.reason) << row.stderr_text;
  }
}

}  // namespace
}  // namespace audio_test
