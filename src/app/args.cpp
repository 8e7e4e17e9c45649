/*
 * Turns the raw JSON payload of a call into an Args object that command bodies read by key.
 * take_args walks the command's declared arguments in order, lets convert check each value and
 * moves the accepted ones into a fresh object, or stops with a message naming the key and the
 * command. The accessors then read that object without testing types again, so they rely on a key
 * being declared with the matching type.
 */
#include <fmt/format.h>

#include <limits>

#include "app/command.h"
#include "app/dispatcher.h"
#include "core/json_reader.h"

namespace app {
namespace reader = core::json_reader;

namespace {

// What json() refers to for an absent key. It lives as long as the program, so the returned
// reference stays valid.
const Json kNull;

// Rebuilds the value from the C++ type that was read, so a u64 ends up stored as an unsigned
// number; Args::integer tests for that.
template <class T>
reader::Read<Json> as_json(reader::Read<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return Json(*value);
}

// Checks each element with `read` and keeps the array as sent.
template <class Read>
reader::Read<Json> checked_array(Json& value, Read read) {
  if (auto sequence = reader::read_sequence(value); !sequence) return std::unexpected(std::move(sequence.error()));
  for (const Json& element : value)
    if (auto checked = read(element); !checked) return std::unexpected(std::move(checked.error()));
  // Reached once every element has passed; the move takes the array out of the payload without
  // copying it.
  return std::move(value);
}

reader::Read<void> read_record(const Json& value, std::string_view record, const RecordReaders& readers) {
  auto it = readers.find(record);
  if (it != readers.end()) return it->second(value);
  // Until the record's subsystem binds its reader, at least the shape is checked.
  return reader::read_object(value, record);
}

// Takes the value by non-const reference because several cases move it out, so a payload value can
// be converted only once.
reader::Read<Json> convert(const ArgSpec& arg, Json& value, const RecordReaders& readers) {
  switch (arg.type) {
    case ArgType::text:
      if (!value.is_string()) return std::unexpected(reader::invalid_type(value, "a string"));
      return std::move(value);
    case ArgType::i32:
      return as_json(reader::read_i32(value));
    case ArgType::i64:
      return as_json(reader::read_i64(value));
    case ArgType::u32:
      return as_json(reader::read_u32(value));
    case ArgType::u64:
      return as_json(reader::read_u64(value));
    case ArgType::f32:
      // Kept as sent: 0.7 stays 0.7 when a body writes it back, instead of the float's 0.699999988.
      if (auto number = reader::read_f32(value); !number) return std::unexpected(std::move(number.error()));
      return std::move(value);
    case ArgType::f64:
      return as_json(reader::read_f64(value));
    case ArgType::boolean:
      return as_json(reader::read_boolean(value));
    case ArgType::strings:
      return checked_array(value, reader::read_text);
    case ArgType::numbers:
      return checked_array(value, reader::read_f32);
    case ArgType::bytes:
      return checked_array(value, reader::read_u8);
    case ArgType::string_pairs:
      if (auto pairs = reader::read_string_pairs(value); !pairs) return std::unexpected(std::move(pairs.error()));
      return std::move(value);
    case ArgType::json:
      return std::move(value);
    case ArgType::json_array:
      // Accepts any element, which leaves only read_sequence's test of the outer value.
      return checked_array(value, [](const Json&) -> reader::Read<void> { return {}; });
    case ArgType::record:
      if (auto record = read_record(value, arg.record, readers); !record)
        return std::unexpected(std::move(record.error()));
      return std::move(value);
    case ArgType::record_array:
      return checked_array(value, [&](const Json& element) { return read_record(element, arg.record, readers); });
  }
  return std::unexpected("unknown argument type");
}

// Gives, for example: invalid args `limit` for command `api_get_meeting_transcripts`: command
// api_get_meeting_transcripts missing required key limit.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace

// The payload is used up, since accepted values are moved out of it. Keys the command does not
// declare are ignored, and the first fault in declared order is the one reported.
std::expected<Args, std::string> take_args(const CommandSpec& command, Json& payload, const RecordReaders& readers) {
  Json values = Json::object();
  for (const ArgSpec& arg : command.args) {
    // Tested inside the loop, so a command without arguments accepts a bytes payload while one
    // with only optional arguments refuses it.
    if (payload.is_binary()) {
      return std::unexpected(
          invalid_args(arg.key, command.name,
                       fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                   command.name, arg.key)));
    }
    // Arguments that are not an object hold no keys.
    Json* value = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(arg.key);
      if (it != payload.end()) value = &*it;
    }
    if (!value) {
      // The key is left out of the result, so has() is false and the opt_ accessors give nullopt.
      if (arg.optional) continue;
      return std::unexpected(invalid_args(arg.key, command.name,
                                          fmt::format("command {} missing required key {}", command.name, arg.key)));
    }
    if (value->is_null()) {
      if (arg.optional) continue;
      // A required json argument may be null: null is itself a JSON value, so it goes on to
      // convert and is kept.
      if (arg.type != ArgType::json)
        return std::unexpected(invalid_args(arg.key, command.name, reader::invalid_type(*value, expected_name(arg))));
    }
    auto converted = convert(arg, *value, readers);
    if (!converted) return std::unexpected(invalid_args(arg.key, command.name, converted.error()));
    values[std::string(arg.key)] = std::move(*converted);
  }
  return Args(std::move(values));
}

bool Args::has(std::string_view key) const { return values_.contains(key); }

// The reference points into this Args and ends with it. at() throws for an absent key, so optional
// texts are read through opt_text.
const std::string& Args::text(std::string_view key) const {
  return values_.at(std::string(key)).get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}

std::int64_t Args::integer(std::string_view key) const {
  const Json& value = values_.at(std::string(key));
  // A u64 argument above the signed range saturates rather than wrapping negative.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    return std::numeric_limits<std::int64_t>::max();
  return value.get<std::int64_t>();
}

std::optional<std::int64_t> Args::opt_integer(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return integer(key);
}

double Args::number(std::string_view key) const { return values_.at(std::string(key)).get<double>(); }

std::optional<double> Args::opt_number(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return number(key);
}

bool Args::boolean(std::string_view key) const { return values_.at(std::string(key)).get<bool>(); }

std::optional<bool> Args::opt_boolean(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return boolean(key);
}

std::vector<std::string> Args::strings(std::string_view key) const {
  // An absent list reads the same as an empty one; has() tells them apart.
  if (!has(key)) return {};
  return values_.at(std::string(key)).get<std::vector<std::string>>();
}

std::vector<double> Args::numbers(std::string_view key) const {
  if (!has(key)) return {};
  return values_.at(std::string(key)).get<std::vector<double>>();
}

std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
  if (!has(key)) return {};
  return values_.at(std::string(key)).get<std::vector<std::uint8_t>>();
}

std::vector<std::pair<std::string, std::string>> Args::string_pairs(std::string_view key) const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!has(key)) return out;
  // Indexing both places relies on read_string_pairs having accepted the value in convert.
  for (const Json& pair : values_.at(std::string(key))) out.emplace_back(pair[0], pair[1]);
  return out;
}

const Json& Args::json(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? kNull : *it;
}

}  // namespace app
