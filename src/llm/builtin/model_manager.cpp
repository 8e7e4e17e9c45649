/*
 * Keeps the table of built-in models and their states, matching a fixed catalogue against the
 * files in one folder. init prepares the folder and scan_models rebuilds the table from disk;
 * listing, lookup and the ready check then answer from that table without reading the disk.
 * Downloads change it between scans through set_status and mark themselves in active_downloads_,
 * which a scan respects. The table, the set of downloads and the cancel request have separate
 * locks, and the small helpers at the end take them, so their callers must not already hold the
 * same one.
 */
#include "llm/builtin/model_manager.h"

#include <chrono>
#include <mutex>

#include "core/log.h"
#include "core/overloaded.h"
#include "core/paths.h"
#include "llm/builtin/models.h"

namespace summary::summary_engine {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTarget = "app_lib::summary::summary_engine::model_manager";

// The values follow the field order of ModelInfo, so a change there must be repeated here. The
// size is the one the catalogue expects, not the size of the file on disk.
ModelInfo catalogue_info(const models::ModelDef& def, const fs::path& path, ModelStatus status) {
  return ModelInfo{def.name,    def.display_name, std::move(status), path,
                   def.size_mb, def.context_size, def.description,   def.gguf_file};
}

// Works from the cheapest test to the dearest: presence, size, then the leading bytes. A file must
// pass all of them to be Available.
ModelStatus status_on_disk(const models::ModelDef& def, const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!ec && !exists) {
    core::log::debug(kTarget, "Model '{}': NOT FOUND", def.name);
    return NotDownloaded{};
  }
  // If the existence check itself failed, its error is kept and handled by the next test together
  // with a failed size query.
  const auto bytes = ec ? 0 : fs::file_size(path, ec);
  if (ec) {
    core::log::error(kTarget, "Model '{}': Failed to read metadata: {}", def.name, ec.message());
    return Error{"Failed to read metadata: " + ec.message()};
  }
  const std::uint64_t size = bytes / kMiB;
  const auto window = size_window(def.size_mb);
  core::log::info(kTarget, "Model '{}': found {} MB (expected {}-{} MB)", def.name, size, window.min_mb, window.max_mb);
  // A partly downloaded file ends up here too. With an expected size of 1000 and 400 MB on disk,
  // the result is Corrupted{400, 900}, which gives both the present size and the least that would
  // do.
  if (size < window.min_mb || size > window.max_mb) {
    core::log::warn(kTarget, "Model '{}': CORRUPTED (size mismatch: {} MB, expected {} MB)", def.name, size,
                    def.size_mb);
    return Corrupted{size, window.min_mb};
  }
  // A file of the right size that the helper could not load (a saved page, a copy of zeros) is no installed model.
  if (auto valid = ModelManager::validate_gguf_file(path); !valid) {
    core::log::warn(kTarget, "Model '{}': CORRUPTED ({})", def.name, valid.error());
    return Corrupted{size, window.min_mb};
  }
  core::log::info(kTarget, "Model '{}': AVAILABLE", def.name);
  return Available{};
}

// Adds the .gguf files that no catalogue entry names. The prefix in the key marks them as such for
// listing and deletion. If the folder cannot be read, nothing is added and the scan goes on.
void add_orphans(const fs::path& dir, const std::vector<models::ModelDef>& catalogue,
                 std::map<std::string, ModelInfo>& table) {
  std::set<std::string> known;
  for (const auto& def : catalogue) known.insert(def.gguf_file);
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // Stepping with an error code ends the loop on a read failure, where the plain increment would
  // throw.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.ends_with(".gguf") || known.contains(file)) continue;
    std::error_code size_ec;
    const auto bytes = fs::file_size(it->path(), size_ec);
    const std::uint64_t size = size_ec ? 0 : bytes / kMiB;
    core::log::info(kTarget, "Found orphaned model file: {} ({} MB)", file, size);
    const std::string name = std::string(kOrphanPrefix) + file;
    // Available says no more here than that the file is present; neither its size nor its content
    // was checked. The size is the one on disk, or 0 if it could not be read, and the context size
    // is unknown and set to 0.
    table[name] = ModelInfo{name, file, Available{}, it->path(), size, 0, "", file};
  }
}

}  // namespace

