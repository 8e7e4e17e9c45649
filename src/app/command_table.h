#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The fixed table of every command the interface can call: name, implementing subsystem, where its body
// runs and the payload arguments it takes, in the order its body declares them.
namespace app {

enum class Mode : std::uint8_t { synchronous, asynchronous };

// What a payload key accepts. Integers and numbers carry their width: a value outside it is refused.
enum class ArgType : std::uint8_t {
  text,
  i32,
  i64,
  u32,
  u64,
  f32,
  f64,
  boolean,
  strings,       // array of strings
  numbers,       // array of numbers, read as 32-bit floats (audio samples)
  bytes,         // array of byte values 0..255
  string_pairs,  // array of two-element arrays of strings
  json,          // any JSON, null included
  json_array,    // array of JSON values
  record,        // an object read by the record's reader
  record_array,  // array of such objects
};

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::text;
  bool optional = false;
  std::string_view record = {};  // record name for record and record_array
};

struct CommandSpec {
  std::string_view name;
  int subsystem;
  Mode mode;
  std::span<const ArgSpec> args;
  // Takes the database state (AppState) after its payload arguments; fails while it is not registered.
  bool app_state = false;
};

// All commands, grouped by implementing subsystem.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive match of the whole name; null when the name is not a command.
const CommandSpec* find_command(std::string_view name);
// What the reader says a type expects ("a string", "i64", "struct RecordingArgs").
std::string expected_name(const ArgSpec& arg);

}  // namespace app
