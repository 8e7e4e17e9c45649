/*
 * Turns optional hints into clean prompt text and joins them, with nullopt standing for a hint
 * that is absent or empty after cleaning.
 */
#include "whisper_engine/prompt_bias.h"

#include <algorithm>

#include "core/unicode_text.h"
#include "whisper_engine/unicode_text.h"

namespace whisper_engine {

std::optional<std::string> clean_hint(const std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  std::string without_nul = *text;
  std::erase(without_nul, '\0');
  // Trimming follows the NUL removal so that blanks behind a NUL go too, and precedes the cut so
  // that leading blanks don't use up max_chars.
  std::string cleaned = text::take_scalars(core::unicode::trim(without_nul), max_chars);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::optional<std::string> combine_hints(const std::optional<std::string>& context,
                                         const std::optional<std::string>& vocabulary) {
  if (context && vocabulary) return *context + ", " + *vocabulary;
  if (context) return context;
  return vocabulary;
}

}  // namespace whisper_engine
