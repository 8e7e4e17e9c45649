#pragma once

#include <string>
#include <string_view>
#include <vector>

// Writes the user's custom vocabulary terms into recognised text: runs of one to four words whose letters
// and digits equal a term, or come within a few edits of it, become the term as the user wrote it.
namespace parakeet_engine::vocabulary {

// Replaces the vocabulary that apply_active uses (the running recording's).
void set_active_vocabulary(std::vector<std::string> terms);
std::string apply_active(std::string_view text);

std::string apply_vocabulary(std::string_view text, const std::vector<std::string>& vocabulary);

// The lower-cased letters and digits of a text.
std::string normalize(std::string_view text);
// The run of characters that are neither letters nor digits at the end of a text.
std::string trailing_of(std::string_view text);

}  // namespace parakeet_engine::vocabulary
