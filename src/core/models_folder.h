#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace core {

// An engine's models folder: given once at start, read from any thread afterwards.
class ModelsFolder {
 public:
  // Creates the folder when it is missing and logs "{what} set to: {folder}" under `target`; when it cannot be
  // created, logs the error and keeps the folder it had.
  void set(const std::filesystem::path& folder, std::string_view target, std::string_view what);
  // set() with "models" in the application data folder; without a data folder the process cannot go on.
  void set_in_app_data(std::string_view target, std::string_view what);
  // Takes the folder as it is, created or not (tests).
  void assign(std::optional<std::filesystem::path> folder);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace core
