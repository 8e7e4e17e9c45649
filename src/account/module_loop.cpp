// The workspace module loop: every 2 seconds it drains the module pages, every 15th tick it polls the
// account's unread inbox and announces what is new.
#include "account/module_loop.h"

#include <fmt/format.h>

#include <set>

#include "account/client.h"
#include "account/credentials.h"
#include "account/module_views.h"
#include "account/modules.h"
#include "account/search.h"
#include "app/app_handle.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/unicode_text.h"
#include "platform/shell/shell.h"

namespace parvolen::modules {
namespace {

using namespace std::chrono_literals;
constexpr const char* kTarget = "app_lib::parvolen::modules";
constexpr auto kTick = 2s;
// With a 2-second tick this gives a poll about every 30 seconds, plus the time the work itself
// takes, since the sleep follows it.
constexpr std::uint32_t kPollEvery = 15;
constexpr const char* kInboxTitle = "parvolen Inbox";

// The time of the last message is part of the key, so a new message in a known conversation makes
// a new key and is announced again.
std::string conversation_key(const search::ConversationHit& hit) {
  return hit.source + ":" + hit.id + ":" + hit.last_message_at.value_or("");
}

std::expected<std::vector<search::ConversationHit>, std::string> unseen_unread(const client::ParvolenClient& client,
                                                                               const std::set<std::string>& seen) {
  auto found = client.get_root_json("/conversations", {{"unread", "true"}, {"status", "all"}, {"limit", "10"}},
                                    search::read_conversations);
  if (!found) return std::unexpected(found.error());
  // Drops conversations whose last message went out from the account, as well as those already
  // announced.
  std::erase_if(*found, [&](const search::ConversationHit& hit) {
    return hit.last_message_direction == "outbound" || seen.contains(conversation_key(hit));
  });
  return *found;
}

}  // namespace

void InboxPoll::poll(app::AppHandle& app) {
  auto stored = credentials::load_credentials(app);
  // A failed read of the credentials is treated like having no account: the memory is cleared.
  if (!stored || !*stored) {
    last_total_.reset();
    seen_.clear();
    return;
  }
  const client::ParvolenClient client((*stored)->api_key, (*stored)->user_id);
  auto summary = client.get_inbox_unread_summary();
  // The memory is kept on failure, so the next good poll compares with the last known total.
  if (!summary) {
    core::log::warn(kTarget, "Inbox unread poll failed: {}", summary.error());
    return;
  }
  const std::uint32_t total = summary->total;
  // The first poll only records what is already unread, up to the ten conversations requested, and
  // announces nothing.
  if (!last_total_) {
    if (auto unread = unseen_unread(client, seen_))
      for (const auto& hit : *unread) seen_.insert(conversation_key(hit));
  } else if (total > *last_total_) {
    // Cannot wrap below zero, as this branch requires a larger total: from 3 to 5 gives 2.
    const std::uint32_t rise = total - *last_total_;
    auto unread = unseen_unread(client, seen_);
    // When the list cannot be fetched or holds nothing new, the rise in the total is still
    // announced, without names.
    if (!unread || unread->empty()) {
      notify(app, kInboxTitle,
             rise == 1 ? "New message in your inbox" : fmt::format("{} new messages in your inbox", rise));
    } else {
      // At most three conversations are announced by name; five unseen ones give three
      // notifications and then "+2".
      for (std::size_t i = 0; i < unread->size() && i < 3; ++i) {
        const auto& hit = (*unread)[i];
        const std::string name = hit.contact_name && !core::unicode::trim(*hit.contact_name).empty()
                                     ? *hit.contact_name
                                     : std::string(kInboxTitle);
        notify(app, fmt::format("{} \u00b7 {}", name, search::source_label(hit.source)),
               preview(hit.last_message_preview.value_or("")));
      }
      if (unread->size() > 3) notify(app, kInboxTitle, fmt::format("+{}", unread->size() - 3));
      // Includes those folded into the "+N" notice, so they are not announced at the next rise.
      for (const auto& hit : *unread) seen_.insert(conversation_key(hit));
    }
  }
  // Stored when the total falls too: after 5, 2 and then 3, the last step counts as one new
  // message.
  last_total_ = total;
  const bool any_source = !summary->available_sources.empty();
  update_badges(app, [&](ModuleBadges& badges) {
    badges.inbox = total;
    // The sources are only a guess at whether the inbox is enabled; once the web app has reported
    // its modules, its answer stands.
    if (!state().web_apps_reported) badges.inbox_available = any_source;
  });
}

void drain_notifications(app::AppHandle& app) {
  for (Module module : kAll)
    if (app.shell().has_webview(std::string(label(module)))) drain_webview(app, module);
}

void start_background_loop(app::AppHandle& app) {
  // The loop has no end and holds the application by reference, so the handle must outlive the
  // runtime's task. Tick 0 already polls.
  app.runtime().spawn_blocking([&app] {
    InboxPoll inbox;
    for (std::uint32_t tick = 0;; ++tick) {
      drain_notifications(app);
      if (tick % kPollEvery == 0) inbox.poll(app);
      core::sleep_for(clock(), kTick);
    }
  });
}

}  // namespace parvolen::modules
