#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace audio::transcription::cloud_provider {

// The request style an endpoint speaks when its record names none.
inline std::string default_protocol() { return "openai"; }

// A user-configured transcription endpoint. Stored as JSON in transcript_settings; its key lives in the
// credential store, so the stored "api_key" is null.
struct CustomTranscriptConfig {
  std::string endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::string protocol = default_protocol();  // "openai" or "deepgram"; other texts are kept as read
  std::optional<std::map<std::string, std::string>> extra_headers;

  bool operator==(const CustomTranscriptConfig&) const = default;
};

// All five keys, in the record's order, absent values as null.
core::OrderedJson to_json(const CustomTranscriptConfig& config);
std::string to_json_text(const CustomTranscriptConfig& config);  // compact

// "endpoint" is required; "protocol" defaults to "openai"; unknown keys are ignored; a key given twice,
// trailing text or a value of the wrong type makes the record unreadable.
std::expected<CustomTranscriptConfig, std::string> custom_transcript_config_from_json(const core::Json& value);
std::expected<CustomTranscriptConfig, std::string> parse_custom_transcript_config(std::string_view text);

}  // namespace audio::transcription::cloud_provider
