#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/repositories/meeting_models.h"

namespace database {
class Pool;
}

// What the insight prompts take from a stored meeting. Only the transcript's read can fail: a missing row,
// title or report leaves its part out of the prompt.
namespace summary::material {

// "speaker: text" a segment ("Unknown" without a speaker, the text trimmed), one line each.
std::string transcript_text(const std::vector<database::repositories::Transcript>& segments);

struct MeetingHeading {
  std::string title;
  std::string date;  // of creation, UTC, "%Y-%m-%d"; empty without a row
};
MeetingHeading meeting_heading(database::Pool& pool, std::string_view meeting_id);

// The stored report's "markdown" as stored, when it says something.
std::optional<std::string> stored_report(database::Pool& pool, std::string_view meeting_id);

}  // namespace summary::material
