/*
 * Reads typed members out of one JSON object and words the complaint when one does not fit. The
 * typed reads go through member(), and `complaint_` doubles as the failure flag: once it is
 * filled, member() returns null and the targets stay untouched. A caller can thus read its fields
 * in a row and ask failed() or result() once at the end.
 */
#include "dictation/stored_record.h"

#include <cmath>
#include <limits>

namespace dictation::stored_record {

using core::Json;

std::string json_type(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

// Null means an absent member or an earlier complaint; only a required absence sets a new one. A
// member holding JSON null is present, so flag("sound") on it complains "sound: invalid type:
// null, expected a boolean". The pointer leads into the caller's record.
const Json* Reader::member(const char* key, Need need) {
  if (failed()) return nullptr;
  auto found = record_.find(key);
  if (found == record_.end()) {
    if (need == Need::required) complaint_ = std::string("missing field `") + key + "`";
    return nullptr;
  }
  return &*found;
}

void Reader::flag(const char* key, bool& out, Need need) {
  if (const Json* value = member(key, need)) {
    if (!value->is_boolean()) return wrong(key, *value, "a boolean");
    out = value->get<bool>();
  }
}

void Reader::text(const char* key, std::string& out, Need need) {
  if (const Json* value = member(key, need)) {
    if (!value->is_string()) return wrong(key, *value, "a string");
    out = value->get<std::string>();
  }
}

void Reader::unsigned_number(const char* key, std::uint64_t& out, Need need) {
  if (const Json* value = member(key, need)) {
    // Negative and fractional numbers are refused too, worded as "invalid type: number, expected
    // u64".
    if (!value->is_number_unsigned()) return wrong(key, *value, "u64");
    out = value->get<std::uint64_t>();
  }
}

void Reader::real(const char* key, float& out, Need need) {
  if (const Json* value = member(key, need)) {
    if (!value->is_number()) return wrong(key, *value, "f32");
    const double number = value->get<double>();
    // Tested as a double, before the cast, because converting an out-of-range double to float is
    // undefined; 1e39 is refused here.
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
      complaint_ = std::string(key) + ": invalid value: " + value->dump() + ", expected a finite f32";
      return;
    }
    out = static_cast<float>(number);
  }
}

void Reader::wrong(const char* key, const Json& value, const char* expected) {
  complaint_ = std::string(key) + ": invalid type: " + json_type(value) + ", expected " + expected;
}

void Reader::unknown_variant(const char* key, const std::string& text, const char* const* names, std::size_t count) {
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) expected += std::string(expected.empty() ? "" : ", ") + "`" + names[i] + "`";
  complaint_ = std::string(key) + ": unknown variant `" + text + "`, expected one of " + expected;
}

std::expected<void, std::string> Reader::result() const {
  if (!failed()) return {};
  return std::unexpected(complaint_);
}

}  // namespace dictation::stored_record
