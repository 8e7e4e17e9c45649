/*
 * Converts the settings of two user-defined endpoints, one for transcription and one for an
 * OpenAI-style service, to JSON and back. Parsing goes from text to a JSON value to a config, and
 * stops at the first field that fails with a message for the caller. The small helpers at the top
 * give both configs the same treatment of required, optional and header fields. Parsing checks
 * only presence and type; the transcription config's endpoint and protocol are judged separately
 * by validate.
 */
#include "database/repositories/endpoint_records.h"

#include "core/json_reader.h"
#include "core/numbers.h"
#include "core/text.h"

namespace database::repositories {
namespace jr = core::json_reader;
namespace {

// Keeps "no headers set" (null) apart from "an empty set of headers" ({}). The map is sorted, so
// names come out in the same order each time.
core::OrderedJson headers_or_null(const std::optional<std::map<std::string, std::string>>& headers) {
  if (!headers) return nullptr;
  core::OrderedJson json = core::OrderedJson::object();
  for (const auto& [name, value] : *headers) json[name] = value;
  return json;
}

jr::Read<std::string> required_text(const core::Json& object, std::string_view key) {
  auto value = jr::field(object, key);
  if (!value) return std::unexpected(std::move(value.error()));
  return jr::read_text(**value);
}

// T has to be named by the caller, since it can't be deduced from the arguments. The result has
// two layers: an error when the value is there but mistyped, and an empty optional when
// optional_field finds none. Callers test the outer layer first and then move the inner one into
// the config.
template <class T, class ReadFn>
std::expected<std::optional<T>, std::string> optional(const core::Json& object, std::string_view key, ReadFn read) {
  const core::Json* value = jr::optional_field(object, key);
  if (!value) return std::optional<T>{};
  auto read_value = read(*value);
  if (!read_value) return std::unexpected(std::move(read_value.error()));
  return std::optional<T>(std::move(*read_value));
}

// One header whose value isn't text fails the whole map, so a config is never read with part of
// its headers.
jr::Read<std::map<std::string, std::string>> read_headers(const core::Json& value) {
  if (!value.is_object()) return std::unexpected(jr::invalid_type(value, "a map"));
  std::map<std::string, std::string> headers;
  for (const auto& [name, text] : value.items()) {
    auto header = jr::read_text(text);
    if (!header) return std::unexpected(std::move(header.error()));
    headers.emplace(name, std::move(*header));
  }
  return headers;
}

}  // namespace

// The keys are those custom_transcript_config_from_json looks up; renaming one on a single side
// would make saved configs lose that field or fail to read. They are snake_case here, while
// CustomOpenAIConfig uses camelCase.
core::OrderedJson to_json(const CustomTranscriptConfig& config) {
  core::OrderedJson json = core::OrderedJson::object();
  json["endpoint"] = config.endpoint;
  json["api_key"] = core::text_or_null(config.api_key);
  json["model"] = core::text_or_null(config.model);
  json["protocol"] = config.protocol;
  json["extra_headers"] = headers_or_null(config.extra_headers);
  return json;
}

std::string to_json_text(const CustomTranscriptConfig& config) { return core::to_compact(to_json(config)); }

std::expected<CustomTranscriptConfig, std::string> custom_transcript_config_from_json(const core::Json& value) {
  // Comes before the field reads, so a value that isn't an object is reported as such and not as a
  // missing endpoint.
  if (auto object = jr::read_object(value, "CustomTranscriptConfig"); !object) return std::unexpected(object.error());
  CustomTranscriptConfig config;

  auto endpoint = required_text(value, "endpoint");
  if (!endpoint) return std::unexpected(endpoint.error());
  config.endpoint = std::move(*endpoint);

  auto api_key = optional<std::string>(value, "api_key", jr::read_text);
  if (!api_key) return std::unexpected(api_key.error());
  config.api_key = std::move(*api_key);

  auto model = optional<std::string>(value, "model", jr::read_text);
  if (!model) return std::unexpected(model.error());
  config.model = std::move(*model);

  // Only an absent key takes the default; a null one is a mistyped value, as for any required text.
  if (value.contains("protocol")) {
    // Any text is accepted at this point; whether it names a known protocol is decided in
    // validate.
    auto protocol = jr::read_text(value.at("protocol"));
    if (!protocol) return std::unexpected(protocol.error());
    config.protocol = std::move(*protocol);
  }

  auto headers = optional<std::map<std::string, std::string>>(value, "extra_headers", read_headers);
  if (!headers) return std::unexpected(headers.error());
  config.extra_headers = std::move(*headers);
  return config;
}

std::expected<CustomTranscriptConfig, std::string> parse_custom_transcript_config(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(value.error());
  return custom_transcript_config_from_json(*value);
}

std::expected<void, std::string> validate(const CustomTranscriptConfig& config) {
  const std::string endpoint(core::text::trim(config.endpoint));
  if (endpoint.empty()) return std::unexpected("Endpoint URL is required");
  if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://"))
    return std::unexpected("Endpoint must start with http:// or https://");
  if (config.protocol != "openai" && config.protocol != "deepgram")
    return std::unexpected("Unknown protocol '" + config.protocol + "'. Use 'openai' or 'deepgram'.");
  return {};
}

// Appends to the request's headers without looking for one of the same name, so a header set
// earlier stays and both are in the list. Entries with a blank name are skipped.
void apply_extra_headers(const CustomTranscriptConfig& config, core::http::Request& request) {
  if (!config.extra_headers) return;
  for (const auto& [name, value] : *config.extra_headers)
    if (!core::text::is_blank(name)) request.headers.push_back({name, value});
}

core::OrderedJson to_json(const CustomOpenAIConfig& config) {
  core::OrderedJson json = core::OrderedJson::object();
  json["endpoint"] = config.endpoint;
  json["apiKey"] = core::text_or_null(config.api_key);
  json["model"] = config.model;
  // Both branches are wrapped because the conditional operator needs a common type, which a number
  // and nullptr don't have.
  json["maxTokens"] = config.max_tokens ? core::OrderedJson(*config.max_tokens) : core::OrderedJson(nullptr);
  json["temperature"] =
      config.temperature ? core::OrderedJson(core::numbers::widen(*config.temperature)) : core::OrderedJson(nullptr);
  json["topP"] = config.top_p ? core::OrderedJson(core::numbers::widen(*config.top_p)) : core::OrderedJson(nullptr);
  json["extraHeaders"] = headers_or_null(config.extra_headers);
  return json;
}

std::string to_json_text(const CustomOpenAIConfig& config) { return core::to_compact(to_json(config)); }

std::expected<CustomOpenAIConfig, std::string> custom_openai_config_from_json(const core::Json& value) {
  if (auto object = jr::read_object(value, "CustomOpenAIConfig"); !object) return std::unexpected(object.error());
  CustomOpenAIConfig config;

  auto endpoint = required_text(value, "endpoint");
  if (!endpoint) return std::unexpected(endpoint.error());
  config.endpoint = std::move(*endpoint);

  auto api_key = optional<std::string>(value, "apiKey", jr::read_text);
  if (!api_key) return std::unexpected(api_key.error());
  config.api_key = std::move(*api_key);

  // Required here, unlike in the transcription config, where a missing model is accepted and left
  // empty.
  auto model = required_text(value, "model");
  if (!model) return std::unexpected(model.error());
  config.model = std::move(*model);

  auto max_tokens = optional<std::int32_t>(value, "maxTokens", jr::read_i32);
  if (!max_tokens) return std::unexpected(max_tokens.error());
  // Unwraps the expected only: what is assigned is still an optional, and it stays empty when no
  // limit was given. The same goes for temperature and top_p.
  config.max_tokens = *max_tokens;

  auto temperature = optional<float>(value, "temperature", jr::read_f32);
  if (!temperature) return std::unexpected(temperature.error());
  config.temperature = *temperature;

  auto top_p = optional<float>(value, "topP", jr::read_f32);
  if (!top_p) return std::unexpected(top_p.error());
  config.top_p = *top_p;

  auto headers = optional<std::map<std::string, std::string>>(value, "extraHeaders", read_headers);
  if (!headers) return std::unexpected(headers.error());
  config.extra_headers = std::move(*headers);
  return config;
}

// Text that isn't valid JSON and JSON of the wrong shape both come back as an error string, so
// callers have one failure path to handle.
std::expected<CustomOpenAIConfig, std::string> parse_custom_openai_config(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(value.error());
  return custom_openai_config_from_json(*value);
}

}  // namespace database::repositories
