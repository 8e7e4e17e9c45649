/*
 * Reads a meeting's title, date and report from the database and lays its transcript out as text.
 * The two lookups treat a failed read like a missing row, so callers get empty values and no
 * error.
 */
#include "summary/meeting_material.h"

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/unicode_text.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/summary_processes_repository.h"

namespace summary::material {

std::string transcript_text(const std::vector<database::repositories::Transcript>& segments) {
  std::string out;
  for (const auto& segment : segments) {
    // After the first segment the text holds at least ": ", so an empty segment still gets its own
    // line.
    if (!out.empty()) out += '\n';
    out += fmt::format("{}: {}", segment.speaker.value_or("Unknown"), core::unicode::trim(segment.transcript));
  }
  return out;
}

MeetingHeading meeting_heading(database::Pool& pool, std::string_view meeting_id) {
  // The outer test is for a failed read, the inner one for a meeting that does not exist.
  auto meeting = database::repositories::MeetingsRepository::get_meeting_metadata(pool, meeting_id);
  if (!meeting || !*meeting) return {};
  // RFC 3339 begins with the calendar date.
  return {(*meeting)->title, (*meeting)->created_at.rfc3339().substr(0, 10)};
}

std::optional<std::string> stored_report(database::Pool& pool, std::string_view meeting_id) {
  auto row = database::repositories::SummaryProcessesRepository::get_summary_data(pool, meeting_id);
  if (!row || !*row || !(*row)->result) return std::nullopt;
  auto json = core::json_reader::parse(*(*row)->result);
  if (!json || !json->is_object()) return std::nullopt;
  auto markdown = json->find("markdown");
  if (markdown == json->end() || !markdown->is_string()) return std::nullopt;
  std::string text = markdown->get<std::string>();
  // Trimming serves only this test; the report is returned with its own white space.
  if (core::unicode::trim(text).empty()) return std::nullopt;
  return text;
}

}  // namespace summary::material
