#pragma once

#include <string>
#include <string_view>

// ASCII text helpers for names, keys, codes and protocol fields. Text a person wrote (vocabulary, titles)
// goes through ICU instead.
namespace core::text {

// The white space of the C locale: space, \t, \n, \v, \f, \r.
inline constexpr std::string_view kSpaces = " \t\n\v\f\r";

std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace core::text
