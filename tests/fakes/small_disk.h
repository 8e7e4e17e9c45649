#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A real file system that fills up: a tmpfs of a given size mounted on a fresh folder. Mounting needs the
// right to mount (CI runs as root); a test that cannot mount one skips.
namespace fakes {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& where, std::uint64_t bytes) : path_(where) {
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

  std::uint64_t available() const {
    struct statvfs s {};
    if (::statvfs(path_.c_str(), &s) != 0) return 0;
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
  }

  // Takes all but `leave` bytes of what is free with a file of its own (in whole pages, as tmpfs counts).
  void fill(std::uint64_t leave = 0) {
    const int fd = ::open((path_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> page(4096, 'x');
    while (available() > leave) {
      if (::write(fd, page.data(), page.size()) <= 0) break;
    }
    ::close(fd);
  }
  // Space returns.
  void unfill() {
    std::error_code ec;
    std::filesystem::remove(path_ / ".filler", ec);
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace fakes
