#include "core/files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/ids.h"

namespace core::files {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNulInName = "file name contained an unexpected NUL byte";

std::unexpected<std::string> failure(std::string_view step, const fs::path& path, int error) {
  return std::unexpected(std::string(step) + " " + path.string() + ": " + std::strerror(error));
}

std::unexpected<WriteFailure> stopped(bool replacing, const fs::path& temp, std::string_view step, int error) {
  return std::unexpected(WriteFailure{replacing, temp, std::string(step), error});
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

namespace {
std::atomic<int> started_umask{-1};  // set by make_new_files_private()

// The process's umask as the system reports it, without changing it (which would race with other threads).
unsigned current_umask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  return 022;
}
}  // namespace

void make_new_files_private() {
  const mode_t previous = ::umask(077);
  started_umask.store(static_cast<int>(previous));
}

unsigned user_umask() {
  const int started = started_umask.load();
  return started >= 0 ? static_cast<unsigned>(started) : current_umask();
}

void make_private(const fs::path& path) {
  struct stat facts {};
  if (::lstat(path.c_str(), &facts) != 0 || S_ISLNK(facts.st_mode) || facts.st_uid != ::geteuid()) return;
  if ((facts.st_mode & 077) != 0) ::chmod(path.c_str(), facts.st_mode & 07700);
}

std::string WriteFailure::text(const fs::path& path) const {
  return step + " " + path.string() + ": " + std::strerror(error);
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view contents,
                                              std::optional<unsigned> mode) {
  // The system would stop the name at the NUL and write another file than the one asked for.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string(kNulInName));
  auto written = write_atomic_steps(path, contents, mode);
  if (!written) return std::unexpected(written.error().text(path));
  return {};
}

std::expected<void, WriteFailure> write_atomic_steps(const fs::path& path, std::string_view contents,
                                                     std::optional<unsigned> mode) {
  if (path.native().find('\0') != std::string::npos)
    return stopped(false, path, "cannot create temporary file for", EINVAL);
  fs::path dir = path.parent_path();
  fs::path temp = temporary_name(path);
  // Without a mode, the umask applied to 0777 tells which bits the process lets a file have.
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? (*mode & 0777) : 0777));
  if (fd.get() < 0) return stopped(false, temp, "cannot create temporary file for", errno);

  auto fail = [&](std::string_view step, bool replacing = false) {
    int error = errno;
    ::unlink(temp.c_str());
    return stopped(replacing, temp, step, error);
  };
  if (mode) {
    // The umask may have taken bits away; the file gets exactly the mode asked for, before any byte is in it.
    if (::fchmod(fd.get(), *mode & 07777) != 0) return fail("cannot set the mode of");
  } else {
    struct stat made;
    if (::fstat(fd.get(), &made) != 0) return fail("cannot set the mode of");
    const mode_t allowed = made.st_mode & 0777;
    struct stat existing;
    const bool replacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (::fchmod(fd.get(), (replacing ? existing.st_mode : 0666) & allowed) != 0) return fail("cannot set the mode of");
  }
  if (!write_fully(fd.get(), contents)) return fail("cannot write");
  if (::fsync(fd.get()) != 0) return fail("cannot flush");
  if (fd.close() != 0) return fail("cannot close");
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("cannot replace", true);
  sync_dir(dir);
  return {};
}

std::expected<std::string, std::string> read_all(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string(kNulInName));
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

std::expected<std::vector<std::uint8_t>, ReadError> read_regular_file(const fs::path& path, std::uintmax_t limit) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(ReadError{ReadErrc::nul_in_name});
  // Judged by what was opened, not by a look before: a name swapped in between cannot slip past.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(ReadError{ReadErrc::system, errno});
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadError{ReadErrc::system, errno});
  if (S_ISDIR(st.st_mode)) return std::unexpected(ReadError{ReadErrc::system, EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadErrc::not_regular});
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::unexpected(ReadError{ReadErrc::too_large});
  // One byte of room past the size seen tells a file that grew while it was read.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadError{ReadErrc::system, errno});
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled == bytes.size() && filled <= limit) bytes.resize(std::min<std::uintmax_t>(limit + 1, filled * 2));
  }
  if (filled > limit) return std::unexpected(ReadError{ReadErrc::too_large});
  bytes.resize(filled);
  return bytes;
}

std::expected<TempFolder, std::string> TempFolder::create(std::string_view prefix) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected("no temporary directory: " + ec.message());
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char raw[6];
    if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(std::string("the system's random source failed"));
    std::string name(prefix);
    for (unsigned char b : raw) name += kAlphabet[b % kAlphabet.size()];
    const fs::path path = base / name;
    if (::mkdir(path.c_str(), 0700) == 0) return TempFolder(path);
    if (errno != EEXIST) return failure("cannot create", path, errno);
  }
  return std::unexpected("cannot create a temporary folder in " + base.string() + ": every name was taken");
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace core::files
