#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

// The key-value store of the shell: JSON store files with named keys, one cached store per file per
// process, shared by both shell back ends and by the core.
namespace platform::kv_store {

using core::Json;

class Store {
 public:
  virtual ~Store() = default;
  virtual std::optional<Json> get(const std::string& key) const = 0;
  virtual bool has(const std::string& key) const = 0;
  virtual void set(const std::string& key, Json value) = 0;
  virtual bool remove(const std::string& key) = 0;
  virtual Json entries() const = 0;  // the whole object
  virtual void clear() = 0;
  // Writes indented JSON to a temporary name and renames it over the file, private to the user. A file that
  // was not read whole is set aside first; while it cannot be, the save fails and the file stays.
  virtual std::expected<void, std::string> save() = 0;
  virtual const std::filesystem::path& path() const = 0;
};

// The store for `file`: a bare file name ("recording_preferences.json") lives in the application data
// folder; an absolute path is used as it is. A damaged file opens with what can be read of it and is set
// aside (core/store_file.h); a file that is not a JSON object at all opens empty. Fails only when the folder
// cannot be created.
std::expected<std::shared_ptr<Store>, std::string> open(const std::filesystem::path& file);

// Forgets every cached store (tests that change HOME/XDG between cases).
void reset_cache();

}  // namespace platform::kv_store
