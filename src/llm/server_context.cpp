/*
 * Finds how many tokens of context a server gives a model, and recognizes replies that refuse a
 * prompt as too long. served_context looks in a shared, mutex-guarded store and asks the server
 * over HTTP only when no live entry is there; remember writes a stated size that outranks probed
 * ones. read_refusal draws the size from an error body, refusal_text puts it into the user's
 * message, and is_refusal_text knows that message again by its opening.
 */
#include "llm/server_context.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <mutex>
#include <utility>

#include "core/http_client.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace llm::server_context {
namespace {

constexpr const char* kTarget = "app_lib::summary::llm_task";
constexpr std::chrono::seconds kProbeLimit{3};
constexpr std::chrono::seconds kKeepProbe{300};
// Written by refusal_text and looked for by is_refusal_text, so both follow when the wording
// changes.
constexpr std::string_view kRefusalOpening = "The meeting is longer than this model's context";

struct Known {
  // Empty when the server was asked and told no size; that is kept too, so such a server is not
  // probed again on every call.
  std::optional<std::uint64_t> context;
  std::chrono::steady_clock::time_point until;  // time_point::max() for a stated one
};

struct Store {
  std::mutex mutex;
  std::map<std::string, Known, std::less<>> entries;
};

Store& store() {
  static Store value;
  return value;
}

std::string trimmed_endpoint(std::string_view endpoint) {
  // With the slashes gone, "…/v1/" and "…/v1" share one store entry, and the paths added later do
  // not get a double slash.
  std::string out(endpoint);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

std::string key_of(std::string_view endpoint, std::string_view model) {
  // The line feed keeps the parts apart: joined directly, "ab" with "c" and "a" with "bc" would
  // give the same key.
  return trimmed_endpoint(endpoint) + "\n" + std::string(model);
}

std::optional<std::uint64_t> positive(const core::Json* value) {
  // A null pointer, a string or a fraction counts as no size, so callers can pass whatever they
  // found.
  if (!value || !value->is_number_integer()) return std::nullopt;
  const auto n = value->get<std::int64_t>();
  if (n <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

std::optional<core::Json> get_json(const std::string& url, const std::map<std::string, std::string>& headers) {
  core::http::Request request;
  request.url = url;
  for (const auto& [name, value] : headers) {
    // A header with an invalid name or value is left out, and the request goes ahead without it.
    if (core::http::is_valid_header_name(name) && core::http::is_valid_header_value(value))
      request.headers.push_back({name, value});
  }
  request.connect_timeout = kProbeLimit;
  request.timeout = kProbeLimit;
  request.max_body = 1024 * 1024;
  auto response = core::http::send(request);
  if (!response || response->status != 200) return std::nullopt;
  // With exceptions turned off, a body that does not parse yields a discarded value, which the
  // next line tests for.
  auto json = core::Json::parse(response->body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

std::optional<std::uint64_t> ask_server(std::string_view endpoint, std::string_view model,
                                        const std::map<std::string, std::string>& headers) {
  const std::string base = trimmed_endpoint(endpoint);
  // The base of "…/v1" is where llama-server answers /props.
  std::string root = base;
  // Cuts the three characters of "/v1", so that /props is asked beside it and not below it; a base
  // with another ending stays whole.
  if (root.ends_with("/v1")) root.resize(root.size() - 3);
  if (auto props = get_json(root + "/props", headers)) {
    if (auto settings = props->find("default_generation_settings");
        settings != props->end() && settings->is_object()) {
      if (auto n = positive(settings->contains("n_ctx") ? &(*settings)["n_ctx"] : nullptr)) return n;
    }
    if (auto n = positive(props->contains("n_ctx") ? &(*props)["n_ctx"] : nullptr)) return n;
  }
  if (auto models = get_json(base + "/models", headers)) {
    auto data = models->find("data");
    if (data != models->end() && data->is_array()) {
      // A lone entry is taken even when its id differs from `model`. Among several, only an exact
      // id counts, and without one no size is read from the list.
      const core::Json* chosen = data->size() == 1 ? &(*data)[0] : nullptr;
      for (const auto& entry : *data)
        if (entry.is_object() && entry.value("id", std::string()) == model) chosen = &entry;
      if (chosen && chosen->is_object() && chosen->contains("meta") && (*chosen)["meta"].is_object()) {
        const auto& meta = (*chosen)["meta"];
        if (auto n = positive(meta.contains("n_ctx") ? &meta["n_ctx"] : nullptr)) return n;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> number_in(std::string_view text, const RE2& pattern) {
  std::string digits;
  if (!RE2::PartialMatch(text, pattern, &digits)) return std::nullopt;
  std::string plain;
  for (char c : digits)
    if (c >= '0' && c <= '9') plain += c;
  // Twelve digits fit easily in 64 bits, so std::stoull cannot throw for range; a longer number
  // counts as none. "32,768" arrives here as "32768".
  if (plain.empty() || plain.size() > 12) return std::nullopt;
  const auto n = std::stoull(plain);
  return n > 0 ? std::optional(n) : std::nullopt;
}

std::string thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Working from the right leaves the positions still to come unmoved: 1234567 gets a comma at 4,
  // then at 1, and reads 1,234,567. The bound of 3 keeps 999 from starting with a comma.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::optional<std::uint64_t> served_context(std::string_view endpoint, std::string_view model,
                                            const std::map<std::string, std::string>& headers) {
  const std::string key = key_of(endpoint, model);
  const auto now = std::chrono::steady_clock::now();
  {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (auto it = s.entries.find(key); it != s.entries.end() && it->second.until > now) return it->second.context;
  }
  // The lock is released while the server is asked, since two requests of up to 3 s each would
  // otherwise hold up lookups for other servers too. Two calls that both miss may therefore both
  // ask.
  auto asked = ask_server(endpoint, model, headers);
  if (asked) core::log::info(kTarget, "The server at {} serves {} with a context of {} tokens", trimmed_endpoint(endpoint),
                             model, *asked);
  auto& s = store();
  std::lock_guard lock(s.mutex);
  // A key not seen before gets a default entry here, whose time is the clock's epoch and not
  // max(), so it passes the test below and is filled.
  auto& entry = s.entries[key];
  // A size a refusal stated while we asked stands.
  if (entry.until == std::chrono::steady_clock::time_point::max()) return entry.context;
  entry = {asked, now + kKeepProbe};
  return asked;
}

void remember(std::string_view endpoint, std::string_view model, std::uint64_t context) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  // No clock reading passes max(), so the entry does not expire. It replaces a probed size or an
  // earlier stated one.
  s.entries[key_of(endpoint, model)] = {context, std::chrono::steady_clock::time_point::max()};
}

void forget_all() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.entries.clear();
}

std::optional<Refusal> read_refusal(std::string_view body) {
  // The message of a JSON error body, or the body itself.
  std::string message(body);
  std::optional<std::uint64_t> stated;
  bool marked = false;
  auto json = core::Json::parse(body, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    // An object without "error" is read as the error itself, so a type, code or message at the top
    // level counts too.
    const core::Json* error = json.contains("error") ? &json["error"] : &json;
    if (error->is_string()) {
      message = error->get<std::string>();
    } else if (error->is_object()) {
      if (error->contains("message") && (*error)["message"].is_string()) message = (*error)["message"].get<std::string>();
      const std::string type = error->contains("type") && (*error)["type"].is_string() ? (*error)["type"].get<std::string>() : "";
      const std::string code = error->contains("code") && (*error)["code"].is_string() ? (*error)["code"].get<std::string>() : "";
      marked = type == "exceed_context_size_error" || code == "context_length_exceeded";
      // A size given as a field comes before one found in the message, as the patterns below run
      // only while `stated` is empty.
      stated = positive(error->contains("n_ctx") ? &(*error)["n_ctx"] : nullptr);
    }
  }
  static const RE2 kAvailable(R"((?i)(?:available|max) context size \(([0-9][0-9,]*) tokens\))");
  static const RE2 kMaximum(R"((?i)maximum context length (?:is|of) ([0-9][0-9,]*) tokens)");
  static const RE2 kLoaded(R"((?i)context (?:length|window|size) of (?:only )?([0-9][0-9,]*) tokens)");
  // Matches a mention of the context before or after a word of excess. It captures no size, so it
  // only decides whether the body is a refusal at all.
  static const RE2 kWords(R"((?i)(context[ _-]?(?:length|size|window)).*(exceed|too long|larger|overflow)|(exceed|too long|larger|overflow).*(context[ _-]?(?:length|size|window)))");
  if (!stated) stated = number_in(message, kAvailable);
  if (!stated) stated = number_in(message, kMaximum);
  if (!stated) stated = number_in(message, kLoaded);
  if (!marked && !stated && !RE2::PartialMatch(message, kWords)) return std::nullopt;
  // The size may be empty: a body with a known type or code is a refusal even when it names no
  // number.
  return Refusal{stated};
}

std::string refusal_text(std::optional<std::uint64_t> context) {
  const std::string size = context ? fmt::format(" ({} tokens)", thousands(*context)) : std::string();
  return fmt::format(
      "{}{}. Choose a model with a larger context, or start the server with a larger context size.", kRefusalOpening,
      size);
}

bool is_refusal_text(std::string_view failure) { return failure.starts_with(kRefusalOpening); }

}  // namespace llm::server_context
