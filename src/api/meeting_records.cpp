/*
 * Builds JSON from the repository's meeting, segment, page and search records, and reads one
 * transcript segment back from JSON. The writers use ordered JSON, so keys come out in the order
 * they are assigned. An optional value is either written as null, through or_null, or left out,
 * through put_if_set, depending on the record. Reading stops at the first problem and returns its
 * text, without a partial segment.
 */
#include "api/meeting_records.h"

#include "core/json_reader.h"
#include "database/repositories/meetings_repository.h"

namespace api {
namespace reader = core::json_reader;
using core::OrderedJson;

namespace {

// Keeps the key present: an empty optional becomes null.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson();
}

// An empty optional adds no key at all, so whoever reads the result must allow for its absence.
template <class T>
void put_if_set(OrderedJson& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

// Starts from an explicit array, so a meeting without names gives [] and not null.
OrderedJson names_json(const std::vector<std::string>& names) {
  OrderedJson list = OrderedJson::array();
  for (const auto& name : names) list.push_back(name);
  return list;
}

// has_more = offset + page length < total, without overflowing for offsets near the 64-bit limit.
bool more_after(std::int64_t offset, std::int64_t length, std::int64_t total) {
  // Offset 40 with 20 rows of 100 ends at 60, so more follow; offset 80 ends at 100, so none do.
  std::int64_t end = 0;
  // A sum past the upper limit lies beyond any total, so a positive offset answers false.
  if (__builtin_add_overflow(offset, length, &end)) return offset < 0;
  return end < total;
}

// A field that optional_field does not find gives an empty optional; a value that does not read as
// a number is an error, so bad input is not taken for a missing one.
reader::Read<std::optional<double>> optional_number(const core::Json& object, std::string_view key) {
  const core::Json* value = reader::optional_field(object, key);
  if (!value) return std::optional<double>{};
  auto number = reader::read_f64(*value);
  if (!number) return std::unexpected(std::move(number.error()));
  return std::optional<double>(*number);
}

reader::Read<std::optional<std::string>> optional_text(const core::Json& object, std::string_view key) {
  const core::Json* value = reader::optional_field(object, key);
  if (!value) return std::optional<std::string>{};
  auto text = reader::read_text(*value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

OrderedJson meeting_json(const repo::MeetingWithStats& meeting) {
  OrderedJson json = OrderedJson::object();
  json["id"] = meeting.id;
  json["title"] = meeting.title;
  json["created_at"] = meeting.created_at.rfc3339();
  json["duration_seconds"] = or_null(meeting.duration_seconds);
  json["speaker_count"] = meeting.speaker_count;
  json["has_summary"] = meeting.has_summary;
  json["calendar_event_key"] = or_null(meeting.calendar_event_key);
  json["meeting_link"] = or_null(meeting.meeting_link);
  return json;
}

// Missing times, speaker and word timings are left out here, not written as null as in
// meeting_json.
OrderedJson segment_json(const repo::MeetingTranscript& segment) {
  OrderedJson json = OrderedJson::object();
  json["id"] = segment.id;
  json["text"] = segment.text;
  json["timestamp"] = segment.timestamp;
  put_if_set(json, "audio_start_time", segment.audio_start_time);
  put_if_set(json, "audio_end_time", segment.audio_end_time);
  put_if_set(json, "duration", segment.duration);
  put_if_set(json, "speaker", segment.speaker);
  put_if_set(json, "word_timings", segment.word_timings);
  return json;
}

// Filled by position, so the order must follow the fields of repo::MeetingTranscript. The last one
// stays empty, so word_timings is not written for these rows.
OrderedJson segment_json(const repo::Transcript& row) {
  return segment_json(repo::MeetingTranscript{row.id, row.transcript, row.timestamp, row.audio_start_time,
                                              row.audio_end_time, row.duration, row.speaker, std::nullopt});
}

OrderedJson details_json(const repo::MeetingDetails& details) {
  OrderedJson json = OrderedJson::object();
  json["id"] = details.id;
  json["title"] = details.title;
  json["created_at"] = details.created_at;
  json["updated_at"] = details.updated_at;
  json["participants"] = names_json(details.participants);
  OrderedJson segments = OrderedJson::array();
  for (const auto& segment : details.transcripts) segments.push_back(segment_json(segment));
  json["transcripts"] = std::move(segments);
  return json;
}

OrderedJson metadata_json(const repo::MeetingModel& meeting) {
  OrderedJson json = OrderedJson::object();
  json["id"] = meeting.id;
  json["title"] = meeting.title;
  json["created_at"] = meeting.created_at.rfc3339();
  json["updated_at"] = meeting.updated_at.rfc3339();
  put_if_set(json, "folder_path", meeting.folder_path);
  // The stored participants are parsed first, so the result has the same array form as in
  // details_json.
  json["participants"] = names_json(repo::parse_participants(meeting.participants));
  return json;
}

OrderedJson page_json(const repo::TranscriptPage& page, std::int64_t offset) {
  OrderedJson segments = OrderedJson::array();
  for (const auto& row : page.transcripts) segments.push_back(segment_json(row));
  OrderedJson json = OrderedJson::object();
  json["transcripts"] = std::move(segments);
  json["total_count"] = page.total;
  // Counts the rows really in the page, not a requested limit, so a short last page still ends at
  // the total.
  json["has_more"] = more_after(offset, static_cast<std::int64_t>(page.transcripts.size()), page.total);
  return json;
}

OrderedJson search_hit_json(const repo::TranscriptSearchResult& hit) {
  OrderedJson json = OrderedJson::object();
  json["id"] = hit.id;
  json["title"] = hit.title;
  json["matchContext"] = hit.match_context;
  json["timestamp"] = hit.timestamp;
  return json;
}

// The order of checks decides which error is returned: wrong types of id, text and timestamp, then
// the optional fields, then missing keys. {"id": 5} fails on the type of id, not on the absent
// text.
std::expected<repo::SegmentInput, std::string> read_transcript_segment(const core::Json& value) {
  if (auto object = reader::read_object(value, "TranscriptSegment"); !object)
    return std::unexpected(std::move(object.error()));
  repo::SegmentInput segment;
  std::string id;  // read to be checked, never stored: every stored segment gets a new id
  struct TextField {
    const char* key;
    // A reference, so the loop below writes straight into segment or the local id.
    std::string& out;
  };
  // Type mismatches of the keys present come before missing keys, as the reader reports them.
  for (TextField field :
       {TextField{"id", id}, TextField{"text", segment.text}, TextField{"timestamp", segment.timestamp}}) {
    auto it = value.find(field.key);
    // Passed over for now; the last loop reports the missing key.
    if (it == value.end()) continue;
    auto text = reader::read_text(*it);
    if (!text) return std::unexpected(std::move(text.error()));
    field.out = std::move(*text);
  }
  struct NumberField {
    const char* key;
    std::optional<double>& out;
  };
  for (NumberField field :
       {NumberField{"audio_start_time", segment.audio_start_time},
        NumberField{"audio_end_time", segment.audio_end_time}, NumberField{"duration", segment.duration}}) {
    auto number = optional_number(value, field.key);
    if (!number) return std::unexpected(std::move(number.error()));
    field.out = *number;
  }
  auto speaker = optional_text(value, "speaker");
  if (!speaker) return std::unexpected(std::move(speaker.error()));
  segment.speaker = std::move(*speaker);
  auto word_timings = optional_text(value, "word_timings");
  if (!word_timings) return std::unexpected(std::move(word_timings.error()));
  segment.word_timings = std::move(*word_timings);
  // {"text": "hi"} passes the checks above and is refused here for its missing id.
  for (const char* key : {"id", "text", "timestamp"}) {
    if (auto present = reader::field(value, key); !present) return std::unexpected(std::move(present.error()));
  }
  return segment;
}

}  // namespace api
