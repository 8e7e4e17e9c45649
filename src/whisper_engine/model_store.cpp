/*
 * Decides what state a Whisper model file on disk is in and turns that state into JSON or log
 * text. classify_catalogue_file weighs the size against the catalogue row first and opens only
 * files that are big enough, through validate_model_file, which checks the magic and hands
 * whisper.cpp's own layout on to check_ggml_model. The resulting ModelStatus sits in a ModelInfo,
 * which the list helpers filter and the JSON functions write out. Nothing is kept between calls;
 * the catalogue is constant.
 */
#include "whisper_engine/model_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/json_reader.h"
#include "core/log.h"
#include "whisper_engine/model_file_check.h"

namespace whisper_engine {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "app_lib::whisper_engine::whisper_engine";

// size_mb is more than a label: floor_mib derives the smallest accepted file from it, so a value
// set too high makes complete files count as corrupted. The name also forms the file name.
constexpr std::array<CatalogueRow, 12> kCatalogue{{
    {"tiny", "Decent", "Very Fast", 74, "Fastest processing, good for real-time use"},
    {"base", "Good", "Fast", 142, "Good balance of speed and accuracy"},
    {"small", "Good", "Medium", 466, "Better accuracy, moderate speed"},
    {"medium", "High", "Slow", 1463, "High accuracy for professional use"},
    {"large-v3-turbo", "High", "Medium", 1549, "Best accuracy with improved speed"},
    {"large-v3", "High", "Slow", 2951, "Most Accurate, latest large model"},
    {"tiny-q5_1", "Decent", "Very Fast", 31, "Quantized tiny model, ~50% faster processing"},
    {"base-q5_1", "Good", "Fast", 57, "Quantized base model, good speed/accuracy balance"},
    {"small-q5_1", "Good", "Fast", 181, "Quantized small model, faster than f16 version"},
    {"medium-q5_0", "High", "Medium", 514, "Quantized medium model, professional quality"},
    {"large-v3-turbo-q5_0", "High", "Medium", 547, "Quantized large model, best balance"},
    {"large-v3-q5_0", "High", "Slow", 1031, "Quantized large model, high accuracy"},
}};

constexpr std::uint32_t kWhisperMagic = 0x67676D6C;  // "lmgg"
// Three magics, each in both byte orders.
constexpr std::array<std::uint32_t, 6> kMagics{0x67676D6C, 0x6C6D6767, 0x67676D66, 0x666D6767, 0x46554747, 0x47475546};

}  // namespace

// The alternatives have no comparison of their own, so a field added to one must be added here
// too. The indexes are compared first because std::get on b throws when it holds another
// alternative.
bool operator==(const ModelStatus& a, const ModelStatus& b) {
  if (a.index() != b.index()) return false;
  if (auto* d = std::get_if<Downloading>(&a)) return d->progress == std::get<Downloading>(b).progress;
  if (auto* e = std::get_if<Error>(&a)) return e->message == std::get<Error>(b).message;
  if (auto* c = std::get_if<Corrupted>(&a)) {
    const auto& o = std::get<Corrupted>(b);
    return c->file_size == o.file_size && c->expected_min_size == o.expected_min_size && c->reason == o.reason;
  }
  return true;
}

core::Json status_to_json(const ModelStatus& status) {
  using core::Json;
  if (std::holds_alternative<Available>(status)) return "Available";
  if (std::holds_alternative<Missing>(status)) return "Missing";
  if (auto* d = std::get_if<Downloading>(&status)) return Json{{"Downloading", {{"progress", d->progress}}}};
  if (auto* e = std::get_if<Error>(&status)) return Json{{"Error", e->message}};
  // The other four alternatives are ruled out by now, so this get cannot throw. A new alternative
  // needs its own branch above, here and in status_debug.
  const auto& c = std::get<Corrupted>(status);
  Json body{{"file_size", c.file_size}, {"expected_min_size", c.expected_min_size}};
  // The key is absent when the size alone decided, so a reader must treat it as optional.
  if (!c.reason.empty()) body["reason"] = c.reason;
  return Json{{"Corrupted", std::move(body)}};
}

std::string status_debug(const ModelStatus& status) {
  if (std::holds_alternative<Available>(status)) return "Available";
  if (std::holds_alternative<Missing>(status)) return "Missing";
  if (auto* d = std::get_if<Downloading>(&status)) return fmt::format("Downloading {{ progress: {} }}", d->progress);
  // Dumping the text as JSON adds the quotes and escapes line breaks, which keeps the message on
  // one line.
  if (auto* e = std::get_if<Error>(&status)) return fmt::format("Error({})", core::Json(e->message).dump());
  const auto& c = std::get<Corrupted>(status);
  return fmt::format("Corrupted {{ file_size: {}, expected_min_size: {} }}", c.file_size, c.expected_min_size);
}

core::Json model_info_to_json(const ModelInfo& info) {
  return core::Json{{"name", info.name},
                    {"path", info.path.string()},
                    {"size_mb", info.size_mb},
                    {"accuracy", info.accuracy},
                    {"speed", info.speed},
                    {"status", status_to_json(info.status)},
                    {"description", info.description}};
}

