/*
 * Downloads and deletes models on an Ollama server and looks up a model's context size. A pull
 * registers the model name in a process-wide set, reads the response as newline-separated JSON
 * while it streams in, passes progress to the caller's callback, and removes the name before it
 * reports the outcome. The HTTP status is captured as soon as the head arrives, because both the
 * chunk handler and the later error handling depend on it.
 */
#include "llm/ollama_pull.h"

#include <fmt/format.h>

#include <set>
#include <shared_mutex>

#include "core/http_client.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "llm/ollama.h"

namespace llm::ollama {
namespace {

using core::Json;
using namespace std::chrono_literals;

constexpr const char* kTarget = "app_lib::ollama::ollama";
constexpr const char* kProgress = "ollama-model-download-progress";
constexpr const char* kComplete = "ollama-model-download-complete";
constexpr const char* kError = "ollama-model-download-error";

// The models whose pull is running.
struct Downloading {
  // Guards names; it is held only for the set operation itself, not for the length of a download.
  std::shared_mutex lock;
  std::set<std::string> names;
};

Downloading& downloading_models() {
  static Downloading set;
  return set;
}

// Takes the lock itself, so the caller must not be holding it. Every return of pull_model after
// the insertion has to be preceded by this call, or the model would be refused for the rest of the
// process.
void stop_tracking(const std::string& model) {
  auto& set = downloading_models();
  std::unique_lock lock(set.lock);
  set.names.erase(model);
}

std::string lossy(std::string_view bytes) { return core::unicode::lossy_utf8(bytes); }

// What one line of the pull's stream says.
struct Line {
  std::optional<std::uint8_t> progress;
  std::optional<std::string> error;
};
// Returns nothing for a blank line or one that is not a JSON object, so the stream carries on past
// it. The parser is told not to throw and marks bad input as discarded instead.
std::optional<Line> read_line(std::string_view raw) {
  const std::string text = lossy(raw);
  const auto trimmed = core::unicode::trim(text);
  if (trimmed.empty()) return std::nullopt;
  Json value = Json::parse(trimmed, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  Line line;
  auto completed = value.find("completed");
  auto total = value.find("total");
  // A percentage needs both counts as unsigned integers and a total above zero, which also rules
  // out dividing by zero. Completed 50 of 200 gives 25.
  if (completed != value.end() && total != value.end() && completed->is_number_unsigned() &&
      total->is_number_unsigned() && total->get<std::uint64_t>() > 0) {
    const double percent =
        static_cast<double>(completed->get<std::uint64_t>()) / static_cast<double>(total->get<std::uint64_t>()) * 100.0;
    // Fractions are cut off, so 99.9 becomes 99. The cap matters because converting a double too
    // large for eight bits is undefined; 3000 of 1000 would be 300 and becomes 255.
    line.progress = static_cast<std::uint8_t>(std::min(percent, 255.0));
  }
  if (auto error = value.find("error"); error != value.end() && error->is_string())
    line.error = error->get<std::string>();
  return line;
}

}  // namespace

std::expected<void, std::string> pull_model(const std::string& model, const std::optional<std::string>& endpoint,
                                            const PullEvents& emit, PullTiming timing) {
  {
    auto& set = downloading_models();
    std::unique_lock lock(set.lock);
    // The check and the insertion share one lock, so of two simultaneous calls for a model only
    // one gets through. The enclosing block releases the lock before the request starts.
    if (set.names.contains(model)) {
      core::log::warn(kTarget, "Model {} is already being downloaded, ignoring duplicate request", model);
      return std::unexpected(fmt::format("Model {} is already being downloaded", model));
    }
    set.names.insert(model);
  }
  core::log::info(kTarget, "Started download tracking for model: {}", model);

  const std::string base = base_address(endpoint);
  core::http::Request request;
  request.method = "POST";
  request.url = base + "/api/pull";
  request.headers = {{"content-type", "application/json"}};
  request.body = Json{{"name", model}, {"stream", true}}.dump();
  request.head_timeout = timing.silence_limit;
  request.stall_timeout = timing.silence_limit;
  request.clock = timing.clock;

  long status = 0;
  request.on_head = [&](long code, const std::vector<core::http::Header>&) { status = code; };
  std::string pending;  // bytes of a line not yet ended
  std::string error_body;
  // Starting at 0 means that an initial 0% sends no event. The comparison is for inequality, so a
  // percentage that falls is reported too.
  std::uint8_t last_reported = 0;
  std::optional<std::string> failed;
  auto response = core::http::send_streaming(request, [&](std::string_view chunk) {
    // The body of a refused request is an error text, not progress lines, so it is collected whole
    // for the message below.
    if (status < 200 || status > 299) {
      error_body.append(chunk);
      return true;
    }
    pending.append(chunk);
    // A chunk may end in the middle of a line or carry several. Complete lines are taken off the
    // front and the remainder waits for the next chunk; the search restarts each time because
    // erasing shifts the positions.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      auto line = read_line(std::string_view(pending).substr(0, nl));
      pending.erase(0, nl + 1);
      if (!line) continue;
      if (line->progress && *line->progress != last_reported) {
        core::log::info(kTarget, "Ollama download progress for {}: {}%", model, *line->progress);
        emit(kProgress, Json{{"modelName", model}, {"progress", *line->progress}});
        last_reported = *line->progress;
      }
      if (line->error) {
        failed = "Ollama error: " + *line->error;
        // Returning false stops the transfer; failed carries the reason past the end of the
        // stream.
        return false;
      }
    }
    return true;
  });

