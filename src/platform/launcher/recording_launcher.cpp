/*
 * Stands in for the desktop launcher in tests. The three launch calls check their argument and
 * then meet in record(), which either uses up a failure armed by fail_next() or logs the call and
 * appends it to the list that launches() copies out. One mutex guards both the list and the armed
 * failure.
 */
#include "platform/launcher/recording_launcher.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/log.h"

namespace platform::launcher {
namespace {

constexpr std::string_view kTarget = "app_lib::platform::launcher";

// Starts `program url` and lets it run on its own: the grandchild belongs to nobody who must wait for it.
void hand_to(const char* program, const std::string& url) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::fork() == 0) {
      ::execl(program, program, url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  // Collects the middle process, which exits right after its own fork, so this neither waits for
  // the program nor leaves a zombie. A failed first fork gives -1 and is skipped, since
  // waitpid(-1) would wait for any child.
  if (child > 0) ::waitpid(child, nullptr, 0);
}

}  // namespace

std::expected<void, std::string> RecordingLauncher::open_url(std::string_view url) {
  if (!has_url_scheme(url)) return std::unexpected(fmt::format("not a URL: {}", url));
  auto recorded = record(Kind::url, {std::string(url)});
  // Tests of the whole program name a program that plays the browser (it follows redirects, as one would).
  if (const char* browser = std::getenv(kTestBrowserVariable); recorded && browser && *browser)
    hand_to(browser, std::string(url));
  return recorded;
}

std::expected<void, std::string> RecordingLauncher::open_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  return record(Kind::path, {absolute.string()});
}

std::expected<void, std::string> RecordingLauncher::run_tool(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return std::unexpected("no program to start");
  return record(Kind::tool, argv);
}

void RecordingLauncher::fail_next(std::string text) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(text);
}

std::vector<RecordingLauncher::Launch> RecordingLauncher::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

std::expected<void, std::string> RecordingLauncher::record(Kind kind, std::vector<std::string> argv) {
  std::lock_guard lock(mutex_);
  // Calls rejected for a bad argument never get here, so an armed failure stays armed until a
  // valid call uses it up.
  if (fail_next_) {
    std::string text = std::move(*fail_next_);
    fail_next_.reset();
    return std::unexpected(std::move(text));
  }
  // Indexed by the value of Kind, so the order must match the enum.
  constexpr const char* kNames[] = {"url", "path", "tool"};
  core::log::info(kTarget, "Recorded launch ({}): {}", kNames[static_cast<int>(kind)], fmt::join(argv, " "));
  launches_.push_back({kind, std::move(argv)});
  return {};
}

}  // namespace platform::launcher
