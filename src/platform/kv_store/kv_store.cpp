#include "platform/kv_store/kv_store.h"

#include <map>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/paths.h"
#include "core/store_file.h"

namespace platform::kv_store {
namespace fs = std::filesystem;
namespace {

class FileStore final : public Store {
 public:
  FileStore(fs::path path, Json entries, core::store_file::Reading reading)
      : path_(std::move(path)), entries_(std::move(entries)), reading_(std::move(reading)) {}

  std::optional<Json> get(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return *it;
  }
  bool has(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
  }
  void set(const std::string& key, Json value) override {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(value);
  }
  bool remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    return entries_.erase(key) > 0;
  }
  Json entries() const override {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    entries_ = Json::object();
  }
  std::expected<void, std::string> save() override {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      // Store files keep sorted keys, as earlier versions wrote them.
      text = core::sorted_keys(entries_).dump(2, ' ', false, Json::error_handler_t::replace);
    }
    text += '\n';
    // One writer at a time, so an older snapshot never renames over a newer one.
    std::lock_guard lock(save_mutex_);
    if (auto ready = core::store_file::ready_to_replace(path_, reading_); !ready) return ready;
    return core::files::write_atomic(path_, text, 0600);
  }
  const fs::path& path() const override { return path_; }

 private:
  const fs::path path_;
  mutable std::mutex mutex_;
  std::mutex save_mutex_;
  Json entries_;
  core::store_file::Reading reading_;  // guarded by save_mutex_
};

std::mutex cache_mutex;
std::map<fs::path, std::shared_ptr<Store>>& cache() {
  static std::map<fs::path, std::shared_ptr<Store>> stores;
  return stores;
}

}  // namespace

std::expected<std::shared_ptr<Store>, std::string> open(const fs::path& file) {
  fs::path path = file.is_absolute() ? file : core::paths::app_data_dir() / file;
  path = path.lexically_normal();

  std::lock_guard lock(cache_mutex);
  if (auto it = cache().find(path); it != cache().end()) return it->second;

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("Failed to create the folder " + path.parent_path().string() + ": " + ec.message());

  auto reading = core::store_file::read(path);
  Json entries = std::exchange(reading.value, Json());
  auto store = std::make_shared<FileStore>(path, std::move(entries), std::move(reading));
  cache().emplace(path, store);
  return store;
}

void reset_cache() {
  std::lock_guard lock(cache_mutex);
  cache().clear();
}

}  // namespace platform::kv_store
