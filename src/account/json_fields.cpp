/*
 * Turns the results of core::json_reader into exceptions, so a record reader can be written as
 * plain field reads without a check after each one. The accessors throw Invalid, which read() in
 * the header catches; call them from a reader passed to read() or read_body(). parse() alone
 * returns its error.
 */
#include "account/json_fields.h"

#include "core/json_reader.h"

namespace parvolen::json_fields {
namespace {

namespace reader = core::json_reader;

template <class T>
T checked(reader::Read<T> read, std::string_view key) {
  if (!read) throw Invalid{read.error() + " at `" + std::string(key) + "`"};
  return *read;
}

}  // namespace

std::expected<Json, std::string> parse(std::string_view body) { return reader::parse(body); }

// Returns the argument itself, so a reader can check and use it in one expression.
const Json& object(const Json& value, std::string_view record) {
  if (auto checked = reader::read_object(value, record); !checked) throw Invalid{checked.error()};
  return value;
}

const Json* opt_value(const Json& object, std::string_view key) { return reader::optional_field(object, key); }

std::optional<std::string> opt_text(const Json& object, std::string_view key) {
  const Json* found = opt_value(object, key);
  if (!found) return std::nullopt;
  return checked(reader::read_text(*found), key);
}

std::optional<bool> opt_bool(const Json& object, std::string_view key) {
  const Json* found = opt_value(object, key);
  if (!found) return std::nullopt;
  return checked(reader::read_boolean(*found), key);
}

std::optional<std::uint32_t> opt_u32(const Json& object, std::string_view key) {
  const Json* found = opt_value(object, key);
  if (!found) return std::nullopt;
  return checked(reader::read_u32(*found), key);
}

std::string text(const Json& object, std::string_view key) { return as_text(value(object, key)); }

const Json& value(const Json& object, std::string_view key) {
  // The result holds a pointer into the object, hence two dereferences; the returned reference
  // lives no longer than that object.
  auto found = reader::field(object, key);
  if (!found) throw Invalid{found.error()};
  return **found;
}

// An array element has no key of its own, so the message places the mismatch at `item`.
std::string as_text(const Json& value) { return checked(reader::read_text(value), "item"); }

std::string invalid_type(const Json& value, std::string_view expected) { return reader::invalid_type(value, expected); }

}  // namespace parvolen::json_fields
