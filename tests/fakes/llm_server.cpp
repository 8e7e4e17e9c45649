/*
 * Runs a local HTTP server that plays several LLM services at once, so that tests can set its
 * answers and look at what was asked. Handlers pass each request to answer(), which records it and
 * then picks the first source that applies: the served context's own replies, the path's scripted
 * queue, its fixed reply, or a built-in default for the path. The setters and readers share that
 * state with the server's threads under mutex_. A held reply waits at gate_ outside that lock.
 */
#include "fakes/llm_server.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

namespace fakes {
namespace {

using nlohmann::json;

// The size test comes first because the subtraction is unsigned: a text shorter than the ending
// would wrap to a huge offset and compare would throw.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Taking each char as unsigned keeps tolower defined for bytes above 127, which are negative where
// char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

FakeReply json_reply(const json& body) { return FakeReply{200, body.dump(), "application/json", {}, false}; }

}  // namespace

// answer() stores the names in lower case, so lowering the name here makes the lookup ignore case.
std::optional<std::string> LlmRequest::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Building the body through json escapes quotes and line feeds in the content; dump throws if the
// content is not valid UTF-8.
std::string FakeLlmServer::openai_chat(const std::string& content) {
  return json{
      {"id", "chatcmpl-1"},
      {"object", "chat.completion"},
      {"choices",
       json::array(
           {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}})}}
      .dump();
}

std::string FakeLlmServer::anthropic_chat(const std::string& text) {
  return json{{"id", "msg_1"},
              {"type", "message"},
              {"role", "assistant"},
              {"content", json::array({{{"type", "text"}, {"text", text}}})},
              {"stop_reason", "end_turn"}}
      .dump();
}

std::string FakeLlmServer::ollama_chat(const std::string& content) {
  return json{{"model", "llama3"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}}.dump();
}

// The three patterns match any path, so unknown paths also reach answer() and are recorded before
// they get their 404. The handlers keep a pointer to this object, which therefore must outlive the
// server.
FakeLlmServer::FakeLlmServer(std::string host) {
  server_.emplace(
      [this](httplib::Server& s) {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
          answer(request, response);
        };
        s.Get(".*", handler);
        s.Post(".*", handler);
        s.Delete(".*", handler);
      },
      std::move(host));
}

FakeLlmServer::~FakeLlmServer() {
  // The gate opens before the server goes down, since a handler still waiting there could not
  // finish.
  gate_.release();
  server_.reset();
}

void FakeLlmServer::reply(const std::string& path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

// Adds to what is already queued for the path. Each request takes one reply from the front; once
// the queue is empty the fixed reply or the default answers again. With a fixed reply X and a
// script of A and B, four requests get A, B, X, X.
void FakeLlmServer::script(const std::string& path, std::vector<FakeReply> replies) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[path];
  for (auto& reply : replies) queue.push_back(std::move(reply));
}

void FakeLlmServer::set_answer(const std::string& text) {
  std::lock_guard lock(mutex_);
  answer_ = text;
}

// From here on chat completions are measured against n_ctx. With tells, GET /props also reports
// that size; states_size chooses whether a refusal names the numbers or only says that the prompt
// is too long.
void FakeLlmServer::serve_context(std::uint64_t n_ctx, bool tells, bool states_size) {
  std::lock_guard lock(mutex_);
  served_ = ServedContext{n_ctx, tells, states_size};
}

std::uint64_t FakeLlmServer::largest_prompt() const {
  std::lock_guard lock(mutex_);
  return largest_prompt_;
}

