// llama-helper: runs the built-in language model in its own process. It reads one JSON request per line on
// standard input and answers each, in order, with one JSON line on standard output:
//   {"type":"generate","prompt":…,"max_tokens":…,"context_size":…,"model_path":…,"temperature":…,
//    "top_k":…,"top_p":…,"stop_tokens":[…]}  ->  {"type":"response","text":…,"tokens":…} or
//                                               {"type":"error","message":…}
//   {"type":"tokenize","text":…,"model_path":…}  ->  {"type":"tokens","starts":[…]} (the byte offset where
//                                               each of the model's tokens of the text starts) or an error
//   {"type":"ping"}                           ->  {"type":"pong"}
//   {"type":"shutdown"}                       ->  no answer; the process ends
// The model named by "model_path" stays loaded between requests and is freed after LLAMA_IDLE_TIMEOUT
// seconds without one (300 when unset or unreadable). Nothing but these lines reaches standard output:
// llama.cpp's own messages go to standard error. The process also ends at the end of its input.

#include <llama.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/processors.h"

namespace {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::uint64_t kDefaultIdleSeconds = 300;

void print_version() {
  std::printf("llama-helper: llama.cpp %s (commit %s), ggml %s (%s)\n", PVLN_LLAMA_RELEASE, PVLN_LLAMA_COMMIT,
              ggml_version(), ggml_commit());
  llama_backend_init();
  std::printf("system: %s\n", llama_print_system_info());
  llama_backend_free();
}

// Decimal, with an optional leading "+"; anything else (also an overflow) gives the default.
std::uint64_t idle_seconds_from_env() {
  const char* text = std::getenv("LLAMA_IDLE_TIMEOUT");
  if (!text) return kDefaultIdleSeconds;
  std::string_view digits(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return kDefaultIdleSeconds;
  return value;
}

void forward_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
}

// The protocol's own channel: the original standard output, kept apart from whatever a library prints.
class Replies {
 public:
  Replies() : fd_(::dup(STDOUT_FILENO)) { ::dup2(STDERR_FILENO, STDOUT_FILENO); }
  // Invalid UTF-8 in a text (a token cut inside a character) is written as U+FFFD, so the line always parses.
  bool send(const Json& reply) {
    std::string line = reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::string_view rest(line);
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

// Lines from standard input, assembled from whatever the pipe delivers.
class Requests {
 public:
  enum class Wait { line, idle, closed };
  // Waits for the next line, at most `idle` when given.
  Wait next(std::string& line, std::optional<std::chrono::milliseconds> idle) {
    const auto deadline = idle ? std::optional(SteadyClock::now() + *idle) : std::nullopt;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Wait::line;
      }
      if (closed_) return Wait::closed;
      int timeout = -1;
      if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now());
        if (left.count() <= 0) return Wait::idle;
        timeout = static_cast<int>(left.count()) + 1;
      }
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      int ready = ::poll(&fd, 1, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      char chunk[64 * 1024];
      ssize_t n = ready < 0 ? -1 : ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string buffer_;
  bool closed_ = false;
};

struct Generate {
  std::string prompt;
  std::optional<std::int32_t> max_tokens;
  std::optional<std::uint32_t> context_size;
  std::string model_path;
  std::optional<float> temperature;
  std::optional<std::int32_t> top_k;
  std::optional<float> top_p;
  std::vector<std::string> stop_tokens;
};

template <class T>
std::optional<T> optional_member(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

Generate read_generate(const Json& request) {
  Generate g;
  g.prompt = request.at("prompt").get<std::string>();
  g.max_tokens = optional_member<std::int32_t>(request, "max_tokens");
  g.context_size = optional_member<std::uint32_t>(request, "context_size");
  g.model_path = optional_member<std::string>(request, "model_path").value_or("");
  g.temperature = optional_member<float>(request, "temperature");
  g.top_k = optional_member<std::int32_t>(request, "top_k");
  g.top_p = optional_member<float>(request, "top_p");
  g.stop_tokens =
      optional_member<std::vector<std::string>>(request, "stop_tokens").value_or(std::vector<std::string>{});
  return g;
}

// The loaded model and its context; both are kept between requests for the same file and size.
class Engine {
 public:
  ~Engine() { unload(); }

  bool loaded() const { return model_ != nullptr; }

  void unload() {
    if (ctx_) llama_free(ctx_);
    if (model_) llama_model_free(model_);
    ctx_ = nullptr;
    model_ = nullptr;
    path_.clear();
  }

  // The tokens of a text as a prompt would hold it (special tokens read as such, no start token), by where
  // each starts: the pieces laid end to end, without the space a vocabulary puts before a text's first word.
  Json tokenize(const std::string& text, const std::string& model_path) {
    if (model_path.empty()) return error("No model_path given");
    if (auto failure = load(model_path)) return error(*failure);
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    std::vector<llama_token> tokens(text.size() + 8);
    int n = llama_tokenize(vocab, text.data(), static_cast<std::int32_t>(text.size()), tokens.data(),
                           static_cast<std::int32_t>(tokens.size()), false, true);
    if (n < 0) return error("Failed to tokenize the text");
    Json starts = Json::array();
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
      starts.push_back(std::min(at, text.empty() ? 0 : text.size() - 1));
      std::string spelt = piece(vocab, tokens[static_cast<std::size_t>(i)]);
      if (i == 0 && spelt.starts_with(' ') && !text.starts_with(' ')) spelt.erase(0, 1);
      at += spelt.size();
    }
    return Json{{"type", "tokens"}, {"starts", starts}};
  }

  Json generate(const Generate& g) {
    if (g.model_path.empty()) return error("No model_path given");
    if (auto failure = prepare(g)) return error(*failure);
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    llama_memory_clear(llama_get_memory(ctx_), true);

    std::vector<llama_token> tokens(g.prompt.size() + 8);
    int n = llama_tokenize(vocab, g.prompt.data(), static_cast<std::int32_t>(g.prompt.size()), tokens.data(),
                           static_cast<std::int32_t>(tokens.size()), true, true);
    if (n < 0) return error("Failed to tokenize the prompt");
    tokens.resize(static_cast<std::size_t>(n));
    const auto n_ctx = static_cast<int>(llama_n_ctx(ctx_));
    if (n >= n_ctx)
      return error("Prompt is too long: " + std::to_string(n) + " tokens for a context of " + std::to_string(n_ctx));
    const auto n_batch = static_cast<int>(llama_n_batch(ctx_));
    for (int at = 0; at < n; at += n_batch) {
      if (llama_decode(ctx_, llama_batch_get_one(tokens.data() + at, std::min(n_batch, n - at))) != 0)
        return error("Failed to evaluate the prompt");
    }

    Sampler sampler(g);
    std::string text;
    int position = n;
    int produced = 0;
    for (; !g.max_tokens || produced < *g.max_tokens; ++produced) {
      if (position >= n_ctx) break;  // the context is full
      llama_token token = llama_sampler_sample(sampler.chain, ctx_, -1);
      if (llama_vocab_is_eog(vocab, token)) break;
      const auto before = text.size();
      text += piece(vocab, token);
      if (cut_at_stop_text(text, before, g.stop_tokens)) break;
      if (llama_decode(ctx_, llama_batch_get_one(&token, 1)) != 0) return error("Failed to evaluate a token");
      ++position;
    }
    // "tokens" is for diagnostics and benchmarks; the core reads only "type", "text" and "error".
    return Json{{"type", "response"}, {"text", text}, {"tokens", produced}};
  }

 private:
  struct Sampler {
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    explicit Sampler(const Generate& g) {
      const float temperature = g.temperature.value_or(0.8f);
      if (temperature <= 0.0f) {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
        return;
      }
      if (g.top_k.value_or(40) > 0) llama_sampler_chain_add(chain, llama_sampler_init_top_k(g.top_k.value_or(40)));
      if (g.top_p.value_or(0.95f) < 1.0f)
        llama_sampler_chain_add(chain, llama_sampler_init_top_p(g.top_p.value_or(0.95f), 1));
      llama_sampler_chain_add(chain, llama_sampler_init_temp(temperature));
      llama_sampler_chain_add(chain, llama_sampler_init_dist(std::random_device{}()));
    }
    ~Sampler() { llama_sampler_free(chain); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
  };

  static Json error(const std::string& message) { return Json{{"type", "error"}, {"message", message}}; }

  static std::string piece(const llama_vocab* vocab, llama_token token) {
    std::string out(64, '\0');
    int n = llama_token_to_piece(vocab, token, out.data(), static_cast<std::int32_t>(out.size()), 0, true);
    if (n < 0) {
      out.resize(static_cast<std::size_t>(-n));
      n = llama_token_to_piece(vocab, token, out.data(), static_cast<std::int32_t>(out.size()), 0, true);
    }
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }

  // A stop text ends the generation and is not part of the answer.
  static bool cut_at_stop_text(std::string& text, std::size_t before, const std::vector<std::string>& stops) {
    std::size_t cut = std::string::npos;
    for (const auto& stop : stops) {
      if (stop.empty()) continue;
      const std::size_t from = before >= stop.size() ? before - stop.size() + 1 : 0;
      cut = std::min(cut, text.find(stop, from));
    }
    if (cut == std::string::npos) return false;
    text.resize(cut);
    return true;
  }

  // Loads the model; another file replaces the loaded one.
  std::optional<std::string> load(const std::string& model_path) {
    if (path_ == model_path && model_) return std::nullopt;
    unload();
    llama_model_params params = llama_model_default_params();
    model_ = llama_model_load_from_file(model_path.c_str(), params);
    if (!model_) return "Failed to load model: " + model_path;
    path_ = model_path;
    return std::nullopt;
  }

  // Loads the model and makes a context of the asked size.
  std::optional<std::string> prepare(const Generate& g) {
    if (auto failure = load(g.model_path)) return failure;
    const std::uint32_t wanted = g.context_size.value_or(0);
    if (ctx_ && wanted == ctx_size_) return std::nullopt;
    if (ctx_) llama_free(ctx_);
    llama_context_params params = llama_context_default_params();
    params.n_ctx = wanted;
    // The library's threads wait for each other by spinning: more of them than the processors this process
    // may use (two of a larger machine, a container's quota) make every token wait for a thread that is not
    // running.
    const auto usable = static_cast<std::int32_t>(core::available_processors());
    params.n_threads = std::min(params.n_threads, usable);
    params.n_threads_batch = std::min(params.n_threads_batch, usable);
    params.no_perf = true;
    ctx_ = llama_init_from_model(model_, params);
    ctx_size_ = wanted;
    if (!ctx_) return "Failed to create a context of " + std::to_string(wanted) + " tokens";
    std::fprintf(stderr, "llama-helper: context of %u tokens, threads: %d\n", llama_n_ctx(ctx_),
                 static_cast<int>(llama_n_threads(ctx_)));
    return std::nullopt;
  }

  llama_model* model_ = nullptr;
  llama_context* ctx_ = nullptr;
  std::string path_;
  std::uint32_t ctx_size_ = 0;
};

int serve() {
  ::signal(SIGPIPE, SIG_IGN);  // a closed reply pipe shows as a failed write, which ends the loop
  Replies replies;
  Requests requests;
  llama_log_set(forward_log, nullptr);
  llama_backend_init();
  const auto idle = std::chrono::seconds(idle_seconds_from_env());
  Engine engine;
  std::string line;
  for (;;) {
    auto waited = requests.next(line, engine.loaded() ? std::optional<std::chrono::milliseconds>(idle) : std::nullopt);
    if (waited == Requests::Wait::closed) break;
    if (waited == Requests::Wait::idle) {
      std::fprintf(stderr, "llama-helper: idle for %llds, model unloaded\n", static_cast<long long>(idle.count()));
      engine.unload();
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(line, nullptr, false);
    const std::string type = request.is_object() && request.contains("type") && request["type"].is_string()
                                 ? request["type"].get<std::string>()
                                 : "";
    Json reply;
    if (type == "shutdown") break;
    if (type == "ping") {
      reply = Json{{"type", "pong"}};
    } else if (type == "tokenize") {
      if (request.contains("text") && request["text"].is_string()) {
        const std::string path = request.contains("model_path") && request["model_path"].is_string()
                                     ? request["model_path"].get<std::string>()
                                     : std::string();
        reply = engine.tokenize(request["text"].get<std::string>(), path);
      } else {
        reply = Json{{"type", "error"}, {"message", "Invalid tokenize request: no text"}};
      }
    } else if (type == "generate") {
      try {
        reply = engine.generate(read_generate(request));
      } catch (const Json::exception& e) {
        reply = Json{{"type", "error"}, {"message", std::string("Invalid generate request: ") + e.what()}};
      }
    } else {
      reply = Json{{"type", "error"}, {"message", "Unknown request: " + line.substr(0, 200)}};
    }
    if (!replies.send(reply)) break;
  }
  engine.unload();
  llama_backend_free();
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    print_version();
    return EXIT_SUCCESS;
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: llama-helper [--version]\n");
    return EXIT_FAILURE;
  }
  return serve();
}
