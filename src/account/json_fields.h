#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// Reading the account service's answers into records. Every record follows the same rules: keys not
// listed are ignored, an optional key may be absent or null, and a key present twice, a value of the wrong
// type, a missing required key or a number outside its width fails the whole document.
namespace parvolen::json_fields {

using core::Json;

// Thrown by the field readers; read() turns it into the document's failure text.
struct Invalid {
  std::string message;
};

// The body as JSON, refusing duplicate keys and invalid UTF-8 at any depth.
std::expected<Json, std::string> parse(std::string_view body);

// Runs a record reader over a value; the first mismatch becomes the failure text.
template <class Reader>
auto read(const Json& value, Reader reader) -> std::expected<decltype(reader(value)), std::string> {
  try {
    return reader(value);
  } catch (const Invalid& invalid) {
    return std::unexpected(invalid.message);
  }
}

// Parses and reads in one step.
template <class Reader>
auto read_body(std::string_view body, Reader reader) -> std::expected<decltype(reader(Json())), std::string> {
  auto value = parse(body);
  if (!value) return std::unexpected(value.error());
  return read(*value, reader);
}

// A value that must be a string; the reader's description of a mismatch ("invalid type: …, expected …").
std::string as_text(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);

// The value must be an object (the record's name goes into the message).
const Json& object(const Json& value, std::string_view record);

// Optional keys: none when absent or null.
std::optional<std::string> opt_text(const Json& object, std::string_view key);
std::optional<bool> opt_bool(const Json& object, std::string_view key);
std::optional<std::uint32_t> opt_u32(const Json& object, std::string_view key);
// The key's value when present and not null.
const Json* opt_value(const Json& object, std::string_view key);

// Required keys.
std::string text(const Json& object, std::string_view key);
const Json& value(const Json& object, std::string_view key);

// An array, each item read by `item`.
template <class Item>
auto array(const Json& value, Item item) -> std::vector<decltype(item(value))> {
  if (!value.is_array()) throw Invalid{invalid_type(value, "a sequence")};
  std::vector<decltype(item(value))> items;
  items.reserve(value.size());
  for (const Json& element : value) items.push_back(item(element));
  return items;
}
template <class Item>
auto opt_array(const Json& object, std::string_view key, Item item)
    -> std::optional<std::vector<decltype(item(object))>> {
  const Json* found = opt_value(object, key);
  if (!found) return std::nullopt;
  return array(*found, item);
}

}  // namespace parvolen::json_fields
