#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON-line protocol of the llama-helper child process: one compact JSON object per line each way.
namespace summary::summary_engine::protocol {

// A generate request; every key is written, unset values as null, in this order.
struct Request {
  std::string prompt;
  std::optional<std::int32_t> max_tokens;
  std::optional<std::uint32_t> context_size;
  std::optional<std::string> model_path;
  std::optional<float> temperature;
  std::optional<std::int32_t> top_k;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop_tokens;
};

// {"type":"generate",...} without the line feed; floats in the shortest form that reads back to the same
// 32-bit value (0.95f as 0.95), texts with invalid UTF-8 replaced by U+FFFD.
std::string encode(const Request& request);
std::string encode_ping();      // {"type":"ping"}
// {"type":"tokenize","text":…,"model_path":…}: the model's tokens of a text (no start token added).
std::string encode_tokenize(std::string_view text, std::string_view model_path);
std::string encode_shutdown();  // {"type":"shutdown"}

// A reply to a generate request: a "response" (its "text", and an "error" that fails it when present) or an
// "error" (its "message").
struct Response {
  bool is_error = false;             // the "error" variant
  std::string text;                  // "text" of a response, "message" of an error
  std::optional<std::string> error;  // "error" of a response
};

// The trimmed line must be exactly one such object; the failure is the reader's description.
std::expected<Response, std::string> parse_response(std::string_view line);

// The reply to a tokenize request, {"type":"tokens","starts":[…]}: the byte offset where each token starts;
// an {"type":"error","message":…} fails with its message, anything else with the reader's description.
std::expected<std::vector<std::size_t>, std::string> parse_tokens(std::string_view line);

// A ping passes on any JSON object whose "type" is "pong"; other JSON fails with "Unexpected ping response:
// <line>", text that is not JSON with the reader's description.
std::expected<void, std::string> check_pong(std::string_view line);

}  // namespace summary::summary_engine::protocol
