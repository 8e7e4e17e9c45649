#pragma once

#include <nlohmann/json.hpp>

namespace core {

using Json = nlohmann::json;
// For records whose keys must keep their declared order on the wire and in files.
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text, as the command bridge answers; invalid UTF-8 is replaced rather than thrown.
inline std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
inline std::string to_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace core
