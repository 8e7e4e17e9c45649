/*
 * Turns a named call from the interface into a reply. The command table entry decides whether the
 * call runs in place or through the spawner; then its arguments are converted, the state is
 * checked and the bound body runs. The result passes through a wrapper that replaces a value JSON
 * cannot carry with an error.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>

#include <stdexcept>

#include "app/app_handle.h"
#include "core/json_reader.h"

namespace app {

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(AppHandle& app, Spawner spawner)
    : app_(app), spawner_(std::move(spawner)), bodies_(command_table().size()) {}

void Dispatcher::bind(std::string_view name, CommandBody body) {
  const CommandSpec* command = find_command(name);
  if (!command) throw std::invalid_argument(fmt::format("bind: {} is not in the command table", name));
  // The entry's offset in the table is the index into bodies_: the third command has index 2.
  // Binding a name again replaces its body.
  bodies_[command - command_table().data()] = std::move(body);
}

void Dispatcher::bind_record(std::string_view record, RecordReader reader) {
  readers_.insert_or_assign(std::string(record), std::move(reader));
}

bool Dispatcher::dispatch_command(platform::shell::Invoke&& call) {
  const CommandSpec* command = find_command(call.command);
  if (!command) return false;
  if (command->mode == Mode::synchronous) {
    run(*command, call);
  } else {
    spawner_([this, command, call = std::move(call)]() mutable { run(*command, call); });
  }
  return true;
}

void Dispatcher::handle(platform::shell::Invoke call) {
  if (dispatch_command(std::move(call))) return;
  call.respond(std::unexpected(not_found_text(call.command)));
}

namespace {

// The one answer of a call: checked for what JSON can carry, then handed to the shell.
Answer answering(std::function<void(std::expected<Json, std::string>)> respond) {
  return [respond = std::move(respond)](CommandResult result) {
    if (result) {
      if (auto writable = core::json_reader::check_writable(*result); !writable)
        result = std::unexpected(std::move(writable.error()));
    }
    respond(std::move(result));
  };
}

}  // namespace

Answer CommandContext::defer() const {
  if (!take_answer) throw std::logic_error("defer() needs a call from the dispatcher");
  return take_answer();
}

void Dispatcher::run(const CommandSpec& command, platform::shell::Invoke& call) const {
  Answer respond = answering(std::move(call.respond));
  bool deferred = false;
  // The callback refers to locals of run(), so a body may call defer() only before it returns.
  // Once it has deferred, its return value or the text of its exception is dropped, and the taken
  // Answer must carry the reply.
  CommandResult result = answer(command, call, [&] {
    deferred = true;
    return respond;
  });
  if (!deferred) respond(std::move(result));
}

CommandResult Dispatcher::answer(const CommandSpec& command, platform::shell::Invoke& call,
                                 std::function<Answer()> take_answer) const {
  auto args = take_args(command, call.args, readers_);
  if (!args) return std::unexpected(std::move(args.error()));
  if (command.app_state && !app_.states().has_named("AppState")) {
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command.name));
  }
  // The offset holds only for a reference into the table itself, not for a copy of the entry.
  const CommandBody& body = bodies_[&command - command_table().data()];
  if (!body) return std::unexpected(not_found_text(command.name));
  CommandContext context{app_, *args, call.window};
  // A synchronous command gets no callback, so its defer() throws and the catch below turns that
  // into the error reply.
  if (command.mode != Mode::synchronous) context.take_answer = std::move(take_answer);
  // A throwing body must not take down the pool thread or leave the page waiting forever.
  try {
    return body(context);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace app
