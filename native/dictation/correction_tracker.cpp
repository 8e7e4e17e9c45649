/*
 * Works out what inserted text has become inside a field whose whole value is observed repeatedly.
 * The constructor builds a baseline, the field's text just after the insertion; failing that,
 * observe() takes the first value containing the text. observe() then remembers a value only while
 * the parts around the insertion are unchanged, and finish() cuts the changed text out of it.
 * Offsets are UTF-16 units, but the surrounding parts are measured in user-perceived characters,
 * so another normalization form of the same text still lines up.
 */
#include "correction_tracker.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace native_dictation {
namespace {

icu::UnicodeString u16(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  return text.toUTF8String(out);
}

// Offsets (UTF-16) of the boundaries of user-perceived characters, 0 and the length included.
std::vector<int32_t> boundaries(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<int32_t> out{0};
  // Without an iterator each UTF-16 unit counts as a character; the list still runs from 0 to the
  // length.
  if (U_FAILURE(status)) {
    for (int32_t i = 1; i <= text.length(); ++i) out.push_back(i);
    return out;
  }
  it->setText(text);
  it->first();
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) out.push_back(b);
  return out;
}

std::size_t characters(const icu::UnicodeString& text) { return boundaries(text).size() - 1; }

icu::UnicodeString nfd(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = n->normalize(text, status);
  return U_FAILURE(status) ? text : out;
}

bool equal(const icu::UnicodeString& a, const icu::UnicodeString& b) { return nfd(a) == nfd(b); }

bool too_long(const std::string& value) {
  const icu::UnicodeString u = u16(value);
  // Characters never outnumber UTF-16 units, so the cheap length test spares short values the
  // boundary pass.
  return static_cast<std::size_t>(u.length()) > kMaxWatchedCharacters && characters(u) > kMaxWatchedCharacters;
}

}  // namespace

bool canonically_equal(const std::string& a, const std::string& b) { return equal(u16(a), u16(b)); }

CorrectionTracker::CorrectionTracker(std::string inserted, std::optional<std::string> previous_value,
                                     std::optional<platform::input::TextRange> selection)
    : inserted_(std::move(inserted)) {
  if (!previous_value || !selection) return;
  icu::UnicodeString previous = u16(*previous_value);
  const std::int64_t length = previous.length();
  // The end is never summed, so a huge length cannot overflow: location 3, length 4 in 5 units
  // gives 2 < 4 and is rejected.
  if (selection->location > length || length - selection->location < selection->length) return;
  icu::UnicodeString base = previous;
  const icu::UnicodeString text = u16(inserted_);
  base.replace(static_cast<int32_t>(selection->location), static_cast<int32_t>(selection->length), text);
  baseline_ = utf8(base);
  // The range covers the new text, not the selection it replaced: "Hello Bob!" with {6, 3} and
  // "Alice" gives "Hello Alice!" and {6, 5}.
  insertion_range_ = platform::input::TextRange{selection->location, text.length()};
  previous_value_ = std::move(previous_value);
}

std::optional<std::string> CorrectionTracker::edited_span(const std::string& value) const {
  if (!baseline_) return std::nullopt;
  const icu::UnicodeString base = u16(*baseline_);
  const std::vector<int32_t> base_bounds = boundaries(base);
  const auto is_boundary = [&](std::int64_t at) {
    return std::binary_search(base_bounds.begin(), base_bounds.end(), static_cast<int32_t>(at));
  };
  int32_t start = -1, end = -1;
  // An end inside a character, as when the text starts with a combining mark, cannot be counted in
  // characters; the last occurrence is used instead.
  if (insertion_range_ && insertion_range_->location + insertion_range_->length <= base.length() &&
      is_boundary(insertion_range_->location) && is_boundary(insertion_range_->location + insertion_range_->length)) {
    start = static_cast<int32_t>(insertion_range_->location);
    end = static_cast<int32_t>(insertion_range_->location + insertion_range_->length);
  } else {
    const icu::UnicodeString text = u16(inserted_);
    const int32_t found = base.lastIndexOf(text);
    if (found < 0) return std::nullopt;
    start = found;
    end = found + text.length();
  }
  const icu::UnicodeString prefix = base.tempSubStringBetween(0, start);
  const icu::UnicodeString suffix = base.tempSubStringBetween(end);
  const std::size_t prefix_chars = characters(prefix), suffix_chars = characters(suffix);

  const icu::UnicodeString v = u16(value);
  const std::vector<int32_t> bounds = boundaries(v);
  const std::size_t chars = bounds.size() - 1;
  // Prefix and suffix may not overlap in the value; this also keeps the unsigned subtraction below
  // from wrapping.
  if (chars < prefix_chars + suffix_chars) return std::nullopt;
  const int32_t span_start = bounds[prefix_chars];
  // For "Hello Alice!" the prefix has 6 characters and the suffix 1, so "Hello Alicia!" with 13
  // yields 6 to 12, "Alicia".
  const int32_t span_end = bounds[chars - suffix_chars];
  if (!equal(v.tempSubStringBetween(0, span_start), prefix) || !equal(v.tempSubStringBetween(span_end), suffix))
    return std::nullopt;
  return utf8(v.tempSubStringBetween(span_start, span_end));
}

bool CorrectionTracker::observe(const std::string& value) {
  if (too_long(value)) {
    latest_.reset();
    return false;
  }
  // The old value means the insertion is not visible yet; compared with the baseline, its replaced
  // selection could pass for an edit.
  if (!latest_ && previous_value_ && canonically_equal(value, *previous_value_)) return false;
  // Returns before the comparison below, which could clear latest_; finish() can still report the
  // edit after the field is emptied.
  if (value.empty()) return latest_.has_value();
  if (!baseline_) {
    if (value.find(inserted_) == std::string::npos) return false;
    baseline_ = value;
  }
  if (edited_span(value))
    latest_ = value;
  else
    latest_.reset();
  return false;
}

std::optional<std::pair<std::string, std::string>> CorrectionTracker::finish() const {
  if (!latest_) return std::nullopt;
  auto span = edited_span(*latest_);
  if (!span || canonically_equal(*span, inserted_)) return std::nullopt;
  return std::make_pair(inserted_, *span);
}

}  // namespace native_dictation
