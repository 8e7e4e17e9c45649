/*
 * Looks up members of a reply object and checks their types, giving back either a typed value or
 * an error text. The lookup runs first and the type check second, and an error from either goes to
 * the caller unchanged. The text and number readers return values of their own, while the array
 * and object readers return pointers to the JSON found, so the parsed reply has to outlive them.
 */
#include "llm/replies.h"

#include "core/json_reader.h"

namespace llm::replies {

namespace reader = core::json_reader;

std::expected<std::string, std::string> text_member(const core::Json& object, std::string_view key) {
  auto value = reader::field(object, key);
  if (!value) return std::unexpected(value.error());
  return reader::read_text(**value);
}

std::expected<std::optional<std::string>, std::string> optional_text_member(const core::Json& object,
                                                                            std::string_view key) {
  const core::Json* value = reader::optional_field(object, key);
  // An empty optional is a success here, so a caller can tell an absent member from one of the
  // wrong type, which comes back as an error.
  if (!value) return std::optional<std::string>();
  auto text = reader::read_text(*value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<const core::Json*, std::string> array_member(const core::Json& object, std::string_view key) {
  auto value = reader::field(object, key);
  if (!value) return std::unexpected(value.error());
  // What the check reads is dropped; the caller gets the JSON value itself to walk.
  if (auto sequence = reader::read_sequence(**value); !sequence) return std::unexpected(sequence.error());
  return *value;
}

std::expected<const core::Json*, std::string> object_member(const core::Json& object, std::string_view key,
                                                            std::string_view record) {
  auto value = reader::field(object, key);
  if (!value) return std::unexpected(value.error());
  if (auto checked = reader::read_object(**value, record); !checked) return std::unexpected(checked.error());
  return *value;
}

std::expected<std::optional<std::uint32_t>, std::string> optional_u32_member(const core::Json& object,
                                                                             std::string_view key) {
  const core::Json* value = reader::optional_field(object, key);
  if (!value) return std::optional<std::uint32_t>();
  auto number = reader::read_u32(*value);
  if (!number) return std::unexpected(number.error());
  return std::optional<std::uint32_t>(*number);
}

}  // namespace llm::replies
