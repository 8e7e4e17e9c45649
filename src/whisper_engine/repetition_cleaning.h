#pragma once

#include <string>
#include <string_view>

namespace whisper_engine {

// Drops hallucinated closings, stutters and texts of too few distinct characters or too many repeated
// words, removes sound tags such as "[laughter]" or "(applause)", and collapses repeated words and short
// repeated phrases. Pure; never fails.
std::string clean_repetitive_text(std::string_view text);

}  // namespace whisper_engine
