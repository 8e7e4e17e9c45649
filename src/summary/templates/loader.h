#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary/templates/types.h"

// Finds summary templates by id among three sources, read afresh on every call: the user's own files,
// the files among the application's resources, and the built-in texts. For one id the user's file wins,
// then the resource file, then the built-in text.
namespace summary::templates::loader {

void set_bundled_templates_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> bundled_templates_dir();
// The user's own templates: "parvolen log/templates" in the user's data directory.
std::filesystem::path custom_templates_dir();

std::expected<Template, std::string> get_template(std::string_view id);
// The built-in ids and every "*.json" of both folders, once each, in byte order.
std::vector<std::string> list_template_ids();
struct TemplateInfo {
  std::string id;
  std::string name;
  std::string description;
};
// Every template that loads; one that fails is logged and left out.
std::vector<TemplateInfo> list_templates();
bool is_custom_template(std::string_view id);
// Written under a temporary name and renamed over an earlier file of the id. Callers validate first.
std::expected<void, std::string> save_custom_template(std::string_view id, const Template& tmpl);
std::expected<void, std::string> delete_custom_template(std::string_view id);

}  // namespace summary::templates::loader
