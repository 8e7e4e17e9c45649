/*
 * Writes requests to the helper process as single JSON lines and reads its replies back into
 * values or error texts. The writers assemble the line from a format string, which fixes the key
 * order, and pass every text through the JSON library for escaping. The readers share one pattern:
 * parse, turn a parser exception into a returned error, check the shape member by member, then
 * convert. Nothing is kept between calls, and the line feed after a request is left to the caller.
 */
#include "llm/builtin/protocol.h"

#include <fmt/format.h>

#include <cmath>

#include "core/json.h"

namespace summary::summary_engine::protocol {
namespace {

// The replacing error handler matters: with the library's default one, a text with invalid UTF-8
// would throw here. Line feeds inside the text come out escaped, which keeps a request on one
// line.
std::string json_text(std::string_view text) {
  return core::Json(std::string(text)).dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

// The shortest decimal form that reads back to the same float, always with a fraction or an exponent.
std::string float_text(float value) {
  // JSON has no spelling for infinity or NaN, so such a value is written like an unset one.
  if (!std::isfinite(value)) return "null";
  std::string text = fmt::format("{}", value);
  // A whole number prints without a point, so 1.0f gives "1" and becomes "1.0"; 0.95f gives "0.95"
  // and stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

template <class T, class F>
std::string or_null(const std::optional<T>& value, F&& write) {
  return value ? write(*value) : std::string("null");
}

}  // namespace

std::string encode(const Request& r) {
  auto number = [](auto v) { return std::to_string(v); };
  // An empty list is written as [] and an unset one as null, so the two stay distinct for the
  // reader.
  std::string stops = or_null(r.stop_tokens, [](const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + json_text(list[i]);
    return out + "]";
  });
  // Doubled braces stand for literal ones in the format string. The arguments are matched by
  // position, so a new key needs its argument at the same place in the list.
  return fmt::format(
      R"({{"type":"generate","prompt":{},"max_tokens":{},"context_size":{},"model_path":{},"temperature":{},"top_k":{},"top_p":{},"stop_tokens":{}}})",
      json_text(r.prompt), or_null(r.max_tokens, number), or_null(r.context_size, number),
      or_null(r.model_path, [](const std::string& p) { return json_text(p); }), or_null(r.temperature, float_text),
      or_null(r.top_k, number), or_null(r.top_p, float_text), stops);
}

std::string encode_ping() { return R"({"type":"ping"})"; }
std::string encode_shutdown() { return R"({"type":"shutdown"})"; }

std::string encode_tokenize(std::string_view text, std::string_view model_path) {
  return fmt::format(R"({{"type":"tokenize","text":{},"model_path":{}}})", json_text(text), json_text(model_path));
}

std::expected<std::vector<std::size_t>, std::string> parse_tokens(std::string_view line) {
  core::Json value;
  try {
    value = core::Json::parse(line);
  } catch (const core::Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!value.is_object() || !value.contains("type")) return std::unexpected(std::string("expected an object with a \"type\""));
  // Checked before the "tokens" case so that the helper's own message reaches the caller. An error
  // without a text message falls through to the general failure below.
  if (value["type"] == "error" && value.contains("message") && value["message"].is_string())
    return std::unexpected(value["message"].get<std::string>());
  // The quoted reply is cut to 200 bytes, as a list of offsets can be very long.
  if (value["type"] != "tokens" || !value.contains("starts") || !value["starts"].is_array())
    return std::unexpected("Unexpected tokenize response: " + std::string(line.substr(0, 200)));
  std::vector<std::size_t> starts;
  starts.reserve(value["starts"].size());
  for (const auto& start : value["starts"]) {
    // Rejects negative numbers and fractions, so -1 or 2.0 fails the whole reply. Neither the
    // order of the offsets nor their range is checked here.
    if (!start.is_number_unsigned()) return std::unexpected(std::string("token starts must be unsigned integers"));
    starts.push_back(start.get<std::size_t>());
  }
  return starts;
}

std::expected<Response, std::string> parse_response(std::string_view line) {
  core::Json value;
  try {
    value = core::Json::parse(line);
  } catch (const core::Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!value.is_object()) return std::unexpected(std::string("expected an object with a \"type\""));
  auto type = value.find("type");
  if (type == value.end()) return std::unexpected(std::string("missing field `type`"));
  // Tells a missing member from one of the wrong type, and names the key in both texts.
  auto text_member = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = value.find(key);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string()) return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
    return it->get<std::string>();
  };
  Response response;
  if (*type == "response") {
    // "text" is required even when the reply also carries an "error".
    auto text = text_member("text");
    if (!text) return std::unexpected(text.error());
    response.text = std::move(*text);
    // A null "error" means the same as none at all.
    if (auto error = value.find("error"); error != value.end() && !error->is_null()) {
      if (!error->is_string()) return std::unexpected(std::string("invalid type for `error`, expected a string"));
      response.error = error->get<std::string>();
    }
  } else if (*type == "error") {
    auto message = text_member("message");
    if (!message) return std::unexpected(message.error());
    response.is_error = true;
    response.text = std::move(*message);
  } else {
    // A "type" that is no string ends up here too; dump() shows it as JSON, so 5 reads as: unknown
    // variant 5.
    return std::unexpected("unknown variant " + type->dump() + ", expected `response` or `error`");
  }
  return response;
}

std::expected<void, std::string> check_pong(std::string_view line) {
  core::Json value;
  try {
    value = core::Json::parse(line);
  } catch (const core::Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Further members of the object are ignored.
  if (value.is_object() && value.contains("type") && value["type"] == "pong") return {};
  return std::unexpected("Unexpected ping response: " + std::string(line));
}

}  // namespace summary::summary_engine::protocol
