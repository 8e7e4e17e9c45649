/*
 * Runs one summary job from start to stored outcome: it registers a cancellation token, resolves
 * the model's configuration, gathers the meeting's date and spelling terms, has the processor
 * write the report, and records the run as cancelled, failed or completed. The token registry is
 * the state shared between the job's thread and the thread that cancels, and one mutex guards it.
 * This relies on copies of a token sharing their cancelled state, because the registry, the job
 * and the processor's request each hold their own. Database failures are logged here and do not
 * reach the caller.
 */
#include "summary/service.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "core/json.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "database/pool.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/summary_processes_repository.h"
#include "llm/llm_task.h"
#include "summary/action_items.h"
#include "summary/processor.h"

namespace summary::service {
namespace {

using database::repositories::MeetingsRepository;
using database::repositories::SummaryProcessesRepository;
constexpr const char* kTarget = "app_lib::summary::service";

std::mutex registry_mutex;
// Does not lock by itself: callers hold registry_mutex for as long as they use the map or an
// iterator into it. std::less<> lets find take a string_view without building a string.
std::map<std::string, core::CancellationToken, std::less<>>& registry() {
  static std::map<std::string, core::CancellationToken, std::less<>> tokens;
  return tokens;
}

struct MeetingFacts {
  std::optional<std::string> date;
  std::vector<std::string> participants;
};

// Both a failed query and a missing meeting give empty facts instead of an error, so the summary
// still runs, with today's date and without participant names.
MeetingFacts meeting_facts(database::Pool& pool, std::string_view meeting_id) {
  auto meeting = MeetingsRepository::get_meeting_metadata(pool, meeting_id);
  if (!meeting) {
    core::log::warn(kTarget, "Failed to fetch meeting date: {}, will use current date", meeting.error().text());
    return {};
  }
  if (!*meeting) {
    core::log::info(kTarget, "Meeting not found for date lookup, will use current date");
    return {};
  }
  MeetingFacts facts;
  // The day is cut from the stored instant without any time zone conversion: 2024-03-05 23:30
  // gives "2024-03-05", padded with zeros.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>((*meeting)->created_at.instant)};
  facts.date = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                           static_cast<unsigned>(day.day()));
  core::log::info(kTarget, "Using meeting date for summary: {}", *facts.date);
  facts.participants = database::repositories::parse_participants((*meeting)->participants);
  return facts;
}

// Written when the run ends. api_cancel_summary writes the same status as soon as the user asks,
// so a row may get it twice.
void mark_cancelled(database::Pool& pool, std::string_view meeting_id) {
  core::log::info(kTarget, "Summary generation was cancelled for meeting_id: {}", meeting_id);
  if (auto done = SummaryProcessesRepository::update_process_cancelled(pool, meeting_id); !done)
    core::log::error(kTarget, "Failed to update DB status to cancelled for {}: {}", meeting_id, done.error().text());
}

// Renames the meeting after the report's title, stores the report without it and extracts the action items.
void store_report(app::AppHandle& app, database::Pool& pool, const RunRequest& request,
                  const processor::SummaryResult& report, double seconds) {
  core::log::info(kTarget, "\u2713 Successfully processed {} chunks for meeting_id: {}. Duration: {:.2f}s",
                  report.chunk_count, request.meeting_id, seconds);
  core::log::info(kTarget, "final markdown is {}", core::log::size_of(report.markdown));
  std::string markdown = report.markdown;
  // Without a title, or with an empty one, the meeting keeps its name and the report is stored
  // whole. For "# Weekly sync\n\nText" the name becomes "Weekly sync" and "Text" is stored.
  if (auto title = processor::extract_meeting_name_from_markdown(markdown); title && !title->empty()) {
    core::log::info(kTarget, "Updating meeting name ({}) for meeting_id: {}", core::log::size_of(*title),
                    request.meeting_id);
    if (auto renamed = MeetingsRepository::update_meeting_title(pool, request.meeting_id, *title); !renamed)
      core::log::error(kTarget, "Failed to update meeting name for {}: {}", request.meeting_id, renamed.error().text());
    core::log::info(kTarget, "Stripping title from final_markdown");
    markdown = remove_title_line(markdown);
  }
  // api_get_summary parses this text again and hands the object out as "data", so the "markdown"
  // key is part of what the interface reads.
  const core::Json stored = {{"markdown", markdown}};
  auto saved = SummaryProcessesRepository::update_process_completed(pool, request.meeting_id, core::to_compact(stored),
                                                                    report.chunk_count, seconds);
  if (saved) {
    core::log::info(kTarget, "Summary saved successfully for meeting_id: {}", request.meeting_id);
  } else {
    core::log::error(kTarget, "Failed to save completed process for {}: {}", request.meeting_id, saved.error().text());
    // Left PENDING the interface would wait for ever; the backup comes back with the failure.
    update_process_failed(pool, request.meeting_id, saved.error().text());
  }
  // Comes after the row is written, so the report can already be read while the items are
  // extracted, and a failure here leaves the stored outcome as it is.
  auto items = action_items::extract_for_meeting(app, pool, request.meeting_id, request.provider, request.model,
                                                 request.language);
  // A failure to read the answer quotes its first words for the person; the log keeps what kind it was.
  if (!items)
    core::log::warn(kTarget, "Action item extraction failed for meeting {}: {}", request.meeting_id,
                    items.error().substr(0, items.error().find(": ")));
}

}  // namespace

