#pragma once

#include <string>
#include <string_view>

// Status codes and header checks of HTTP, shared by the client and by whatever reports a status.
namespace core::http {

// The standard reason phrase of a status code ("Not Found"); empty for a code without one.
std::string_view reason_phrase(long status);
// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_text(long status);

// 2xx.
inline bool is_success(long status) { return status >= 200 && status <= 299; }

// A header name is a token of visible ASCII without separators; a value holds no control byte but tab
// (bytes 0-8, 10-31 and 127 are refused; bytes from 128 up pass).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace core::http
