#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace core {

// Objects keep their keys in insertion order: records reach the interface and their files with the keys
// in declared order. Files whose keys are sorted say so by writing sorted_keys(value).
using Json = nlohmann::ordered_json;
using OrderedJson = Json;

namespace detail {
inline bool holds_bytes(const Json& value) {
  if (value.is_binary()) return true;
  if (value.is_structured())
    for (const auto& item : value)
      if (holds_bytes(item)) return true;
  return false;
}

inline void write_compact(const Json& value, std::string& out) {
  if (!holds_bytes(value)) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  if (value.is_binary()) {
    out.reserve(out.size() + value.get_binary().size() * 4 + 2);
    out += '[';
    for (std::uint8_t byte : value.get_binary()) {
      out += std::to_string(byte);
      out += ',';
    }
    if (out.back() == ',') out.pop_back();
    out += ']';
    return;
  }
  const bool object = value.is_object();
  out += object ? '{' : '[';
  bool first = true;
  for (auto item = value.begin(); item != value.end(); ++item) {
    if (!first) out += ',';
    first = false;
    if (object) {
      out += Json(item.key()).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ':';
    }
    write_compact(*item, out);
  }
  out += object ? '}' : ']';
}
}  // namespace detail

// Compact JSON text, as the command bridge answers; invalid UTF-8 is replaced rather than thrown. Bytes
// (Json::binary) are written as an array of numbers: a file's contents travel that way without one JSON
// value per byte in memory.
inline std::string to_compact(const Json& value) {
  std::string out;
  detail::write_compact(value, out);
  return out;
}

// The text, or null when absent.
inline Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Appends a member without looking for one of the same key, which the caller rules out. An object keeps its
// members in a list, so operator[] searches it on every insertion: building a large object that way is
// quadratic in its size.
inline void append_member(Json& object, std::string key, Json value) {
  static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
      .emplace_back(std::move(key), std::move(value));
}

// A copy with the keys of every object, at every depth, in byte order.
inline Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const Json::object_t::value_type*> members;
  members.reserve(value.size());
  for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  Json out = Json::object();
  for (const auto* member : members) append_member(out, member->first, sorted_keys(member->second));
  return out;
}

}  // namespace core
