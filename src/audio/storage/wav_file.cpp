/*
 * Builds 44-byte WAV headers in memory and brings a track on disk into line with its length.
 * repair takes the sample count from the file size, gets the matching header from header(), and
 * refuses a file whose other header bytes differ. It then corrects the length first and the header
 * second, and syncs the file if either changed.
 */
#include "audio/storage/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "audio/storage/os_error.h"
#include "core/log.h"

namespace audio::storage::wav {
namespace {

void put_u32(Header& h, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u16(Header& h, std::size_t at, std::uint16_t v) {
  h[at] = static_cast<unsigned char>(v);
  h[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put_tag(Header& h, std::size_t at, const char* tag) { std::memcpy(h.data() + at, tag, 4); }

// A header (or the part of one a file holds) that differs from ours only in its two sizes.
bool same_shape(const Header& on_disk, std::size_t have, const Header& ours) {
  for (std::size_t i = 0; i < have; ++i) {
    // Bytes 4-7 hold the RIFF size and 40-43 the data size; i >= 40 needs no upper bound because
    // have is at most 44.
    const bool size_field = (i >= 4 && i < 8) || i >= 40;
    if (!size_field && on_disk[i] != ours[i]) return false;
  }
  return true;
}

}  // namespace

Header header(std::uint32_t rate, std::uint64_t samples) {
  // The RIFF size counts 36 bytes besides the data. The cap 4294967259 is rounded down to the even
  // 4294967258, so a capped size still ends on a whole sample and adding 36 still fits 32 bits.
  constexpr std::uint64_t kMaxData = std::numeric_limits<std::uint32_t>::max() - 36;
  const auto data_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(samples * 2, kMaxData & ~1ull));
  Header h{};
  put_tag(h, 0, "RIFF");
  put_u32(h, 4, 36 + data_size);
  put_tag(h, 8, "WAVE");
  put_tag(h, 12, "fmt ");
  put_u32(h, 16, 16);
  put_u16(h, 20, 1);
  put_u16(h, 22, 1);
  put_u32(h, 24, rate);
  put_u32(h, 28, rate * 2);
  put_u16(h, 32, 2);
  put_u16(h, 34, 16);
  put_tag(h, 36, "data");
  put_u32(h, 40, data_size);
  return h;
}

// The lowest result is -32767, not -32768; 0.5 gives 16383.
std::int16_t to_pcm(float sample) { return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f); }

std::expected<Repair, std::string> repair(const std::filesystem::path& file, std::uint32_t rate) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Failed to open {}: {}", file.string(), os_error(errno)));
  // The error text is built before the call, so errno is read before close can change it.
  auto fail = [&](std::string text) {
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Header on_disk{};
  const std::size_t have = size < kHeaderSize ? static_cast<std::size_t>(size) : kHeaderSize;
  if (::pread(fd, on_disk.data(), have, 0) != static_cast<ssize_t>(have)) return fail(os_error(errno));
  // all_of is true for an empty range, so a file of no bytes counts as blank and gets a header.
  const bool blank = std::all_of(on_disk.begin(), on_disk.begin() + static_cast<std::ptrdiff_t>(have),
                                 [](unsigned char b) { return b == 0; });
  // Integer division drops a half sample: 49 bytes give 5 / 2 = 2 samples, and keep becomes 48.
  const std::uint64_t samples = size < kHeaderSize ? 0 : (size - kHeaderSize) / 2;
  const Header true_header = header(rate, samples);
  if (!blank && !same_shape(on_disk, have, true_header))
    return fail(fmt::format("{} is not a track of this recording's form; it is left as it is", file.string()));
  const std::uint64_t keep = kHeaderSize + samples * 2;
  Repair result{false, samples};
  // This also lengthens: a 20-byte file that passed the shape check grows to 44 bytes before its
  // header is written.
  if (size != keep) {
    if (::ftruncate(fd, static_cast<off_t>(keep)) != 0) return fail(os_error(errno));
    result.changed = true;
  }
  if (on_disk != true_header) {
    if (::pwrite(fd, true_header.data(), kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize))
      return fail(os_error(errno));
    result.changed = true;
  }
  if (result.changed && ::fdatasync(fd) != 0) return fail(os_error(errno));
  ::close(fd);
  return result;
}

}  // namespace audio::storage::wav