// The pool is held by shared_ptr for the length of the job, while app is a plain reference that
// has to outlive it.
void process_transcript_background(app::AppHandle& app, std::shared_ptr<database::Pool> pool, const RunRequest& request,
                                   const llm::ChatClient& client) {
  const auto started = std::chrono::steady_clock::now();
  core::log::info(kTarget, "Starting background processing for meeting_id: {}", request.meeting_id);
  // Registered before the slower steps, so that a cancel can find the run from here on. Each way
  // out below has to unregister it.
  core::CancellationToken token = register_cancellation_token(request.meeting_id);

  auto config = llm::resolve_llm_config(app, *pool, request.provider, request.model);
  if (!config) {
    // Without the cleanup on this early return the token would stay behind, and cancel_summary
    // would keep reporting an active run.
    update_process_failed(*pool, request.meeting_id, config.error());
    cleanup_cancellation_token(request.meeting_id);
    return;
  }
  // Has to come before the report is made, which works from this same config.
  llm::use_served_context(*config, request.model);
  core::log::info(kTarget, "\u2713 Using context threshold for {}: {} tokens", request.model, config->context_tokens);

  processor::SummaryRequest summary;
  summary.model = request.model;
  summary.transcript = request.text;
  summary.user_context = request.custom_prompt;
  summary.template_id = request.template_id;
  summary.language = request.language;
  summary.app_data_dir = core::paths::app_data_dir();
  summary.cancel_token = token;
  MeetingFacts facts = meeting_facts(*pool, request.meeting_id);
  summary.meeting_date = facts.date;
  summary.glossary_terms = std::move(facts.participants);
  for (auto& term : audio::recording::load_custom_vocabulary(app)) summary.glossary_terms.push_back(std::move(term));

  auto report = processor::generate_meeting_summary(client, *config, summary);
  // Allows one second attempt, with the same config object. The order of the conditions matters:
  // error() may only be read when there is no report, and a cancelled run must not be tried again.
  if (!report && !token.is_cancelled() && llm::learned_from_refusal(*config, request.model, report.error()))
    report = processor::generate_meeting_summary(client, *config, summary);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Unregister first, then look at the token. cancel_summary sets it under the same mutex, so a
  // cancel that found this token is visible to the check below. The other way round, a cancel
  // could be confirmed to the user while the report is still stored.
  cleanup_cancellation_token(request.meeting_id);

  // The token tells a cancelled run, whatever came back: a provider's failure that merely names the word
  // is a failure, and an answer that arrived after the user cancelled is not stored over the earlier one.
  if (token.is_cancelled()) return mark_cancelled(*pool, request.meeting_id);
  if (!report) return update_process_failed(*pool, request.meeting_id, report.error());
  if (report->chunk_count == 0 && report->markdown.empty())
    return update_process_failed(*pool, request.meeting_id, "Summary generation failed: No content was processed.");
  store_report(app, *pool, request, *report, seconds);
}

// The error text goes into the process row, from where api_get_summary returns it as "error".
void update_process_failed(database::Pool& pool, std::string_view meeting_id, std::string_view error) {
  core::log::error(kTarget, "Processing failed for meeting_id {}: {}", meeting_id, error);
  if (auto done = SummaryProcessesRepository::update_process_failed(pool, meeting_id, error); done) {
    core::log::info(kTarget, "Summary generation failed and backup restored for meeting_id: {}", meeting_id);
  } else {
    core::log::error(kTarget, "Failed to update DB status to failed for {}: {}", meeting_id, done.error().text());
  }
}

core::CancellationToken register_cancellation_token(std::string_view meeting_id) {
  core::CancellationToken token;
  std::lock_guard lock(registry_mutex);
  // Assigns over an existing entry. A plain insert would keep the old token, and cancel_summary
  // would then not reach the new run.
  registry().insert_or_assign(std::string(meeting_id), token);
  core::log::info(kTarget, "Registered cancellation token for meeting: {}", meeting_id);
  return token;
}

bool cancel_summary(std::string_view meeting_id) {
  {
    std::lock_guard lock(registry_mutex);
    auto found = registry().find(meeting_id);
    if (found != registry().end()) {
      core::log::info(kTarget, "Cancelling summary generation for meeting: {}", meeting_id);
      // Only signals: it does not wait for the run to stop. As the entry stays, a second cancel
      // before the run ends also returns true.
      found->second.cancel();
      return true;
    }
  }
  core::log::warn(kTarget, "No active summary generation found for meeting: {}", meeting_id);
  return false;
}

void cleanup_cancellation_token(std::string_view meeting_id) {
  std::lock_guard lock(registry_mutex);
  // A missing entry is no error, so calling this twice does no harm.
  if (auto found = registry().find(meeting_id); found != registry().end()) {
    registry().erase(found);
    core::log::info(kTarget, "Cleaned up cancellation token for meeting: {}", meeting_id);
  }
}

// Goes line by line to the first one starting with "# "; "## Topics" does not match. "Intro\n#
// Sync\n\n  Text\n" becomes "Intro\nText\n": the part before the title is copied, then the rest
// from its first visible character.
std::string remove_title_line(std::string_view markdown) {
  std::size_t at = 0;
  while (at <= markdown.size()) {
    std::size_t end = markdown.find('\n', at);
    std::string_view line = markdown.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with("# ")) {
      std::string out(markdown.substr(0, at));
      if (end != std::string_view::npos) {
        std::string_view rest = markdown.substr(end + 1);
        // Only the start of the trimmed view is used, as an offset into rest, so white space at
        // the end of the report stays. This needs trim to return a view into its argument, not
        // into a copy.
        std::string_view trimmed = core::unicode::trim(rest);
        if (!trimmed.empty()) out += rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
      }
      return out;
    }
    if (end == std::string_view::npos) break;
    // May equal the size when the text ends in a line break; the next round then sees an empty
    // last line and leaves the loop.
    at = end + 1;
  }
  return std::string(markdown);
}

}  // namespace summary::service
