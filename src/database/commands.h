#pragma once

#include <filesystem>
#include <optional>

namespace app {
class CommandRegistry;
}

// The onboarding's database commands: first-launch check, fresh database with the default models, import
// of an earlier version's database, finding such a database, showing the folder.
namespace database::commands {

inline constexpr const char* kInitializedEvent = "database-initialized";

// A regular "velmorin.db" in the chosen file or folder (the folder's own before "backend/"), else none.
std::optional<std::filesystem::path> detect_legacy_database(const std::filesystem::path& selected);

void register_database_commands(app::CommandRegistry& registry);

}  // namespace database::commands
