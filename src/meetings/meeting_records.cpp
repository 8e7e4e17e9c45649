/*
 * Converts between the repository's meeting structs and the JSON exchanged with the interface. On
 * the way out, each builder fills an ordered object key by key, and two small helpers decide
 * whether an unset optional becomes null or disappears. On the way in, read_transcript_segment
 * checks one sent segment through the json_reader functions and passes back the first error it
 * meets. Everything here works on its arguments alone and keeps no state.
 */
#include "meetings/meeting_records.h"

#include "core/json_reader.h"
#include "database/repositories/meetings_repository.h"

namespace api {
namespace reader = core::json_reader;
using core::OrderedJson;

namespace {

// Keeps the key in the object: a default-constructed JSON value is null, so an unset optional is
// written as null.
template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson();
}

// The counterpart of or_null: an unset optional adds no key at all. Swapping one helper for the
// other changes what the receiver sees.
template <class T>
void put_if_set(OrderedJson& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

// Starting from array() makes an empty list [] where a default value would be null.
OrderedJson names_json(const std::vector<std::string>& names) {
  OrderedJson list = OrderedJson::array();
  for (const auto& name : names) list.push_back(name);
  return list;
}

// has_more = offset + page length < total, without overflowing for offsets near the 64-bit limit.
bool more_after(std::int64_t offset, std::int64_t length, std::int64_t total) {
  // For example, offset 40 with 20 rows ends at 60, so a total of 100 has more and a total of 60
  // does not.
  std::int64_t end = 0;
  // An overflowing sum lies outside the 64-bit range on the side of the offset's sign: past every
  // total for a positive offset, giving false, and below every total for a negative one, giving
  // true.
  if (__builtin_add_overflow(offset, length, &end)) return offset < 0;
  return end < total;
}

// Moves a successful read into `out` and passes an error on; on failure `out` keeps its earlier
// value.
template <class T>
reader::Read<void> assign(reader::Read<T> read, T& out) {
  if (!read) return std::unexpected(std::move(read.error()));
  out = std::move(*read);
  return {};
}

// JSON null reads as none.
template <class T, class Read>
reader::Read<void> assign_optional(const core::Json& value, Read read, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  // Reads into a local first, so `out` is not set to a half-made value when the read fails.
  T inner{};
  if (auto done = assign<T>(read(value), inner); !done) return done;
  out = std::move(inner);
  return {};
}

}  // namespace

// Unset values are written as null, so every entry carries the same eight keys.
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

// Reuses the other overload by building its struct. The initialisers are positional and must
// follow the field order of MeetingTranscript; the closing nullopt means that a row converted this
// way never shows "word_timings".
OrderedJson segment_json(const repo::Transcript& row) {
  return segment_json(repo::MeetingTranscript{row.id, row.transcript, row.timestamp, row.audio_start_time,
                                              row.audio_end_time, row.duration, row.speaker, std::nullopt});
}

// Carries every segment in one reply, without paging. The two dates are copied as they stand,
// whereas metadata_json formats its own with rfc3339().
OrderedJson details_json(const repo::MeetingDetails& details) {
  OrderedJson json = OrderedJson::object();
  json["id"] = details.id;
  json["title"] = details.title;
  json["created_at"] = details.created_at;
  json["updated_at"] = details.updated_at;
  json["duration_seconds"] = or_null(details.duration_seconds);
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
  json["duration_seconds"] = or_null(meeting.duration_seconds);
  // The participants field of this model has to be parsed into names first; details_json already
  // receives a list.
  json["participants"] = names_json(repo::parse_participants(meeting.participants));
  return json;
}

OrderedJson page_json(const repo::TranscriptPage& page, std::int64_t offset) {
  OrderedJson segments = OrderedJson::array();
  for (const auto& row : page.transcripts) segments.push_back(segment_json(row));
  OrderedJson json = OrderedJson::object();
  json["transcripts"] = std::move(segments);
  json["total_count"] = page.total;
  // The length is the number of rows actually returned, not the limit asked for, so a short last
  // page is judged correctly.
  json["has_more"] = more_after(offset, static_cast<std::int64_t>(page.transcripts.size()), page.total);
  return json;
}

// "matchContext" is the one camelCase key written here; the receiver looks keys up by their exact
// spelling.
OrderedJson search_hit_json(const repo::TranscriptSearchResult& hit) {
  OrderedJson json = OrderedJson::object();
  json["id"] = hit.id;
  json["title"] = hit.title;
  json["matchContext"] = hit.match_context;
  json["timestamp"] = hit.timestamp;
  return json;
}

std::expected<repo::SegmentInput, std::string> read_transcript_segment(const core::Json& value) {
  if (auto object = reader::read_object(value, "TranscriptSegment"); !object)
    return std::unexpected(std::move(object.error()));
  repo::SegmentInput segment;
  std::string id;  // checked, never stored: every stored segment gets a new id
  // Keys are read in the order they were sent, so the first mismatch reported is the first one sent.
  for (const auto& item : value.items()) {
    const std::string& key = item.key();
    const core::Json& field = item.value();
    // Starts out as success, so a key that matches no branch below falls through the error check
    // and is ignored.
    reader::Read<void> read;
    if (key == "id" || key == "text" || key == "timestamp") {
      std::string& out = key == "id" ? id : key == "text" ? segment.text : segment.timestamp;
      read = assign(reader::read_text(field), out);
    } else if (key == "audio_start_time") {
      read = assign_optional(field, reader::read_f64, segment.audio_start_time);
    } else if (key == "audio_end_time") {
      read = assign_optional(field, reader::read_f64, segment.audio_end_time);
    } else if (key == "duration") {
      read = assign_optional(field, reader::read_f64, segment.duration);
    } else if (key == "speaker") {
      read = assign_optional(field, reader::read_text, segment.speaker);
    } else if (key == "word_timings") {
      read = assign_optional(field, reader::read_text, segment.word_timings);
    }
    if (!read) return std::unexpected(std::move(read.error()));
  }
  // Presence is checked only after the loop, so a wrong type in a sent field is reported before a
  // missing one. {"id": 7} fails on the id, while {"id": "a", "text": "hi"} passes the loop and
  // fails here on the timestamp.
  for (const char* key : {"id", "text", "timestamp"}) {
    if (auto present = reader::field(value, key); !present) return std::unexpected(std::move(present.error()));
  }
  return segment;
}

}  // namespace api
