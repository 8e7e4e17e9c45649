#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace app {

class AppHandle;
using core::Json;

// A command's answer: the JSON result, or the one failure text the interface receives.
using CommandResult = std::expected<Json, std::string>;

// The payload arguments of one call, already taken and checked by the dispatcher in the table's declared
// order; the accessors cannot fail for keys the table declares with that type. Optional keys that were
// absent or null have no value.
class Args {
 public:
  explicit Args(Json values = Json::object()) : values_(std::move(values)) {}

  bool has(std::string_view key) const;
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::vector<std::string> strings(std::string_view key) const;
  std::vector<double> numbers(std::string_view key) const;
  std::vector<std::uint8_t> bytes(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> string_pairs(std::string_view key) const;
  // JSON values, arrays of JSON values and records: the value as sent (null for an absent optional).
  const Json& json(std::string_view key) const;

  const Json& all() const { return values_; }

 private:
  Json values_;
};

// Answers a call whose body handed its answer on (CommandContext::defer).
using Answer = std::function<void(CommandResult)>;

struct CommandContext {
  AppHandle& app;
  const Args& args;
  std::string window;  // label of the calling window
  // Set by the dispatcher for asynchronous commands; the way defer() takes the call's answer over.
  std::function<Answer()> take_answer = nullptr;

  // For a body whose work waits on something outside (the network): it starts the work, keeps the Answer
  // for the work's end and returns at once, so no thread of the pool that answers the interface waits with
  // it. The body's own return value is then ignored; the Answer must be called exactly once, from any thread.
  Answer defer() const;
};

// A command body. Asynchronous commands' bodies run on the runtime's blocking pool and may wait.
using CommandBody = std::function<CommandResult(CommandContext&)>;

// Reader for a record argument: checks the object and answers the reader's description of the first
// mismatch ("missing field `x`", "invalid type: ..., expected ...").
using RecordReader = std::function<std::expected<void, std::string>(const Json&)>;

class CommandRegistry {
 public:
  virtual ~CommandRegistry() = default;
  // Binds the body of a command of the table. Binding a name outside the table is a programming error.
  virtual void bind(std::string_view name, CommandBody body) = 0;
  // Registers the reader of a record type named in the table (e.g. "RecordingPreferences").
  virtual void bind_record(std::string_view record, RecordReader reader) = 0;
};

}  // namespace app
