#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Hands a URL or a path to the desktop's default application, or starts a system tool. Nothing here waits
// for what it started; a failure means the program could not be started at all.
namespace platform::launcher {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // `url` must begin with a scheme ("https:", "file:", "mailto:" ...).
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // A file or folder; relative paths are taken from the working directory.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // argv[0] is looked up on PATH; the arguments go to the tool as they are, through no shell.
  virtual std::expected<void, std::string> run_tool(const std::vector<std::string>& argv) = 0;
};

inline constexpr const char* kBackendVariable = "PARVOLEN_LAUNCHER";

// The desktop back end (xdg-open), or the recording test back end when PARVOLEN_LAUNCHER=test. The assembly
// registers the one launcher of the application in its state registry at start.
std::unique_ptr<Launcher> make_launcher();

// Whether `url` starts with an RFC 3986 scheme and a colon; such a text can never be read as an option.
bool has_url_scheme(std::string_view url);

}  // namespace platform::launcher
