#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace app {
class AppHandle;
}

namespace database::setup {

// Once per process, in the setup step. When "velmorin.sqlite" exists in the application data directory it
// is opened and AppState is registered before this returns; otherwise nothing is created and
// "first-launch-detected" is emitted to every window 500 ms later. A file that exists but cannot be opened
// (damaged, not a database, unreadable) is left exactly as it is: the failure is kept as a StartupFailure
// state, which check_first_launch answers, and the process goes on so the window can say so.
std::expected<void, std::string> initialize_database_on_startup(app::AppHandle& app);

// Why the existing database could not be opened at start, with the file's path.
struct StartupFailure {
  std::string text;
};

inline constexpr std::chrono::milliseconds kFirstLaunchNoticeDelay{500};
inline constexpr const char* kFirstLaunchEvent = "first-launch-detected";

// The existence test shared with check_first_launch: metadata readable, links followed.
bool database_file_exists(const std::filesystem::path& data_dir);

}  // namespace database::setup
