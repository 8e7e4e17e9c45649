#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace core {

// Objects keep their keys in insertion order: records reach the interface and their files with the keys
// in declared order. Files whose keys are sorted say so by writing sorted_keys(value).
using Json = nlohmann::ordered_json;
using OrderedJson = Json;

// Compact JSON text, as the command bridge answers; invalid UTF-8 is replaced rather than thrown.
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A copy with the keys of every object, at every depth, in byte order.
inline Json sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(sorted_keys(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  keys.reserve(value.size());
  for (const auto& item : value.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& key : keys) out[key] = sorted_keys(value.at(key));
  return out;
}

}  // namespace core
