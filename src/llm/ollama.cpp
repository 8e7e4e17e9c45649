/*
 * Fetches model lists and context sizes from an Ollama server and hands failures back as readable
 * text inside std::expected. get_ollama_models sets one deadline and passes it through the retry
 * loop down to each single request; the command line program is a second source, tried for local
 * servers after HTTP has failed. fetch_model_info searches several places for a context size in a
 * fixed order, and ModelMetadataCache stands in front of it with a map whose entries age out. That
 * map, guarded by its mutex, is the only state that changes between calls.
 */
#include "llm/ollama.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <charconv>
#include <map>
#include <shared_mutex>
#include <sstream>

#include "core/child_process.h"
#include "core/http_client.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "llm/hosts.h"
#include "llm/replies.h"

namespace llm::ollama {
namespace {

using core::Json;
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr const char* kTarget = "app_lib::ollama::ollama";
constexpr const char* kMetadataTarget = "app_lib::ollama::metadata";
// Serves both as the "nothing found" marker that fetch_model_info compares against and as the size
// finally reported when no source gives one, so changing it changes both roles.
constexpr std::uint64_t kNotFound = 4000;

struct FamilyRow {
  std::string_view key;
  std::uint64_t size;
};
// Rows are tried from the top and match as substrings, so a key that contains another key has to
// come first. "codellama:7b" contains "codellama" and "llama"; the order gives it 16384 instead of
// 4096.
constexpr FamilyRow kFamilies[] = {{"codellama", 16384}, {"llama", 4096}, {"mistral", 8192},   {"phi", 2048},
                                   {"qwen", 8192},       {"gemma", 8192}, {"deepseek", 16384}, {"neural-chat", 4096}};

// One malformed item fails the whole list; there is no partial result. An empty "models" array is
// still a success here, and get_ollama_models is the one that turns it into an error.
std::expected<std::vector<OllamaModel>, std::string> read_tags(std::string_view body) {
  auto parsed = core::json_reader::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  auto models = replies::array_member(*parsed, "models");
  if (!models) return std::unexpected(models.error());
  std::vector<OllamaModel> out;
  for (const auto& item : **models) {
    if (!item.is_object()) return std::unexpected(core::json_reader::invalid_type(item, "struct OllamaApiModel"));
    auto name = replies::text_member(item, "name");
    auto id = replies::text_member(item, "model");
    auto modified = replies::text_member(item, "modified_at");
    if (!name) return std::unexpected(name.error());
    if (!id) return std::unexpected(id.error());
    if (!modified) return std::unexpected(modified.error());
    auto size = item.find("size");
    if (size == item.end()) return std::unexpected(core::json_reader::missing_field("size"));
    // The JSON library counts signed and unsigned values alike as integers, so a value above
    // INT64_MAX has to be turned away before it is read as a signed 64-bit number. A fraction such
    // as 1.5 is refused as well.
    if (!size->is_number_integer() || (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX))
      return std::unexpected(core::json_reader::invalid_type(*size, "i64"));
    out.push_back({*name, *id, format_size(size->get<std::int64_t>()), *modified});
  }
  return out;
}

// Splits on runs of whitespace, so the padding between aligned columns produces no empty pieces.
std::vector<std::string> split_columns(std::string_view line) {
  std::vector<std::string> pieces;
  std::istringstream in{std::string(line)};
  for (std::string piece; in >> piece;) pieces.push_back(piece);
  return pieces;
}

}  // namespace

std::string base_address(const std::optional<std::string>& endpoint) {
  return endpoint ? *endpoint : hosts::kOllamaDefault;
}

std::string timeout_text() {
  return "Request timed out after 5 seconds. Please check if the Ollama server is running.";
}
std::string network_error(std::string_view detail) {
  return fmt::format("Network error: {}. Please check your connection and endpoint URL.", detail);
}
std::string invalid_endpoint(std::string_view detail) {
  return fmt::format("Invalid endpoint: {}. Please check the URL format.", detail);
}
std::string server_error(std::string_view detail) { return fmt::format("Ollama server error: {}", detail); }
std::string no_models_found() {
  return "No models found on the Ollama server. Please pull models using 'ollama pull <model>'.";
}
std::string parse_error(std::string_view detail) { return fmt::format("Failed to parse server response: {}", detail); }

Json to_json(const OllamaModel& model) {
  return Json{{"name", model.name}, {"id", model.id}, {"size", model.size}, {"modified", model.modified}};
}

// The unit is chosen from the exact byte count and rounding comes afterwards: 1048575 bytes is
// still below the MB threshold and prints as "1024.0 KB". A negative count falls into the first
// branch and prints as bytes.
std::string format_size(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  const double value = static_cast<double>(bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", value / 1024.0);
  if (bytes < 1073741824) return fmt::format("{:.1f} MB", value / 1048576.0);
  return fmt::format("{:.1f} GB", value / 1073741824.0);
}

std::expected<std::vector<OllamaModel>, std::string> get_models_via_http(
    const std::optional<std::string>& endpoint, const core::Clock& clock,
    std::optional<std::chrono::milliseconds> limit) {
  const std::string base = base_address(endpoint);
  core::http::Request request;
  request.url = base + "/api/tags";
  // The caller's limit can only shorten the 3 seconds: a limit of 1200 ms gives 1200 ms, one of
  // 4500 ms gives 3 s. Connecting gets the same bound as the request.
  request.timeout = limit ? std::min<std::chrono::milliseconds>(*limit, 3s) : 3s;
  request.connect_timeout = *request.timeout;
  request.clock = &clock;
  auto response = core::http::send(request);
  if (!response) {
    const auto& error = response.error();
    if (error.kind == core::http::ErrorKind::timeout) return std::unexpected(network_error("Connection timed out"));
    if (error.kind == core::http::ErrorKind::connect)
      return std::unexpected(
          network_error(fmt::format("Cannot connect to {}. Please check if the server is running.", base)));
    // Once the response head has arrived the server was reachable, so a later failure other than a
    // time-out is reported as an unreadable answer rather than a network problem.
    if (error.after_head) return std::unexpected(parse_error(error.message));
    return std::unexpected(network_error(error.message));
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        server_error(fmt::format("HTTP {}: Server returned an error", core::http::status_text(response->status))));
  auto models = read_tags(response->body);
  if (!models) return std::unexpected(parse_error(models.error()));
  return models;
}

// Each attempt receives the time still left as its limit, so later attempts get shorter as the
// deadline nears. Without a deadline each attempt has the full 3 seconds of get_models_via_http.
std::expected<std::vector<OllamaModel>, std::string> get_models_via_http_with_retry(
    const std::optional<std::string>& endpoint, const core::Clock& clock,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  constexpr int kRetries = 2;
  auto left = [&]() -> std::optional<std::chrono::milliseconds> {
    if (!deadline) return std::nullopt;
    // Clamped at zero so that a deadline already passed does not become a negative duration.
    return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock.steady_now()));
  };
  std::string last;
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    auto listed = get_models_via_http(endpoint, clock, left());
    if (listed) return listed;
    last = listed.error();
    // Errors arrive here as plain text, so the ones not worth repeating are recognised by their
    // wording. Rewording those messages changes what is retried.
    if (last.find("Invalid endpoint") != std::string::npos || last.find("404") != std::string::npos)
      return std::unexpected(last);
    if (deadline && clock.steady_now() >= *deadline) return std::unexpected(last);
    if (attempt < kRetries) {
      // The shift doubles the pause: 300 << 0 is 300 ms, 300 << 1 is 600 ms. It is then cut to the
      // time left so that the sleep does not run past the deadline, and there is no pause after
      // the last attempt.
      auto pause = std::chrono::milliseconds(300 << attempt);
      if (auto remaining = left()) pause = std::min(pause, *remaining);
      core::sleep_for(clock, pause);
    }
  }
  return std::unexpected(fmt::format("Failed after {} retries: {}", kRetries, last));
}

