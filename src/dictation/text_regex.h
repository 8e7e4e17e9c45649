#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode-aware regular expressions for the text pipeline: word boundaries and letter classes must know
// "ä" and "ß" as letters, which RE2's ASCII \b does not.
namespace dictation::text {

// A compiled PCRE2 pattern in UTF mode with Unicode properties for \b, \w and \d.
class Regex {
 public:
  struct Span {
    std::size_t start = std::string_view::npos;  // npos: the group took no part
    std::size_t end = std::string_view::npos;
    bool matched() const { return start != std::string_view::npos; }
  };
  // The whole match first, then each capture group.
  using Match = std::vector<Span>;

  // Nothing when the pattern does not compile.
  static std::optional<Regex> compile(const std::string& pattern);

  // The first match that begins at or after byte `from`; what lies before still counts for \b and look-behind.
  std::optional<Match> find(std::string_view text, std::size_t from = 0) const;
  // Every match, left to right, none overlapping.
  std::vector<Match> all(std::string_view text) const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<Code> code) : code_(std::move(code)) {}
  std::shared_ptr<Code> code_;
};

// The text with every character that is special in a pattern escaped.
std::string escape(std::string_view text);

}  // namespace dictation::text
