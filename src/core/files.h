#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core::files {

// Writes to a temporary name in the same folder, flushes, then renames over `path`, so a reader never sees
// a half-written file. The failure text names the step and the system's error. With a mode, the file has
// exactly that mode from its creation (a private file is never readable by others, not even briefly); without
// one, a replaced file keeps its mode.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view contents,
                                              std::optional<unsigned> mode = std::nullopt);
std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

}  // namespace core::files
