/*
 * Marks the folders of running imports and removes what interrupted ones left behind. JobMark
 * keeps an flock on a file in the folder; the kernel drops that lock when the process dies, while
 * the file stays. remove_interrupted_imports tries the same lock without waiting: if it gets it,
 * the owner is gone and the folder can go. When ownership or state cannot be determined, the entry
 * is left in place.
 */
#include "audio/import/leftovers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "audio/import/sample_store.h"
#include "core/log.h"

namespace audio::import {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::audio::import::leftovers";
// A download folder from before folders were marked is taken as left behind once it is this old.
constexpr auto kUnmarkedAge = std::chrono::hours(24);

// Whether no process holds the lock of the file at `path` (which exists): then its job has ended.
bool abandoned(const fs::path& path) {
  // A symbolic link is refused by O_NOFOLLOW. A file that cannot be opened counts as still in use,
  // so doubt never leads to removal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // The lock is only a probe and goes again with the close; a running job's lock makes it fail at
  // once.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

bool owned_directory(const fs::directory_entry& entry) {
  struct stat info {};
  // lstat looks at the entry itself, so a link to a directory does not pass, and neither does
  // another user's folder.
  return ::lstat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

void remove_folder(const fs::path& folder, std::string_view what) {
  std::error_code ec;
  const auto removed = fs::remove_all(folder, ec);
  if (ec)
    core::log::warn(kTarget, "Could not remove the {} of an interrupted import {}: {}", what, folder.string(),
                    ec.message());
  else
    core::log::info(kTarget, "Removed the {} of an interrupted import: {} ({} files)", what, folder.string(), removed);
}

void remove_abandoned_scratch(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kScratchPrefix)) continue;
    if (!it->is_regular_file(ec) || !abandoned(it->path())) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    core::log::info(kTarget, "Removed the scratch file of an interrupted job: {}", it->path().string());
  }
}

bool older_than(const fs::path& path, std::chrono::hours age) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  // An unreadable time counts as not old. With a limit of 24 hours, a folder written 25 hours ago
  // passes and one exactly 24 hours old does not.
  return !ec && fs::file_time_type::clock::now() - written > age;
}

}  // namespace

std::expected<JobMark, std::string> JobMark::place(const fs::path& folder) {
  // mkostemp replaces the six X characters in this string, which is why it needs a writable buffer
  // and why name later holds the real path.
  std::string name = (folder / (std::string(kImportMark) + ".XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot mark {}: {}", folder.string(), std::strerror(errno)));
  const fs::path mark = folder / kImportMark;
  // Locked before it has the name a cleaner looks for, so no cleaner ever finds it free while the job runs.
  if (::flock(fd, LOCK_EX) != 0 || ::rename(name.c_str(), mark.c_str()) != 0) {
    // Saved first, because unlink and close may overwrite errno.
    const int error = errno;
    ::unlink(name.c_str());
    ::close(fd);
    return std::unexpected(fmt::format("cannot mark {}: {}", folder.string(), std::strerror(error)));
  }
  return JobMark(fd, mark);
}

// Only the lock is given up and the file stays, so a mark that was not removed reads as abandoned.
JobMark::~JobMark() {
  if (fd_ >= 0) ::close(fd_);
}

// The file is unlinked while still locked, so a cleaner cannot find it free in between. A second
// call does nothing.
void JobMark::remove() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

void remove_interrupted_imports(const fs::path& recordings_folder, const fs::path& temp_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(recordings_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!owned_directory(*it)) continue;
    std::error_code missing;
    // symlink_status also sees a dangling link as a mark. A marked folder still in use is skipped
    // whole, scratch files included.
    if (const fs::path mark = it->path() / kImportMark; fs::exists(fs::symlink_status(mark, missing))) {
      if (abandoned(mark)) remove_folder(it->path(), "meeting folder");
      continue;
    }
    remove_abandoned_scratch(it->path());
  }
  for (fs::directory_iterator it(temp_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kDownloadPrefix) || !owned_directory(*it)) continue;
    const fs::path mark = it->path() / kImportMark;
    std::error_code missing;
    const bool marked = fs::exists(fs::symlink_status(mark, missing));
    // For a marked folder the lock alone decides, however old it is; age matters only without a
    // mark.
    if (marked ? abandoned(mark) : older_than(it->path(), kUnmarkedAge)) remove_folder(it->path(), "download folder");
  }
}

}  // namespace audio::import
