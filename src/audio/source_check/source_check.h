#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/command.h"

// After a meeting is saved, re-checks its "You"/"Remote" labels against its two audio files.
namespace audio::source_check {

struct Row {
  std::string id;
  std::string speaker;
  double start = 0;
  double end = 0;
};

struct Alignment {
  double offset = 0;  // windows
  double drift = 0;   // windows per window
};

using Plan = std::vector<std::pair<std::string, std::string>>;

// RMS of each whole 100 ms window of 16 kHz mono samples.
std::vector<float> energy_envelope(std::span<const float> samples);
// energy_envelope of a file's 16 kHz signal, converted piece by piece: memory does not grow with its length.
std::expected<std::vector<float>, std::string> file_envelope(const std::filesystem::path& path);
std::optional<Alignment> align(std::span<const float> system, std::span<const float> mix);
Plan plan(const std::vector<Row>& rows, std::span<const float> system, std::span<const float> mix, double offset,
          double drift);
std::expected<Plan, std::string> plan_for_folder(const std::filesystem::path& folder, const std::vector<Row>& rows);

app::CommandResult source_check_meeting(app::CommandContext& ctx);
void register_source_check_commands(app::CommandRegistry& registry);

}  // namespace audio::source_check
