#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

// The shell's registry of shared states: one value per type, looked up by type by every command and task.
namespace app {

class StateRegistry {
 public:
  // Registers `value` under T. When T is already registered the first value stays, the new one is
  // discarded and false is returned; nothing else is reported.
  template <class T>
  bool manage(std::shared_ptr<T> value, std::string name = {}) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), Entry{std::move(value), name});
    if (inserted && !name.empty()) names_.emplace(std::move(name), it->first);
    return inserted;
  }

  // The registered value, or null when T is not registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second.value);
  }

  template <class T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return states_.contains(std::type_index(typeid(T)));
  }

  // By the name given at registration ("AppState"): the dispatcher checks states it cannot name by type.
  bool has_named(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return names_.contains(name);
  }

 private:
  struct Entry {
    std::any value;
    std::string name;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, Entry> states_;
  std::unordered_map<std::string, std::type_index> names_;
};

}  // namespace app
