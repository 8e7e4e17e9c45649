/*
 * Tests how a file sent in pieces becomes one private file on disk, first on Uploads itself and
 * then through the shell's HTTP endpoint. start() announces name and size and takes the first
 * bytes, append() takes the piece at the next offset, and the answer that completes the file
 * carries its path. A later start() on the same store ends the upload before it and removes its
 * file. Some tests fork: one child is killed in the middle of an upload, another fills a small
 * disk of its own. The endpoint tests also use raw connections that pause inside a body, so that
 * the file can be watched while a piece is arriving.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "app/app_process.h"
#include "core/files.h"
#include "core/utf8.h"
#include "headless_fixture.h"

namespace platform::shell::headless {
namespace {

namespace fs = std::filesystem;

// Gives the same bytes on every run, starting 0, 138, 25. The pattern repeats every 251 bytes,
// which does not divide the piece sizes used here: the piece at 4096 starts with 247 and not 0.
// Swapped or repeated pieces therefore change the content.
std::string bytes_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919) % 251);
  return out;
}

// Returns the permission bits alone. A path that cannot be read gives 0, which equals none of the
// expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

std::vector<fs::path> files_under(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  // An error ends the walk and keeps what was found, so a folder that does not exist gives an
  // empty list. Links to folders are not followed.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) found.push_back(it->path());
  return found;
}

class UploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    parent_ = fs::temp_directory_path() / ("pvln-upload-tests-" + std::to_string(::getpid()));
    fs::create_directories(parent_);
  }
  void TearDown() override { fs::remove_all(parent_); }
  fs::path parent_;
};

TEST_F(UploadsTest, PiecesMakeOnePrivateFileUnderItsOwnName) {
  const std::string body = bytes_of(10'000);
  fs::path path;
  {
    // The inner block ends the store's life before the last check, which looks for what its
    // destructor removed.
    Uploads uploads(parent_, 1 << 20);
    auto first = uploads.start("Besprechung 会議 🎙.m4a", body.size(), std::string_view(body).substr(0, 4096));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["received"], 4096);
    // The path is told only once all announced bytes are there; 4096 of 10000 are not enough.
    EXPECT_FALSE(first->contains("path"));
    const std::string id = (*first)["id"];
    // A piece that repeats or skips bytes is refused and leaves the upload as it was.
    for (std::uint64_t offset : {0u, 5000u})
      EXPECT_EQ(uploads.append(id, offset, "x").error(),
                fmt::format("The piece at byte {} does not follow the 4096 bytes received", offset));
    ASSERT_TRUE(uploads.append(id, 4096, std::string_view(body).substr(4096, 4096)));
    // The remaining 1808 bytes complete the 10000, so this answer has the path.
    auto last = uploads.append(id, 8192, std::string_view(body).substr(8192));
    ASSERT_TRUE(last) << last.error();
    path = (*last)["path"].get<std::string>();
    EXPECT_EQ(path.filename(), "Besprechung 会議 🎙.m4a");
    EXPECT_EQ(core::files::read_all(path).value(), body);
    EXPECT_EQ(mode_of(path), 0600u);
    // The file lies two folders below the parent: the store's own folder, then one for the upload.
    // The outer one is closed to other users.
    EXPECT_EQ(mode_of(path.parent_path().parent_path()), 0700u);
    EXPECT_EQ(path.parent_path().parent_path().parent_path(), parent_);
    // Finished: nothing more goes into it.
    EXPECT_FALSE(uploads.append(id, body.size(), "x"));
  }
  EXPECT_FALSE(fs::exists(path.parent_path().parent_path())) << "the folder goes with the shell";
}

TEST_F(UploadsTest, ANewUploadEndsTheOneBeforeAndRemovesItsFile) {
  Uploads uploads(parent_, 1 << 20);
  // All 3 announced bytes come with the start, so the upload is finished at once and needs no
  // append().
  auto whole = uploads.start("a.wav", 3, "abc");
  ASSERT_TRUE(whole);
  const fs::path first = (*whole)["path"].get<std::string>();
  // Half of 6 bytes, so this upload is still open when the next one starts. Both a finished and an
  // unfinished upload are thus replaced in this test.
  auto open = uploads.start("b.wav", 6, "abc");
  ASSERT_TRUE(open);
  EXPECT_FALSE(fs::exists(first));
  auto next = uploads.start("c.wav", 3, "abc");
  ASSERT_TRUE(next);
  EXPECT_EQ(uploads.append((*open)["id"].get<std::string>(), 3, "def").error(),
            "This upload was ended by a later one or has finished; choose the file again");
  EXPECT_EQ(files_under(parent_), std::vector<fs::path>{(*next)["path"].get<std::string>()});
}

TEST_F(UploadsTest, RefusesWhatCannotBeAFile) {
  Uploads uploads(parent_, 1000);
  EXPECT_EQ(uploads.start("empty.mp3", 0, "").error(), "empty.mp3 is empty");
  // The announced size is what counts: 1001 is one byte over the bound, although a single byte was
  // sent.
  EXPECT_EQ(uploads.start("big.mp4", 1001, "x").error(),
            "File too large: 1001 B. The largest file that can be handed to the application is 1000 B");
  auto started = uploads.start("short.mp3", 4, "ab");
  ASSERT_TRUE(started);
  // 2 bytes are stored and 3 more would make 5, over the announced 4. The refusal ends the upload
  // and takes the stored bytes with it.
  EXPECT_EQ(uploads.append((*started)["id"].get<std::string>(), 2, "cde").error(),
            "The upload is longer than announced");
  EXPECT_EQ(files_under(parent_), std::vector<fs::path>{}) << "the refused upload's bytes are gone";
}

// The folders a shell keeps its uploads in, directly under `parent`.
std::vector<fs::path> upload_folders(const fs::path& parent) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(parent))
    if (entry.path().filename().string().starts_with("pvln-uploads-")) found.push_back(entry.path());
  // Directory order is unspecified, and the lists are compared before and after. Entries are
  // chosen by name alone, so plain files and links with the prefix are in the list too.
  std::ranges::sort(found);
  return found;
}

TEST_F(UploadsTest, WhatAKilledShellLeftIsRemovedByTheNextWhileLiveFoldersStay) {
  // A shell killed in the middle of an upload: its folder and the partial file stay behind.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ends itself by SIGKILL, so no destructor runs and the folder stays as a crash would
  // leave it. SIGTERM is the sign that the upload could not be started, and the parent tells the
  // two apart by the signal.
  if (child == 0) {
    Uploads killed(parent_, 1 << 20);
    const bool started = killed.start("Aufnahme.wav", 1000, "half").has_value();
    ::kill(::getpid(), started ? SIGKILL : SIGTERM);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child could not start its upload";
  // The partial file must be there first, or its removal below would prove nothing.
  ASSERT_EQ(files_under(parent_).size(), 1u);
  const fs::path left = upload_folders(parent_).at(0);

  // A shell that runs keeps its folder, with or without an upload in it.
  Uploads running(parent_, 1 << 20);
  // Creating the store above has already cleared the folder, before any upload was started in it.
  EXPECT_FALSE(fs::exists(left)) << "the killed shell's folder is still there";
  auto live = running.start("live.wav", 3, "abc");
  ASSERT_TRUE(live) << live.error();
  // Names that only look like an upload folder, and a link to one, are not touched.
  fs::create_directories(parent_ / "pvln-uploads-notes" / "keep");
  fs::create_directories(parent_ / "elsewhere" / "XXXXXX");
  std::ofstream(parent_ / "elsewhere" / "XXXXXX" / "keep.wav") << "kept";
  fs::create_directory_symlink(parent_ / "elsewhere", parent_ / "pvln-uploads-linked");
  std::ofstream(parent_ / "pvln-uploads-plain") << "a file";
  // Taken after the look-alikes are made, so the comparisons below cover them together with the
  // live upload.
  const auto before = files_under(parent_);
  const auto folders = upload_folders(parent_);

  // Starts while the first store is still in use in this same process, so a store must see that a
  // folder has a living owner even there.
  Uploads second(parent_, 1 << 20);
  EXPECT_EQ(files_under(parent_), before);
  EXPECT_EQ(upload_folders(parent_), folders);
  EXPECT_EQ(core::files::read_all((*live)["path"].get<std::string>()).value(), "abc");
  // Its file gone with a refused upload, the folder is still the running shell's.
  EXPECT_FALSE(running.start("empty.wav", 0, ""));
  Uploads third(parent_, 1 << 20);
  EXPECT_EQ(upload_folders(parent_), folders);
}

TEST(UploadNames, KeepTheLastPartWithoutControlCharacters) {
  // 100 characters of 3 bytes and the 5 bytes of ".webm" make 305 bytes, well over the 200 allowed
  // for a stored name.
  std::string long_stem;
  for (int i = 0; i < 100; ++i) long_stem += "録";  // 3 bytes each
  const struct {
    std::string told;
    std::string stored;
  } cases[] = {
      {"meeting.mp3", "meeting.mp3"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\anna\\Aufnahme März.wav", "Aufnahme März.wav"},
      {"a\nb\x7f.ogg", "a_b_.ogg"},
      {"..", "upload"},
      {"", "upload"},
      {"folder/", "upload"},
      {".hidden.mp4", "hidden.mp4"},
      {"  spaced  .flac  ", "spaced  .flac"},
      {"bad \xff\xfe.mp3", "upload"},
  };
  // Both slash and backslash end a folder part, control characters become underscores, and leading
  // dots and outer spaces go. Where nothing usable remains, or the text is not valid UTF-8, the
  // name is "upload".
  for (const auto& c : cases) EXPECT_EQ(Uploads::file_name(c.told), c.stored) << c.told;
  const std::string stored = Uploads::file_name(long_stem + ".webm");
  EXPECT_LE(stored.size(), 200u);
  // Shortening takes from the stem and keeps the extension, and the cut must fall between
  // characters, since half of a 3-byte one would make the name invalid UTF-8.
  EXPECT_TRUE(stored.ends_with("録.webm")) << stored;
  EXPECT_TRUE(core::utf8::is_valid(stored));
}

// Runs `body` in a child that has a 1 MiB tmpfs of its own at `where` (a user and mount namespace, so no
// privilege is needed); the child's exit code is the number of failed checks.
void with_small_disk(const fs::path& where, const std::function<int()>& body) {
  fs::create_directories(where);
  // Carries one byte from child to parent: "y" once the small disk is mounted, "n" if it could not
  // be. The exit code alone could not tell a skipped run from a passed one.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    // Read before unshare(): in the new user namespace the ids show as the overflow id until the
    // maps are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    char status = 'n';
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so
      // this line comes before it.
      std::ofstream("/proc/self/setgroups") << "deny";
      // Maps id 0 inside to the caller's own id outside, for a range of one. The stream gathers
      // the text and writes it in one go as it closes, which matters because the map can be
      // written just once.
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
      // The mount exists in the child's namespace alone and goes away with the child, so nobody
      // has to unmount it.
      if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=1m") == 0) status = 'y';
    }
    [[maybe_unused]] auto n = ::write(ready[1], &status, 1);
    ::close(ready[1]);
    // _exit() leaves at once, without the rest of the test program. A normal return would go on to
    // run the fixture's TearDown in the child and delete the parent's folder.
    if (status != 'y') ::_exit(0);
    ::_exit(body());
  }
  ::close(ready[1]);
  // Stays "n" if the child dies before it writes, because the read then meets the end of the pipe
  // and stores nothing.
  char status = 'n';
  [[maybe_unused]] auto n = ::read(ready[0], &status, 1);
  ::close(ready[0]);
  int exit_status = 0;
  ASSERT_EQ(::waitpid(child, &exit_status, 0), child);
  // Decided after waitpid(), so the child is collected on this way out too.
  if (status != 'y') GTEST_SKIP() << "no user namespace to mount a small tmpfs in";
  ASSERT_TRUE(WIFEXITED(exit_status));
  EXPECT_EQ(WEXITSTATUS(exit_status), 0) << "failed checks in the child (its output above)";
}

// Stands in for EXPECT in the forked child, where a recorded failure would never reach the
// parent's results. Callers add up the returned ones, and the sum becomes the exit code.
int check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what.c_str());
  return ok ? 0 : 1;
}

TEST_F(UploadsTest, AFullDiskIsToldAndKeepsNoPartialFile) {
  with_small_disk(parent_ / "disk", [&] {
    const fs::path disk = parent_ / "disk";
    int failed = 0;
    // The bound of 1 GiB is far above the disk's 1 MiB, so the refusals below come from free space
    // and not from the size limit.
    Uploads uploads(disk, 1 << 30);
    // 4 MiB are announced and one byte is sent: the refusal must come at the start, before the
    // disk has filled.
    auto refused = uploads.start("long.mkv", 4 << 20, "x");
    failed += check(!refused && refused.error().starts_with("Not enough free space for long.mkv: it needs 4.0 MB"),
                    refused ? "a file over the free space was taken" : refused.error());
    // The free space is there at the start, then something else fills the disk.
    const std::string piece = bytes_of(256 << 10);
    // 900 KiB fit the empty disk of 1024 KiB, so the start is accepted with its first 256 KiB.
    auto started = uploads.start("meeting.wav", 900 << 10, piece);
    failed += check(started.has_value(), started ? "" : started.error());
    // Without a started upload there is no id to go on with, and reading the answer would be
    // invalid.
    if (!started) return failed;
    {
      std::ofstream filler(disk / "filler", std::ios::binary);
      const std::string block(64 << 10, 'f');
      // 16 blocks of 64 KiB are the whole 1 MiB, more than is left, so a write fails and ends the
      // loop with the disk full. The block around it closes the file before the upload goes on.
      for (int i = 0; i < 16 && filler; ++i) filler.write(block.data(), block.size());
    }
    const std::string id = (*started)["id"];
    // Starts as the answer to the first piece, so the loop condition holds on entry; the first
    // refused piece then ends the loop and leaves its error here.
    std::expected<Json, std::string> next = *started;
    // The offsets are 256, 512 and 768 KiB. The last piece is cut to the 132 KiB that are left of
    // 900.
    for (std::uint64_t offset = piece.size(); next && offset < (900u << 10); offset += piece.size())
      next = uploads.append(
          id, offset, std::string_view(piece).substr(0, std::min<std::size_t>(piece.size(), (900u << 10) - offset)));
    failed += check(!next && next.error() == "Cannot store meeting.wav: No space left on device",
                    next ? "the upload went through a full disk" : next.error());
    std::error_code ec;
    // With the filler out of the way, any file still found belongs to the upload.
    fs::remove(disk / "filler", ec);
    failed += check(files_under(disk).empty(), "the partial file is left on the disk");
    return failed;
  });
}

// --- over the bridge ---

class UploadEndpoint : public HeadlessFixture {
 protected:
  // Uploads go below the fixture's folder, where the tests can look at them. The bound of 64 MiB
  // is what the later case with 104857600 bytes, or 100 MiB, exceeds.
  void adjust(Options& options) override {
    options.upload_parent = folder_;
    options.max_upload_bytes = 64 << 20;
  }
  // The query goes into the address as given, so callers percent-encode it. No token is added
  // either, which lets a case send a request without one.
  httplib::Result send(const std::string& query, const std::string& body, httplib::Headers headers) {
    return client().Post(("/ipc/upload?" + query).c_str(), headers, body, "application/octet-stream");
  }
};

TEST_F(UploadEndpoint, AFileSentInPiecesByThePageComesBackAsAPath) {
  const std::string body = bytes_of(3 << 20);
  const std::size_t piece = 1 << 20;
  // Only the first piece names the file and its whole size; those that follow give the id from the
  // answer and their offset.
  auto answer = send("name=%E4%BC%9A%E8%AD%B0%20%2B%20Plan.mp3&size=" + std::to_string(body.size()),
                     body.substr(0, piece), auth({{"Origin", "http://127.0.0.1:" + std::to_string(shell_->port())}}));
  ASSERT_TRUE(answer);
  // Runs for the offsets 1 MiB and 2 MiB. Every answer seen inside the loop is for an unfinished
  // upload, and the one to the last piece is read after it.
  for (std::size_t offset = piece; answer && answer->status == 200 && offset < body.size(); offset += piece) {
    auto value = Json::parse(answer->body);
    ASSERT_EQ(value["ok"], true) << answer->body;
    EXPECT_EQ(value["value"]["received"], offset);
    answer = send(fmt::format("id={}&offset={}", value["value"]["id"].get<std::string>(), offset),
                  body.substr(offset, piece), auth());
    ASSERT_TRUE(answer);
  }
  ASSERT_EQ(answer->status, 200);
  auto value = Json::parse(answer->body);
  ASSERT_EQ(value["ok"], true) << answer->body;
  const fs::path path = value["value"]["path"].get<std::string>();
  EXPECT_EQ(path.filename(), "会議 + Plan.mp3");
  EXPECT_EQ(core::files::read_all(path).value(), body);
  // The process ends without waiting for the shell to go: the folder goes as its loop ends.
  stop();
  // Checked while the test's own objects are still alive, so the folder must have gone with stop()
  // and not with their destruction.
  EXPECT_FALSE(fs::exists(path.parent_path().parent_path()));
}

// A request for POST /ipc/upload as a client sends it, without its body.
std::string upload_head(int port, const std::string& query, std::size_t length) {
  // The length is that of this request's body, while the query's size is that of the whole file.
  // The caller sends the body itself and can stop partway.
  return fmt::format(
      "POST /ipc/upload?{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Parvolen-Token: {}\r\n"
      "Content-Length: {}\r\n\r\n",
      query, port, kToken, length);
}

// The one upload file under `folder`, once it holds `bytes` bytes; none after the time-out.
std::optional<fs::path> file_holding(const fs::path& folder, std::uintmax_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& path : files_under(folder)) {
      std::error_code ec;
      // "headless-url" lies in the same folder and is not an upload. The error code covers a file
      // that goes away between the listing and this call: its size then reads as the largest value
      // and matches nothing.
      if (path.filename() != "headless-url" && fs::file_size(path, ec) == bytes) return path;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::vector<fs::path> upload_files(const fs::path& folder) {
  auto found = files_under(folder);
  // Drops the one file in the folder that is not an upload, so that an empty list means no upload
  // is stored.
  std::erase_if(found, [](const fs::path& path) { return path.filename() == "headless-url"; });
  return found;
}

// The JSON body of the next answer on the connection.
Json answer_of(testing_app::RawConnection& connection) {
  std::string raw;
  // An answer may arrive in several reads, so the text is gathered until the blank line, the
  // length and that many body bytes are in. A read that gives nothing ends the loop.
  for (std::string part; (part = connection.read_some()).size() > 0;) {
    raw += part;
    const auto blank = raw.find("\r\n\r\n");
    const auto length = raw.find("Content-Length: ");
    if (blank == std::string::npos || length == std::string::npos) continue;
    // 16 is the length of "Content-Length: ", and the number ends at the line break. The 4 below
    // is the blank line's "\r\n\r\n".
    const std::size_t size = std::stoul(raw.substr(length + 16));
    if (raw.size() >= blank + 4 + size) return Json::parse(raw.substr(blank + 4, size), nullptr, false);
  }
  return Json();
}

TEST_F(UploadEndpoint, APieceGoesToTheFileAsItArrivesAndOneThatBreaksOffLeavesNothing) {
  const std::string body = bytes_of(3 << 20);
  const std::size_t half = body.size() / 2;
  {
    testing_app::RawConnection page(shell_->port());
    page.send(upload_head(shell_->port(), "name=meeting.wav&size=" + std::to_string(body.size()), body.size()));
    // Sends 1.5 of the 3 MiB and leaves the request open, so the server cannot have the whole
    // piece yet.
    page.send(std::string_view(body).substr(0, half));
    // Half the request is here, and half the file is on the disk already.
    const auto file = file_holding(folder_, half);
    ASSERT_TRUE(file) << "the first half never reached the file";
    page.send(std::string_view(body).substr(half));
    const Json answer = answer_of(page);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    // The finished file has the path at which the half was seen, so the bytes were written in
    // place and not moved at the end.
    EXPECT_EQ(answer["value"]["path"], file->string());
    EXPECT_EQ(core::files::read_all(*file).value(), body);
  }
  {
    testing_app::RawConnection page(shell_->port());
    page.send(upload_head(shell_->port(), "name=cut.wav&size=" + std::to_string(body.size()), body.size()));
    page.send(std::string_view(body).substr(0, half));
    // Waits for the half on disk before the connection closes. Otherwise the check below could
    // find an empty folder because nothing had been stored yet.
    ASSERT_TRUE(file_holding(folder_, half));
  }  // the page is closed in the middle of its piece
  // The server notices the closed connection in its own time, so the removal is awaited and not
  // expected at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!upload_files(folder_).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(upload_files(folder_), std::vector<fs::path>{});
}

TEST_F(UploadEndpoint, PiecesThatMeetEachOtherAreAnsweredAndTheConnectionsGoOn) {
  const std::string body = bytes_of(1 << 20);
  testing_app::RawConnection first(shell_->port());
  // Announces 2 MiB and sends the first MiB, so the upload stays open and expects its next piece
  // at 1048576.
  first.send(upload_head(shell_->port(), "name=first.wav&size=" + std::to_string(2 * body.size()), body.size()));
  first.send(body);
  const Json begun = answer_of(first);
  ASSERT_EQ(begun["ok"], true) << begun.dump();
  const std::string id = begun["value"]["id"];
  const std::string next = fmt::format("id={}&offset={}", id, body.size());

  // The next piece is arriving; the same piece sent again meanwhile is refused, and read to its end.
  testing_app::RawConnection second(shell_->port());
  second.send(upload_head(shell_->port(), next, body.size()));
  second.send(std::string_view(body).substr(0, 1000));
  // Those 1000 bytes on disk prove that the server is inside this piece before the same one is
  // sent again. Without the wait, either could come first.
  ASSERT_TRUE(file_holding(folder_, body.size() + 1000));
  testing_app::RawConnection again(shell_->port());
  again.send(upload_head(shell_->port(), next, body.size()));
  // The whole body is sent although the piece is refused. The server has to read it all, or the
  // leftover bytes would be taken for the connection's next request.
  again.send(body);
  EXPECT_EQ(answer_of(again)["error"],
            fmt::format("The piece at byte {} came while the piece before it was still arriving", body.size()));

  // A new upload ends the one whose piece is arriving: that piece's answer says so once it has come.
  testing_app::RawConnection other(shell_->port());
  other.send(upload_head(shell_->port(), "name=other.wav&size=3", 3));
  other.send("abc");
  const Json replaced = answer_of(other);
  ASSERT_EQ(replaced["ok"], true) << replaced.dump();
  // The upload has already been replaced, but its request is still open; the answer comes after
  // the rest of the body.
  second.send(std::string_view(body).substr(1000));
  EXPECT_EQ(answer_of(second)["error"], "This upload was ended by a later one or has finished; choose the file again");
  EXPECT_EQ(upload_files(folder_), std::vector<fs::path>{replaced["value"]["path"].get<std::string>()});

  // Each of those connections takes its next request.
  for (auto* connection : {&second, &again}) {
    connection->send(upload_head(shell_->port(), "name=x.wav&size=1", 1) + "x");
    EXPECT_EQ(answer_of(*connection)["ok"], true);
  }
}

TEST_F(UploadEndpoint, TheBridgeRulesComeFirstAndBadRequestsAreRefused) {
  const std::string port = std::to_string(shell_->port());
  // Three kinds of refusal are kept apart: 401 and 403 from the bridge's own checks, 400 with
  // plain text for a query that cannot be read, and 200 with "ok" false for a readable request
  // that the upload store turns down. A token in the query does not count on this path.
  const struct {
    std::string_view name;
    std::string query;
    httplib::Headers headers;
    int status;
    std::string answer;
  } cases[] = {
      {"no token", "name=a.mp3&size=3", {}, 401, "unauthorized: missing or wrong token\n"},
      {"token in the query", "name=a.mp3&size=3&token=test-token", {}, 401, "unauthorized: missing or wrong token\n"},
      {"foreign origin", "name=a.mp3&size=3", auth({{"Origin", "http://evil.example"}}), 403,
       "forbidden: foreign Origin\n"},
      {"foreign host", "name=a.mp3&size=3", auth({{"Host", "evil.example:" + port}}), 403,
       "forbidden: unexpected Host\n"},
      {"no size", "name=a.mp3", auth(), 400, "an upload needs its name and size\n"},
      {"size not a number", "name=a.mp3&size=-3", auth(), 400, "an upload needs its name and size\n"},
      {"size beyond 64 bits", "name=a.mp3&size=99999999999999999999", auth(), 400,
       "an upload needs its name and size\n"},
      {"piece without offset", "id=abc", auth(), 400, "an upload piece needs its offset\n"},
      {"over the bound", "name=a.mp3&size=104857600", auth(), 200,
       R"({"ok":false,"error":"File too large: 100.0 MB. The largest file that can be handed to the application is 64.0 MB"})"},
      {"unknown upload", "id=abc&offset=0", auth(), 200,
       R"({"ok":false,"error":"This upload was ended by a later one or has finished; choose the file again"})"},
  };
  for (const auto& c : cases) {
    auto answer = send(c.query, "abc", c.headers);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.answer) << c.name;
  }
  // The refused requests all carried a body, and none of it may remain: only the shell's own file
  // is in the folder.
  EXPECT_EQ(files_under(folder_), std::vector<fs::path>{folder_ / "headless-url"});
}

}  // namespace
}  // namespace platform::shell::headless
