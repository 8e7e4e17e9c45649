#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "llm/llm_client.h"

namespace app {
class AppHandle;
}
namespace database {
class Pool;
}

// A meeting report made in the background: its outcome is only written to the meeting's summary process
// row, which the status command reads back. One cancellation token per running meeting.
namespace summary::service {

struct RunRequest {
  std::string meeting_id;
  std::string text;
  std::string provider;
  std::string model;
  std::string custom_prompt;
  std::string template_id;
  std::optional<std::string> language;
};

// Runs on the caller's thread until the outcome is written; never fails towards the caller.
void process_transcript_background(app::AppHandle& app, std::shared_ptr<database::Pool> pool, const RunRequest& request,
                                   const llm::ChatClient& client = {});
// Logged, never passed on.
void update_process_failed(database::Pool& pool, std::string_view meeting_id, std::string_view error);

// A token registered earlier for the meeting is replaced, not cancelled.
core::CancellationToken register_cancellation_token(std::string_view meeting_id);
// True when a registered run was found and cancelled; it stays registered until the run ends.
bool cancel_summary(std::string_view meeting_id);
void cleanup_cancellation_token(std::string_view meeting_id);

// The report as stored: without its title line (the line the meeting's name was read from). Text before
// that line stays; white space after it goes.
std::string remove_title_line(std::string_view markdown);

}  // namespace summary::service
