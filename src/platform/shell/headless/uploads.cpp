/*
 * Stores one upload at a time on disk while its bytes arrive in pieces, and answers with the
 * file's path once it is complete. begin and next hand out a Piece with a fresh serial; bytes go
 * through its add, its finish closes the piece, and a Piece dropped before that ends the upload
 * through broke_off. A serial that no longer matches means the upload has been ended or replaced,
 * so a late writer gets an error instead of reaching the newer file. The helpers folder,
 * end_current and arriving take no lock themselves and are called with mutex_ held. The folder's
 * lock shows other processes that its owner still runs.
 */
#include "platform/shell/headless/uploads.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/ids.h"
#include "core/log.h"
#include "core/utf8.h"

namespace platform::shell::headless {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::shell::headless";
// Longest stored name in bytes, well inside the 255 of common file systems.
constexpr std::size_t kLongestName = 200;
// The folder's name: this prefix and mkdtemp's six letters and digits. It is made under a hidden name first,
// locked, and only then shown under this one, so every folder of this name has been locked by its shell.
constexpr std::string_view kFolderPrefix = "pvln-uploads-";

// Units are powers of 1024 with one decimal: 1023 gives "1023 B" and 1536 gives "1.5 KB".
std::string size_text(std::uint64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (bytes >= (1ull << 30)) return fmt::format("{:.1f} GB", value / (1ull << 30));
  if (bytes >= (1ull << 20)) return fmt::format("{:.1f} MB", value / (1ull << 20));
  if (bytes >= (1ull << 10)) return fmt::format("{:.1f} KB", value / (1ull << 10));
  return fmt::format("{} B", bytes);
}

// The longest start of `text` of at most `bytes` bytes that ends on a whole UTF-8 character.
std::string_view cut(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte to be dropped, in range because of the return above. If it is a
  // continuation byte, the cut would split a character, so the end moves back to that character's
  // lead byte. Cutting the three bytes of "aé" to two goes back from 2 to 1 and leaves "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// remove_left_behind deletes folders on the strength of this test, so it checks the exact length
// and every character after the prefix. A folder still under its hidden name starts with a dot and
// does not pass.
bool is_folder_name(std::string_view name) {
  if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + 6) return false;
  return std::ranges::all_of(name.substr(kFolderPrefix.size()), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

constexpr std::string_view kEnded = "This upload was ended by a later one or has finished; choose the file again";

}  // namespace

// The source gives up its owner, so its destructor does nothing and a single Piece speaks for the
// serial. Without that, returning a Piece from begin or next could end the upload it stands for.
Uploads::Piece::Piece(Piece&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), serial_(std::exchange(other.serial_, 0)) {}

// Covers each way out that skips finish, such as an error return. After finish or a move the owner
// is null and nothing happens.
Uploads::Piece::~Piece() {
  if (owner_) owner_->broke_off(serial_);
}

std::expected<void, std::string> Uploads::Piece::add(std::string_view bytes) {
  if (!owner_) return std::unexpected(std::string(kEnded));
  return owner_->add(serial_, bytes);
}

std::expected<Json, std::string> Uploads::Piece::finish() {
  if (!owner_) return std::unexpected(std::string(kEnded));
  // The owner is cleared before the call, so the Piece is spent whether finish succeeds or fails.
  // A second finish gets the kEnded text, and the destructor does not break off an upload that
  // goes on.
  return std::exchange(owner_, nullptr)->finish(serial_);
}

// The clean-up runs before this object has a folder of its own, as folder makes one on first use.
Uploads::Uploads(fs::path parent, std::uint64_t max_bytes) : parent_(std::move(parent)), max_bytes_(max_bytes) {
  remove_left_behind();
}

Uploads::~Uploads() { clear(); }

void Uploads::clear() {
  std::lock_guard lock(mutex_);
  end_current();
  if (!folder_) return;
  std::error_code ec;
  // The folder goes while its lock is still held, so another starting shell does not clear it at
  // the same time. Emptying folder_ lets a later begin make a new one.
  fs::remove_all(*folder_, ec);
  folder_.reset();
  ::close(std::exchange(folder_lock_, -1));
}

void Uploads::remove_left_behind() const {
  std::error_code ec;
  for (auto it = fs::directory_iterator(parent_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    if (!is_folder_name(path.filename().string())) continue;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link with a fitting name is skipped, as are
    // plain files and folders of other users. O_NOFOLLOW below repeats the link test at the moment
    // of opening.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A shell that runs holds its folder's lock for as long as it has the folder.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Counted before the removal and used for the log alone. An error during the walk ends the
      // count early but does not prevent the removal.
      std::uint64_t bytes = 0;
      std::error_code walk;
      for (auto file = fs::recursive_directory_iterator(path, walk);
           !walk && file != fs::recursive_directory_iterator(); file.increment(walk))
        if (file->is_regular_file(walk)) bytes += file->file_size(walk);
      std::error_code removed;
      fs::remove_all(path, removed);
      if (removed)
        core::log::warn(kTarget, "Cannot remove uploads a stopped run left in {}: {}", path.string(),
                        removed.message());
      else
        core::log::info(kTarget, "Removed uploads a stopped run left in {} ({} bytes)", path.string(), bytes);
    }
    ::close(fd);
  }
}

// Reduces the told name to one path component. Both kinds of slash separate, so "C:\music\a.wav"
// gives "a.wav". Leading dots and blanks are dropped, which turns ".." into nothing and then into
// "upload"; text that is not valid UTF-8 ends as "upload" too.
std::string Uploads::file_name(std::string_view told) {
  if (const auto slash = told.find_last_of("/\\"); slash != std::string_view::npos) told.remove_prefix(slash + 1);
  std::string name;
  if (core::utf8::is_valid(told)) {
    for (char c : told) {
      const auto byte = static_cast<unsigned char>(c);
      name.push_back(byte < 0x20 || byte == 0x7F ? '_' : c);
    }
  }
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) return "upload";
  if (name.size() > kLongestName) {
    // Cut in the middle of the stem: the extension tells the import what the file is.
    const auto dot = name.rfind('.');
    // The extension, dot included, is kept if it has at most 16 bytes. A 300-byte name ending in
    // ".wav" is cut to at most 196 bytes and gets its 4 back, 200 in all; with a longer extension
    // the name is simply cut at 200.
    const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    name = std::string(cut(name, kLongestName - extension.size())) + extension;
  }
  return name;
}

std::expected<fs::path, std::string> Uploads::folder() {
  if (folder_) return *folder_;
  const auto failed = [this](int error) {
    return std::unexpected(
        fmt::format("Cannot make a folder for uploads in {}: {}", parent_.string(), std::strerror(error)));
  };
  std::string hidden = (parent_ / ("." + std::string(kFolderPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the X's in place, so from here on `hidden` holds the real name.
  if (::mkdtemp(hidden.data()) == nullptr) return failed(errno);
  const int fd = ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Dropping the leading dot gives the visible name: ".pvln-uploads-Ab3xYz" becomes
  // "pvln-uploads-Ab3xYz". The lock belongs to the opened directory and not to its name, so it
  // outlasts the rename.
  const fs::path shown = parent_ / fs::path(hidden).filename().string().substr(1);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, shown.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first, because close and rmdir may overwrite errno.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::rmdir(hidden.c_str());
    return failed(error);
  }
  // The descriptor stays open for as long as the folder is in use; closing it would give up the
  // lock.
  folder_lock_ = fd;
  folder_ = shown;
  return *folder_;
}

// Ends the upload whether it is arriving, between pieces or complete. A complete one has its
// descriptor at -1 and needs no close, but its file is removed as well. Pointers from arriving are
// invalid afterwards.
void Uploads::end_current() {
  if (!current_) return;
  if (current_->fd >= 0) ::close(current_->fd);
  std::error_code ec;
  fs::remove_all(current_->path.parent_path(), ec);
  current_.reset();
}

// Gives the upload only to the Piece that currently owns it. A serial of 0 in current_ marks the
// time between two pieces, and a negative descriptor a complete file.
Uploads::Current* Uploads::arriving(std::uint64_t serial) {
  return current_ && current_->serial == serial && current_->fd >= 0 ? &*current_ : nullptr;
}

std::expected<Uploads::Piece, std::string> Uploads::begin(std::string_view told, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  // Runs before the new upload is checked, so even one that is refused as empty or too large
  // removes the previous upload, a completed file included.
  end_current();
  const std::string name = file_name(told);
  if (size == 0) return std::unexpected(fmt::format("{} is empty", name));
  if (size > max_bytes_)
    return std::unexpected(
        fmt::format("File too large: {}. The largest file that can be handed to the application is {}", size_text(size),
                    size_text(max_bytes_)));
  auto root = folder();
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  const auto space = fs::space(*root, ec);
  // If the free space cannot be read, the upload goes ahead and a full disk shows up as a write
  // error in add.
  if (!ec && space.available < size)
    return std::unexpected(fmt::format("Not enough free space for {}: it needs {}, {} is free in {}", name,
                                       size_text(size), size_text(space.available), root->string()));
  // A folder of its own per upload, so the file keeps the name the user knows.
  std::string own = (*root / "XXXXXX").string();
  if (::mkdtemp(own.data()) == nullptr)
    return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(errno)));
  Current upload{core::ids::random_hex(16), fs::path(own) / name, -1, size, 0, ++last_serial_};
  upload.fd = ::open(upload.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (upload.fd < 0) {
    const int error = errno;
    fs::remove_all(own, ec);
    return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(error)));
  }
  // Set only once the file is open. After a failed begin there is no current upload at all.
  current_ = std::move(upload);
  core::log::info(kTarget, "Receiving an upload of {} bytes", size);
  return Piece(*this, current_->serial);
}

