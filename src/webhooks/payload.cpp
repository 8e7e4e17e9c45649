/*
 * Builds the JSON documents sent to webhook endpoints and turns them into body text.
 * build_meeting_payload reads a meeting and its segments from the database, adds the parts that
 * the endpoint's switches ask for, and passes each row to a small function that shapes one object.
 * Summaries go through sections_of, which both the Markdown and the section list draw on.
 * read_context checks the caller's context before it is given to the builder, and write_document
 * is the last step, giving the text to be sent. Failures are returned as text in std::expected.
 */
#include "webhooks/payload.h"

#include <algorithm>

#include "core/json_reader.h"
#include "core/time.h"
#include "core/unicode_text.h"
#include "database/repositories/action_items_repository.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/summary_processes_repository.h"
#include "database/repositories/transcripts_repository.h"

namespace webhooks::payload {
namespace {

namespace jr = core::json_reader;
namespace repos = database::repositories;
template <class T>
using Read = std::expected<T, std::string>;

// Left out even when their value has the shape of a section.
constexpr std::string_view kNeverSections[] = {"markdown", "MeetingName", "summary_json", "_section_order"};

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_number(const std::optional<double>& number) { return number ? Json(*number) : Json(nullptr); }

// The members that are sections, in byte order of their keys: a string `title` and an array `blocks`,
// each block's string `content` a line.
struct Section {
  std::string title;
  std::vector<std::string> lines;
};

// Tolerant by design of its checks: a member or block of the wrong shape is skipped and the rest
// still counts, and a result that is not an object gives an empty list.
std::vector<Section> sections_of(const Json& result) {
  std::vector<Section> sections;
  if (!result.is_object()) return sections;
  std::vector<std::string> keys;
  for (const auto& member : result.items()) keys.push_back(member.key());
  // Sorted here so that the section order does not depend on how Json stores its members.
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    if (std::ranges::find(kNeverSections, key) != std::end(kNeverSections)) continue;
    const Json& value = result.at(key);
    if (!value.is_object()) continue;
    auto title = value.find("title");
    auto blocks = value.find("blocks");
    // Both members are needed, but `blocks` may be empty: the section then has a title and no
    // lines.
    if (title == value.end() || !title->is_string() || blocks == value.end() || !blocks->is_array()) continue;
    Section section{title->get<std::string>(), {}};
    for (const Json& block : *blocks) {
      if (!block.is_object()) continue;
      auto content = block.find("content");
      if (content != block.end() && content->is_string()) section.lines.push_back(content->get<std::string>());
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

Json meeting_object(const repos::MeetingModel& meeting, double duration, std::size_t segments) {
  return Json{{"id", meeting.id},
              {"title", meeting.title},
              {"createdAt", meeting.created_at.rfc3339()},
              {"updatedAt", meeting.updated_at.rfc3339()},
              {"durationSeconds", duration},
              {"segmentCount", segments}};
}

// Unknown speakers and times are written as null, so a receiver can tell a missing start from a
// start at 0.
Json segment_object(const repos::Transcript& segment) {
  return Json{{"id", segment.id},
              {"speaker", optional_text(segment.speaker)},
              {"text", segment.transcript},
              {"timestamp", segment.timestamp},
              {"start", optional_number(segment.audio_start_time)},
              {"end", optional_number(segment.audio_end_time)},
              {"duration", optional_number(segment.duration)}};
}

// One line per segment, with the speaker in front when there is one: "Ann" and "Hello" give "Ann:
// Hello", while a blank speaker gives just "Hello".
std::string transcript_text(const std::vector<repos::Transcript>& segments) {
  std::string text;
  bool first = true;
  for (const auto& segment : segments) {
    std::string line = segment.speaker && !core::unicode::trim(*segment.speaker).empty()
                           ? *segment.speaker + ": " + segment.transcript
                           : segment.transcript;
    // The test is on the joined line, so only a segment with neither a speaker name nor text is
    // dropped.
    if (core::unicode::trim(line).empty()) continue;
    // The break goes before each line but the first, so the text has no newline added at its end.
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return text;
}

// All three outcomes have the same four keys. Without a job the status is "none"; with a job whose
// result is absent or unreadable, the job's own status is kept beside empty content.
Json summary_object(const std::optional<repos::SummaryProcess>& job) {
  if (!job) return Json{{"status", "none"}, {"markdown", ""}, {"sections", Json::array()}, {"raw", nullptr}};
  // With exceptions turned off, parse returns a discarded value for malformed text. An absent
  // result is given the same value, so one check covers both.
  Json result = job->result ? Json::parse(*job->result, nullptr, false) : Json(Json::value_t::discarded);
  if (result.is_discarded())
    return Json{{"status", job->status}, {"markdown", ""}, {"sections", Json::array()}, {"raw", nullptr}};
  return Json{{"status", job->status},
              {"markdown", summary_to_markdown(result)},
              {"sections", summary_to_sections(result)},
              {"raw", result}};
}

Json action_item_object(const repos::ActionItem& item) {
  return Json{{"id", item.id},
              {"text", item.text},
              {"owner", optional_text(item.owner)},
              {"dueDate", optional_text(item.due_date)},
              {"status", item.status},
              {"source", item.source}};
}

Json context_object(const std::optional<ParvolenContext>& context) {
  // Stands in for a missing context, so the object keeps its four keys, with nulls and an empty
  // name list.
  const ParvolenContext none;
  const ParvolenContext& c = context ? *context : none;
  return Json{{"appointmentId", optional_text(c.appointment_id)},
              {"attendeeNames", c.attendee_names},
              {"hostEmail", optional_text(c.host_email)},
              {"hostName", optional_text(c.host_name)}};
}

// A missing key and an explicit null both mean no text; another value that read_text refuses is an
// error, not an absence.
Read<std::optional<std::string>> read_optional_text(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  auto text = jr::read_text(*it);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

// Null gives no context, while an empty object gives a context with nothing set. The first member
// that cannot be read ends the call with its error.
std::expected<std::optional<ParvolenContext>, std::string> read_context(const Json& value) {
  if (value.is_null()) return std::optional<ParvolenContext>{};
  if (auto object = jr::read_object(value, "ParvolenContext"); !object) return std::unexpected(object.error());
  ParvolenContext context;
  auto appointment = read_optional_text(value, "appointmentId");
  if (!appointment) return std::unexpected(appointment.error());
  context.appointment_id = std::move(*appointment);
  // Only a missing key leaves the list empty here; a null is handed to read_strings, unlike the
  // text members, where null counts as absent.
  if (auto names = value.find("attendeeNames"); names != value.end()) {
    auto read = jr::read_strings(*names);
    if (!read) return std::unexpected(read.error());
    context.attendee_names = std::move(*read);
  }
  auto email = read_optional_text(value, "hostEmail");
  if (!email) return std::unexpected(email.error());
  context.host_email = std::move(*email);
  auto name = read_optional_text(value, "hostName");
  if (!name) return std::unexpected(name.error());
  context.host_name = std::move(*name);
  return std::optional<ParvolenContext>(std::move(context));
}

// A failed read makes the whole call fail, so a partial document is not returned. The meeting and
// its segments are read whatever the switches say, because the `meeting` object needs the segment
// count and the duration.
std::expected<Json, std::string> build_meeting_payload(database::Pool& pool, std::string_view meeting_id,
                                                       const config::WebhookIncludes& includes,
                                                       const std::optional<ParvolenContext>& context,
                                                       const core::Clock& clock) {
  auto meeting = repos::MeetingsRepository::get_meeting_metadata(pool, meeting_id);
  if (!meeting) return std::unexpected("Failed to load meeting: " + database::describe(meeting.error()));
  // The outer check was for a failed query; this one is for a query that worked but found no
  // meeting.
  if (!*meeting) return std::unexpected("Meeting " + std::string(meeting_id) + " not found");
  auto segments = repos::TranscriptsRepository::get_transcripts_for_meeting(pool, meeting_id);
  if (!segments) return std::unexpected("Failed to load transcripts: " + database::describe(segments.error()));

  // The latest time in any segment, using the start where the end is missing. Ends at 12.5 and 9.0
  // and a lone start at 14.0 give 14.0; no times at all give 0. Taking the maximum avoids relying
  // on segment order.
  double duration = 0.0;
  for (const auto& segment : *segments)
    if (auto end = segment.audio_end_time ? segment.audio_end_time : segment.audio_start_time)
      duration = std::max(duration, *end);

  Json document{{"event", "meeting.completed"},
                {"version", "1"},
                {"sentAt", core::time::rfc3339_utc(clock.system_now())},
                {"meeting", meeting_object(**meeting, duration, segments->size())}};
  // The optional parts are queried only when switched on, and their key is absent, not null, when
  // switched off.
  if (includes.summary) {
    auto job = repos::SummaryProcessesRepository::get_summary_data(pool, meeting_id);
    if (!job) return std::unexpected("Failed to load summary: " + database::describe(job.error()));
    document["summary"] = summary_object(*job);
  }
  // Either switch creates the `transcript` object, and each adds only its own member, so `text`
  // and `segments` can appear alone or together.
  if (includes.transcript || includes.segments) {
    Json transcript = Json::object();
    if (includes.transcript) transcript["text"] = transcript_text(*segments);
    if (includes.segments) {
      Json list = Json::array();
      for (const auto& segment : *segments) list.push_back(segment_object(segment));
      transcript["segments"] = std::move(list);
    }
    document["transcript"] = std::move(transcript);
  }
  if (includes.action_items) {
    auto items = repos::ActionItemsRepository::list_for_meeting(pool, meeting_id);
    if (!items) return std::unexpected("Failed to load action items: " + database::describe(items.error()));
    Json list = Json::array();
    for (const auto& item : *items) list.push_back(action_item_object(item));
    document["actionItems"] = std::move(list);
  }
  // When switched on, the key is written even without a context, with the empty values from
  // context_object.
  if (includes.parvolen_metadata) document["parvolen"] = context_object(context);
  return document;
}

// Carries all the top-level parts of a meeting report whatever an endpoint's switches say. Only
// the three times vary between calls, and no database is needed.
Json build_test_payload(const core::Clock& clock) {
  // Reads the clock on each call, so `sentAt`, `createdAt` and `updatedAt` may differ slightly.
  const auto now = [&] { return core::time::rfc3339_utc(clock.system_now()); };
  Json document{{"event", "webhook.test"}, {"version", "1"}, {"sentAt", now()}};
  document["meeting"] = Json{{"id", "test-meeting-0000"}, {"title", "Test meeting from Parvolen Log"},
                             {"createdAt", now()},        {"updatedAt", now()},
                             {"durationSeconds", 92.5},   {"segmentCount", 2u}};
  document["summary"] =
      Json{{"status", "completed"},
           {"markdown", "## Key Points\n\n- This is a test delivery\n- No real meeting data was sent"},
           {"sections", Json::array({Json{{"title", "Key Points"},
                                          {"blocks", {"This is a test delivery", "No real meeting data was sent"}}}})},
           {"raw", nullptr}};
  document["transcript"] = Json{{"text", "You: This is a test webhook delivery.\nRemote: Everything looks connected."},
                                {"segments", Json::array({Json{{"id", "seg-1"},
                                                               {"speaker", "You"},
                                                               {"text", "This is a test webhook delivery."},
                                                               {"start", 0.0},
                                                               {"end", 3.2}},
                                                          Json{{"id", "seg-2"},
                                                               {"speaker", "Remote"},
                                                               {"text", "Everything looks connected."},
                                                               {"start", 3.2},
                                                               {"end", 6.0}}})}};
  document["actionItems"] = Json::array();
  document["parvolen"] = context_object(std::nullopt);
  return document;
}

// Stored Markdown wins when it is a string that is not blank, and is returned untrimmed. Otherwise
// the text is built from the sections: the title "Key Points" with lines "a" and "b" gives "## Key
// Points", an empty line, "- a" and "- b". With no sections it is empty.
std::string summary_to_markdown(const Json& result) {
  if (result.is_object())
    if (auto markdown = result.find("markdown"); markdown != result.end() && markdown->is_string() &&
                                                 !core::unicode::trim(markdown->get_ref<const std::string&>()).empty())
      return markdown->get<std::string>();
  std::string text;
  for (const auto& section : sections_of(result)) {
    std::string part = "## " + section.title + "\n\n";
    for (std::size_t i = 0; i < section.lines.size(); ++i) part += (i ? "\n- " : "- ") + section.lines[i];
    // Every section starts with "## ", so an empty text means this is the first.
    text += text.empty() ? part : "\n\n" + part;
  }
  return text;
}

// Uses the sections even when stored Markdown exists, so the two forms can differ in content.
Json summary_to_sections(const Json& result) {
  Json list = Json::array();
  for (auto& section : sections_of(result)) list.push_back(Json{{"title", section.title}, {"blocks", section.lines}});
  return list;
}

// Sorting makes equal documents give equal bytes. dump throws on a string that is not valid UTF-8,
// and the catch turns that into an error value for callers that expect no exception.
std::expected<std::string, std::string> write_document(const Json& document) {
  try {
    return core::sorted_keys(document).dump();
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace webhooks::payload
