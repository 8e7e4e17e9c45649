#include "platform/launcher/xdg_launcher.h"

#include <fmt/format.h>

#include <chrono>

#include "core/files.h"

namespace platform::launcher {
namespace fs = std::filesystem;

XdgLauncher::XdgLauncher(std::string opener)
    : opener_(std::move(opener)), reaper_([this](std::stop_token stop) { reap(stop); }) {}

XdgLauncher::~XdgLauncher() {
  reaper_.request_stop();
  if (reaper_.joinable()) reaper_.join();
}

std::expected<void, std::string> XdgLauncher::open_url(std::string_view url) {
  if (!has_url_scheme(url)) return std::unexpected(fmt::format("not a URL: {}", url));
  return run_tool({opener_, std::string(url)});
}

std::expected<void, std::string> XdgLauncher::open_path(const fs::path& path) {
  // xdg-open knows no "--": an absolute path begins with "/", so a name beginning with "-" stays a name.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  return run_tool({opener_, absolute.string()});
}

std::expected<void, std::string> XdgLauncher::run_tool(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected("no program to start");
  core::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  // What it opens is the user's own program (a browser it may start, a file manager): it gets the user's umask,
  // not the application's private one.
  options.umask = core::files::user_umask();
  auto child = core::ChildProcess::spawn(argv, options);
  if (!child) return std::unexpected(child.error());
  {
    std::lock_guard lock(mutex_);
    children_.push_back(std::move(*child));
  }
  wake_.notify_all();
  return {};
}

std::size_t XdgLauncher::running() const {
  std::lock_guard lock(mutex_);
  return children_.size();
}

void XdgLauncher::reap(std::stop_token stop) {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    std::erase_if(children_, [](core::ChildProcess& child) { return child.try_wait().has_value(); });
    if (children_.empty()) {
      wake_.wait(lock, stop, [this] { return !children_.empty(); });
    } else {
      wake_.wait_for(lock, stop, 200ms, [] { return false; });
    }
  }
}

}  // namespace platform::launcher
