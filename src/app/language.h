#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The transcription language preference and the interface locale: process-wide, pushed by the interface,
// never stored. Readers always get a copy.
namespace app {

class CommandRegistry;

std::optional<std::string> get_language_preference_internal();
std::string get_ui_locale_internal();
std::expected<void, std::string> set_ui_locale_internal(std::string_view locale);

// The bare language code: cut at the first "_" or "-", trimmed, fully lower-cased ("pt_BR" -> "pt").
std::string normalize_locale(std::string_view locale);

// Binds set_language_preference and set_ui_locale.
void register_language_commands(CommandRegistry& registry);

}  // namespace app
