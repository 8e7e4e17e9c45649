/*
 * Measures the free space of a folder, decides whether a writer may add bytes to it, and frees
 * space by punching holes into audio_system.wav.
 */
#include "audio/storage/folder_room.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "core/log.h"

namespace audio::storage {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::incremental_saver";
// The header's page is never given back.
constexpr off_t kFirstPage = 4096;

}  // namespace

std::uint64_t FolderRoom::free_bytes() const {
  struct statvfs s {};
  // Space that cannot be measured counts as unlimited, so spare() agrees and give_back() does
  // nothing.
  if (::statvfs(folder_.c_str(), &s) != 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

bool FolderRoom::spare(Writer writer, std::uint64_t bytes) const {
  const std::uint64_t free = free_bytes();
  // Other writers must leave kSystemAudioRoom free too, so they are refused first as the disk
  // fills.
  const std::uint64_t keep = writer == Writer::system_audio ? kCheckpointRoom : kCheckpointRoom + kSystemAudioRoom;
  return free >= keep + bytes;
}

std::uint64_t FolderRoom::give_back(std::uint64_t needed) const {
  const std::uint64_t free = free_bytes();
  if (free >= needed) return 0;
  const std::uint64_t missing = needed - free;
  const auto track = folder_ / "audio_system.wav";
  const int fd = ::open(track.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  // st_blocks counts allocated 512-byte units, so earlier holes are not included.
  const std::uint64_t held = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
  std::uint64_t given = 0;
  if (held >= missing + kFirstPage) {
    off_t at = kFirstPage;
    while (given < missing) {
      // Skips earlier holes, so the oldest remaining audio goes first.
      const off_t data = ::lseek(fd, at, SEEK_DATA);
      if (data < 0) break;
      const off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole <= data) break;
      // Rounds up to whole pages: 5000 missing bytes ask for 8192.
      const auto want = static_cast<off_t>((missing - given + kFirstPage - 1) / kFirstPage * kFirstPage);
      const off_t length = std::min<off_t>(hole - data, want);
      // The file keeps its length, and the punched range reads as zeros.
      if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, data, length) != 0) break;
      given += static_cast<std::uint64_t>(length);
      at = data + length;
    }
  }
  ::close(fd);
  if (given > 0)
    core::log::warn(kTarget, "{:.1f}s of {} given up to keep the recording's audio", static_cast<double>(given) / 32000,
                    track.string());
  return given;
}

}  // namespace audio::storage
