#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/ids.h"

namespace core::files {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> failure(std::string_view step, const fs::path& path, int error) {
  return std::unexpected(std::string(step) + " " + path.string() + ": " + std::strerror(error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // close() reports delayed write errors on some file systems, so its result counts.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void sync_dir(const fs::path& dir) {
  // Best effort: makes the rename durable; some file systems refuse fsync on directories.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A temporary name within the file-system's 255-byte limit, however long the final name is.
fs::path temporary_name(const fs::path& path) {
  constexpr std::size_t kNameMax = 255;
  const std::string suffix = ".tmp-" + ids::random_hex(8);
  std::string stem = path.filename().string();
  const std::size_t room = kNameMax - suffix.size() - 1;
  if (stem.size() > room) {
    stem.resize(room);
    // Never cut inside a UTF-8 sequence: continuation bytes of a cut character go too.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    if (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0x80) != 0) stem.pop_back();
  }
  return path.parent_path() / ("." + stem + suffix);
}

}  // namespace

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view contents,
                                              std::optional<unsigned> mode) {
  fs::path dir = path.parent_path();
  fs::path temp = temporary_name(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? (*mode & 0777) : 0666));
  if (fd.get() < 0) return failure("cannot create temporary file for", path, errno);

  auto fail = [&](std::string_view step) {
    int error = errno;
    ::unlink(temp.c_str());
    return failure(step, path, error);
  };
  if (mode) {
    // The umask may have taken bits away; the file gets exactly the mode asked for, before any byte is in it.
    if (::fchmod(fd.get(), *mode & 07777) != 0) return fail("cannot set the mode of");
  } else {
    // A replaced file keeps its permissions (some of ours are private to the user).
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      ::fchmod(fd.get(), existing.st_mode & 07777);
    }
  }
  if (!write_fully(fd.get(), contents)) return fail("cannot write");
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  if (fd.close() != 0) return fail("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  sync_dir(dir);
  return {};
}

std::expected<std::string, std::string> read_all(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failure("cannot open", path, errno);
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("cannot read", path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace core::files
