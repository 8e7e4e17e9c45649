/*
 * Holds two process-wide settings, each behind its own mutex: the language preference, stored
 * exactly as given, and the interface locale, stored in normalized form. Commands write them; the
 * getters return copies, so callers hold no lock afterwards.
 */
#include "app/language.h"

#include <mutex>

#include "app/command.h"
#include "core/log.h"
#include "core/unicode_text.h"

namespace app {
namespace {

constexpr const char* kTarget = "app_lib";

// No operation here can fail while holding either lock, so the lock-failure answers never arise.
std::mutex preference_mutex;
std::string preference = "auto";
std::mutex locale_mutex;
std::string ui_locale = "en";

CommandResult set_language_preference(CommandContext& ctx) {
  const std::string& language = ctx.args.text("language");
  std::lock_guard lock(preference_mutex);
  core::log::info(kTarget, "Setting language preference to: {}", language);
  preference = language;
  return nullptr;
}

CommandResult set_ui_locale(CommandContext& ctx) {
  if (auto set = set_ui_locale_internal(ctx.args.text("locale")); !set) return std::unexpected(set.error());
  return nullptr;
}

}  // namespace

std::optional<std::string> get_language_preference_internal() {
  std::lock_guard lock(preference_mutex);
  return preference;
}

std::string get_ui_locale_internal() {
  std::lock_guard lock(locale_mutex);
  return ui_locale;
}

std::string normalize_locale(std::string_view locale) {
  // Cuts at the first separator, then trims and lowercases: "pt-BR" and " PT_br" both give "pt".
  // Without a separator find_first_of gives npos and the whole text is kept; "-x" gives an empty
  // string.
  return core::unicode::lower(core::unicode::trim(locale.substr(0, locale.find_first_of("_-"))));
}

std::expected<void, std::string> set_ui_locale_internal(std::string_view locale) {
  std::string normalized = normalize_locale(locale);
  // Normalizing needs no lock; logging under it keeps the log calls in the order of the stores.
  std::lock_guard lock(locale_mutex);
  core::log::info(kTarget, "Setting UI locale to: {}", normalized);
  ui_locale = std::move(normalized);
  return {};
}

void register_language_commands(CommandRegistry& registry) {
  registry.bind("set_language_preference", set_language_preference);
  registry.bind("set_ui_locale", set_ui_locale);
}

}  // namespace app