// Relies on the column order name, id, size, modified. A row "llama3:latest abc123 4.7 GB 2 days
// ago" splits into seven pieces: the third and fourth join into "4.7 GB", and the rest become "2
// days ago".
std::expected<std::vector<OllamaModel>, std::string> get_models_via_cli() {
  auto run = core::run_process({"ollama", "list"});
  if (!run) return std::unexpected(network_error("Ollama CLI not found or not in PATH: " + run.error()));
  if (run->exit_code != 0)
    return std::unexpected(server_error("Ollama CLI error: " + core::unicode::lossy_utf8(run->stderr_text)));
  std::vector<OllamaModel> models;
  std::istringstream lines(core::unicode::lossy_utf8(run->stdout_text));
  bool header = true;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    // The first line holds the column titles; the exchange skips it and clears the flag in one
    // step.
    if (std::exchange(header, false)) continue;
    auto pieces = split_columns(line);
    // A usable row needs name, id and the two pieces of the size. With exactly four pieces the
    // modified text stays empty.
    if (pieces.size() < 4) continue;
    std::string modified;
    for (std::size_t i = 4; i < pieces.size(); ++i) modified += (i > 4 ? " " : "") + pieces[i];
    models.push_back({pieces[0], pieces[1], pieces[2] + " " + pieces[3], modified});
  }
  if (models.empty()) return std::unexpected(no_models_found());
  return models;
}

