#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

// Readers of the members of provider replies, with the JSON reader's descriptions of what does not fit
// ("missing field `choices`", "invalid type: null, expected a string").
namespace llm::replies {

std::expected<std::string, std::string> text_member(const core::Json& object, std::string_view key);
// Absent or null: none.
std::expected<std::optional<std::string>, std::string> optional_text_member(const core::Json& object,
                                                                            std::string_view key);
std::expected<const core::Json*, std::string> array_member(const core::Json& object, std::string_view key);
std::expected<const core::Json*, std::string> object_member(const core::Json& object, std::string_view key,
                                                            std::string_view record);
// Absent or null: none; otherwise an unsigned 32-bit integer.
std::expected<std::optional<std::uint32_t>, std::string> optional_u32_member(const core::Json& object,
                                                                             std::string_view key);

}  // namespace llm::replies
