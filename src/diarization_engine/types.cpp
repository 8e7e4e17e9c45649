/*
 * Writes a model's status as JSON or as diagnostic text, and a model's description as JSON with
 * the status nested inside. Only what belongs to the current kind is written: the progress of a
 * download, or the one text field, which appears as "message" for an error and as "reason" for a
 * corrupted model.
 */
#include "diarization_engine/types.h"

#include <fmt/format.h>

#include "core/json_reader.h"

namespace diarization_engine {

core::Json to_json(const DiarizationModelStatus& status) {
  using Kind = DiarizationModelStatus::Kind;
  switch (status.kind) {
    case Kind::available:
      return {{"kind", "available"}};
    case Kind::missing:
      return {{"kind", "missing"}};
    case Kind::downloading:
      return {{"kind", "downloading"}, {"progress", status.progress}};
    case Kind::error:
      return {{"kind", "error"}, {"message", status.text}};
    case Kind::corrupted:
      return {{"kind", "corrupted"}, {"reason", status.text}};
  }
  // Reached only when kind holds a value outside the enumeration; it then reads as missing, as in
  // debug_text.
  return {{"kind", "missing"}};
}

std::string debug_text(const DiarizationModelStatus& status) {
  using Kind = DiarizationModelStatus::Kind;
  switch (status.kind) {
    case Kind::available:
      return "Available";
    case Kind::missing:
      return "Missing";
    case Kind::downloading:
      // Doubled braces print as single ones: a progress of 40 gives Downloading { progress: 40 }.
      return fmt::format("Downloading {{ progress: {} }}", status.progress);
    case Kind::error:
      return fmt::format("Error {{ message: {} }}", core::json_reader::quoted(status.text));
    case Kind::corrupted:
      return fmt::format("Corrupted {{ reason: {} }}", core::json_reader::quoted(status.text));
  }
  return "Missing";
}

core::Json to_json(const DiarizationModelInfo& info) {
  return {{"id", info.id},
          {"display_name", info.display_name},
          {"path", info.path},
          {"size_mb", info.size_mb},
          {"description", info.description},
          {"is_default", info.is_default},
          {"status", to_json(info.status)}};
}

}  // namespace diarization_engine
