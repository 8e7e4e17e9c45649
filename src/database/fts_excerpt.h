#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/error.h"
#include "database/sqlite.h"

struct fts5_tokenizer;
struct Fts5Tokenizer;

namespace database {

// The excerpt FTS5's `snippet(transcripts_fts, 0, '', '', '…', 24)` cuts from a row's text for a query of
// `phrases` (FTS5 phrases of one word each, `"word"*`, as the search builds them), the same one byte for
// byte, cut from the text alone with the word index's own tokenizer: the window of 24 tokens that holds
// the most phrases, a phrase's first instance counting most, moved to a sentence's start where that
// scores better, with an ellipsis where it leaves text out. Cut by FTS5 itself, the text would first have
// to be indexed for it. One tokenizer of its own: one thread at a time.
class ExcerptCutter {
 public:
  static Result<ExcerptCutter> open(Connection& connection, const std::vector<std::string>& phrases);
  ExcerptCutter(ExcerptCutter&& other) noexcept;
  ExcerptCutter& operator=(ExcerptCutter&&) = delete;
  ExcerptCutter(const ExcerptCutter&) = delete;
  ~ExcerptCutter();

  // None where the text holds not every phrase: then it is not the text the index matched.
  Result<std::optional<std::string>> cut(std::string_view text);

 private:
  struct Token {
    std::size_t start, end;    // bytes of the text
    std::size_t folded, size;  // bytes of `folded_`, the token as the index holds it
  };
  struct Phrase {
    std::vector<std::string> tokens;  // the last one a prefix
  };
  ExcerptCutter() = default;
  Result<void> tokenize(std::string_view text, int flags);

  std::unique_ptr<fts5_tokenizer> module_;
  Fts5Tokenizer* tokenizer_ = nullptr;
  std::vector<Phrase> phrases_;
  std::vector<Token> tokens_;
  std::string folded_;
};

}  // namespace database
