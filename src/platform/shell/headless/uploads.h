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
// the user no longer needs. A piece goes to the file as its bytes arrive and is never held whole, so what a
// client sends costs the core no memory beyond one read's buffer per connection.
//
// The folder goes with the shell. One that a killed process left behind is removed by the next shell that
// starts: a running shell holds a lock on its folder, and a folder nobody holds is nobody's.
namespace platform::shell::headless {

using core::Json;

class Uploads {
 public:
  // One piece on its way into the file. Ended without finish() (its request broke off), it ends its upload:
  // the page cannot go on from a piece of unknown length.
  class Piece {
   public:
    Piece(Piece&& other) noexcept;
    Piece& operator=(Piece&&) = delete;
    ~Piece();
    // The next bytes of the piece, written before this returns.
    std::expected<void, std::string> add(std::string_view bytes);
    // The piece has arrived whole: {"id", "received"} and "path" once the file is whole.
    std::expected<Json, std::string> finish();

   private:
    friend class Uploads;
    Piece(Uploads& owner, std::uint64_t serial) : owner_(&owner), serial_(serial) {}
    Uploads* owner_;
    std::uint64_t serial_;
  };

  // Under `parent` (the temporary directory), files of at most `max_bytes`. Removes what a killed shell left
  // under `parent`.
  Uploads(std::filesystem::path parent, std::uint64_t max_bytes);
  ~Uploads();
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  // A new upload of `size` bytes named `name`, whose first piece follows. Refused when empty, over the bound or
  // over the free space.
  std::expected<Piece, std::string> begin(std::string_view name, std::uint64_t size);
  // The next piece of upload `id`, which begins at byte `offset` of the file.
  std::expected<Piece, std::string> next(std::string_view id, std::uint64_t offset);

  // A whole piece at once: begin() or next(), add() and finish().
  std::expected<Json, std::string> start(std::string_view name, std::uint64_t size, std::string_view piece);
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
    std::uint64_t serial = 0;  // of the piece arriving, else 0
  };
  // The upload whose piece `serial` is arriving, if it still is; with mutex_ held.
  Current* arriving(std::uint64_t serial);
  std::expected<void, std::string> add(std::uint64_t serial, std::string_view bytes);
  std::expected<Json, std::string> finish(std::uint64_t serial);
  void broke_off(std::uint64_t serial);
  void end_current();
  std::expected<std::filesystem::path, std::string> folder();
  void remove_left_behind() const;

  const std::filesystem::path parent_;
  const std::uint64_t max_bytes_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
  int folder_lock_ = -1;  // the folder itself, locked while this shell uses it
  std::optional<Current> current_;
  std::uint64_t last_serial_ = 0;
};

}  // namespace platform::shell::headless