  // Tested before the response, since the server's own error text is the cause whatever a stopped
  // transfer returns.
  if (failed) {
    stop_tracking(model);
    emit(kError, Json{{"error", *failed}, {"modelName", model}});
    return std::unexpected(*failed);
  }
  // No head arrived, so there is no status to judge. These failures go back through the return
  // value alone.
  if (!response && !response.error().after_head) {
    stop_tracking(model);
    const auto& error = response.error();
    if (error.kind == core::http::ErrorKind::timeout)
      return std::unexpected(fmt::format(
          "Download timed out. The model may be large, please try using the Ollama CLI: ollama pull {}", model));
    if (error.kind == core::http::ErrorKind::connect)
      return std::unexpected(fmt::format("Cannot connect to {}. Please check if the Ollama server is running.", base));
    return std::unexpected("Failed to download model: " + error.message);
  }
  if (status < 200 || status > 299) {
    stop_tracking(model);
    // If the body broke off after the head, its partial text is not used.
    const std::string body = response ? lossy(error_body) : std::string("Unknown error");
    emit(kError,
         Json{{"error", fmt::format("HTTP {}: {}", core::http::status_text(status), body)}, {"modelName", model}});
    return std::unexpected(fmt::format("Failed to pull model (HTTP {}): {}", core::http::status_text(status), body));
  }
  // The status was a success here, so what failed is the reading of the stream.
  if (!response) {
    const std::string text = "Failed to read stream: " + response.error().message;
    stop_tracking(model);
    emit(kError, Json{{"error", text}, {"modelName", model}});
    return std::unexpected(text);
  }
  // The name is released before the event goes out, so a listener that starts the same pull again
  // is not refused.
  stop_tracking(model);
  core::log::info(kTarget, "Removed {} from downloading set", model);
  emit(kComplete, Json{{"modelName", model}});
  core::log::info(kTarget, "Ollama model {} downloaded successfully", model);
  return {};
}

// Success is decided by the status alone: a 2xx head counts as deleted even when reading the body
// fails afterwards. That is why the status is taken in on_head and not from the response.
std::expected<void, std::string> delete_model(const std::string& model, const std::optional<std::string>& endpoint,
                                              const core::Clock& clock) {
  core::log::info(kTarget, "Deleting Ollama model: {}", model);
  const std::string base = base_address(endpoint);
  core::http::Request request;
  request.method = "DELETE";
  request.url = base + "/api/delete";
  request.headers = {{"content-type", "application/json"}};
  request.body = Json{{"name", model}}.dump();
  request.timeout = 30s;
  request.clock = &clock;
  long status = 0;
  request.on_head = [&](long code, const std::vector<core::http::Header>&) { status = code; };
  auto response = core::http::send(request);
  if (!response && !response.error().after_head) {
    const auto& error = response.error();
    if (error.kind == core::http::ErrorKind::timeout)
      return std::unexpected("Delete request timed out for model: " + model);
    if (error.kind == core::http::ErrorKind::connect)
      return std::unexpected(fmt::format("Cannot connect to {}. Please check if the Ollama server is running.", base));
    return std::unexpected("Failed to delete model: " + error.message);
  }
  if (status >= 200 && status <= 299) {
    core::log::info(kTarget, "Successfully deleted Ollama model: {}", model);
    return {};
  }
  const std::string body = response ? lossy(response->body) : std::string("Unknown error");
  return std::unexpected(fmt::format("Failed to delete model (HTTP {}): {}", core::http::status_text(status), body));
}

// Callers cannot tell a real size from the default, as the failure is only logged. Since the cache
// keeps no failures, the next call tries the server again.
std::uint64_t model_context(const std::string& model, const std::optional<std::string>& endpoint) {
  core::log::info(kTarget, "Fetching context size for model: {}", model);
  auto metadata = metadata_cache().get_or_fetch(model, endpoint);
  if (!metadata) {
    core::log::warn(kTarget, "Failed to fetch context for {}: {}. Returning default 4000", model, metadata.error());
    return 4000;
  }
  core::log::info(kTarget, "Model {} context size: {} tokens", model, metadata->context_size);
  return metadata->context_size;
}

}  // namespace llm::ollama
