#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

// Files a page in a browser hands to the core: a file chosen or dropped there has no path the core can open,
// so the page sends its bytes in pieces (each an ordinary request under the bridge's rules and body bound) and
// the core names the whole file by its path in a private folder of the shell's own. The folder holds one
// upload at a time: a new one ends the one before and removes its file, so the disk holds at most one file
// the user no longer needs. The folder goes with the shell.
namespace platform::shell::headless {

using core::Json;

class Uploads {
 public:
  // Under `parent` (the temporary directory), files of at most `max_bytes`.
  Uploads(std::filesystem::path parent, std::uint64_t max_bytes);
  ~Uploads();
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  // A new upload of `size` bytes named `name`, with its first piece. Refused when empty, over the bound or
  // over the free space. The answer: {"id", "received"} and "path" once the file is whole.
  std::expected<Json, std::string> start(std::string_view name, std::uint64_t size, std::string_view piece);
  // The next piece of upload `id`, which begins at byte `offset` of the file.
  std::expected<Json, std::string> append(std::string_view id, std::uint64_t offset, std::string_view piece);

  // Removes the folder with everything in it, as the shell's loop ends: the process does not wait for its
  // objects to go.
  void clear();

  // The name the file is stored under: the last part of what the browser told, without control characters.
  static std::string file_name(std::string_view told);

 private:
  struct Current {
    std::string id;
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
  };
  std::expected<Json, std::string> write(std::string_view piece);
  void end_current();
  std::expected<std::filesystem::path, std::string> folder();

  const std::filesystem::path parent_;
  const std::uint64_t max_bytes_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  std::optional<Current> current_;
};

}  // namespace platform::shell::headless
