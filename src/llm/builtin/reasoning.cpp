/*
 * Cuts reasoning out of a model's reply and leaves the trimmed answer. The channel form is reduced
 * first, by plain text search, and its result then goes through the tag scanner, so a reply that
 * uses both forms is handled in one call.
 */
#include "llm/builtin/reasoning.h"

#include <re2/re2.h>

#include "core/unicode_text.h"

namespace summary::summary_engine {
namespace {

const RE2& think_tag_regex() {
  // Group 1 is "/" for a closing tag and empty for an opening one. The static keeps the compiled
  // pattern for all later calls.
  static const RE2 regex("(?i)<(/?)think(?:ing)?>");
  return regex;
}

void remove_all(std::string& text, std::string_view marker) {
  // After an erase the following text has moved up to the same position, so the search resumes
  // there without a step.
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) text.erase(at, marker.size());
}

}  // namespace

std::string strip_think_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Number of blocks open at this point; text is kept only at depth 0. In
  // "<think>a<think>b</think>c</think>d" it runs 1, 2, 1, 0 and only "d" remains.
  int depth = 0;
  std::size_t resume = 0;
  bool first = true;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match[2];
  while (resume <= text.size() && think_tag_regex().Match(input, resume, text.size(), RE2::UNANCHORED, match, 2)) {
    const std::size_t start = static_cast<std::size_t>(match[0].data() - text.data());
    const std::size_t end = start + match[0].size();
    const bool closing = !match[1].empty();
    if (first) {
      out.append(text.substr(0, start));
      // A closing tag before any opening one: what came before it was reasoning whose opening tag is missing.
      if (closing && !core::unicode::trim(text.substr(end)).empty()) out.clear();
      depth = closing ? 0 : 1;
      first = false;
    } else if (depth > 0) {
      depth += closing ? -1 : 1;
    } else {
      // Outside any block the text since the last tag is kept. A stray closing tag here is dropped
      // by itself and leaves the depth at 0.
      out.append(text.substr(resume, start - resume));
      if (!closing) depth = 1;
    }
    resume = end;
  }
  if (depth == 0) out.append(text.substr(std::min(resume, text.size())));
  return std::string(core::unicode::trim(out));
}

std::string strip_thought_channel(std::string_view text) {
  constexpr std::string_view kEnd = "<channel|>";
  std::string rest(text);
  if (auto last = rest.rfind(kEnd); last != std::string::npos) rest.erase(0, last + kEnd.size());
  // The longer marker has to go first; otherwise its word "thought" would be left in the answer.
  remove_all(rest, "<|channel>thought");
  remove_all(rest, "<|channel>");
  return strip_think_tags(rest);
}

}  // namespace summary::summary_engine