std::size_t FakeLlmServer::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::vector<LlmRequest> FakeLlmServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Takes no lock itself: requests() locks and returns a copy, and locking the same mutex around
// that call would deadlock.
std::vector<LlmRequest> FakeLlmServer::requests_to(const std::string& path) const {
  std::vector<LlmRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// Counts requests to any path since the start, so a count already reached returns at once. False
// means that the limit passed first. Waiting gives up the lock, which lets answer() record
// meanwhile.
bool FakeLlmServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

FakeReply FakeLlmServer::default_reply(const LlmRequest& r) const {
  const std::string& p = r.path;
  // The text is parsed back because json_reply takes a json value: a plain string would become one
  // quoted JSON string instead of an object.
  if (ends_with(p, "/chat/completions")) return json_reply(json::parse(openai_chat(answer_)));
  if (p == "/v1/messages") return json_reply(json::parse(anthropic_chat(answer_)));
  if (ends_with(p, "/api/chat")) return json_reply(json::parse(ollama_chat(answer_)));
  // Two services share this path and are told apart by the x-api-key header, so this test must
  // stand before the plain one. The second model leaves out its name and date, as a case for
  // readers of optional fields.
  if (p == "/v1/models" && r.header("x-api-key")) {
    return json_reply({{"data", json::array({{{"type", "model"},
                                              {"id", "claude-sonnet-5-5"},
                                              {"display_name", "Claude Sonnet 5.5"},
                                              {"created_at", "2026-09-01T00:00:00Z"}},
                                             {{"type", "model"}, {"id", "claude-haiku-5-5"}}})},
                       {"has_more", false}});
  }
  if (p == "/v1/models") {
    json data = json::array();
    for (const char* id : {"gpt-4o", "text-embedding-3-small", "gpt-4o-realtime-preview", "o1-mini",
                           "chatgpt-4o-latest", "whisper-1", "o1"})
      data.push_back({{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "openai"}});
    return json_reply({{"object", "list"}, {"data", data}});
  }
  if (p == "/openai/v1/models") {
    return json_reply(
        {{"object", "list"},
         {"data", json::array({{{"id", "llama-guard-4-12b"}, {"object", "model"}, {"owned_by", "Meta"}},
                               {{"id", "whisper-large"}, {"object", "model"}, {"owned_by", "OpenAI"}},
                               {{"id", "qwen-2.5-32b"}, {"object", "model"}, {"owned_by", "Alibaba"}}})}});
  }
  if (p == "/api/v1/models") {
    // The first model gives two different context lengths, 128000 and 131072, and the second has
    // nothing but an id.
    return json_reply({{"data", json::array({{{"id", "openai/gpt-4o"},
                                              {"name", "OpenAI: GPT-4o"},
                                              {"context_length", 128000},
                                              {"pricing", {{"prompt", "0.0000025"}, {"completion", "0.00001"}}},
                                              {"top_provider", {{"context_length", 131072}}}},
                                             {{"id", "mystery/model"}}})}});
  }
  if (p == "/api/tags") {
    return json_reply({{"models", json::array({{{"name", "llama3:latest"},
                                                {"model", "llama3:latest"},
                                                {"modified_at", "2026-12-01T10:00:00.000000+01:00"},
                                                {"size", 4661224676LL},
                                                {"digest", "365c0bd3c000"}}})}});
  }
  if (p == "/api/show") {
    // The context size stands only in the modelfile text, as model_info is empty.
    return json_reply({{"modelfile", "FROM llama3\nPARAMETER num_ctx 8192\n"},
                       {"details", {{"family", "llama"}, {"parameter_size", "8B"}}},
                       {"model_info", json::object()}});
  }
  if (p == "/api/pull") {
    FakeReply pull{200, "", "application/x-ndjson", {}, false};
    // The chunks do not end where lines do: the first breaks off inside "completed", so a reader
    // must join chunks before it splits lines. The progress also repeats 3 of 4, and a line that
    // is not JSON and an empty one come before the last step.
    pull.chunks = {"{\"status\":\"pulling manifest\"}\n{\"status\":\"pulling 6a0746a1ec1a\",\"comp",
                   "leted\":1,\"total\":4}\n", "{\"completed\":2,\"total\":4}\n{\"completed\":3,\"total\":4}\n",
                   "{\"completed\":3,\"total\":4}\nnot json\n\n{\"completed\":4,\"total\":4}\n",
                   "{\"status\":\"success\"}\n"};
    return pull;
  }
  if (p == "/api/delete") return FakeReply{200, "", "text/plain", {}, false};
  return FakeReply{404, "404 page not found", "text/plain", {}, false};
}

void FakeLlmServer::answer(const httplib::Request& request, httplib::Response& response) {
  LlmRequest recorded{request.method, request.path, {}, request.body};
  for (const auto& [name, value] : request.headers) recorded.headers[lower(name)] = value;
  FakeReply reply;
  {
    // The lock covers recording and choosing but not the wait at the gate, so other requests still
    // arrive and can be counted while one is held.
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
    arrived_.notify_all();
    if (served_ && request.method == "GET" && request.path == "/props" && served_->tells) {
      response.status = 200;
      response.set_content(
          json{{"default_generation_settings", {{"n_ctx", served_->n_ctx}}}, {"total_slots", 1}}.dump(),
          "application/json");
      return;
    }
    if (served_ && request.method == "POST" && ends_with(request.path, "/chat/completions")) {
      // A rough token count: each message costs its bytes divided by 4, rounded up, plus 8.
      // Content of 10 bytes gives (10 + 3) / 4 + 8 = 11, which is refused at an n_ctx of 11 and
      // accepted at 12. A body that is not JSON counts as 0.
      std::uint64_t prompt = 0;
      auto body = json::parse(request.body, nullptr, false);
      if (body.is_object() && body.contains("messages") && body["messages"].is_array())
        for (const auto& message : body["messages"])
          prompt += (message.value("content", std::string()).size() + 3) / 4 + 8;
      // Only accepted prompts raise the maximum; refused ones are counted apart.
      if (prompt < served_->n_ctx) largest_prompt_ = std::max(largest_prompt_, prompt);
      if (prompt >= served_->n_ctx) {
        ++refused_;
        const json error =
            served_->states_size
                ? json{{"code", 400},
                       {"message", "request (" + std::to_string(prompt) + " tokens) exceeds the available context size (" +
                                       std::to_string(served_->n_ctx) + " tokens), try increasing it"},
                       {"type", "exceed_context_size_error"},
                       {"n_prompt_tokens", prompt},
                       {"n_ctx", served_->n_ctx}}
                : json{{"message", "Please reduce the length of the messages."},
                       {"type", "invalid_request_error"},
                       {"code", "context_length_exceeded"}};
        response.status = 400;
        response.set_content(json{{"error", error}}.dump(), "application/json");
        // Leaving here keeps the path's scripted replies for later requests, as a refusal takes
        // none from the queue.
        return;
      }
    }
    auto it = replies_.find(request.path);
    reply = it != replies_.end() ? it->second : FakeReply{};
    // Status 0 marks that nothing is set for this path. A scripted reply below replaces the mark;
    // otherwise default_reply fills in.
    if (it == replies_.end()) reply.status = 0;
    if (auto queued = scripts_.find(request.path); queued != scripts_.end() && !queued->second.empty()) {
      reply = std::move(queued->second.front());
      queued->second.pop_front();
    }
  }
  if (reply.status == 0) reply = default_reply(recorded);
  // A chunked reply sends its head and first chunk, then holds between chunks.
  if (reply.held && reply.chunks.empty()) gate_.pass();
  response.status = reply.status;
  if (reply.chunks.empty()) {
    response.set_content(reply.body, reply.content_type);
    return;
  }
  // The provider runs after this method has returned, so the chunks and the position live in
  // shared pointers that its lambda keeps alive.
  auto chunks = std::make_shared<std::vector<std::string>>(reply.chunks);
  auto next = std::make_shared<std::size_t>(0);
  const bool held = reply.held;
  response.set_chunked_content_provider(reply.content_type,
                                        [this, chunks, next, held](size_t, httplib::DataSink& sink) {
                                          if (*next >= chunks->size()) {
                                            sink.done();
                                            return true;
                                          }
                                          // With three chunks the first goes out at once, and the
                                          // gate is passed before the second and before the third,
                                          // but not before the end of the stream.
                                          if (held && *next > 0) gate_.pass();
                                          const auto& chunk = (*chunks)[(*next)++];
                                          // A failed write returns false, which makes the server
                                          // give up the stream.
                                          return sink.write(chunk.data(), chunk.size());
                                        });
}

}  // namespace fakes
