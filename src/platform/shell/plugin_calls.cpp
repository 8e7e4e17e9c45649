#include "platform/shell/plugin_calls.h"

#include <fmt/format.h>

namespace platform::shell {
namespace {

std::expected<std::string, std::string> text_arg(const Json& args, const char* key, std::string_view command) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return std::unexpected(fmt::format("{} needs the text argument {}", command, key));
  }
  return it->get<std::string>();
}

Json payload_arg(const Json& args) {
  auto it = args.find("payload");
  return it == args.end() ? Json() : *it;
}

}  // namespace

bool is_plugin_call(std::string_view command) { return command.starts_with("plugin:"); }

void answer_plugin_call(Shell& shell, Invoke call) {
  const Json& args = call.args.is_object() ? call.args : Json::object();
  if (call.command == "plugin:event|emit") {
    auto event = text_arg(args, "event", call.command);
    if (!event) return call.respond(std::unexpected(event.error()));
    shell.emit(*event, payload_arg(args));
    return call.respond(Json());
  }
  if (call.command == "plugin:event|emit_to") {
    auto target = text_arg(args, "target", call.command);
    auto event = text_arg(args, "event", call.command);
    if (!target) return call.respond(std::unexpected(target.error()));
    if (!event) return call.respond(std::unexpected(event.error()));
    shell.emit_to(*target, *event, payload_arg(args));
    return call.respond(Json());
  }
  call.respond(std::unexpected(fmt::format("plugin command {} not found", call.command.substr(7))));
}

}  // namespace platform::shell