std::expected<std::vector<OllamaModel>, std::string> get_ollama_models(const std::optional<std::string>& endpoint,
                                                                       const core::Clock& clock) {
  if (endpoint && !endpoint->empty() && !endpoint->starts_with("http://") && !endpoint->starts_with("https://"))
    return std::unexpected(invalid_endpoint("URL must start with http:// or https://"));
  const auto deadline = clock.steady_now() + 5s;
  auto listed = get_models_via_http_with_retry(endpoint, clock, deadline);
  // Looked at before the result, so a list that comes in at or after the deadline still gives the
  // time-out text. A call that ran out of time also does not go on to the CLI.
  if (clock.steady_now() >= deadline) return std::unexpected(timeout_text());
  if (listed) {
    // An empty list is an answer from a running server, so it is reported as such without asking
    // the CLI.
    if (listed->empty()) return std::unexpected(no_models_found());
    return listed;
  }
  // The CLI is no substitute for a server named by another address, so the fallback is limited to
  // a missing or empty endpoint or one containing a loopback name.
  const bool local = !endpoint || endpoint->empty() || endpoint->find("localhost") != std::string::npos ||
                     endpoint->find("127.0.0.1") != std::string::npos || endpoint->find("::1") != std::string::npos;
  if (!local) return std::unexpected(listed.error());
  auto listing = get_models_via_cli();
  if (listing) return listing;
  return std::unexpected(listed.error() + "\n\nAlso tried CLI: " + listing.error());
}

// Keys are tried from most to least specific, and the first usable one wins: for family "llama",
// "llama.context_length" is preferred to a plain "context_length". A value that is not an integer,
// or is negative, is passed over and the search continues.
std::uint64_t extract_context_from_model_info(const Json& model_info, std::string_view family) {
  for (const std::string& key : {std::string(family) + ".context_length", std::string(family) + ".context_size",
                                 std::string("context_length"), std::string("context_size")}) {
    auto it = model_info.find(key);
    if (it == model_info.end() || !it->is_number_integer()) continue;
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) continue;
    const auto value = it->get<std::uint64_t>();
    core::log::info(kMetadataTarget, "Found context size in model_info[{}]: {} tokens", key, value);
    return value;
  }
  return kNotFound;
}

// The digits are captured as text and converted separately so that overflow can be detected:
// "PARAMETER num_ctx 8192" gives 8192, while a 25-digit number fails the conversion and gives the
// default. The pattern is static, so it is compiled once.
std::uint64_t parse_num_ctx_from_modelfile(std::string_view modelfile) {
  static const RE2 pattern(R"(PARAMETER\s+num_ctx\s+(\d+))");
  std::string digits;
  if (RE2::PartialMatch(re2::StringPiece(modelfile.data(), modelfile.size()), pattern, &digits)) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) return value;
  }
  core::log::info(kMetadataTarget, "num_ctx not found in modelfile, using default {}", kNotFound);
  return kNotFound;
}

// Callers must lower-case the text themselves, since the comparison is exact. Zero can mean "no
// match" because no row has that size.
std::uint64_t family_context_size(std::string_view lower_text) {
  for (const auto& row : kFamilies)
    if (lower_text.find(row.key) != std::string_view::npos) return row.size;
  return 0;
}

// The family is the part of the name before the colon, or the whole name when there is none:
// "mistral:7b" gives family "mistral" and size 8192.
ModelMetadata get_fallback_metadata(std::string_view model) {
  const auto by_family = family_context_size(core::unicode::lower(model));
  const std::uint64_t size = by_family ? by_family : kNotFound;
  core::log::warn(kMetadataTarget, "Using fallback metadata for {}: context_size={}", model, size);
  return {std::string(model), "unknown", std::string(model.substr(0, model.find(':'))), size};
}

