#pragma once

#include <string_view>

// Ordinary words of English and German (Debian's word lists, compiled in), looked up by the vocabulary
// corrector's match key: lower-cased letters and digits in UTF-8.
namespace parakeet_engine::word_lists {

// Everyday words (English's common tier, German's words other than nouns and names): what a recogniser
// writes when it heard that word, not a term it misheard.
bool is_common(std::string_view key);
// Any word of the lists, names included.
bool is_known(std::string_view key);

}  // namespace parakeet_engine::word_lists
