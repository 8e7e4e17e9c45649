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
// "first-launch-detected" is emitted to every window 500 ms later. A failure text means the process must
// not go on ("Failed to initialize database").
std::expected<void, std::string> initialize_database_on_startup(app::AppHandle& app);

inline constexpr std::chrono::milliseconds kFirstLaunchNoticeDelay{500};
inline constexpr const char* kFirstLaunchEvent = "first-launch-detected";

// The existence test shared with check_first_launch: metadata readable, links followed.
bool database_file_exists(const std::filesystem::path& data_dir);

}  // namespace database::setup
