#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/command_table.h"
#include "platform/shell/shell.h"

namespace app {

using RecordReaders = std::map<std::string, RecordReader, std::less<>>;

// Takes a command's payload arguments from the call's arguments in declared order and converts them; the
// answer on failure is the interface's text for the first failing argument. Values are moved out of
// `payload`. A binary `payload` stands for a call that sent raw bytes instead of a JSON object.
std::expected<Args, std::string> take_args(const CommandSpec& command, Json& payload, const RecordReaders& readers);

std::string not_found_text(std::string_view name);

// The single entry of the interface's calls: finds the command, takes its arguments and runs its body, at
// once for the synchronous commands and as a task for all others. Bodies and record readers are bound
// before the shell runs; afterwards the dispatcher is read-only, so calls take no lock. It must outlive
// every task it spawned (the runtime is stopped before it is destroyed).
class Dispatcher final : public CommandRegistry {
 public:
  // Runs a task that may block; the application passes the runtime's blocking pool.
  using Spawner = std::function<void(std::function<void()>)>;

  Dispatcher(AppHandle& app, Spawner spawner);

  void bind(std::string_view name, CommandBody body) override;
  void bind_record(std::string_view record, RecordReader reader) override;

  // True when the name is a command: the call is then answered or handed to a task that answers it (and
  // `call` has been moved from). False leaves `call` untouched for the caller's not-found answer.
  bool dispatch_command(platform::shell::Invoke&& call);
  // The shell's invoke handler: dispatches, or answers the not-found text.
  void handle(platform::shell::Invoke call);

 private:
  void run(const CommandSpec& command, platform::shell::Invoke& call) const;
  CommandResult answer(const CommandSpec& command, platform::shell::Invoke& call,
                       std::function<Answer()> take_answer) const;

  AppHandle& app_;
  Spawner spawner_;
  std::vector<CommandBody> bodies_;  // by position in the command table
  RecordReaders readers_;
};

}  // namespace app
