#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace whisper_engine {

inline constexpr std::size_t kMaxContextBiasChars = 600;
inline constexpr std::size_t kMaxVocabularyBiasChars = 400;

// A hint as whisper.cpp can take it: NUL removed (the prompt is a C string), trimmed, cut to
// `max_chars` scalar values; nothing when empty.
std::optional<std::string> clean_hint(const std::optional<std::string>& text, std::size_t max_chars);

// "context, vocabulary", or whichever is present.
std::optional<std::string> combine_hints(const std::optional<std::string>& context,
                                         const std::optional<std::string>& vocabulary);

}  // namespace whisper_engine
