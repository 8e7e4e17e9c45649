#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/gate.h"
#include "fakes/loopback_server.h"

// The language-model services on 127.0.0.1, in their documented wire formats, recording every raw request:
//   POST /v1/chat/completions, /openai/v1/chat/completions, /api/v1/chat/completions, /chat/completions
//        (OpenAI-style chat: {"choices":[{"message":{"content":…}}]}; any prefix before /chat/completions)
//   POST /v1/messages                  Anthropic messages ({"content":[{"type":"text","text":…}]})
//   GET  /v1/models                    OpenAI model list, or Anthropic's when the request has "x-api-key"
//   GET  /openai/v1/models             Groq model list
//   GET  /api/v1/models                OpenRouter catalogue
//   POST /api/chat, /api/show, /api/pull (NDJSON, split across chunks), DELETE /api/delete, GET /api/tags
//                                      Ollama
// Each path answers a plausible default; a test replaces the answer of a path with reply(). One server can
// stand in for all providers at once: point PARVOLEN_OPENAI_HOST (…_ANTHROPIC_, …_GROQ_, …_OPENROUTER_) and
// the Ollama endpoint at base_url().
namespace fakes {

struct LlmRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // When not empty, the body is sent as these chunks of a chunked response instead.
  std::vector<std::string> chunks;
  // Held at the server's gate before answering (a chunked reply: between its chunks) while the gate is held.
  bool held = false;
};

class FakeLlmServer {
 public:
  explicit FakeLlmServer(std::string host = "127.0.0.1");
  ~FakeLlmServer();  // releases held replies, then stops

  std::string base_url() const { return server_->base_url(); }
  int port() const { return server_->port(); }

  // Replaces the answer of a path (any method); "" the reply text of the default chat answers.
  void reply(const std::string& path, FakeReply reply);
  // Answers the next requests to a path with these replies, one each in order, before reply() or the default.
  void script(const std::string& path, std::vector<FakeReply> replies);
  // The text the default chat answers of every provider carry.
  void set_answer(const std::string& text);

  // Stands in for llama-server started with "-c n_ctx": GET /props tells the context (when `tells`; else it
  // is not found, as on a server that does not say), and an OpenAI-style chat whose prompt reaches the
  // context is refused with a 400 as llama-server refuses it ("request (N tokens) exceeds the available
  // context size (n_ctx tokens)"), or, when `states_size` is false, with the OpenAI-style code alone. A prompt
  // counts a token every 4 bytes of each message's content, and 8 a message for the chat template.
  void serve_context(std::uint64_t n_ctx, bool tells = true, bool states_size = true);
  // The largest prompt of a chat request that was answered, by that count; how many were refused.
  std::uint64_t largest_prompt() const;
  std::size_t refused() const;

  std::vector<LlmRequest> requests() const;
  std::vector<LlmRequest> requests_to(const std::string& path) const;
  // Waits (at most `limit`) until `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  Gate& gate() { return gate_; }

  // Bodies of the documented default answers.
  static std::string openai_chat(const std::string& content);
  static std::string anthropic_chat(const std::string& text);
  static std::string ollama_chat(const std::string& content);

 private:
  void answer(const httplib::Request& request, httplib::Response& response);
  FakeReply default_reply(const LlmRequest& request) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<LlmRequest> requests_;
  std::map<std::string, FakeReply> replies_;
  std::map<std::string, std::deque<FakeReply>> scripts_;
  std::string answer_ = "fake reply";
  struct ServedContext {
    std::uint64_t n_ctx = 0;
    bool tells = true;
    bool states_size = true;
  };
  std::optional<ServedContext> served_;
  std::uint64_t largest_prompt_ = 0;
  std::size_t refused_ = 0;
  Gate gate_;
  std::optional<LoopbackServer> server_;
};

}  // namespace fakes
