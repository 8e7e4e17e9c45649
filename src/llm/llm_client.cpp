/*
 * Builds one provider-specific chat request, sends it and reduces the answer to plain text or a
 * single failure text. generate_summary settles address and headers, takes the JSON from body_of,
 * streams the reply into a string and hands a 2xx body to read_reply; the built-in model leaves
 * this path early, without HTTP. Failures are told apart by how far the exchange got: cancelled,
 * no response head, error status, unreadable body. A refusal of an overlong prompt gets its own
 * wording, and the size a custom server states is remembered for the task.
 */
#include "llm/llm_client.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/http_client.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode_text.h"
#include "llm/builtin/client.h"
#include "llm/builtin/reasoning.h"
#include "llm/hosts.h"
#include "llm/replies.h"
#include "llm/server_context.h"

namespace llm {
namespace {

// Request bodies are maps: every object writes its members in byte order of their names.
using SortedJson = nlohmann::json;
using core::Json;

constexpr const char* kTarget = "app_lib::summary::llm_client";
constexpr const char* kCancelled = "Summary generation was cancelled";
constexpr std::size_t kMaxReplyBytes = 8 * 1024 * 1024;

SortedJson message(const char* role, const std::string& content) { return {{"role", role}, {"content", content}}; }

// Replaces a header of the same name (letter case aside), or adds it.
void set_header(std::vector<core::http::Header>& headers, std::string name, std::string value) {
  // HTTP header names ignore letter case, so an extra "Authorization" must replace the
  // "authorization" already in the list instead of travelling beside it. The first match keeps its
  // own spelling and takes the new value.
  const std::string lower = core::text::ascii_lower(name);
  for (auto& h : headers) {
    if (core::text::ascii_lower(h.name) == lower) {
      h.value = std::move(value);
      return;
    }
  }
  headers.push_back({std::move(name), std::move(value)});
}

// Shapes the request by provider: Anthropic takes the system text as a member of its own and
// requires max_tokens, the others take it as the first message. The sampling settings are written
// for a custom endpoint alone, and just those that are set, so the server's defaults hold for the
// rest.
SortedJson body_of(const ChatCall& call) {
  if (call.provider == LLMProvider::Claude) {
    return {{"model", call.model},
            {"max_tokens", 16000},
            {"system", call.system_prompt},
            {"messages", SortedJson::array({message("user", call.user_prompt)})}};
  }
  SortedJson messages = SortedJson::array({message("system", call.system_prompt), message("user", call.user_prompt)});
  if (call.provider == LLMProvider::Ollama) {
    // Without num_ctx Ollama falls back to its own default window and can cut a longer prompt, so
    // the size is worked out from both texts for each request.
    const std::uint32_t num_ctx = ollama_num_ctx(call.system_prompt.size() + call.user_prompt.size());
    core::log::info(kTarget, "\U0001F41E Ollama num_ctx sized to {} tokens", num_ctx);
    return {{"model", call.model},
            {"messages", messages},
            {"stream", false},
            {"think", false},
            {"options", {{"num_ctx", num_ctx}}}};
  }
  SortedJson body = {{"model", call.model}, {"messages", messages}};
  if (call.provider == LLMProvider::CustomOpenAI) {
    if (call.max_tokens) body["max_tokens"] = *call.max_tokens;
    // Written as the 64-bit widening of the stored 32-bit value, all its digits included.
    if (call.temperature) body["temperature"] = static_cast<double>(*call.temperature);
    // A stored 0.9 leaves as 0.8999999761581421, the nearest 32-bit float written out as a double.
    if (call.top_p) body["top_p"] = static_cast<double>(*call.top_p);
  }
  return body;
}

std::expected<std::string, std::string> message_content(const Json& holder) {
  auto message = replies::object_member(holder, "message", "struct MessageContent");
  if (!message) return std::unexpected(message.error());
  return replies::text_member(**message, "content");
}

// The reply text of a 2xx body, before trimming; a parse failure is the reader's description.
struct ReplyText {
  std::optional<std::string> text;  // none: the reply has no text (empty choices, no text block)
};
// Keeps two outcomes apart: an error for a body of the wrong shape, and a ReplyText without text
// for a well-formed reply that has none to give. generate_summary words them differently.
std::expected<ReplyText, std::string> read_reply(LLMProvider provider, std::string_view body) {
  auto parsed = core::json_reader::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto object =
          core::json_reader::read_object(*parsed, provider == LLMProvider::Claude   ? "struct ClaudeChatResponse"
                                                  : provider == LLMProvider::Ollama ? "struct OllamaChatResponse"
                                                                                    : "struct ChatResponse");
      !object)
    return std::unexpected(object.error());
  if (provider == LLMProvider::Ollama) {
    auto content = message_content(*parsed);
    if (!content) return std::unexpected(content.error());
    return ReplyText{std::move(*content)};
  }
  if (provider == LLMProvider::Claude) {
    auto blocks = replies::array_member(*parsed, "content");
    if (!blocks) return std::unexpected(blocks.error());
    ReplyText reply;
    // Each block is checked even after the text is found, so one malformed block fails the whole
    // reply. A block without text is passed over: of a textless block, "A" and "B", the result is
    // "A".
    for (const auto& block : **blocks) {
      if (auto object = core::json_reader::read_object(block, "struct ClaudeChatContent"); !object)
        return std::unexpected(object.error());
      auto text = replies::optional_text_member(block, "text");
      if (!text) return std::unexpected(text.error());
      if (*text && !reply.text) reply.text = **text;
    }
    return reply;
  }
  auto choices = replies::array_member(*parsed, "choices");
  if (!choices) return std::unexpected(choices.error());
  ReplyText reply;
  // The first choice wins, but later ones must still parse; an empty list leaves the text unset.
  for (const auto& choice : **choices) {
    if (auto object = core::json_reader::read_object(choice, "struct Choice"); !object)
      return std::unexpected(object.error());
    auto content = message_content(choice);
    if (!content) return std::unexpected(content.error());
    if (!reply.text) reply.text = std::move(*content);
  }
  return reply;
}

}  // namespace

