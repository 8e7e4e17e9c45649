#pragma once

#include <filesystem>
#include <optional>

// Where the summary templates that ship with the application's resources are.
namespace summary::templates::loader {

void set_bundled_templates_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> bundled_templates_dir();

}  // namespace summary::templates::loader
