/*
 * Cuts a window of tokens out of a text around the search's phrases. Opening it creates a
 * tokenizer and folds each phrase to index tokens; cutting runs the same tokenizer over the text,
 * finds where the phrases stand, scores candidate windows and copies the original bytes of the
 * best one. Both go through one pair of buffers, the token list and the folded bytes, which each
 * tokenizing overwrites, so whatever must outlast it is copied out first.
 */
#include "database/fts_excerpt.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "database/fts_rank.h"

namespace database {
namespace {

constexpr int kWindow = 24;  // tokens
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// A phrase as the search writes it, `"text"*` with quotes doubled inside: its text.
std::optional<std::string> phrase_text(std::string_view phrase) {
  // The length is checked first because `"*` alone meets both other tests with one shared quote,
  // and size - 3 would then wrap around.
  if (phrase.size() < 3 || phrase.front() != '"' || !phrase.ends_with("\"*")) return std::nullopt;
  std::string text;
  const std::string_view inside = phrase.substr(1, phrase.size() - 3);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    text += inside[i];
    // A quote inside counts only as the first of a pair, and the increment skips the second:
    // `a""b` gives `a"b`, while `a"b` is refused.
    if (inside[i] == '"' && (i + 1 == inside.size() || inside[++i] != '"')) return std::nullopt;
  }
  return text;
}

struct Instance {
  int phrase;
  int offset;  // in tokens
};

// How well the window of `kWindow` tokens from `from` shows the instances: 1000 for each phrase seen,
// 1 for each of its instances after the first; and where the window would start to centre them.
struct Score {
  int score = 0;
  int start = 0;
};
// Needs the instances sorted by offset, since `first` and `last` are simply the first and last
// met. A lone one-word instance at token 40 of 100 gives start 40 - (24 - 1) / 2 = 29; with only
// 45 tokens the window is pulled back to 21.
Score score_window(const std::vector<Instance>& instances, const std::vector<int>& phrase_sizes, int tokens, int from) {
  std::vector<char> seen(phrase_sizes.size(), 0);
  Score s;
  int first = -1, last = 0;
  const std::int64_t end = static_cast<std::int64_t>(from) + kWindow;
  for (const auto& instance : instances) {
    // Only an instance's first token has to lie in the window; its later ones may run past the
    // end.
    if (instance.offset < from || instance.offset >= end) continue;
    s.score += seen[static_cast<std::size_t>(instance.phrase)] ? 1 : 1000;
    seen[static_cast<std::size_t>(instance.phrase)] = 1;
    if (first < 0) first = instance.offset;
    last = instance.offset + phrase_sizes[static_cast<std::size_t>(instance.phrase)];
  }
  std::int64_t start = first - (kWindow - (last - first)) / 2;
  if (start + kWindow > tokens) start = tokens - kWindow;
  // Must follow the pull-back from the end, which goes negative for a text of fewer tokens than
  // the window.
  if (start < 0) start = 0;
  s.start = static_cast<int>(start);
  return s;
}

}  // namespace

Result<ExcerptCutter> ExcerptCutter::open(Connection& connection, const std::vector<std::string>& phrases) {
  auto api = fts5_api_of(connection);
  if (!api) return std::unexpected(api.error());
  ExcerptCutter cutter;
  cutter.module_ = std::make_unique<fts5_tokenizer>();
  void* context = nullptr;
  int rc = (*api)->xFindTokenizer(*api, "unicode61", &context, cutter.module_.get());
  // As the word index is made: tokenize='unicode61 remove_diacritics 2'.
  std::array<const char*, 2> arguments = {"remove_diacritics", "2"};
  if (rc == SQLITE_OK)
    rc = cutter.module_->xCreate(context, arguments.data(), static_cast<int>(arguments.size()), &cutter.tokenizer_);
  if (rc != SQLITE_OK) return std::unexpected(connection.error_for(rc));
  for (const auto& phrase : phrases) {
    auto text = phrase_text(phrase);
    if (!text) return std::unexpected(Error::protocol("not a phrase of the search: " + phrase));
    if (auto read = cutter.tokenize(*text, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX); !read)
      return std::unexpected(read.error());
    Phrase tokens;
    // Copies, because the next phrase's tokenizing overwrites the buffers. A phrase that yields no
    // token stays in the list empty, and cut() then finds no instance of it and returns none.
    for (const auto& token : cutter.tokens_) tokens.tokens.emplace_back(cutter.folded_, token.folded, token.size);
    cutter.phrases_.push_back(std::move(tokens));
  }
  return cutter;
}

ExcerptCutter::ExcerptCutter(ExcerptCutter&& other) noexcept
    : module_(std::move(other.module_)),
      tokenizer_(std::exchange(other.tokenizer_, nullptr)),
      phrases_(std::move(other.phrases_)),
      tokens_(std::move(other.tokens_)),
      folded_(std::move(other.folded_)) {}

ExcerptCutter::~ExcerptCutter() {
  // The module holds the delete function; as a member it outlives this body.
  if (tokenizer_) module_->xDelete(tokenizer_);
}

