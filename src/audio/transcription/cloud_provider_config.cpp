/*
 * Converts a transcription endpoint's record to JSON and back. Reading goes from text to a parsed
 * value to a field-by-field check, and the first field that does not fit ends it with that field's
 * error, so a caller gets a complete record or none. Writing puts out the same five keys, with
 * null standing for a value that is not set.
 */
#include "audio/transcription/cloud_provider_config.h"

#include "core/json_reader.h"

namespace audio::transcription::cloud_provider {
namespace jr = core::json_reader;
namespace {

core::OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
}

// Keeps two outcomes apart: no value is a success holding an empty optional, while a value that
// read_text refuses is an error.
jr::Read<std::optional<std::string>> optional_text(const core::Json& object, std::string_view key) {
  const core::Json* value = jr::optional_field(object, key);
  if (!value) return std::optional<std::string>{};
  auto text = jr::read_text(*value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

jr::Read<std::string> required_text(const core::Json& object, std::string_view key) {
  // field yields a pointer inside its own result, hence the double dereference once the error case
  // is out of the way.
  auto value = jr::field(object, key);
  if (!value) return std::unexpected(std::move(value.error()));
  return jr::read_text(**value);
}

}  // namespace

core::OrderedJson to_json(const CustomTranscriptConfig& config) {
  // OrderedJson keeps insertion order, so the order of these assignments is the order of the keys
  // in the text.
  core::OrderedJson json = core::OrderedJson::object();
  json["endpoint"] = config.endpoint;
  json["api_key"] = text_or_null(config.api_key);
  json["model"] = text_or_null(config.model);
  json["protocol"] = config.protocol;
  // An empty map is written as {} and an unset one as null, so the two remain distinct in the
  // stored text.
  if (config.extra_headers) {
    core::OrderedJson headers = core::OrderedJson::object();
    for (const auto& [name, value] : *config.extra_headers) headers[name] = value;
    json["extra_headers"] = std::move(headers);
  } else {
    json["extra_headers"] = nullptr;
  }
  return json;
}

std::string to_json_text(const CustomTranscriptConfig& config) { return core::to_compact(to_json(config)); }

std::expected<CustomTranscriptConfig, std::string> custom_transcript_config_from_json(const core::Json& value) {
  // The type is checked before any key is looked up, so a list or a number is reported as such and
  // not as a missing "endpoint".
  if (auto object = jr::read_object(value, "CustomTranscriptConfig"); !object) return std::unexpected(object.error());
  CustomTranscriptConfig config;

  auto endpoint = required_text(value, "endpoint");
  if (!endpoint) return std::unexpected(endpoint.error());
  config.endpoint = std::move(*endpoint);

  auto api_key = optional_text(value, "api_key");
  if (!api_key) return std::unexpected(api_key.error());
  config.api_key = std::move(*api_key);

  auto model = optional_text(value, "model");
  if (!model) return std::unexpected(model.error());
  config.model = std::move(*model);

  // Only an absent key takes the default; a null one is a mistyped value, as for any required text.
  if (value.contains("protocol")) {
    auto protocol = jr::read_text(value.at("protocol"));
    if (!protocol) return std::unexpected(protocol.error());
    config.protocol = std::move(*protocol);
  }

  if (const core::Json* headers = jr::optional_field(value, "extra_headers")) {
    if (!headers->is_object()) return std::unexpected(jr::invalid_type(*headers, "a map"));
    // Headers are gathered in a local map and moved into the record after the last one has been
    // read; one value that is not text fails the whole record. std::map sorts by name, so to_json
    // writes them in that order, whatever the order they were read in.
    std::map<std::string, std::string> map;
    for (const auto& [name, text] : headers->items()) {
      auto header = jr::read_text(text);
      if (!header) return std::unexpected(std::move(header.error()));
      map.emplace(name, std::move(*header));
    }
    config.extra_headers = std::move(map);
  }
  return config;
}

// The parse error is passed on as it is; the checks on the record itself are left to the function
// above.
std::expected<CustomTranscriptConfig, std::string> parse_custom_transcript_config(std::string_view text) {
  auto value = jr::parse(text);
  if (!value) return std::unexpected(value.error());
  return custom_transcript_config_from_json(*value);
}

}  // namespace audio::transcription::cloud_provider