core::Json to_json(const ModelStatus& status) {
  // The visitor needs a branch for each alternative of ModelStatus, so adding a status without one
  // here fails to compile.
  return std::visit(core::Overloaded{
                        [](const NotDownloaded&) {
                          return core::Json{{"type", "not_downloaded"}};
                        },
                        [](const Downloading& d) {
                          return core::Json{{"type", "downloading"}, {"progress", d.progress}};
                        },
                        [](const Available&) {
                          return core::Json{{"type", "available"}};
                        },
                        [](const Corrupted& c) {
                          return core::Json{{"type", "corrupted"},
                                            {"file_size", c.file_size},
                                            {"expected_min_size", c.expected_min_size}};
                        },
                        [](const Error& e) {
                          // The text sits under "Error" with a capital letter, unlike the other
                          // keys, while the type is written in lower case.
                          return core::Json{{"type", "error"}, {"Error", e.text}};
                        },
                    },
                    status);
}

core::Json to_json(const ModelInfo& info) {
  return core::Json{{"name", info.name},
                    {"display_name", info.display_name},
                    {"status", to_json(info.status)},
                    {"path", info.path.string()},
                    {"size_mb", info.size_mb},
                    {"context_size", info.context_size},
                    {"description", info.description},
                    {"gguf_file", info.gguf_file}};
}

// Allows ten percent either way and drops fractions: 1015 gives 913 to 1116. Callers treat both
// ends as allowed and compare them with file sizes that were also rounded down to whole MB.
SizeWindow size_window(std::uint64_t size_mb) {
  const double expected = static_cast<double>(size_mb);
  return {static_cast<std::uint64_t>(expected * 0.9), static_cast<std::uint64_t>(expected * 1.1)};
}

// Settles the folder without touching the disk, so init has to be called next. When no folder is
// given it falls back to the application support folder, then to the home folder, and fails if
// neither is known.
std::expected<std::shared_ptr<ModelManager>, std::string> ModelManager::new_with_models_dir(
    std::optional<fs::path> models_dir) {
  fs::path dir;
  if (models_dir) {
    dir = std::move(*models_dir);
  } else {
    core::log::warn(kTarget, "ModelManager: No models directory provided, using fallback path");
    fs::path base = core::paths::app_support_dir();
    if (base.empty()) base = core::paths::home_dir();
    if (base.empty()) return std::unexpected(std::string("Could not find system data directory"));
    dir = base / "parvolen log" / "models" / "summary";
  }
  core::log::info(kTarget, "Built-in AI ModelManager using directory: {}", dir.string());
  return std::make_shared<ModelManager>(std::move(dir));
}

std::expected<void, std::string> ModelManager::init() {
  std::error_code ec;
  if (!fs::exists(models_dir_, ec)) {
    fs::create_directories(models_dir_, ec);
    if (ec) return std::unexpected(ec.message());
    core::log::info(kTarget, "Created models directory: {}", models_dir_.string());
  }
  scan_models();
  return {};
}

// Reads the disk into a separate table and swaps it in at the end, so readers see the old table
// rather than a half-filled one and do not wait for the file checks. An error left by a failed
// download is replaced by what the disk shows.
void ModelManager::scan_models() {
  core::log::info(kTarget, "Starting model scan in directory: {}", models_dir_.string());
  const auto started = std::chrono::steady_clock::now();
  const auto catalogue = models::get_available_models();
  std::map<std::string, ModelInfo> fresh;
  for (const auto& def : catalogue) {
    const fs::path path = models_dir_ / def.gguf_file;
    core::log::debug(kTarget, "Checking model '{}' at path: {}", def.name, path.string());
    // The file of a running download is still short and would be classed as Corrupted, so its
    // present entry is carried over. If the table has no entry yet, the disk decides after all.
    if (download_active(def.name)) {
      if (auto current = entry(def.name)) {
        core::log::debug(kTarget, "Model '{}': Preserving Downloading status during scan", def.name);
        fresh.insert_or_assign(def.name, std::move(*current));
        continue;
      }
    }
    fresh.insert_or_assign(def.name, catalogue_info(def, path, status_on_disk(def, path)));
  }
  add_orphans(models_dir_, catalogue, fresh);
  // Counted before the move, after which fresh can no longer be relied on to hold the entries.
  const std::size_t count = fresh.size();
  {
    std::unique_lock lock(table_lock_);
    table_ = std::move(fresh);
  }
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  core::log::info(kTarget, "Model scan complete: {} models checked in {:.3}ms", count, elapsed.count());
}