Result<void> ExcerptCutter::tokenize(std::string_view text, int flags) {
  tokens_.clear();
  folded_.clear();
  // Captures nothing, so that it converts to the C callback FTS5 expects; the cutter comes in
  // through the context pointer instead.
  const auto note = [](void* self, int token_flags, const char* token, int size, int start, int end) {
    auto& cutter = *static_cast<ExcerptCutter*>(self);
    // A token at the place of the one before (a synonym) takes no position of its own.
    if (token_flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    // The folded start is taken before the append below, and kept as an offset because growing the
    // string may move its bytes.
    cutter.tokens_.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end), cutter.folded_.size(),
                              static_cast<std::size_t>(size)});
    cutter.folded_.append(token, static_cast<std::size_t>(size));
    return SQLITE_OK;
  };
  const int rc = module_->xTokenize(tokenizer_, this, flags, text.data(), static_cast<int>(text.size()), note);
  if (rc != SQLITE_OK) return std::unexpected(Error::engine(rc, "the word index's tokenizer failed"));
  return {};
}

Result<std::optional<std::string>> ExcerptCutter::cut(std::string_view text) {
  if (auto read = tokenize(text, FTS5_TOKENIZE_DOCUMENT); !read) return std::unexpected(read.error());
  const int tokens = static_cast<int>(tokens_.size());
  const auto token = [&](int position) {
    const Token& t = tokens_[static_cast<std::size_t>(position)];
    return std::string_view(folded_).substr(t.folded, t.size);
  };

  // Every instance of every phrase, in the order of their offsets and, at one offset, of the phrases.
  std::vector<Instance> instances;
  std::vector<int> phrase_sizes;
  for (std::size_t i = 0; i < phrases_.size(); ++i) {
    const auto& words = phrases_[i].tokens;
    phrase_sizes.push_back(static_cast<int>(words.size()));
    bool found = false;
    for (int p = 0; !words.empty() && p + static_cast<int>(words.size()) <= tokens; ++p) {
      bool match = true;
      for (std::size_t w = 0; match && w < words.size(); ++w) {
        const std::string_view at = token(p + static_cast<int>(w));
        // All words but the last must be equal, the last need only begin the token: `new`, `yo`
        // matches "new york" but not "newer york".
        match = w + 1 < words.size() ? at == words[w] : at.starts_with(words[w]);
      }
      if (match) instances.push_back({static_cast<int>(i), p});
      found = found || match;
    }
    if (!found) return std::optional<std::string>{};
  }
  // Instances were gathered phrase by phrase, so a stable sort by offset alone keeps phrase order
  // at equal offsets.
  std::stable_sort(instances.begin(), instances.end(),
                   [](const Instance& a, const Instance& b) { return a.offset < b.offset; });

  // Where sentences start: the first token, and each after a full stop or a colon and white space.
  std::vector<int> sentences;
  for (int p = 0; p < tokens; ++p) {
    if (p == 0) {
      sentences.push_back(0);
      continue;
    }
    const std::size_t start = tokens_[static_cast<std::size_t>(p)].start;
    std::size_t i = start;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n' || text[i - 1] == '\r')) --i;
    // White space is required as well: in "Hi. There" the second token starts a sentence, in "3.5"
    // it does not.
    if (i != start && i > 0 && (text[i - 1] == '.' || text[i - 1] == ':')) sentences.push_back(p);
  }

  // The best window: centred on an instance's neighbours, or from the start of the sentence it is in,
  // which counts for a little more.
  int best_score = 0, best_start = 0;
  for (const auto& instance : instances) {
    // The score is that of the window starting at the instance, while the start kept is the
    // centred one, which is not scored again.
    const Score centred = score_window(instances, phrase_sizes, tokens, instance.offset);
    // Strictly greater, so the earliest of equal windows wins.
    if (centred.score > best_score) {
      best_score = centred.score;
      best_start = centred.start;
    }
    if (!sentences.empty() && tokens > kWindow) {
      std::size_t s = 0;
      while (s + 1 < sentences.size() && sentences[s + 1] <= instance.offset) ++s;
      // An instance that itself opens the sentence gains nothing here, as its window from that
      // token was scored just above.
      if (sentences[s] < instance.offset) {
        const int score =
            score_window(instances, phrase_sizes, tokens, sentences[s]).score + (sentences[s] == 0 ? 120 : 100);
        if (score > best_score) {
          best_score = score;
          best_start = sentences[s];
        }
      }
    }
  }

  const int last = best_start + kWindow - 1;
  std::string excerpt;
  if (best_start > 0) excerpt += kEllipsis;
  // A window at the first token starts at byte 0, which keeps any punctuation before that token.
  const std::size_t from = best_start > 0 ? tokens_[static_cast<std::size_t>(best_start)].start : 0;
  // A window reaching the last token takes the rest of the text, closing punctuation included: of
  // 50 tokens, start 26 does so, while start 25 stops after token 48 and gets the ellipsis.
  if (last >= tokens - 1) {
    excerpt += text.substr(from);
  } else {
    excerpt += text.substr(from, tokens_[static_cast<std::size_t>(last)].end - from);
    excerpt += kEllipsis;
  }
  return excerpt;
}

}  // namespace database
