#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/input/desktop.h"

// Locates the user's edit of pasted text inside the field's later values: the text between the unchanged
// part before the insertion and the unchanged part after it.
namespace native_dictation {

// Values longer than this many characters are never compared.
inline constexpr std::size_t kMaxWatchedCharacters = 50000;

class CorrectionTracker {
 public:
  CorrectionTracker(std::string inserted, std::optional<std::string> previous_value,
                    std::optional<platform::input::TextRange> selection);

  // Takes one observed value; true when the field was submitted (emptied after an observed edit).
  bool observe(const std::string& value);
  // What the inserted text has become in `value`, when the text around it is unchanged.
  std::optional<std::string> edited_span(const std::string& value) const;
  // (inserted, what it became) when the latest value shows a different text there.
  std::optional<std::pair<std::string, std::string>> finish() const;

  const std::optional<std::string>& baseline() const { return baseline_; }

 private:
  std::string inserted_;
  std::optional<std::string> baseline_;
  std::optional<std::string> previous_value_;
  std::optional<std::string> latest_;
  std::optional<platform::input::TextRange> insertion_range_;
};

// Canonical equivalence (NFC and NFD forms of one text are the same text).
bool canonically_equal(const std::string& a, const std::string& b);

}  // namespace native_dictation
