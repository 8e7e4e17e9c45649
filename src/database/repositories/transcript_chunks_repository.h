#pragma once

#include <cstdint>
#include <string_view>

#include "database/error.h"
#include "database/pool.h"

// Per meeting, the transcript text and chunking parameters that were handed to summarisation.
namespace database::repositories {

class TranscriptChunksRepository {
 public:
  // Replaces every stored column of the meeting's row, created_at included.
  static Result<void> save_transcript_data(Pool& pool, std::string_view meeting_id, std::string_view transcript_text,
                                           std::string_view model, std::string_view model_name, std::int32_t chunk_size,
                                           std::int32_t overlap);
};

}  // namespace database::repositories
