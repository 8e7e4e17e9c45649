#pragma once

#include <string>
#include <string_view>

#include "core/http_client.h"

// How every model download words the failure of a try, so that a user can tell a server that refused from an
// address that could not be reached at all: only the second points at the user's own connection.
namespace core::http {

struct DownloadFailure {
  std::string text;     // "HTTP 403 Forbidden", "Connection failed: example.com could not be reached (...)"
  bool reached = true;  // a server answered
};

// A server's answer, in its own words: "HTTP 503 Service Unavailable".
DownloadFailure refused_by(long status);
// The name did not resolve or nothing accepted the connection; `detail` is the client's own text.
DownloadFailure not_reached(std::string_view url, std::string_view detail);
// The client's failure of a request that got no answer: unreachable, or another transport error.
DownloadFailure without_answer(std::string_view url, const Error& error);

// without_answer's text, followed by the advice when nothing could be reached: for downloads that try one
// address only.
std::string without_answer_message(std::string_view url, const Error& error);

// The closing sentence of a download that failed everywhere: a server problem when any server answered,
// the user's connection when none did.
std::string_view download_advice(bool any_server_answered);

}  // namespace core::http
