#include "app/language.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <mutex>

#include "app/command.h"
#include "core/log.h"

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
  const auto cut = locale.find_first_of("_-");
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(locale.substr(0, cut));
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    const int32_t previous = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(previous))) break;
    end = previous;
  }
  icu::UnicodeString trimmed(text, begin, end - begin);
  trimmed.toLower(icu::Locale::getRoot());
  std::string out;
  trimmed.toUTF8String(out);
  return out;
}

std::expected<void, std::string> set_ui_locale_internal(std::string_view locale) {
  std::string normalized = normalize_locale(locale);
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
