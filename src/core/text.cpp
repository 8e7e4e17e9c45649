/*
 * Trims, tests and lower-cases ASCII text without consulting the locale; trim returns a view into
 * its argument, whose characters must outlive it.
 */
#include "core/text.h"

namespace core::text {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

bool is_blank(std::string_view text) { return text.find_first_not_of(kSpaces) == std::string_view::npos; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes outside A-Z, UTF-8 sequences included, stay unchanged.
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace core::text
