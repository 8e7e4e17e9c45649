#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::files {

// Where an atomic write stopped: before the new contents were complete in the temporary file, or when the
// temporary file was to replace the target.
struct WriteFailure {
  bool replacing = false;
  std::filesystem::path temp;
  std::string step;  // "cannot write", "cannot replace" ...
  int error = 0;     // the system's errno
  // "<step> <path>: <the system's error>"
  std::string text(const std::filesystem::path& path) const;
};

// Makes every file and folder that the process and the programs it starts create from now on private to the
// user (umask 077). Called once at the start of the process, before any thread.
void make_new_files_private();
// The umask the user's session gave the process: files written where the user chose (exports) and the
// user's own programs the process opens get it back.
unsigned user_umask();
// Takes group and other access from a file or folder of the user's that an earlier version left open and
// that is written in place (not through write_atomic). A link, or something another user owns, is left alone.
void make_private(const std::filesystem::path& path);

// Writes to a temporary name in the same folder, flushes, then renames over `path`, so a reader never sees
// a half-written file. The failure text names the step and the system's error. With a mode, the file has
// exactly that mode from its creation (a private file is never readable by others, not even briefly); without
// one, a replaced file keeps its mode as far as the process's umask allows (once new files are private, a file
// an earlier version left readable by others becomes private when it is next written), and a new file gets
// the umask's mode.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view contents,
                                              std::optional<unsigned> mode = std::nullopt);
// The same, for writers whose own failure texts tell the steps apart.
std::expected<void, WriteFailure> write_atomic_steps(const std::filesystem::path& path, std::string_view contents,
                                                     std::optional<unsigned> mode = std::nullopt);
std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

enum class ReadErrc { system, not_regular, too_large, nul_in_name };
struct ReadError {
  ReadErrc code;
  int error = 0;  // errno for ReadErrc::system
};

// A regular file's bytes, never more than `limit`. Anything else is refused before a byte is read: a FIFO
// or a device would block or never end. A file that grows past the limit while it is read is refused too.
std::expected<std::vector<std::uint8_t>, ReadError> read_regular_file(const std::filesystem::path& path,
                                                                      std::uintmax_t limit);

// A new folder (mode 0700) in the system's temporary directory, named `prefix` and 6 random letters and digits;
// it is removed with everything in it when the object goes.
class TempFolder {
 public:
  static std::expected<TempFolder, std::string> create(std::string_view prefix);
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace core::files