// 10,001 bytes give 3500.35, rounded up to 3501 tokens, then to 4 * 1024 = 4096, plus 4096 = 8192.
// An empty prompt still gets 4096.
std::uint32_t ollama_num_ctx(std::uint64_t prompt_bytes) {
  const double estimate = std::ceil(static_cast<double>(prompt_bytes) * 0.35);
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // Converting a double beyond the 32-bit range is undefined in C++, so the estimate is capped
  // before the cast.
  const std::uint32_t tokens = estimate >= static_cast<double>(kMax) ? kMax : static_cast<std::uint32_t>(estimate);
  // Unsigned 32-bit arithmetic throughout: only a wrap at the top of the range can end at or below 4096.
  const std::uint32_t rounded = static_cast<std::uint32_t>((tokens / 1024u + (tokens % 1024u != 0)) * 1024u);
  const std::uint32_t sized = rounded + 4096u;
  // At the cap of 4294967295 tokens, rounding up gives 2^32, which wraps to 0, and the result is
  // 4096; a rounded value of 2^32 - 1024 would wrap to 3072 and is lifted to 4096.
  return sized > 4096u ? sized : 4096u;
}

std::expected<std::string, std::string> generate_summary(const ChatClient& client, const ChatCall& call) {
  if (call.cancel_token && call.cancel_token->is_cancelled()) return std::unexpected(std::string(kCancelled));

  std::string url;
  std::vector<core::http::Header> headers;
  switch (call.provider) {
    case LLMProvider::OpenAI:
      url = hosts::openai() + "/v1/chat/completions";
      break;
    case LLMProvider::Groq:
      url = hosts::groq() + "/openai/v1/chat/completions";
      break;
    case LLMProvider::OpenRouter:
      url = hosts::openrouter() + "/api/v1/chat/completions";
      break;
    case LLMProvider::Claude:
      url = hosts::anthropic() + "/v1/messages";
      if (!core::http::is_valid_header_value(call.api_key))
        return std::unexpected(std::string("Invalid API key format"));
      headers.push_back({"x-api-key", call.api_key});
      headers.push_back({"anthropic-version", "2023-06-01"});
      break;
    case LLMProvider::Ollama:
      url = call.ollama_endpoint.value_or(hosts::kOllamaDefault) + "/api/chat";
      break;
    case LLMProvider::CustomOpenAI: {
      if (!call.custom_openai_endpoint) return std::unexpected(std::string("Custom OpenAI endpoint not configured"));
      // Trailing slashes go first so that a base ending in "/v1/" gives "/v1/chat/completions"
      // without a doubled slash.
      std::string endpoint = *call.custom_openai_endpoint;
      while (endpoint.ends_with('/')) endpoint.pop_back();
      url = endpoint + "/chat/completions";
      break;
    }
    case LLMProvider::BuiltInAI:
      if (!call.app_data_dir) return std::unexpected(std::string("app_data_dir is required for BuiltInAI provider"));
      return summary::summary_engine::client::generate_with_builtin(*call.app_data_dir, call.model, call.system_prompt,
                                                                    call.user_prompt, call.cancel_token);
  }
  if (call.provider != LLMProvider::Claude) {
    std::string bearer = "Bearer " + call.api_key;
    if (!core::http::is_valid_header_value(bearer)) return std::unexpected(std::string("Invalid authorization header"));
    headers.push_back({"authorization", std::move(bearer)});
  }
  if (call.provider == LLMProvider::CustomOpenAI && call.extra_headers) {
    // An entry with an invalid name or value is skipped without failing the call. These come after
    // the bearer header so that an endpoint's own authorization entry can replace it.
    for (const auto& [name, value] : *call.extra_headers) {
      if (!core::http::is_valid_header_name(name) || !core::http::is_valid_header_value(value)) continue;
      set_header(headers, name, value);
    }
  }
  // Set last, so an extra content-type header cannot mislabel the JSON body.
  set_header(headers, "content-type", "application/json");

  core::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  // With the default handler dump throws on invalid UTF-8; `replace` writes U+FFFD for the bad
  // bytes and the request still goes out.
  request.body = body_of(call).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
  request.timeout = client.timeout;
  request.clock = client.clock;
  request.follow_redirects = client.follow_redirects;
  core::log::info(kTarget, "\U0001F41E LLM Request to {}: model={}", provider_name(call.provider), call.model);

  // A cancel ends the exchange wherever it stands, a body still arriving included: nobody waits for it.
  if (call.cancel_token) request.cancel_token = *call.cancel_token;
  // A chat reply is text of some thousand tokens: a body past this is no reply, however long the server sends.
  request.max_body = kMaxReplyBytes;
  long status = 0;
  // A failed exchange yields an error and no response object, so the status is noted here for the
  // branch that tells an error status from a broken 2xx body.
  request.on_head = [&](long code, const std::vector<core::http::Header>&) { status = code; };
  std::string body;
  auto response = core::http::send_streaming(request, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });

  if (!response) {
    const auto& error = response.error();
    if (error.kind == core::http::ErrorKind::cancelled) return std::unexpected(std::string(kCancelled));
    if (!error.after_head) {
      if (error.kind == core::http::ErrorKind::timeout)
        return std::unexpected(fmt::format("LLM request timed out after {} seconds",
                                           std::chrono::duration_cast<std::chrono::seconds>(client.timeout).count()));
      return std::unexpected("Failed to send request to LLM: " + error.message);
    }
    // The head had arrived, so its status decides the wording: a time-out during a 500 body
    // reports "Unknown error", the same time-out during a 200 body reports a parse failure.
    if (status < 200 || status > 299)
      return std::unexpected("LLM API request failed: " +
                             (error.kind == core::http::ErrorKind::too_large ? error.message : "Unknown error"));
    return std::unexpected("Failed to parse LLM response: " + error.message);
  }
  if (response->status < 200 || response->status > 299) {
    // A prompt longer than the model's context: said plainly, and the size a custom server states is kept so
    // that the task can split to fit it.
    if (auto refusal = server_context::read_refusal(body)) {
      core::log::warn(kTarget, "{} refused the prompt as longer than its context ({})", provider_name(call.provider),
                      refusal->context ? std::to_string(*refusal->context) + " tokens" : std::string("size not stated"));
      // The endpoint is passed as configured, trailing slashes included, the same string
      // learned_from_refusal looks up.
      if (refusal->context && call.provider == LLMProvider::CustomOpenAI && call.custom_openai_endpoint)
        server_context::remember(*call.custom_openai_endpoint, call.model, *refusal->context);
      // learned_from_refusal recognises this text, so it must reach the caller unaltered.
      return std::unexpected(server_context::refusal_text(refusal->context));
    }
    return std::unexpected("LLM API request failed: " + core::unicode::lossy_utf8(body));
  }

  auto reply = read_reply(call.provider, body);
  if (!reply) return std::unexpected("Failed to parse LLM response: " + reply.error());
  if (call.provider == LLMProvider::Claude) {
    core::log::info(kTarget, "\U0001F41E LLM Response received from Claude");
    if (!reply->text) return std::unexpected(std::string("No text content in LLM response"));
    return std::string(core::unicode::trim(*reply->text));
  }
  core::log::info(kTarget, "\U0001F41E LLM Response received from {}", provider_name(call.provider));
  if (!reply->text) return std::unexpected(std::string("No content in LLM response"));
  return summary::summary_engine::strip_thought_channel(core::unicode::trim(*reply->text));
}

}  // namespace llm
