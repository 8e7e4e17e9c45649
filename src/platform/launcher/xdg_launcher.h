#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "platform/launcher/launcher.h"

namespace platform::launcher {

// Linux back end: URLs and paths go to xdg-open, tools are started directly. Children are reaped in the
// background as they end; one still running when the launcher is destroyed is stopped with it.
class XdgLauncher final : public Launcher {
 public:
  // `opener`: the program that opens URLs and paths (a test may give a stand-in).
  explicit XdgLauncher(std::string opener = "xdg-open");
  ~XdgLauncher() override;

  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> run_tool(const std::vector<std::string>& argv) override;

  // Children started and not yet seen to end.
  std::size_t running() const;

 private:
  void reap(std::stop_token stop);

  std::string opener_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<core::ChildProcess> children_;
  std::jthread reaper_;  // last: starts after and stops before what it uses
};

}  // namespace platform::launcher