std::expected<Uploads::Piece, std::string> Uploads::next(std::string_view id, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  if (!current_ || current_->id != id || current_->fd < 0) return std::unexpected(std::string(kEnded));
  // A serial other than 0 means an earlier Piece has neither finished nor broken off.
  if (current_->serial != 0)
    return std::unexpected(
        fmt::format("The piece at byte {} came while the piece before it was still arriving", offset));
  // Pieces must follow without gap or overlap: after 4096 bytes, 4096 is the one offset accepted.
  // A wrong offset is refused without ending the upload, so the right piece can still come.
  if (offset != current_->received)
    return std::unexpected(
        fmt::format("The piece at byte {} does not follow the {} bytes received", offset, current_->received));
  current_->serial = ++last_serial_;
  return Piece(*this, current_->serial);
}

std::expected<void, std::string> Uploads::add(std::uint64_t serial, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  Current* upload = arriving(serial);
  if (!upload) return std::unexpected(std::string(kEnded));
  // received does not exceed size, so the subtraction cannot wrap, while adding the lengths could.
  // With 8 of 10 bytes received, a run of 3 is more than the 2 left and ends the upload.
  if (bytes.size() > upload->size - upload->received) {
    end_current();
    return std::unexpected(std::string("The upload is longer than announced"));
  }
  while (!bytes.empty()) {
    const auto n = ::write(upload->fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is treated as an I/O error, since retrying it could loop forever.
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      // Copied before end_current, which destroys the upload that the pointer refers to.
      const std::string name = upload->path.filename().string();
      // What was written is of no use and would keep the disk full.
      end_current();
      core::log::warn(kTarget, "An upload could not be stored: {}", std::strerror(error));
      return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(error)));
    }
    // write may take fewer bytes than offered; the loop goes on with the rest, and received counts
    // what reached the file.
    bytes.remove_prefix(static_cast<std::size_t>(n));
    upload->received += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<Json, std::string> Uploads::finish(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  Current* upload = arriving(serial);
  if (!upload) return std::unexpected(std::string(kEnded));
  // Returns the upload to the state between pieces, in which next accepts the following one.
  upload->serial = 0;
  Json answer{{"id", upload->id}, {"received", upload->received}};
  // An incomplete upload is answered without "path" and its file stays open. With 4 of 10 bytes
  // stored, "received" is 4, which is the offset the next piece must name.
  if (upload->received < upload->size) return answer;
  // Set to -1 before closing, so end_current in the error branch does not close the descriptor
  // twice. It also makes next refuse further pieces.
  const int fd = std::exchange(upload->fd, -1);
  // close can report a write error that the system had put off, so the file counts as stored only
  // after it succeeds.
  if (::close(fd) != 0) {
    const int error = errno;
    const std::string name = upload->path.filename().string();
    end_current();
    return std::unexpected(fmt::format("Cannot store {}: {}", name, std::strerror(error)));
  }
  // The file stays at this path until the next begin or clear removes it.
  answer["path"] = upload->path.string();
  return answer;
}

void Uploads::broke_off(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  // A serial that is out of date is ignored, so a Piece that outlives its upload does not end the
  // one that replaced it.
  if (arriving(serial)) end_current();
}

// Takes a first piece that is already in memory through all three steps. The mutex is free between
// them, so another begin may cut in; the serial then makes add or finish fail. On a failed add,
// the Piece's destructor ends whatever is left of the upload.
std::expected<Json, std::string> Uploads::start(std::string_view name, std::uint64_t size, std::string_view piece) {
  auto begun = begin(name, size);
  if (!begun) return std::unexpected(begun.error());
  if (auto added = begun->add(piece); !added) return std::unexpected(added.error());
  return begun->finish();
}

// A refused next has made no Piece, so the upload stays as it was. Once there is a Piece, a failed
// add costs the whole upload.
std::expected<Json, std::string> Uploads::append(std::string_view id, std::uint64_t offset, std::string_view piece) {
  auto next_piece = next(id, offset);
  if (!next_piece) return std::unexpected(next_piece.error());
  if (auto added = next_piece->add(piece); !added) return std::unexpected(added.error());
  return next_piece->finish();
}

}  // namespace platform::shell::headless
