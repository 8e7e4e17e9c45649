/*
 * Hands dictated text to the native module through native::call and reduces its reply to one word
 * for how the text was delivered. deliver builds the request, send_delivery keeps polling as long
 * as the reply says the module is waiting, and delivery_of reads the word from the final reply. A
 * failure text from native::call passes through unchanged as the error.
 */
#include "dictation/inject.h"

#include "core/log.h"
#include "dictation/dictation_state.h"

namespace dictation::inject {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollEvery = 20ms;
// Well past the module's own limits (two seconds for the keys, two for the field): a module that never ends
// its wait leaves the text where it is, on the clipboard.
constexpr int kPollLimit = 400;

// Only a boolean true keeps the polling going. A reply that is no object, lacks the key or holds
// another type there ends the wait.
bool waiting(const core::Json& reply) {
  auto found = reply.is_object() ? reply.find("waiting") : reply.end();
  return reply.is_object() && found != reply.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

native::Result send_delivery(app::AppHandle& app, const core::Json& request) {
  auto reply = native::call(app, request);
  for (int poll = 0; reply && waiting(*reply); ++poll) {
    // Reached after 400 sleeps of 20 ms, about 8 s plus the time of the calls. The caller then
    // gets a successful reply naming "copied", not an error.
    if (poll == kPollLimit) {
      core::log::warn("app_lib::dictation::inject",
                      "Dictation paste: the module kept waiting; the text stays on the clipboard");
      return core::Json{{"delivery", "copied"}};
    }
    core::sleep_for(clock(), kPollEvery);
    reply = native::call(app, {{"op", "deliverPoll"}});
  }
  return reply;
}

std::expected<std::string, std::string> deliver(app::AppHandle& app, const native::Target& target,
                                                const std::string& text, const settings::DictationSettings& settings) {
  auto reply = send_delivery(app, {{"op", "deliver"},
                                   {"text", text},
                                   {"id", target.id},
                                   {"insert", settings.auto_insert},
                                   {"keepClipboard", settings.keep_clipboard},
                                   {"learn", settings.learn_corrections}});
  if (!reply) return std::unexpected(reply.error());
  return delivery_of(*reply);
}

std::string delivery_of(const core::Json& reply) {
  auto delivery = reply.is_object() ? reply.find("delivery") : reply.end();
  if (reply.is_object() && delivery != reply.end() && delivery->is_string()) return delivery->get<std::string>();
  return "manual";
}

}  // namespace dictation::inject
