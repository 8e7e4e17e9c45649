/*
 * Answers the interface's commands to start, poll, cancel and edit a meeting's summary. Starting
 * resets the process row, saves the transcript and hands the work to a background job, so the
 * answer comes before there is a report. From then on the row is the link: the job writes its
 * outcome there and polling reads it back. Cancelling goes through the service's token registry
 * first and the row second. Nothing is kept here between calls, and failures go back to the caller
 * as texts.
 */
#include <fmt/format.h>

#include <stdexcept>

#include "app/app_handle.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "database/manager.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/summary_processes_repository.h"
#include "database/repositories/transcript_chunks_repository.h"
#include "summary/command_bodies.h"
#include "summary/service.h"

namespace summary::bodies {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::MeetingsRepository;
using database::repositories::SummaryProcessesRepository;
constexpr const char* kTarget = "app_lib::summary::commands";

// A time that is not set goes out as an explicit null, so the key is present in the answer either
// way.
Json time_or_null(const std::optional<database::repositories::DateTimeUtc>& at) {
  return at ? Json(at->rfc3339()) : Json(nullptr);
}

}  // namespace

CommandResult api_process_transcript(CommandContext& ctx) {
  const auto& args = ctx.args;
  service::RunRequest request;
  request.text = args.text("text");
  // The argument "model" carries the provider and "modelName" the model itself; the log line below
  // prints the provider.
  request.provider = args.text("model");
  request.model = args.text("modelName");
  // A caller without a meeting gets a fresh id, returned below as process_id, which it needs for
  // polling or cancelling.
  request.meeting_id = args.opt_text("meetingId").value_or("meeting-" + core::ids::uuid_v4());
  // Chunk size and overlap are only saved with the transcript. RunRequest has no field for them,
  // so they do not steer how the job splits the text.
  const auto chunk_size = static_cast<std::int32_t>(args.opt_integer("chunkSize").value_or(40000));
  const auto overlap = static_cast<std::int32_t>(args.opt_integer("overlap").value_or(1000));
  request.custom_prompt = args.opt_text("customPrompt").value_or("");
  request.template_id = args.opt_text("templateId").value_or("daily_standup");
  request.language = args.opt_text("language");
  core::log::info(kTarget, "api_process_transcript (native) called for meeting_id: {}, model: {}", request.meeting_id,
                  request.provider);

  auto pool = database::registered_pool(ctx.app);
  // The reset has to be finished before the job is spawned; later, it could wipe out an outcome
  // the job had already written. A failure here or in the save below returns before any job
  // starts.
  if (auto reset = SummaryProcessesRepository::create_or_reset_process(*pool, request.meeting_id); !reset)
    return std::unexpected(fmt::format("Failed to initialize process: {}", reset.error().text()));
  if (auto saved = database::repositories::TranscriptChunksRepository::save_transcript_data(
          *pool, request.meeting_id, request.text, request.provider, request.model, chunk_size, overlap);
      !saved)
    return std::unexpected(fmt::format("Failed to save transcript data: {}", saved.error().text()));

  auto& app = ctx.app;
  // The job outlives this call, so pool and request are captured by value. The app is captured
  // through its own reference and not through ctx, which belongs to the command.
  app.runtime().spawn_blocking([&app, pool, request] { service::process_transcript_background(app, pool, request); });
  core::log::info(kTarget, "\U0001F680 Background task spawned for meeting_id: {}", request.meeting_id);
  return Json{{"message", "Summary generation started"}, {"process_id", request.meeting_id}};
}

