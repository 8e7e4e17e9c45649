#include "platform/launcher/launcher.h"

#include <cstdlib>

#include "core/log.h"
#include "platform/launcher/recording_launcher.h"
#include "platform/launcher/xdg_launcher.h"

namespace platform::launcher {
namespace {
constexpr std::string_view kTarget = "app_lib::platform::launcher";
}  // namespace

std::unique_ptr<Launcher> make_launcher() {
  const char* choice = std::getenv(kBackendVariable);
  if (choice && std::string_view(choice) == "test") {
    core::log::info(kTarget, "Using the recording launcher ({}=test)", kBackendVariable);
    return std::make_unique<RecordingLauncher>();
  }
  return std::make_unique<XdgLauncher>();
}

bool has_url_scheme(std::string_view url) {
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (url.empty() || !is_alpha(url.front())) return false;
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace platform::launcher
