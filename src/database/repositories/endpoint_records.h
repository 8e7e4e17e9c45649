#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/json.h"

// The two user-configured endpoint records the settings store: a transcription endpoint and a chat endpoint.
namespace database::repositories {

// The request style an endpoint speaks when its record names none.
inline std::string default_transcript_protocol() { return "openai"; }

// A user-configured transcription endpoint. Stored as JSON in transcript_settings; its key lives in the
// credential store, so the stored "api_key" is null.
struct CustomTranscriptConfig {
  std::string endpoint;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::string protocol = default_transcript_protocol();  // "openai" or "deepgram"; other texts are kept as read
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

// An address starting with http:// or https:// and a protocol the transcription client speaks.
std::expected<void, std::string> validate(const CustomTranscriptConfig& config);
// The record's extra headers onto a request; a header with a blank name is left out.
void apply_extra_headers(const CustomTranscriptConfig& config, core::http::Request& request);

// A user-configured chat endpoint that speaks the OpenAI chat-completions protocol. Stored as JSON in the
// settings table; its key lives in the credential store, so the stored "apiKey" is null.
struct CustomOpenAIConfig {
  std::string endpoint;  // base address, without "/chat/completions"
  std::optional<std::string> api_key;
  std::string model;
  std::optional<std::int32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::map<std::string, std::string>> extra_headers;  // only for the hosted endpoint

  bool operator==(const CustomOpenAIConfig&) const = default;
};

// Every key, in the record's order, absent values as null.
core::OrderedJson to_json(const CustomOpenAIConfig& config);
std::string to_json_text(const CustomOpenAIConfig& config);  // compact

// "endpoint" and "model" are required ("missing field `endpoint`"); unknown keys are ignored; a key given
// twice or a value of the wrong type makes the record unreadable.
std::expected<CustomOpenAIConfig, std::string> custom_openai_config_from_json(const core::Json& value);
std::expected<CustomOpenAIConfig, std::string> parse_custom_openai_config(std::string_view text);

}  // namespace database::repositories
