/*
 * Handles the interface's requests to list, open, page through, save and search meetings. Each
 * handler takes its arguments by name from the context, makes one repository call on the database
 * pool registered for the app, and turns the result into JSON through the builders in
 * meeting_records. Failures are logged and returned as a plain string in the unexpected side of
 * CommandResult. The handlers share no state of their own, so no call here depends on an earlier
 * one.
 */
#include <fmt/format.h>

#include "core/log.h"
#include "database/manager.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "meetings/log_target.h"
#include "meetings/meeting_command_bodies.h"
#include "meetings/meeting_records.h"

namespace api {
using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::MeetingsRepository;
using database::repositories::TranscriptsRepository;
using detail::kLogTarget;

// The repository's error text goes back unchanged; the other handlers put a sentence of their own
// in front of it.
CommandResult api_get_meetings(CommandContext& ctx) {
  core::log::info(kLogTarget, "api_get_meetings called");
  auto meetings = MeetingsRepository::get_meetings_with_stats(*database::registered_pool(ctx.app));
  if (!meetings) {
    core::log::error(kLogTarget, "Error getting meetings: {}", meetings.error().text());
    return std::unexpected(meetings.error().text());
  }
  // Built as an explicit array, so having no meetings yields [] and not null.
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& meeting : *meetings) list.push_back(meeting_json(meeting));
  core::log::info(kLogTarget, "Successfully got {} meetings", meetings->size());
  return Json(list);
}

// There is no separate branch for an unknown id: whatever the repository reports as an error
// becomes the "Failed to retrieve" message.
CommandResult api_get_meeting(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_get_meeting called for meeting_id: {}", id);
  auto details = MeetingsRepository::get_meeting(*database::registered_pool(ctx.app), id);
  if (!details) {
    core::log::error(kLogTarget, "Error retrieving meeting {}: {}", id, details.error().text());
    return std::unexpected(fmt::format("Failed to retrieve meeting: {}", details.error().text()));
  }
  core::log::info(kLogTarget, "Successfully retrieved meeting {}", id);
  return Json(details_json(*details));
}

CommandResult api_get_meeting_metadata(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  core::log::info(kLogTarget, "api_get_meeting_metadata called for meeting_id: {}", id);
  auto meeting = MeetingsRepository::get_meeting_metadata(*database::registered_pool(ctx.app), id);
  if (!meeting) {
    core::log::error(kLogTarget, "Error retrieving meeting metadata {}: {}", id, meeting.error().text());
    return std::unexpected(fmt::format("Failed to retrieve meeting metadata: {}", meeting.error().text()));
  }
  // Two layers are unwrapped here: the outer one says whether the query worked, the inner one
  // whether a row was found. An unknown id is therefore logged as a warning and gets its own
  // message, and only after this check may `**meeting` be read.
  if (!*meeting) {
    core::log::warn(kLogTarget, "Meeting not found: {}", id);
    return std::unexpected(fmt::format("Meeting not found: {}", id));
  }
  core::log::info(kLogTarget, "Successfully retrieved meeting metadata {}", id);
  return Json(metadata_json(**meeting));
}

CommandResult api_get_meeting_transcripts(CommandContext& ctx) {
  const std::string& id = ctx.args.text("meetingId");
  const std::int64_t limit = ctx.args.integer("limit");
  const std::int64_t offset = ctx.args.integer("offset");
  core::log::info(kLogTarget, "api_get_meeting_transcripts called for meeting_id: {}, limit: {}, offset: {}", id, limit,
                  offset);
  auto page =
      MeetingsRepository::get_meeting_transcripts_paginated(*database::registered_pool(ctx.app), id, limit, offset);
  if (!page) {
    core::log::error(kLogTarget, "Error retrieving transcripts for meeting {}: {}", id, page.error().text());
    return std::unexpected(fmt::format("Failed to retrieve transcripts: {}", page.error().text()));
  }
  core::log::info(kLogTarget, "Successfully retrieved {} transcripts for meeting {} (total: {})",
                  page->transcripts.size(), id, page->total);
  // The offset given to the query must be the one given here, because has_more is computed from
  // it. With 120 segments, offset 50 and 50 rows give 100 < 120, so more follow; offset 100 and 20
  // rows give 120 < 120, so the page is the last.
  return Json(page_json(*page, offset));
}

// Converts the whole array before calling the repository, so one malformed segment fails the
// command with nothing saved. An empty array passes the loop and is still handed on as a meeting
// without segments.
CommandResult api_save_transcript(CommandContext& ctx) {
  const std::string& title = ctx.args.text("meetingTitle");
  const Json& elements = ctx.args.json("transcripts");
  const std::optional<std::string> folder = ctx.args.opt_text("folderPath");
  core::log::info(kLogTarget, "api_save_transcript called for a meeting titled with {}, segments: {}, folder_path: {}",
                  core::log::size_of(title), elements.size(), folder.value_or("None"));

  std::vector<database::repositories::SegmentInput> segments;
  segments.reserve(elements.size());
  for (const Json& element : elements) {
    auto segment = read_transcript_segment(element);
    if (!segment) {
      core::log::error(kLogTarget, "Failed to parse transcript segments: {}", segment.error());
      return std::unexpected(
          fmt::format("Invalid transcript data format: {}. Please check the data structure.", segment.error()));
    }
    segments.push_back(std::move(*segment));
  }

  auto meeting_id =
      TranscriptsRepository::save_transcript(*database::registered_pool(ctx.app), title, segments, folder);
  if (!meeting_id) {
    core::log::error(kLogTarget, "Error saving transcript for a meeting (title {}): {}", core::log::size_of(title),
                     meeting_id.error().text());
    return std::unexpected(fmt::format("Failed to save transcript: {}", meeting_id.error().text()));
  }
  core::log::info(kLogTarget, "Successfully saved transcript and created meeting with id: {}", *meeting_id);
  // The id comes from the repository, not from the caller; this reply is where the caller learns
  // it.
  return Json{{"meeting_id", *meeting_id}, {"message", "Transcript saved successfully"}, {"status", "success"}};
}

CommandResult api_search_transcripts(CommandContext& ctx) {
  const std::string& query = ctx.args.text("query");
  core::log::info(kLogTarget, "api_search_transcripts called with a query of {}", core::log::size_of(query));
  auto hits = TranscriptsRepository::search_transcripts(*database::registered_pool(ctx.app), query);
  if (!hits) {
    core::log::error(kLogTarget, "Error searching transcripts for a query of {}: {}", core::log::size_of(query),
                     hits.error().text());
    return std::unexpected(fmt::format("Failed to search transcripts: {}", hits.error().text()));
  }
  // A search without hits is a success and returns an empty array.
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& hit : *hits) list.push_back(search_hit_json(hit));
  core::log::info(kLogTarget, "Search completed successfully with {} results.", hits->size());
  return Json(list);
}

}  // namespace api
