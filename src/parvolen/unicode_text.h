#pragma once

#include <string_view>

// White space as the account service's texts need it: every Unicode White_Space character, not only ASCII.
namespace parvolen::unicode_text {

std::string_view trim(std::string_view text);
// True when the text holds no character other than white space (also when it is empty).
bool is_blank(std::string_view text);

}  // namespace parvolen::unicode_text
