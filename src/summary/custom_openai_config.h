#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace summary {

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

}  // namespace summary