// Returns copies, with catalogue models in catalogue order and orphans after them. A legacy model
// appears only when its status is something other than NotDownloaded, so it is not offered to
// someone who never had it.
std::vector<ModelInfo> ModelManager::list_models() const {
  std::vector<ModelInfo> list;
  std::shared_lock lock(table_lock_);
  for (const auto& def : models::get_available_models()) {
    auto it = table_.find(def.name);
    if (it == table_.end()) continue;
    if (models::is_legacy(def.name) && std::holds_alternative<NotDownloaded>(it->second.status)) continue;
    list.push_back(it->second);
  }
  // The map keeps its keys in byte order, which is the order orphans are listed in.
  for (const auto& [name, info] : table_)
    if (name.starts_with(kOrphanPrefix)) list.push_back(info);
  return list;
}

std::optional<ModelInfo> ModelManager::get_model_info(std::string_view name) const { return entry(std::string(name)); }

// Answers from the table alone. A file deleted by hand still counts as ready until the next scan,
// and an unknown name is not ready.
bool ModelManager::is_model_ready(std::string_view name) const {
  auto info = get_model_info(name);
  return info && std::holds_alternative<Available>(info->status);
}

// Deleting a model whose file is already gone counts as success. An orphan loses its table entry,
// as nothing but its file put it there, while a catalogue model keeps its entry and can be
// downloaded again.
std::expected<void, std::string> ModelManager::delete_model(const std::string& name) {
  core::log::info(kTarget, "Deleting model: {}", name);
  std::error_code ec;
  if (name.starts_with(kOrphanPrefix)) {
    const std::string file = name.substr(kOrphanPrefix.size());
    // Only a plain file name inside the models folder may be removed.
    if (!file.ends_with(".gguf") || file.find_first_of("/\\") != std::string::npos ||
        file.find("..") != std::string::npos)
      return std::unexpected("Invalid orphaned model file name: " + file);
    const fs::path path = models_dir_ / file;
    if (fs::exists(path, ec)) {
      // remove can return false without an error code when the file disappears after the check,
      // which is why there is a second message.
      if (!fs::remove(path, ec) || ec) return std::unexpected(ec ? ec.message() : std::string("cannot remove ") + file);
      core::log::info(kTarget, "Deleted orphaned model file: {}", path.string());
    }
    std::unique_lock lock(table_lock_);
    table_.erase(name);
    return {};
  }
  auto def = models::get_model_by_name(name);
  if (!def) return std::unexpected("Unknown model: " + name);
  const fs::path path = models_dir_ / def->gguf_file;
  // Looks at the entry itself without following a link, so a link whose target is missing is still
  // found and removed.
  if (const auto status = fs::symlink_status(path, ec); !ec && fs::exists(status)) {
    if (!fs::remove(path, ec) || ec)
      return std::unexpected(ec ? ec.message() : std::string("cannot remove ") + path.string());
    core::log::info(kTarget, "Deleted model file: {}", path.string());
  }
  set_status(name, NotDownloaded{});
  return {};
}

// Leaves a request and returns without waiting. The download reads it in cancel_requested when its
// next block arrives, then stops and removes its own registration. The partial file is not
// touched.
void ModelManager::cancel_download(const std::string& name) {
  core::log::info(kTarget, "Cancelling download for model: {}", name);
  {
    std::unique_lock lock(cancel_lock_);
    cancel_request_ = name;
  }
  set_status(name, NotDownloaded{});
}

// Changes an existing entry and ignores unknown names, so it never adds a model to the table.
void ModelManager::set_status(std::string_view name, ModelStatus status) {
  std::unique_lock lock(table_lock_);
  if (auto it = table_.find(std::string(name)); it != table_.end()) it->second.status = std::move(status);
}

void ModelManager::set_download_active(const std::string& name, bool active) {
  std::unique_lock lock(downloads_lock_);
  if (active)
    active_downloads_.insert(name);
  else
    active_downloads_.erase(name);
}

bool ModelManager::download_active(const std::string& name) const {
  std::shared_lock lock(downloads_lock_);
  return active_downloads_.contains(name);
}

// Hands out a copy, because a reference into the table could dangle once the lock is released and
// a scan replaces the map.
std::optional<ModelInfo> ModelManager::entry(const std::string& name) const {
  std::shared_lock lock(table_lock_);
  auto it = table_.find(name);
  if (it == table_.end()) return std::nullopt;
  return it->second;
}

}  // namespace summary::summary_engine