// Gives the same seven keys whether or not a summary was ever started, so the interface can read
// both answers alike. Only a failed read of the process row makes the command itself fail.
CommandResult api_get_summary(CommandContext& ctx) {
  const std::string& meeting_id = ctx.args.text("meetingId");
  core::log::info(kTarget, "api_get_summary (native) called for meeting_id: {}", meeting_id);
  auto pool = database::registered_pool(ctx.app);
  // The result has two layers: !row means the query failed, !*row that it worked and found
  // nothing. **row further down is valid only after both checks.
  auto row = SummaryProcessesRepository::get_summary_data_with_chunks(*pool, meeting_id);
  if (!row) {
    core::log::error(kTarget, "Error retrieving summary for {}: {}", meeting_id, row.error().text());
    return std::unexpected(fmt::format("Failed to retrieve summary: {}", row.error().text()));
  }
  Json answer = Json::object();
  // A failed or empty lookup costs only the name, which is then null; the summary is still
  // returned.
  auto meeting = MeetingsRepository::get_meeting_metadata(*pool, meeting_id);
  if (!*row) {
    core::log::info(kTarget, "No summary process found for meeting_id: {}", meeting_id);
    // No row is the normal state of a meeting that has not been summarised, so it is answered as a
    // status and not as an error.
    answer["status"] = "idle";
    answer["meetingName"] = meeting && *meeting ? Json((*meeting)->title) : Json(nullptr);
    answer["meeting_id"] = meeting_id;
    answer["start"] = nullptr;
    answer["end"] = nullptr;
    answer["data"] = nullptr;
    answer["error"] = nullptr;
    return answer;
  }
  const auto& process = **row;
  Json data = nullptr;
  if (process.result) {
    try {
      data = Json::parse(*process.result);
    } catch (const Json::exception& error) {
      core::log::error(kTarget, "Failed to parse summary result JSON: {}", error.what());
      // A stored result that does not parse is answered as null data, with the row's status and
      // times intact.
      data = nullptr;
    }
  }
  Json name = nullptr;
  if (!meeting) {
    core::log::error(kTarget, "Failed to fetch meeting title: {}", meeting.error().text());
  } else if (!*meeting) {
    core::log::warn(kTarget, "Meeting not found for meeting_id: {}", meeting_id);
  } else {
    core::log::info(kTarget, "Fetched meeting title: {}", core::log::size_of((*meeting)->title));
    name = (*meeting)->title;
  }
  // The interface gets the status in lower case, so a row holding PENDING is reported as
  // "pending".
  const std::string status = core::text::ascii_lower(process.status);
  core::log::info(kTarget, "Summary status for {}: {}, has_data: {}, meeting_name: {}", meeting_id, status,
                  !data.is_null(), name.is_null() ? std::string("None") : name.get<std::string>());
  answer["status"] = status;
  answer["meetingName"] = name;
  answer["meeting_id"] = meeting_id;
  answer["start"] = time_or_null(process.start_time);
  answer["end"] = time_or_null(process.end_time);
  // Moved only now because the log line above still asks whether there is data.
  answer["data"] = std::move(data);
  answer["error"] = process.error ? Json(*process.error) : Json(nullptr);
  return answer;
}

CommandResult api_cancel_summary(CommandContext& ctx) {
  const std::string& meeting_id = ctx.args.text("meetingId");
  core::log::info(kTarget, "api_cancel_summary called for meeting_id: {}", meeting_id);
  // Finding no run is answered as a success with its own message. The return also keeps the row
  // untouched, so a report that is already finished is not marked cancelled.
  if (!service::cancel_summary(meeting_id)) {
    core::log::warn(kTarget, "No active summary generation found for meeting_id: {}", meeting_id);
    return Json{{"meeting_id", meeting_id}, {"message", "No active summary generation to cancel"}};
  }
  auto pool = database::registered_pool(ctx.app);
  // Written at once, without waiting for the job to notice its token, so the next poll already
  // sees the cancelled status. If this write fails the command reports an error, though the run
  // has been told to stop.
  if (auto done = SummaryProcessesRepository::update_process_cancelled(*pool, meeting_id); !done) {
    core::log::error(kTarget, "Failed to update DB status to cancelled for {}: {}", meeting_id, done.error().text());
    return std::unexpected(fmt::format("Failed to update cancellation status: {}", done.error().text()));
  }
  core::log::info(kTarget, "Successfully cancelled summary generation for meeting_id: {}", meeting_id);
  return Json{{"meeting_id", meeting_id}, {"message", "Summary generation cancelled successfully"}};
}

CommandResult api_save_meeting_summary(CommandContext& ctx) {
  const std::string& meeting_id = ctx.args.text("meetingId");
  core::log::info(kTarget, "api_save_meeting_summary (native) called for meeting_id: {}", meeting_id);
  auto pool = database::registered_pool(ctx.app);
  constexpr const char* kNotSaved = "Meeting not found or can't convert the json";
  // An edit needs a report to edit: without a summary row nothing would be stored, yet the answer would say
  // it was.
  auto row = SummaryProcessesRepository::get_summary_data(*pool, meeting_id);
  if (!row) return std::unexpected(row.error().text());
  if (!*row) {
    // Looked up only to choose the message: a meeting known to be missing gets kNotSaved, while an
    // existing meeting without a summary, or a failed lookup, gets "Summary not found".
    auto meeting = MeetingsRepository::get_meeting_metadata(*pool, meeting_id);
    if (meeting && !*meeting) {
      core::log::warn(kTarget, "Meeting not found or invalid JSON for meeting_id: {}", meeting_id);
      return std::unexpected(std::string(kNotSaved));
    }
    return std::unexpected(fmt::format("Summary not found for meeting_id: {}", meeting_id));
  }
  auto saved = SummaryProcessesRepository::update_meeting_summary(*pool, meeting_id, ctx.args.json("summary"));
  if (!saved) {
    core::log::error(kTarget, "Failed to save meeting summary for {}: {}", meeting_id, saved.error().text());
    return std::unexpected(saved.error().text());
  }
  // The update can succeed as a query and still report false for nothing stored. That must not be
  // answered as saved, so it becomes an error too.
  if (!*saved) {
    core::log::warn(kTarget, "Meeting not found or invalid JSON for meeting_id: {}", meeting_id);
    return std::unexpected(std::string(kNotSaved));
  }
  core::log::info(kTarget, "Summary saved successfully for meeting_id: {}", meeting_id);
  return Json{{"message", "Meeting summary saved successfully"}};
}

}  // namespace summary::bodies
