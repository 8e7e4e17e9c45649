#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

// The reading of the application's JSON store files (the key-value store, the notification settings). A
// file that cannot be read whole costs at most what is damaged in it: what can be read is kept, the file
// itself is set aside beside it under a name that says so, and it is never replaced before that copy exists.
namespace core::store_file {

struct Reading {
  Json value = Json::object();                   // the file's object, or what could be read of it
  bool whole = true;                             // false: damaged, unreadable or not an object
  std::optional<std::filesystem::path> kept_as;  // where a file that was not whole was set aside
  std::string failure;  // why a file that was not whole could not be set aside (when it could not)

  // Whether a write may replace the file: only what was read whole, or set aside.
  bool replaceable() const { return whole || kept_as.has_value(); }
};

// A missing or blank file reads as an empty object. Any other file that is not one JSON object is read with
// json_salvage and set aside as "<name>.damaged-<UTC time>" (a hard link, else a private copy, else the file
// moved), with a warning naming both; an identical copy set aside earlier is reused.
Reading read(const std::filesystem::path& path);

// Before a write replaces `path`: sets aside a file whose reading could not; fails while it still cannot.
std::expected<void, std::string> ready_to_replace(const std::filesystem::path& path, Reading& reading);

// Told once for every damaged file set aside, on the thread that read it; notices that come before the
// handler is set wait for it.
struct SetAside {
  std::filesystem::path file;
  std::filesystem::path kept_as;
};
void set_notice_handler(std::function<void(const SetAside&)> handler);

}  // namespace core::store_file
