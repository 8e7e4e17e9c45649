#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Pulls greedy Parakeet decoding towards the user's vocabulary, and checks that the biased text changed
// nothing but vocabulary words.
namespace parakeet_engine::vocabulary_bias {

using Phrase = std::vector<std::int32_t>;

inline constexpr std::size_t kMaxTerms = 100;
inline constexpr std::size_t kMinTermChars = 3;
inline constexpr std::size_t kMaxTermBytes = 100;
inline constexpr std::size_t kMaxPhraseTokens = 32;
inline constexpr float kContinueBonus = 0.6f;
inline constexpr float kStartBonus = 0.25f;

// Each usable term of the first 100, spelled greedily (longest token text first, case-insensitive) in the
// model's own tokens; `vocab` holds the token texts by id.
std::vector<Phrase> phrases(const std::vector<std::string>& vocab, const std::vector<std::string>& vocabulary);

// The plain choice (largest finite logit, ties to the higher id; blank when none is finite), replaced by a
// phrase's next token when its logit plus the bonus beats the best score so far.
std::int32_t select(const std::vector<float>& logits, std::int32_t blank_id, const std::vector<std::int32_t>& history,
                    const std::vector<Phrase>& phrases);

// Whether both texts, corrected towards the vocabulary, have the same words (case, spacing and punctuation
// at word edges aside).
bool preserves_transcript(std::string_view base, std::string_view biased, const std::vector<std::string>& vocabulary);

}  // namespace parakeet_engine::vocabulary_bias