core::Json model_list_to_json(const std::vector<ModelInfo>& models) {
  core::Json list = core::Json::array();
  for (const auto& m : models) list.push_back(model_info_to_json(m));
  return list;
}

std::span<const CatalogueRow> catalogue() { return kCatalogue; }

// Matches the exact name and returns a pointer into the constant table, or null for a name that is
// not in it.
const CatalogueRow* find_catalogue_row(std::string_view name) {
  for (const auto& row : kCatalogue)
    if (name == row.name) return &row;
  return nullptr;
}

std::string catalogue_file_name(std::string_view name) { return fmt::format("ggml-{}.bin", name); }

// The cast cuts off the fraction: 74 gives 66.6 and so 66, 142 gives 127.8 and so 127.
std::uint64_t floor_mib(std::uint32_t size_mb) { return static_cast<std::uint64_t>(size_mb * 0.9); }

std::expected<void, std::string> validate_model_file(const fs::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(fmt::format("Failed to open model file: {}", std::strerror(errno)));
  unsigned char bytes[4] = {};
  std::size_t got = std::fread(bytes, 1, 4, file.get());
  // errno tells something only after a real read error; a file shorter than four bytes merely ends
  // early.
  if (got != 4) {
    bool read_error = std::ferror(file.get()) != 0;
    return std::unexpected(
        fmt::format("Failed to read model file header: {}", read_error ? std::strerror(errno) : "early eof"));
  }
  // Builds the number with the first byte lowest, whatever the machine's byte order: 6C 6D 67 67
  // becomes 0x67676D6C. The last byte is widened to unsigned first, as shifting it by 24 could
  // reach the sign bit of an int.
  std::uint32_t magic = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  if (std::find(kMagics.begin(), kMagics.end(), magic) == kMagics.end()) {
    const std::string_view header(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return std::unexpected(fmt::format("Invalid model file: missing GGML/GGUF magic number. Found: {}",
                                       core::json_reader::quoted(header)));
  }
  // The other layouts whisper.cpp refuses by their magic alone, without reading on.
  if (magic != kWhisperMagic) return {};
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read model file header: {}", ec.message()));
  if (auto checked = check_ggml_model(file.get(), size); !checked)
    return std::unexpected(fmt::format("Invalid model file: {}", checked.error()));
  return {};
}

// For the tiny row (74, floor 66 MiB), a 70 MiB file is validated, a 30 MiB file is Downloading if
// `previous` says so and otherwise Corrupted, and a 500 KiB file is Missing.
ModelStatus classify_catalogue_file(const CatalogueRow& row, const fs::path& path,
                                    const std::optional<ModelStatus>& previous) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return Missing{};
  std::uint64_t size_mib = size / kMiB;
  std::uint64_t min_mib = floor_mib(row.size_mb);
  std::string file_name = catalogue_file_name(row.name);
  // Size comes before content, so a file that is still growing is not opened. A file that reaches
  // the floor is validated even while `previous` says Downloading.
  if (size >= 2 * kMiB && size_mib >= min_mib) {
    auto valid = validate_model_file(path);
    if (valid) return Available{};
    core::log::warn(kTarget, "Model file {} has correct size but appears corrupted (failed validation): {}", file_name,
                    valid.error());
    return Corrupted{size, min_mib * kMiB, valid.error()};
  }
  if (size_mib >= 1) {
    if (previous) {
      if (auto* d = std::get_if<Downloading>(&*previous)) {
        core::log::debug(kTarget, "Model {} appears to be downloading ({} MB so far, {}% complete)", file_name,
                         size_mib, d->progress);
        return *d;
      }
    }
    core::log::warn(kTarget, "Model file {} exists but is corrupted ({} MB, expected ~{} MB)", file_name, size_mib,
                    row.size_mb);
    return Corrupted{size, min_mib * kMiB};
  }
  return Missing{};
}

// Undoes catalogue_file_name, so "ggml-tiny.bin" gives "tiny". Other names pass with only the
// parts that match removed.
std::string extra_model_name(std::string_view file_name) {
  std::string_view name = file_name;
  if (name.ends_with(".bin")) name.remove_suffix(4);
  if (name.size() >= 5 && name.starts_with("ggml-")) name.remove_prefix(5);
  return std::string(name);
}

// The pointers lead into `models`, so they hold only while that vector lives and is not resized.
std::vector<const ModelInfo*> available_entries(const std::vector<ModelInfo>& models) {
  std::vector<const ModelInfo*> out;
  for (const auto& m : models)
    if (std::holds_alternative<Available>(m.status)) out.push_back(&m);
  return out;
}

// Takes the list by value so that the match can be moved out of it without touching the caller's
// entries.
std::optional<ModelInfo> first_available(std::vector<ModelInfo> models) {
  for (auto& m : models)
    if (std::holds_alternative<Available>(m.status)) return std::move(m);
  return std::nullopt;
}

}  // namespace whisper_engine
