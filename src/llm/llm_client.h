#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "core/clock.h"
#include "llm/provider.h"

// One chat request: a system text and a user text to the chosen provider in one non-streaming exchange, and
// the reply's text back, trimmed and (all but Anthropic) cleaned of reasoning sections.
namespace llm {

// What a request is sent with, supplied by the caller: the clock its 300-second time-out runs on.
struct ChatClient {
  const core::Clock* clock = &core::system_clock();
  std::chrono::milliseconds timeout{300'000};
  // Off where the text must reach only the address that was checked (the dictation's loopback polish).
  bool follow_redirects = true;
};

struct ChatCall {
  LLMProvider provider = LLMProvider::OpenAI;
  std::string model;
  std::string api_key;
  std::string system_prompt;
  std::string user_prompt;
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> custom_openai_endpoint;
  // Sent only to a custom endpoint.
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::map<std::string, std::string>> extra_headers;
  // The built-in model's data folder (required for it).
  std::optional<std::filesystem::path> app_data_dir;
  // Fired before or while the request is waiting for its answer: "Summary generation was cancelled" at once.
  std::optional<core::CancellationToken> cancel_token;
};

std::expected<std::string, std::string> generate_summary(const ChatClient& client, const ChatCall& call);

// The context an Ollama request asks for, from the byte length of both texts: 0.35 tokens a byte, up to a
// multiple of 1024, plus 4096.
std::uint32_t ollama_num_ctx(std::uint64_t prompt_bytes);

}  // namespace llm
