#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace app {
class AppHandle;
}

// What the settings commands share: the custom vocabulary's rules, the success answer, external links and the
// legacy profile backend's address.
namespace api {

inline constexpr std::size_t kMaxVocabularyTerms = 50;
inline constexpr std::size_t kMaxVocabularyTermLength = 40;  // Unicode scalar values

// Trimmed, cut to 40 scalars, blanks dropped, the first spelling of each lower-case form kept, at most 50.
std::vector<std::string> clean_vocabulary(const std::vector<std::string>& terms);
// What the Whisper engine's vocabulary bias becomes: the terms joined by ", ", none for an empty list.
std::optional<std::string> vocabulary_bias_text(const std::vector<std::string>& terms);

// {"status": "success", "message": message}
core::Json saved(std::string_view message);

// Hands `url` to the desktop as one argument; refuses a text beginning with "-" before starting anything.
std::expected<void, std::string> open_external_url(app::AppHandle& app, std::string_view url);

// The legacy profile backend's base address.
inline constexpr const char* kProfileBackendUrl = "http://localhost:5167";

}  // namespace api
