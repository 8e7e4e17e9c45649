#pragma once

#include <string_view>

namespace audio::transcription::hallucination {

// True for text a speech model tends to invent on noise: one word said four or more times, or a run of
// at least eight characters made of one or two characters (or one character at 80 % or more).
bool looks_like_hallucination(std::string_view text);

}  // namespace audio::transcription::hallucination
