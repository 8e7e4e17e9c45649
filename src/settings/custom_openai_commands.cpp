/*
 * Implements the page's commands to save, read and try out a custom OpenAI-compatible endpoint.
 * Saving validates the arguments, settles the API key and hands one record to the settings
 * repository; reading returns that record or null. The connection test works on its arguments
 * alone: it sends one small chat request and checks the shape of the reply, storing nothing.
 * Failures go back to the page as readable text, and the handlers are reachable only through the
 * registry they are bound to at the end.
 */
#include <chrono>

#include "app/command.h"
#include "core/http_client.h"
#include "core/http_status.h"
#include "core/log.h"
#include "core/text.h"
#include "database/manager.h"
#include "database/repositories/credential_store.h"
#include "database/repositories/endpoint_records.h"
#include "database/repositories/settings_repository.h"
#include "settings/endpoint_key.h"
#include "settings/log_target.h"
#include "settings/settings.h"

namespace api {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
using database::repositories::SettingsRepository;
using detail::kLogTarget;

bool has_http_scheme(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

CommandResult api_save_custom_openai_config(CommandContext& ctx) {
  const std::string& endpoint = ctx.args.text("endpoint");
  const std::string& model = ctx.args.text("model");
  const auto max_tokens = ctx.args.opt_integer("maxTokens");
  const auto temperature = ctx.args.opt_number("temperature");
  const auto top_p = ctx.args.opt_number("topP");
  core::log::info(kLogTarget, "api_save_custom_openai_config called: endpoint='{}', model='{}'", endpoint, model);

  // All arguments are checked before the record is built, so a refused call leaves the stored
  // configuration untouched.
  if (core::text::is_blank(endpoint)) return std::unexpected("Endpoint URL is required");
  if (core::text::is_blank(model)) return std::unexpected("Model name is required");
  if (!has_http_scheme(endpoint)) return std::unexpected("Endpoint must start with http:// or https://");
  // Written as a negated range so that NaN is refused too: both of its comparisons are false,
  // while `< 0.0 || > 2.0` would let it pass.
  if (temperature && !(*temperature >= 0.0 && *temperature <= 2.0))
    return std::unexpected("Temperature must be between 0.0 and 2.0");
  if (top_p && !(*top_p >= 0.0 && *top_p <= 1.0)) return std::unexpected("Top P must be between 0.0 and 1.0");
  if (max_tokens && *max_tokens < 1) return std::unexpected("Max tokens must be at least 1");

  database::repositories::CustomOpenAIConfig config;
  config.endpoint = std::string(core::text::trim(endpoint));
  config.model = std::string(core::text::trim(model));
  // Optional values that were not given stay unset in the record instead of becoming zero.
  if (max_tokens) config.max_tokens = static_cast<std::int32_t>(*max_tokens);
  if (temperature) config.temperature = static_cast<float>(*temperature);
  if (top_p) config.top_p = static_cast<float>(*top_p);
  // Comes after the endpoint is trimmed, because the address decides whose key is used. For the
  // hosted endpoint a missing account fails the save here; for others a blank "apiKey" counts as
  // none, and one that cannot go into a header is refused.
  if (auto filled = detail::fill_endpoint_key(ctx, config); !filled) return std::unexpected(filled.error());

  auto stored = SettingsRepository::save_custom_openai_config(
      *database::registered_pool(ctx.app), *database::repositories::credential_store(ctx.app), config);
  if (!stored) {
    core::log::error(kLogTarget, "❌ Failed to save custom OpenAI config: {}", stored.error().text());
    return std::unexpected("Failed to save custom OpenAI configuration: " + stored.error().text());
  }
  core::log::info(kLogTarget, "✅ Successfully saved custom OpenAI config for endpoint: {}", config.endpoint);
  return saved("Custom OpenAI configuration saved successfully");
}

CommandResult api_get_custom_openai_config(CommandContext& ctx) {
  core::log::info(kLogTarget, "api_get_custom_openai_config called");
  auto config = SettingsRepository::get_custom_openai_config(*database::registered_pool(ctx.app),
                                                             *database::repositories::credential_store(ctx.app));
  if (!config) {
    core::log::error(kLogTarget, "❌ Failed to get custom OpenAI config: {}", config.error().text());
    return std::unexpected("Failed to get custom OpenAI configuration: " + config.error().text());
  }
  // Two layers: the outer value tells whether the read worked, the inner one whether anything is
  // stored. Nothing stored is a success with null, so the page can tell it from a failure.
  if (!*config) {
    core::log::info(kLogTarget, "No custom OpenAI config found");
    return nullptr;
  }
  core::log::info(kLogTarget, "✅ Found custom OpenAI config: endpoint='{}', model='{}'", (*config)->endpoint,
                  (*config)->model);
  // The repository's JSON is written out and parsed again to turn it into the Json type that
  // commands return.
  return Json::parse(database::repositories::to_json(**config).dump());
}

// Whether the reply looks like a chat completion: choices[0].message has "content" or "reasoning_content".
bool is_chat_completion(const Json& reply) {
  // Each test guards the next access, since indexing a const Json with an absent key is undefined.
  // Only the presence of the field counts: {"choices":[{"message":{"content":null}}]} passes, an
  // empty "choices" array does not.
  if (!reply.is_object() || !reply.contains("choices")) return false;
  const Json& choices = reply["choices"];
  if (!choices.is_array() || choices.empty() || !choices[0].is_object()) return false;
  const Json& first = choices[0];
  if (!first.contains("message") || !first["message"].is_object()) return false;
  return first["message"].contains("content") || first["message"].contains("reasoning_content");
}

CommandResult api_test_custom_openai_connection(CommandContext& ctx) {
  const std::string& endpoint = ctx.args.text("endpoint");
  const std::string& model = ctx.args.text("model");
  core::log::info(kLogTarget, "api_test_custom_openai_connection called: endpoint='{}', model='{}'", endpoint, model);
  if (!has_http_scheme(endpoint)) return std::unexpected("Endpoint must start with http:// or https://");

  std::string base = endpoint;
  while (base.ends_with('/')) base.pop_back();
  core::http::Request request;
  request.method = "POST";
  request.url = base + "/chat/completions";
  // A one-message chat with a limit of five tokens keeps the trial short. The `replace` handler
  // substitutes invalid UTF-8 in the model name, where the default handler would throw.
  request.body =
      Json{{"max_tokens", 5}, {"messages", Json::array({{{"content", "Hi"}, {"role", "user"}}})}, {"model", model}}
          .dump(-1, ' ', false, Json::error_handler_t::replace);
  request.headers.push_back({"Content-Type", "application/json"});
  // Without a key the header is left out altogether, so servers that need none can be tested.
  if (auto key = ctx.args.opt_text("apiKey"); key && !core::text::is_blank(*key))
    request.headers.push_back({"Authorization", "Bearer " + *key});
  request.timeout = std::chrono::seconds(30);
  request.connect_timeout = std::chrono::seconds(30);

  auto response = core::http::send(request);
  if (!response) {
    core::log::error(kLogTarget, "❌ Custom OpenAI connection test failed: {}", response.error().message);
    // Timeouts and refused connections get advice the user can act on; other kinds pass on the
    // transport's own message.
    switch (response.error().kind) {
      case core::http::ErrorKind::timeout:
        return std::unexpected("Connection timed out. Please check the endpoint URL.");
      case core::http::ErrorKind::connect:
        return std::unexpected(
            "Could not connect to endpoint. Please verify the URL is correct and the server is running.");
      default:
        return std::unexpected("Connection failed: " + response.error().message);
    }
  }
  const std::string& body = response->body;
  // Any 2xx status goes on to the body check. Otherwise the page receives the full reply, while
  // the log gets only its size.
  if (response->status < 200 || response->status > 299) {
    core::log::warn(kLogTarget, "⚠️ Custom OpenAI connection test failed with status {} ({} of reply)",
                    core::http::status_text(response->status), core::log::size_of(body));
    return std::unexpected("Connection failed with status " + core::http::status_text(response->status) + ": " + body);
  }
  Json reply;
  // parse() throws on malformed text; catching it here turns, say, an HTML page served with status
  // 200 into an ordinary error for the page.
  try {
    reply = Json::parse(body);
  } catch (const Json::parse_error& error) {
    core::log::warn(kLogTarget, "⚠️ Endpoint returned 200 but response is not valid JSON: {}", error.what());
    return std::unexpected(std::string("Endpoint is reachable but returned invalid JSON: ") + error.what() +
                           ". Response: " + body);
  }
  // Valid JSON is not enough: another kind of web service could answer 200 with an object of its
  // own.
  if (!is_chat_completion(reply)) {
    core::log::warn(kLogTarget, "⚠️ Endpoint returned 200 but response doesn't match OpenAI format ({} of reply)",
                    core::log::size_of(body));
    return std::unexpected(
        "Endpoint is reachable but doesn't appear to be OpenAI-compatible. Response is missing 'choices' array or "
        "'message.content' / 'message.reasoning_content' field.");
  }
  core::log::info(kLogTarget, "✅ Custom OpenAI connection test successful - response validated");
  return Json{{"status", "success"},
              {"message", "Connection successful and response validated"},
              {"http_status", response->status}};
}

}  // namespace

void register_custom_openai_commands(app::CommandRegistry& registry) {
  // The names are what callers use to reach the handlers, so renaming one here breaks its callers.
  registry.bind("api_save_custom_openai_config", api_save_custom_openai_config);
  registry.bind("api_get_custom_openai_config", api_get_custom_openai_config);
  registry.bind("api_test_custom_openai_connection", api_test_custom_openai_connection);
}

}  // namespace api
