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
//
// Size: a server may answer anything, of any length. Every exchange that keeps a body in memory has a limit
// (`Request::max_body`); what lies beyond it is never read.
namespace core::http {

// What `send` keeps of a body when the caller names no limit of its own.
inline constexpr std::size_t kDefaultMaxBody = 16 * 1024 * 1024;
// The response head (status line and every header, redirects included) is refused past this.
inline constexpr std::size_t kMaxHeadBytes = 256 * 1024;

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
  // The most body bytes the caller takes in. Past it the exchange fails with `too_large` (at once, before any
  // body byte, when the reply announces a longer Content-Length); with `cut_body` it ends there instead, as a
  // success holding the first `max_body` bytes (`Response::body_cut`). `send` keeps bodies in memory and so
  // always has a limit, kDefaultMaxBody unless set; a streamed body has none unless set.
  std::optional<std::size_t> max_body;
  bool cut_body = false;
  // A pause before sending, on `clock` (a retry's wait); send_async holds no thread through it. The time
  // limits count from the end of the pause.
  std::optional<std::chrono::milliseconds> send_after;
};

struct Response {
  long status = 0;
  std::string reason;           // the status line's reason phrase, else the standard one for the code
  std::vector<Header> headers;  // names lower-cased
  std::string body;             // empty when streamed
  bool body_cut = false;        // the body went on past `Request::max_body` and was not read further
  std::optional<std::string> header(std::string_view name) const;
};

// too_large: the reply went past a size limit. refused: the request was not sent at all because it cannot
// be (a header HTTP does not allow); sending it again would fail the same way.
enum class ErrorKind { timeout, connect, tls, cancelled, write, stalled, too_large, refused, other };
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

// Sends without holding the caller's thread: one thread of the client's own drives every exchange sent this
// way, however many wait on slow servers, and `done` runs on that thread once the exchange has ended. So
// `done` (and `on_head`) must be short: longer work goes on to the runtime. The body is kept as by `send`.
using Done = std::function<void(std::expected<Response, Error>)>;
void send_async(Request request, Done done);

// Any method may carry `Request::body` (a DELETE with a JSON body, for example).

// Convenience: JSON POST with "Content-Type: application/json".
std::expected<Response, Error> post_json(const std::string& url, const std::string& json_body,
                                         std::vector<Header> headers = {},
                                         std::optional<std::chrono::milliseconds> timeout = {});

}  // namespace core::http
