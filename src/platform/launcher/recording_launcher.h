#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher/launcher.h"

namespace platform::launcher {

inline constexpr const char* kTestBrowserVariable = "PARVOLEN_TEST_BROWSER";

// Test back end: starts nothing, records every call (and logs it, so that a test of the whole program can
// see it), and fails on request. With PARVOLEN_TEST_BROWSER set, each URL also goes to that program.
class RecordingLauncher final : public Launcher {
 public:
  enum class Kind { url, path, tool };
  struct Launch {
    Kind kind;
    std::vector<std::string> argv;  // url and path: the one argument the desktop back end would pass
  };

  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> run_tool(const std::vector<std::string>& argv) override;

  // The next call fails with `text` and is not recorded.
  void fail_next(std::string text);
  std::vector<Launch> launches() const;

 private:
  std::expected<void, std::string> record(Kind kind, std::vector<std::string> argv);

  mutable std::mutex mutex_;
  std::vector<Launch> launches_;
  std::optional<std::string> fail_next_;
};

}  // namespace platform::launcher
