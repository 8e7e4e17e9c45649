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

// The one HTTP client of the core (libcurl): TLS, JSON bodies, multipart uploads, streamed responses,
// range requests and time-outs.
namespace core::http {

struct Header {
  std::string name;
  std::string value;
};

struct MultipartPart {
  std::string name;
  std::string data;                       // the bytes, or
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
  std::optional<std::uint64_t> range_from;           // "Range: bytes=N-"
  bool follow_redirects = true;
  const std::atomic<bool>* cancel = nullptr;  // checked while transferring
  // Streaming only: called once with the final response's status and headers before its first body byte
  // (downloads size their progress and refuse error pages before writing anything).
  std::function<void(long status, const std::vector<Header>& headers)> on_head;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // names lower-cased
  std::string body;             // empty when streamed
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind { timeout, connect, tls, cancelled, write, other };
struct Error {
  ErrorKind kind;
  std::string message;
};

std::expected<Response, Error> send(const Request& request);

// Streams the response body to `on_data` (return false to stop, which reports `cancelled`).
std::expected<Response, Error> send_streaming(const Request& request,
                                              const std::function<bool(std::string_view)>& on_data);

// Convenience: JSON POST with "Content-Type: application/json".
std::expected<Response, Error> post_json(const std::string& url, const std::string& json_body,
                                         std::vector<Header> headers = {},
                                         std::optional<std::chrono::milliseconds> timeout = {});

}  // namespace core::http
