/*
 * Binds the webhook commands and two record checks to the command registry. The commands that read
 * or change the stored list load it under config::list_mutex(); save and delete hold that lock
 * until the changed list is written, then answer with it. The test and meeting commands deliver
 * without the lock and answer later through ctx.defer(), once the deliveries have ended. Errors
 * found before that come back as the command's own result.
 */
#include <memory>
#include <vector>

#include "app/command.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "database/manager.h"
#include "webhooks/config.h"
#include "webhooks/dispatch.h"
#include "webhooks/payload.h"

namespace webhooks {
namespace {

using app::CommandContext;
using app::CommandResult;
using config::WebhookEndpoint;
using core::Json;

constexpr std::string_view kTarget = "app_lib::webhooks::commands";

// The dispatcher has read the record already; reading again cannot fail.
WebhookEndpoint endpoint_argument(CommandContext& ctx) { return *config::read_endpoint(ctx.args.json("endpoint")); }

// Every load holds the list lock too: a load may rewrite the file while it moves an old secret.
std::expected<std::vector<WebhookEndpoint>, std::string> load(app::AppHandle& app) {
  // The lock ends with this function, so the caller gets a snapshot. Commands that change the list
  // lock for themselves and call config::load_endpoints directly, since std::mutex is not
  // recursive.
  std::lock_guard edit(config::list_mutex());
  return config::load_endpoints(app);
}

CommandResult webhook_list(CommandContext& ctx) {
  auto endpoints = load(ctx.app);
  if (!endpoints) return std::unexpected(endpoints.error());
  return config::to_json(*endpoints);
}

CommandResult webhook_save(CommandContext& ctx) {
  WebhookEndpoint endpoint = endpoint_argument(ctx);
  endpoint.normalise();
  if (auto valid = endpoint.validate(); !valid) return std::unexpected(valid.error());
  // A blank id marks a new endpoint: it gets a fresh UUID, so the search below finds no match and
  // appends it. A known id is replaced in place, which keeps the list's order.
  if (core::unicode::trim(endpoint.id).empty()) endpoint.id = core::ids::uuid_v4();

  std::lock_guard edit(config::list_mutex());
  auto endpoints = config::load_endpoints(ctx.app);
  if (!endpoints) return std::unexpected(endpoints.error());
  auto known = std::ranges::find(*endpoints, endpoint.id, &WebhookEndpoint::id);
  if (known != endpoints->end())
    *known = std::move(endpoint);
  else
    endpoints->push_back(std::move(endpoint));
  if (auto saved = config::save_endpoints(ctx.app, *endpoints); !saved) return std::unexpected(saved.error());
  return config::to_json(*endpoints);
}

CommandResult webhook_delete(CommandContext& ctx) {
  const std::string& id = ctx.args.text("endpointId");
  std::lock_guard edit(config::list_mutex());
  auto endpoints = config::load_endpoints(ctx.app);
  if (!endpoints) return std::unexpected(endpoints.error());
  // An unknown id is no error: the list is saved as loaded and the removal of credentials is
  // skipped.
  const bool removed =
      std::erase_if(*endpoints, [&](const WebhookEndpoint& endpoint) { return endpoint.id == id; }) > 0;
  if (auto saved = config::save_endpoints(ctx.app, *endpoints); !saved) return std::unexpected(saved.error());
  // Comes after the save: had that failed, the endpoint would still be in the file and need its
  // entries.
  if (removed) config::remove_secret(ctx.app, id);
  return config::to_json(*endpoints);
}

CommandResult webhook_availability(CommandContext& ctx) {
  auto endpoints = load(ctx.app);
  if (!endpoints) return std::unexpected(endpoints.error());
  return config::to_json(config::availability(*endpoints));
}

// The deliveries wait on the receivers without a thread: the answer comes when the last one has ended.
CommandResult webhook_test(CommandContext& ctx) {
  WebhookEndpoint endpoint = endpoint_argument(ctx);
  endpoint.normalise();
  // A broken rule is returned at once; ctx.defer() is reached only when the checks have passed.
  if (auto valid = endpoint.validate(); !valid) return std::unexpected(valid.error());
  core::log::info(kTarget, "Sending test webhook to {}", config::loggable(endpoint.url));
  const auto& clock = dispatch::delivery_clock();
  dispatch::deliver_async(
      endpoint, "webhook.test", payload::build_test_payload(clock), clock,
      [answer = ctx.defer()](const dispatch::WebhookDeliveryResult& result) { answer(result.to_json()); });
  return Json();
}

// One endpoint's report, built before any delivery starts (the database is read on the pool's thread).
struct Report {
  WebhookEndpoint endpoint;
  std::expected<Json, std::string> document;
};

// Delivers the reports one after the other, from `next` on, and answers once all are done.
void deliver_each(std::shared_ptr<std::vector<Report>> reports, std::size_t next, std::shared_ptr<Json> results,
                  app::Answer answer) {
  const auto& clock = dispatch::delivery_clock();
  // A started delivery ends this call and its callback enters again at next + 1; a report without
  // a document is recorded on the spot. With three reports whose second failed to build, the first
  // call starts 0, its callback enters at 1, records that failure and starts 2, and the last
  // callback enters at 3 and answers. The results thus keep the order of the reports.
  for (; next < reports->size(); ++next) {
    const Report& report = (*reports)[next];
    if (report.document) {
      dispatch::deliver_async(report.endpoint, "meeting.completed", *report.document, clock,
                              [reports, next, results, answer](const dispatch::WebhookDeliveryResult& result) {
                                results->push_back(result.to_json());
                                deliver_each(reports, next + 1, results, answer);
                              });
      return;
    }
    core::log::warn(kTarget, "Failed to build webhook payload for {}: {}", config::loggable(report.endpoint.url),
                    report.document.error());
    dispatch::WebhookDeliveryResult failed{report.endpoint.id, report.endpoint.url};
    failed.error = report.document.error();
    results->push_back(failed.to_json());
  }
  // `dispatched` says whether there was an endpoint to deliver to, not whether a delivery
  // succeeded.
  answer(Json{{"dispatched", !reports->empty()}, {"results", std::move(*results)}});
}

CommandResult webhook_dispatch_meeting(CommandContext& ctx) {
  auto state = database::app_state(ctx.app);
  // Dereferenced below unchecked: this relies on the ParvolenContext check registered at the end
  // of the file.
  auto context = payload::read_context(ctx.args.json("parvolen"));
  const bool only_auto_send = ctx.args.opt_boolean("onlyAutoSend").value_or(false);
  const std::string& meeting_id = ctx.args.text("meetingId");

  auto endpoints = load(ctx.app);
  if (!endpoints) return std::unexpected(endpoints.error());
  // Disabled endpoints always drop out; enabled ones with auto_send off drop out only when the
  // caller asked for onlyAutoSend.
  std::erase_if(*endpoints, [&](const WebhookEndpoint& endpoint) {
    return !endpoint.enabled || (only_auto_send && !endpoint.auto_send);
  });
  const auto& clock = dispatch::delivery_clock();
  auto reports = std::make_shared<std::vector<Report>>();
  for (auto& endpoint : *endpoints) {
    // Reads endpoint.includes, so it must run before the endpoint is moved into its report. A
    // failed build is kept there and does not stop the others.
    auto document =
        payload::build_meeting_payload(state->db_manager.pool(), meeting_id, endpoint.includes, *context, clock);
    reports->push_back({std::move(endpoint), std::move(document)});
  }
  deliver_each(std::move(reports), 0, std::make_shared<Json>(Json::array()), ctx.defer());
  return Json();
}

}  // namespace

void register_webhook_commands(app::CommandRegistry& registry) {
  registry.bind("webhook_list", webhook_list);
  registry.bind("webhook_save", webhook_save);
  registry.bind("webhook_delete", webhook_delete);
  registry.bind("webhook_availability", webhook_availability);
  registry.bind("webhook_test", webhook_test);
  registry.bind("webhook_dispatch_meeting", webhook_dispatch_meeting);
  // Runs the handlers' own reader and keeps only the error, which is why endpoint_argument can
  // dereference its second read.
  registry.bind_record("WebhookEndpoint", [](const Json& value) -> std::expected<void, std::string> {
    auto endpoint = config::read_endpoint(value);
    if (!endpoint) return std::unexpected(endpoint.error());
    return {};
  });
  registry.bind_record("ParvolenContext", [](const Json& value) -> std::expected<void, std::string> {
    auto context = payload::read_context(value);
    if (!context) return std::unexpected(context.error());
    return {};
  });
}

}  // namespace webhooks
