#pragma once

#include <optional>
#include <string_view>

#include "database/error.h"
#include "database/pool.h"
#include "database/repositories/meeting_models.h"

namespace database::repositories {

struct MeetingNotesRepository {
  // Creates the row or replaces notes_markdown and updated_at (created_at and notes_json stay).
  static Result<void> save_notes(Pool& pool, std::string_view meeting_id, std::string_view notes_markdown);
  static Result<std::optional<MeetingNotesModel>> get_notes(Pool& pool, std::string_view meeting_id);
};

}  // namespace database::repositories
