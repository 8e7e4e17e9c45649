#pragma once

#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

// A private HOME and XDG tree per test, so stores and folders never touch the real ones.
namespace fakes {

// Makes a fresh folder `<temp>/<prefix>-XXXXXX`, in it each named subfolder, and points the variable that
// belongs to it there: home HOME, data XDG_DATA_HOME, config XDG_CONFIG_HOME, run XDG_RUNTIME_DIR, cache
// XDG_CACHE_HOME. Answers the new folder.
inline std::filesystem::path make_temp_home(std::string_view prefix, std::initializer_list<std::string_view> folders = {
                                                                         "home", "data", "config", "run"}) {
  namespace fs = std::filesystem;
  static constexpr std::pair<std::string_view, const char*> kVariables[] = {{"home", "HOME"},
                                                                            {"data", "XDG_DATA_HOME"},
                                                                            {"config", "XDG_CONFIG_HOME"},
                                                                            {"run", "XDG_RUNTIME_DIR"},
                                                                            {"cache", "XDG_CACHE_HOME"}};
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  const fs::path root = ::mkdtemp(pattern.data());
  for (std::string_view folder : folders) fs::create_directories(root / folder);
  for (std::string_view folder : folders)
    for (const auto& [name, variable] : kVariables)
      if (name == folder) ::setenv(variable, (root / folder).c_str(), 1);
  return root;
}

// Removes what make_temp_home() made; a folder already gone is no failure.
inline void remove_temp_home(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace fakes
