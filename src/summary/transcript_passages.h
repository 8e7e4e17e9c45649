#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/repositories/meeting_models.h"

// The parts of a long transcript that matter for a question, when the whole transcript does not fit the
// model's context: the opening, then the passages that share the most (rare) words with the question.
namespace summary::passages {

// Consecutive transcript lines, closed once they hold 500 bytes.
struct Passage {
  std::optional<double> start_seconds;  // of its first segment
  std::string text;
  std::vector<std::string> words;
};

// The bytes of the first `chars` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t chars);

// A letter or a number of any script (Unicode Alphabetic, Nd, Nl, No).
bool is_word_character(char32_t c);

// The lower-cased runs of word characters.
std::vector<std::string> words_of(std::string_view text);

// Per passage, how many of its words contain the term.
std::vector<std::size_t> score_passages(const std::vector<Passage>& passages, std::string_view term);

// Per passage, the sum over the terms of idf × (ln count + 1), idf = ln(passages ÷ passages with the term + 1).
std::vector<double> passage_scores(const std::vector<Passage>& passages, const std::vector<std::string>& terms);

// "speaker: text" lines in order, cut into passages.
std::vector<Passage> cut_passages(const std::vector<database::repositories::Transcript>& segments);

// The query's words that can tell passages apart: no stop words, no short words except numbers, long words
// stemmed by their last two characters, each once.
std::vector<std::string> query_terms(std::string_view query);

// The excerpt that fits `budget` bytes (16 more per passage for its heading and gap marker), passages in
// transcript order headed by their time; none when no passage shares a term with the query.
std::optional<std::string> select_relevant_passages(const std::vector<database::repositories::Transcript>& segments,
                                                    std::string_view query, std::size_t budget);

}  // namespace summary::passages
