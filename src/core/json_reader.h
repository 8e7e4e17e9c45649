#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

// The strict reader of command arguments. Mismatches are described in the wording the interface has always
// shown ("invalid type: string \"10\", expected i64"), so pages and users see the same texts as before.
namespace core::json_reader {

// Nesting deeper than this is refused before anything recursive walks the value.
inline constexpr std::size_t kMaxDepth = 128;

template <class T>
using Read = std::expected<T, std::string>;

// Parses a request body. Refuses what the JSON grammar refuses, invalid UTF-8, duplicate keys at any depth
// ("duplicate field `x`") and nesting deeper than kMaxDepth ("recursion limit exceeded").
Read<Json> parse(std::string_view text);
// Parses a stored document as the library's own parser does (a repeated key keeps its first place and takes
// its last value; any depth), in time linear in its size.
Read<Json> parse_lenient(std::string_view text);

// --- descriptions of a mismatch ---

// What a value is, as the texts name it: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string unexpected(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// A float as the texts show it: shortest round trip, always with a decimal point or exponent (2.0, 1e16).
std::string format_float(double value);
// A text in double quotes with control characters, quotes and backslashes escaped, each byte that is not UTF-8
// shown as U+FFFD.
std::string quoted(std::string_view text);
// Texts as a bracketed, comma-separated list of quoted texts: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& items);

// --- conversions to the argument value types ---

Read<std::string> read_text(const Json& value);
Read<bool> read_boolean(const Json& value);
Read<std::int32_t> read_i32(const Json& value);
Read<std::int64_t> read_i64(const Json& value);
Read<std::uint8_t> read_u8(const Json& value);
Read<std::uint32_t> read_u32(const Json& value);
Read<std::uint64_t> read_u64(const Json& value);
Read<float> read_f32(const Json& value);
Read<double> read_f64(const Json& value);
Read<std::vector<std::string>> read_strings(const Json& value);
Read<std::vector<float>> read_numbers_f32(const Json& value);
Read<std::vector<double>> read_numbers_f64(const Json& value);
Read<std::vector<std::uint8_t>> read_bytes(const Json& value);
Read<std::vector<std::pair<std::string, std::string>>> read_string_pairs(const Json& value);
// Any array ("expected a sequence"); the elements are not looked at.
Read<void> read_sequence(const Json& value);

// --- helpers for record readers ---

// The value must be an object: "invalid type: ..., expected struct <record>".
Read<void> read_object(const Json& value, std::string_view record);
// A required field of an object: "missing field `key`" when absent.
Read<const Json*> field(const Json& object, std::string_view key);
// An optional field: null when absent or JSON null.
const Json* optional_field(const Json& object, std::string_view key);

// --- writing ---

// Whether the value can be written as JSON (every string and key valid UTF-8); otherwise the writer's error.
Read<void> check_writable(const Json& value);

}  // namespace core::json_reader
