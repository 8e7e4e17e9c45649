#pragma once

#include <functional>
#include <optional>
#include <string>

// The process-wide transcription language preference as the engine reads it: the shell's preference, or a
// source a test puts in its place.
namespace whisper_engine {

using LanguagePreferenceSource = std::function<std::optional<std::string>()>;

void set_language_preference_source(LanguagePreferenceSource source);
std::optional<std::string> get_language_preference();

}  // namespace whisper_engine
