#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace core::files {

// Writes to a temporary name in the same folder, flushes, then renames over `path`, so a reader never sees
// a half-written file. The failure text names the step and the system's error.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view contents);
std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

}  // namespace core::files
