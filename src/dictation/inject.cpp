#include "dictation/inject.h"

namespace dictation::inject {

std::expected<std::string, std::string> deliver(app::AppHandle& app, const native::Target& target,
                                                const std::string& text, const settings::DictationSettings& settings) {
  auto reply = native::call(app, {{"op", "deliver"},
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
