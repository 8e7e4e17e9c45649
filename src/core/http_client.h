#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "core/clock.h"
#include "core/http_status.h"

// The one HTTP client of the core (libcurl): TLS, JSON bodies, multipart uploads, streamed responses,
// range requests and time-outs. Every call blocks its thread until the exchange has ended; a caller that
// must give up earlier hands the request a CancellationToken, and the call returns `cancelled` as soon as
// the token fires (the request is abandoned wherever it stands).
//
// Time limits, each optional and each measured on `Request::clock` (tests move a ManualClock instead of
// waiting):
//   timeout        the whole exchange, connecting to the last body byte
//   head_timeout   until the response head (status and headers) has arrived
//   body_timeout   from the response head to the last body byte
//   stall_timeout  between two blocks of the body (the head counts as the first): a stalled download
//                  fails with `stalled` however long it has run
// A failure says whether the response head had arrived (`Error::after_head`), so callers can tell a
// request that was never answered from a body that broke off.
namespace core::http {

struct Header {
  std::string name;
  std::string value;
};

struct MultipartPart {
  std::string name;
  std::string data;                           // the bytes, or
  std::optional<std::filesystem::path> file;  // a file to stream
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::vector<MultipartPart> multipart;  // when not empty, sent as multipart/form-data instead of body
  std::chrono::milliseconds connect_timeout{10'000};
  std::optional<std::chrono::milliseconds> timeout;  // whole transfer; none by default
  std::optional<std::chrono::milliseconds> head_timeout;
  std::optional<std::chrono::milliseconds> body_timeout;
  std::optional<std::chrono::milliseconds> stall_timeout;
  const Clock* clock = nullptr;             // the real clock when none is given
  std::optional<std::uint64_t> range_from;  // "Range: bytes=N-"
  bool follow_redirects = true;
  const std::atomic<bool>* cancel = nullptr;  // checked while transferring
  std::optional<CancellationToken> cancel_token;
  // Called once with the final response's status and headers as soon as they have arrived, before any body
  // byte (downloads size their progress and refuse error pages before writing anything).
  std::function<void(long status, const std::vector<Header>& headers)> on_head;
};

struct Response {
  long status = 0;
  std::string reason;           // the status line's reason phrase, else the standard one for the code
  std::vector<Header> headers;  // names lower-cased
  std::string body;             // empty when streamed
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind { timeout, connect, tls, cancelled, write, stalled, other };
struct Error {
  ErrorKind kind;
  std::string message;
  bool after_head = false;  // the response head had arrived when the exchange failed
};

// A request whose headers fail is_valid_header_name or is_valid_header_value (core/http_status.h) is refused
// before anything is sent.

std::expected<Response, Error> send(const Request& request);

// Streams the response body to `on_data` (return false to stop, which reports `cancelled`).
std::expected<Response, Error> send_streaming(const Request& request,
                                              const std::function<bool(std::string_view)>& on_data);

// Any method may carry `Request::body` (a DELETE with a JSON body, for example).

// Convenience: JSON POST with "Content-Type: application/json".
std::expected<Response, Error> post_json(const std::string& url, const std::string& json_body,
                                         std::vector<Header> headers = {},
                                         std::optional<std::chrono::milliseconds> timeout = {});

}  // namespace core::http
