/*
 * Finds templates by id in three places, in falling priority: the user's custom folder, the
 * bundled folder and the texts built into the program. A file in an earlier place hides the same
 * id in a later one, which is how users override built-in templates and get them back by deleting
 * their file. Nothing is cached, so changes on disk count from the next call. The one piece of
 * shared state is the bundled folder's path; until it is set, that place is skipped.
 */
#include "summary/templates/loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <shared_mutex>
#include <system_error>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "summary/templates/builtin.h"

namespace summary::templates::loader {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "app_lib::summary::templates::loader";

// Guards bundled_dir: many readers may hold it together, while setting the folder needs it alone.
std::shared_mutex dir_mutex;
std::optional<fs::path> bundled_dir;

// An id with a slash could point outside the template folders, so such ids never reach the disk;
// get_template then tries only the built-in texts.
bool is_file_name(std::string_view id) { return id.find('/') == std::string_view::npos; }

fs::path file_of(const fs::path& folder, std::string_view id) { return folder / (std::string(id) + ".json"); }

// The text of a folder's file for the id, or nothing (logged at debug) when it cannot be read as UTF-8.
std::optional<std::string> read_source(const fs::path& path, std::string_view id, std::string_view kind) {
  core::log::debug(kTarget, "Checking for {} template at: \"{}\"", kind, path.string());
  auto text = core::files::read_all(path);
  std::string error;
  if (!text) {
    error = text.error();
  } else if (core::unicode::lossy_utf8(*text) != *text) {
    // The lossy conversion replaces malformed bytes, so a result that differs from the input means
    // the file was not valid UTF-8.
    error = "stream did not contain valid UTF-8";
  }
  if (!error.empty()) {
    // Logged at debug level only, as a missing file is the normal case for templates that are not
    // overridden.
    core::log::debug(kTarget, "No {} template '{}' found: {}", kind, id, error);
    return std::nullopt;
  }
  return std::move(*text);
}

// Adds the ids of a folder's "*.json" entries; every trailing ".json" comes off.
void add_folder_ids(const fs::path& folder, std::string_view kind, std::vector<std::string>& ids) {
  std::error_code ec;
  // A missing folder is no error and adds nothing; a folder that exists but cannot be opened gets
  // a warning below.
  if (!fs::is_directory(folder, ec)) return;
  fs::directory_iterator entries(folder, ec);
  if (ec) {
    core::log::warn(kTarget, "Failed to read {} templates directory: {}", kind, ec.message());
    return;
  }
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    while (name.ends_with(".json")) name.resize(name.size() - 5);
    // Keeps an overridden template from being listed twice: a custom daily_standup.json adds
    // nothing, because the built-in id is already there.
    if (std::find(ids.begin(), ids.end(), name) == ids.end()) ids.push_back(std::move(name));
  }
}

}  // namespace

void set_bundled_templates_dir(const fs::path& dir) {
  core::log::info(kTarget, "Bundled templates directory set to: \"{}\"", dir.string());
  std::unique_lock lock(dir_mutex);
  bundled_dir = dir;
}

// Returns a copy, so the caller can go on using the path after the lock is released.
std::optional<fs::path> bundled_templates_dir() {
  std::shared_lock lock(dir_mutex);
  return bundled_dir;
}

fs::path custom_templates_dir() { return core::paths::app_support_dir() / "parvolen log" / "templates"; }

std::expected<Template, std::string> get_template(std::string_view id) {
  core::log::info(kTarget, "Loading template: {}", id);
  if (is_file_name(id)) {
    const fs::path custom = file_of(custom_templates_dir(), id);
    if (auto text = read_source(custom, id, "custom")) {
      core::log::info(kTarget, "Loaded custom template '{}' from \"{}\"", id, custom.string());
      core::log::debug(kTarget, "Using custom template for '{}'", id);
      // Once a file has been read, its result is final. A custom file with invalid content gives
      // an error and does not fall back to the bundled or built-in template; only a file that
      // cannot be read does.
      return validate_and_parse_template(*text);
    }
    if (auto folder = bundled_templates_dir()) {
      const fs::path bundled = file_of(*folder, id);
      if (auto text = read_source(bundled, id, "bundled")) {
        core::log::info(kTarget, "Loaded bundled template '{}' from \"{}\"", id, bundled.string());
        core::log::debug(kTarget, "Using bundled template for '{}'", id);
        return validate_and_parse_template(*text);
      }
    }
  }
  if (auto text = builtin_template_text(id)) {
    core::log::debug(kTarget, "Using built-in template for '{}'", id);
    return validate_and_parse_template(*text);
  }
  return std::unexpected(
      fmt::format("Template '{}' not found. Available templates: {}", id, fmt::join(list_template_ids(), ", ")));
}

std::vector<std::string> list_template_ids() {
  std::vector<std::string> ids(kBuiltinTemplateIds.begin(), kBuiltinTemplateIds.end());
  {
    // The lock is held during the folder scan because bundled_dir is used in place, and is
    // released before the custom folder is read.
    std::shared_lock lock(dir_mutex);
    if (bundled_dir) add_folder_ids(*bundled_dir, "bundled", ids);
  }
  add_folder_ids(custom_templates_dir(), "custom", ids);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Loads and parses every template to get its name and description, so the cost grows with the
// number of files.
std::vector<TemplateInfo> list_templates() {
  std::vector<TemplateInfo> out;
  for (const auto& id : list_template_ids()) {
    auto tmpl = get_template(id);
    if (!tmpl) {
      core::log::warn(kTarget, "Failed to load template '{}': {}", id, tmpl.error());
      continue;
    }
    out.push_back({id, tmpl->name, tmpl->description});
  }
  return out;
}

// Tests only that the file exists, not that it is valid, so a broken custom template can still be
// deleted. A failing file system check counts as no.
bool is_custom_template(std::string_view id) {
  std::error_code ec;
  return is_file_name(id) && fs::exists(file_of(custom_templates_dir(), id), ec);
}

// Expects an id that already went through file_safe_template_id, since it is used as the file name
// unchecked. An existing file for the id is replaced.
std::expected<void, std::string> save_custom_template(std::string_view id, const Template& tmpl) {
  const fs::path folder = custom_templates_dir();
  std::error_code ec;
  // An already existing folder is not an error here.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create custom templates directory: {}", ec.message()));
  std::string text;
  try {
    // The full text is produced before the file is touched, so a template that cannot be
    // serialized leaves the old file as it was.
    text = write_template(tmpl);
  } catch (const core::Json::exception& error) {
    return std::unexpected(fmt::format("Failed to serialize template: {}", error.what()));
  }
  const fs::path path = file_of(folder, id);
  if (auto written = core::files::write_atomic(path, text); !written)
    return std::unexpected(fmt::format("Failed to write template file: {}", written.error()));
  core::log::info(kTarget, "Saved custom template '{}' to \"{}\"", id, path.string());
  return {};
}

std::expected<void, std::string> delete_custom_template(std::string_view id) {
  if (!is_custom_template(id)) return std::unexpected(fmt::format("Custom template '{}' not found", id));
  const fs::path path = file_of(custom_templates_dir(), id);
  std::error_code ec;
  // If the file vanished after the check above, remove reports no error, and the call still counts
  // as a success.
  fs::remove(path, ec);
  if (ec) return std::unexpected(fmt::format("Failed to delete template file: {}", ec.message()));
  core::log::info(kTarget, "Deleted custom template '{}' from \"{}\"", id, path.string());
  return {};
}

}  // namespace summary::templates::loader
