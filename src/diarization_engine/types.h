#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/json.h"

// The speaker models the program knows, their states on disk, and one speaker turn of a result.
namespace diarization_engine {

// One speaker turn in seconds; `speaker` is an index within one result only.
struct DiarizationSegment {
  float start = 0.0f;
  float end = 0.0f;
  std::uint32_t speaker = 0;
  bool operator==(const DiarizationSegment&) const = default;
};

struct SortformerKind {
  std::vector<std::string> urls;  // one ONNX file, tried in order
};
struct PyannoteKind {
  std::string segmentation_url;  // a bzip2 tar archive holding the segmentation model
  std::string embedding_url;     // one ONNX file
};
using DiarizationModelKind = std::variant<SortformerKind, PyannoteKind>;

struct DiarizationModelCatalogEntry {
  std::string id;
  std::string display_name;
  std::string description;
  DiarizationModelKind kind;
  std::uint32_t size_mb = 0;
  bool is_default = false;

  bool is_sortformer() const { return std::holds_alternative<SortformerKind>(kind); }
};

struct DiarizationModelStatus {
  enum class Kind { available, missing, downloading, error, corrupted };
  Kind kind = Kind::missing;
  std::uint8_t progress = 0;  // downloading
  std::string text;           // error: message; corrupted: reason

  static DiarizationModelStatus available() { return {Kind::available, 0, {}}; }
  static DiarizationModelStatus missing() { return {Kind::missing, 0, {}}; }
  static DiarizationModelStatus downloading(std::uint8_t progress) { return {Kind::downloading, progress, {}}; }
  static DiarizationModelStatus corrupted(std::string reason) { return {Kind::corrupted, 0, std::move(reason)}; }
  bool is_available() const { return kind == Kind::available; }
  bool operator==(const DiarizationModelStatus&) const = default;
};

// {"kind":"available"}, {"kind":"downloading","progress":0}, {"kind":"corrupted","reason":"…"} …
core::Json to_json(const DiarizationModelStatus& status);
// The diagnostic form: `Missing`, Downloading { progress: 0 }, Corrupted { reason: "…" }.
std::string debug_text(const DiarizationModelStatus& status);

struct DiarizationModelInfo {
  std::string id;
  std::string display_name;
  std::string path;
  std::uint32_t size_mb = 0;
  std::string description;
  bool is_default = false;
  DiarizationModelStatus status;
};
core::Json to_json(const DiarizationModelInfo& info);

}  // namespace diarization_engine
