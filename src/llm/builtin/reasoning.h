#pragma once

#include <string>
#include <string_view>

// Language models may put their reasoning into a reply: between think or thinking tags, or (the "gemma4"
// models) in a thought channel. These remove it so that only the answer is stored and shown; neither fails.
namespace summary::summary_engine {

// Removes think-tag blocks (any letter case, nesting counted; a leading closing tag with text after it drops
// what came before; an unclosed block drops the rest) and trims Unicode white space at both ends.
std::string strip_think_tags(std::string_view text);

// Keeps only what follows the last "<channel|>", removes every "<|channel>thought" and then every
// "<|channel>", then applies strip_think_tags.
std::string strip_thought_channel(std::string_view text);

}  // namespace summary::summary_engine
