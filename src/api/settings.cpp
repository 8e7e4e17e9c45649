/*
 * Cleans the custom vocabulary, joins it into one text, builds the success reply and opens links
 * through the desktop.
 */
#include "api/settings.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>

#include "app/app_handle.h"
#include "platform/launcher/launcher.h"

namespace api {

using core::Json;

namespace {

// Steps by code point, so a character of two UTF-16 units is tested and removed whole.
icu::UnicodeString trim_unicode(const icu::UnicodeString& text) {
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    const int32_t previous = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(previous))) break;
    end = previous;
  }
  return icu::UnicodeString(text, begin, end - begin);
}

}  // namespace

Json saved(std::string_view message) { return Json{{"status", "success"}, {"message", message}}; }

std::vector<std::string> clean_vocabulary(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& term : terms) {
    // Counts kept terms, so blanks and repeats use up no place.
    if (kept.size() == kMaxVocabularyTerms) break;
    icu::UnicodeString trimmed = trim_unicode(icu::UnicodeString::fromUTF8(term));
    // The limit counts code points while truncate takes UTF-16 units: 50 emoji of two units each
    // are cut at unit 80, which leaves 40 of them.
    if (trimmed.countChar32() > static_cast<int32_t>(kMaxVocabularyTermLength))
      trimmed.truncate(trimmed.moveIndex32(0, static_cast<int32_t>(kMaxVocabularyTermLength)));
    if (trimmed.isEmpty()) continue;
    icu::UnicodeString lower(trimmed);
    // The root locale makes the folding independent of the user's language. "Zoom" followed by
    // "zoom" keeps "Zoom".
    lower.toLower(icu::Locale::getRoot());
    std::string folded;
    lower.toUTF8String(folded);
    // Compared after the cut, so terms that differ only past the 40th character count as one.
    if (!seen.insert(folded).second) continue;
    std::string text;
    trimmed.toUTF8String(text);
    kept.push_back(std::move(text));
  }
  return kept;
}

std::optional<std::string> vocabulary_bias_text(const std::vector<std::string>& terms) {
  if (terms.empty()) return std::nullopt;
  std::string text;
  for (const auto& term : terms) {
    if (!text.empty()) text += ", ";
    text += term;
  }
  return text;
}

std::expected<void, std::string> open_external_url(app::AppHandle& app, std::string_view url) {
  // The opener would read such a text as one of its own options.
  if (url.starts_with('-')) return std::unexpected("Failed to open URL: refusing a link that begins with \"-\"");
  auto launcher = app.states().get<platform::launcher::Launcher>();
  // A text without a scheme still goes to the opener, as one argument, as every other link does.
  auto opened = platform::launcher::has_url_scheme(url) ? launcher->open_url(url)
                                                        : launcher->run_tool({"xdg-open", std::string(url)});
  if (!opened) return std::unexpected("Failed to open URL: " + opened.error());
  return {};
}

}  // namespace api