std::expected<ModelMetadata, std::string> fetch_model_info(std::string_view model,
                                                           const std::optional<std::string>& endpoint,
                                                           const core::Clock& clock) {
  const std::string base = base_address(endpoint);
  core::http::Request request;
  request.method = "POST";
  request.url = base + "/api/show";
  request.headers = {{"content-type", "application/json"}};
  request.body = nlohmann::json{{"name", std::string(model)}, {"verbose", true}}.dump();
  request.timeout = 5s;
  request.clock = &clock;
  auto response = core::http::send(request);
  if (!response) {
    const auto& error = response.error();
    if (error.kind == core::http::ErrorKind::timeout && !error.after_head)
      return std::unexpected(fmt::format("Request timed out while fetching metadata for {}", model));
    if (error.kind == core::http::ErrorKind::connect)
      return std::unexpected(fmt::format("Cannot connect to {}. Ollama server may not be running.", base));
    if (error.after_head) return std::unexpected("Failed to parse API response: " + error.message);
    return std::unexpected("Network error: " + error.message);
  }
  // A refusal by the server counts as success with assumed values, so get_or_fetch caches it like
  // a real answer.
  if (response->status < 200 || response->status > 299) return get_fallback_metadata(model);

  auto parsed = core::json_reader::parse(response->body);
  if (!parsed) return std::unexpected("Failed to parse API response: " + parsed.error());
  auto modelfile = replies::text_member(*parsed, "modelfile");
  if (!modelfile) return std::unexpected("Failed to parse API response: " + modelfile.error());
  std::string family, parameter_size;
  // "details" and "model_info" may be absent or null, which leaves their defaults in place, but a
  // wrong type in either fails the call. "modelfile" above is required.
  if (auto details = parsed->find("details"); details != parsed->end() && !details->is_null()) {
    if (!details->is_object())
      return std::unexpected("Failed to parse API response: " +
                             core::json_reader::invalid_type(*details, "struct ModelDetails"));
    auto optional_text = [&](const char* key, std::string& into) -> std::expected<void, std::string> {
      auto value = replies::optional_text_member(*details, key);
      if (!value) return std::unexpected(value.error());
      into = value->value_or("");
      return {};
    };
    if (auto ok = optional_text("family", family); !ok)
      return std::unexpected("Failed to parse API response: " + ok.error());
    if (auto ok = optional_text("parameter_size", parameter_size); !ok)
      return std::unexpected("Failed to parse API response: " + ok.error());
  }
  Json info = Json::object();
  if (auto model_info = parsed->find("model_info"); model_info != parsed->end() && !model_info->is_null()) {
    if (!model_info->is_object())
      return std::unexpected("Failed to parse API response: " + core::json_reader::invalid_type(*model_info, "a map"));
    info = *model_info;
  }

  // Sources go from the model's own data to a guess: model info, then the modelfile, then the
  // family table. Each step runs only while the value is still kNotFound. A model of family
  // "qwen2" with no size in the first two gets 8192 from the "qwen" row.
  std::uint64_t context = extract_context_from_model_info(info, family);
  if (context == kNotFound) context = parse_num_ctx_from_modelfile(*modelfile);
  if (context == kNotFound) {
    if (auto by_family = family_context_size(core::unicode::lower(family.empty() ? std::string(model) : family))) {
      core::log::info(kMetadataTarget, "No num_ctx in modelfile for {}, using family-based default: {} tokens", model,
                      by_family);
      context = by_family;
    }
  }
  return ModelMetadata{std::string(model), parameter_size, family, context};
}

struct ModelMetadataCache::State {
  std::chrono::milliseconds time_to_live;
  // Not owned; the clock must outlive the cache and its copies.
  const core::Clock* clock;
  std::shared_mutex lock;
  struct Entry {
    ModelMetadata metadata;
    TimePoint stored;
  };
  std::map<std::string, Entry> entries;
};

ModelMetadataCache::ModelMetadataCache(std::chrono::milliseconds time_to_live, const core::Clock& clock)
    : state_(std::make_shared<State>()) {
  state_->time_to_live = time_to_live;
  state_->clock = &clock;
}

// A missing endpoint is written as "default", as in "llama3::default", so it has a separate entry
// from the same server given explicitly.
std::string ModelMetadataCache::key(std::string_view model, const std::optional<std::string>& endpoint) {
  return std::string(model) + "::" + endpoint.value_or("default");
}

// The lock is not held during the request, so a slow server does not block lookups of other
// models. Two callers that miss together may therefore both fetch, and the later one overwrites
// the entry. Failures are not stored, so the next call asks again.
std::expected<ModelMetadata, std::string> ModelMetadataCache::get_or_fetch(
    std::string_view model, const std::optional<std::string>& endpoint) const {
  const std::string k = key(model, endpoint);
  {
    std::shared_lock lock(state_->lock);
    if (auto it = state_->entries.find(k);
        it != state_->entries.end() && state_->clock->steady_now() - it->second.stored < state_->time_to_live) {
      core::log::debug(kMetadataTarget, "Cache hit for model {}: context_size={}", model,
                       it->second.metadata.context_size);
      return it->second.metadata;
    }
  }
  core::log::info(kMetadataTarget, "Fetching metadata for model: {}", model);
  auto fetched = fetch_model_info(model, endpoint, *state_->clock);
  if (!fetched) return fetched;
  std::unique_lock lock(state_->lock);
  // The age counts from the end of the fetch. An expired entry stays in the map until a successful
  // fetch replaces it.
  state_->entries.insert_or_assign(k, State::Entry{*fetched, state_->clock->steady_now()});
  return fetched;
}

// The function-local static is created once, on first use, even when several threads call at the
// same time.
const ModelMetadataCache& metadata_cache() {
  static const ModelMetadataCache cache(std::chrono::seconds(300));
  return cache;
}

}  // namespace llm::ollama
