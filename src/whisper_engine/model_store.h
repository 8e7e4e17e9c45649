#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

// The Whisper model catalogue, the status of a model file and the header check.
namespace whisper_engine {

inline constexpr std::uint64_t kMiB = 1'048'576;

struct Available {};
struct Missing {};
struct Downloading {
  std::uint8_t progress = 0;
};
struct Error {
  std::string message;
};
struct Corrupted {
  std::uint64_t file_size = 0;
  std::uint64_t expected_min_size = 0;
  std::string reason;  // what the file check found; empty when the size alone tells
};
using ModelStatus = std::variant<Available, Missing, Downloading, Error, Corrupted>;

bool operator==(const ModelStatus& a, const ModelStatus& b);
core::Json status_to_json(const ModelStatus& status);
// Debug form used in log lines and messages: Downloading { progress: 40 }, Error("text").
std::string status_debug(const ModelStatus& status);

struct ModelInfo {
  std::string name;
  std::filesystem::path path;
  std::uint32_t size_mb = 0;
  std::string accuracy;
  std::string speed;
  ModelStatus status = Missing{};
  std::string description;
};

core::Json model_info_to_json(const ModelInfo& info);
core::Json model_list_to_json(const std::vector<ModelInfo>& models);

struct CatalogueRow {
  const char* name;
  const char* accuracy;
  const char* speed;
  std::uint32_t size_mb;
  const char* description;
};

std::span<const CatalogueRow> catalogue();
const CatalogueRow* find_catalogue_row(std::string_view name);
std::string catalogue_file_name(std::string_view name);  // "ggml-<name>.bin"
// The smallest accepted size of a catalogue file in whole MiB: floor(size_mb * 0.9).
std::uint64_t floor_mib(std::uint32_t size_mb);

// Opens the file and accepts it when its first four bytes are a GGML, GGMF or GGUF magic and, for the layout
// whisper.cpp reads, when everything its loader trusts is sound.
std::expected<void, std::string> validate_model_file(const std::filesystem::path& path);

// Status of a catalogue file by size and header; `previous` is the model map's entry (kept while it says
// Downloading and the file is still short).
ModelStatus classify_catalogue_file(const CatalogueRow& row, const std::filesystem::path& path,
                                    const std::optional<ModelStatus>& previous);

// The extra model name of a file name: without ".bin", then without a leading "ggml-".
std::string extra_model_name(std::string_view file_name);

// The entries whose status is Available, in list order.
std::vector<const ModelInfo*> available_entries(const std::vector<ModelInfo>& models);
std::optional<ModelInfo> first_available(std::vector<ModelInfo> models);

}  // namespace whisper_engine
