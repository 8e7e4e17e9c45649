#pragma once

#include <string>
#include <string_view>

// Entries are named after the place where earlier versions kept the value in plain, so that an old
// value and its entry are always found by the same name.
namespace platform::credentials::names {

// A key column: "settings.openaiApiKey".
inline std::string column(std::string_view table, std::string_view column) {
  return std::string(table) + "." + std::string(column);
}

// A key inside a JSON column: "settings.customOpenAIConfig.apiKey".
inline std::string json_key(std::string_view table, std::string_view column, std::string_view key) {
  return names::column(table, column) + "." + std::string(key);
}

// A key of a store file: "parvolen_credentials.json", "api_key" -> "parvolen_credentials.api_key".
inline std::string store_file_key(std::string_view file_name, std::string_view key) {
  if (file_name.ends_with(".json")) file_name.remove_suffix(5);
  return std::string(file_name) + "." + std::string(key);
}

}  // namespace platform::credentials::names
