/*
 * Maps status codes to their standard text and checks whether a header name or value is allowed in
 * a request. `status_text` builds on `reason_phrase`, which searches a fixed table; the two header
 * checks are separate byte scans that stop at the first bad byte. No mutable state is kept, so
 * calls may come in any order and from several threads.
 */
#include "core/http_status.h"

#include <string_view>
#include <utility>

namespace core::http {
namespace {

// The search takes the first match, so rows need no order, but a second row for the same code
// would never be reached.
constexpr std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

// The view points into string literals, so it stays valid for the whole run.
std::string_view reason_phrase(long status) {
  for (const auto& [code, reason] : kReasons)
    if (code == status) return reason;
  return {};
}

std::string status_text(long status) {
  const auto reason = reason_phrase(status);
  // 404 gives "404 Not Found"; 299, which has no row, gives just "299".
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

bool is_valid_header_name(std::string_view name) {
  // Without this an empty name would pass, since the loop would find no bad byte.
  if (name.empty()) return false;
  constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  for (unsigned char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // "X-Id" passes; "X Id" and "X:Id" fail, as neither space nor colon is in the set.
    if (!alnum && kTokenPunctuation.find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  // `unsigned char` matters: where char is signed, byte 0xC3 would read as -61 and be refused as
  // below 32. Refusing CR and LF keeps a value from ending its line and starting another header.
  // An empty value passes.
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

}  // namespace core::http
