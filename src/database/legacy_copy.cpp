#include "database/legacy_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "database/sqlite.h"

namespace database {
namespace fs = std::filesystem;
namespace {

void remove_with_companions(const fs::path& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fs::path(path.string() + suffix), ec);
}

Result<void> sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::io(std::strerror(errno)));
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(Error::io(std::strerror(saved)));
  return {};
}

Result<void> backup(const fs::path& source, const fs::path& temporary) {
  OpenOptions read_only;
  read_only.read_only = true;
  read_only.foreign_keys = false;
  auto from = Connection::open(source, read_only);
  if (!from) return std::unexpected(from.error());
  OpenOptions create;
  create.create = true;
  create.foreign_keys = false;
  auto to = Connection::open(temporary, create);
  if (!to) return std::unexpected(to.error());

  sqlite3_backup* job = sqlite3_backup_init(to->handle(), "main", from->handle(), "main");
  if (!job) return std::unexpected(to->last_error());
  const int stepped = sqlite3_backup_step(job, -1);
  sqlite3_backup_finish(job);
  if (stepped != SQLITE_DONE) {
    // The source's failure ("file is not a database") is more telling than the destination's.
    const int source_code = sqlite3_errcode(from->handle());
    return std::unexpected(source_code != SQLITE_OK ? from->last_error() : to->error_for(stepped));
  }
  return {};
}

}  // namespace

Result<void> create_private_file(const fs::path& path, bool exclusive) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : 0) | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::io(std::strerror(errno)));
  // The umask can only take bits away; 0600 is what the file must have.
  const int rc = ::fchmod(fd, 0600);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(Error::io(std::strerror(saved)));
  return {};
}

void make_private(const fs::path& database) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::path file = database.string() + suffix;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if ((info.st_mode & 077) != 0) ::chmod(file.c_str(), info.st_mode & 0700);
  }
}

Result<void> copy_database_file(const fs::path& source, const fs::path& target) {
  // The engine's own failure for a missing file says little; the system's text names the cause.
  if (::access(source.c_str(), R_OK) != 0) return std::unexpected(Error::io(std::strerror(errno)));
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return std::unexpected(Error::io("not a regular file"));

  const fs::path temporary = target.string() + ".copy-tmp";
  remove_with_companions(temporary);
  // The meetings are the user's alone: the copy is private from its first byte, whatever the source's mode.
  if (auto made = create_private_file(temporary); !made) return made;
  if (auto done = backup(source, temporary); !done) {
    remove_with_companions(temporary);
    return done;
  }
  if (auto done = sync_path(temporary, O_RDONLY); !done) {
    remove_with_companions(temporary);
    return done;
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    remove_with_companions(temporary);
    return std::unexpected(Error::io(ec.message()));
  }
  // Companion files of an earlier file under the target name belong to other content.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(fs::path(target.string() + suffix), ec);
  (void)sync_path(target.parent_path().empty() ? fs::path(".") : target.parent_path(), O_RDONLY | O_DIRECTORY);
  return {};
}

}  // namespace database
