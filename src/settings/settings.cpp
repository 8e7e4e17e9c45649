/*
 * Holds the helpers that the settings commands share: the success answer, the vocabulary's
 * clean-up and its joined text, and the opening of links. A vocabulary is cleaned first and joined
 * afterwards, since the joining trusts its input to hold no blanks.
 */
#include "settings/settings.h"

#include <unicode/unistr.h>

#include <set>

#include "app/app_handle.h"
#include "core/unicode_text.h"
#include "platform/launcher/launcher.h"

namespace api {

using core::Json;

Json saved(std::string_view message) { return Json{{"status", "success"}, {"message", message}}; }

std::vector<std::string> clean_vocabulary(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const auto& term : terms) {
    // Counts kept terms, so blanks and duplicates use up no places.
    if (kept.size() == kMaxVocabularyTerms) break;
    const std::string_view bare = core::unicode::trim(term);
    // ICU text allows the length to be counted in code points instead of UTF-8 bytes.
    auto trimmed = icu::UnicodeString::fromUTF8(icu::StringPiece(bare.data(), static_cast<int32_t>(bare.size())));
    if (trimmed.countChar32() > static_cast<int32_t>(kMaxVocabularyTermLength))
      trimmed.truncate(trimmed.moveIndex32(0, static_cast<int32_t>(kMaxVocabularyTermLength)));
    if (trimmed.isEmpty()) continue;
    std::string text;
    trimmed.toUTF8String(text);
    // Compares the cut text in lower case, so "Alpha" followed by "alpha" keeps "Alpha", and two
    // long terms with the same first 40 characters count as one.
    if (!seen.insert(core::unicode::lower(text)).second) continue;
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
