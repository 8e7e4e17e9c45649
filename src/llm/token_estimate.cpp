#include "llm/token_estimate.h"

#include <cmath>

namespace llm {
namespace {

// What one character costs: a share of a token (ASCII) or whole tokens.
struct Cost {
  std::size_t offset = 0;
  bool light = false;
  std::uint32_t whole = 0;
};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

char32_t decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead;
  char32_t cp = lead & (0x7F >> bytes.size());
  for (std::size_t i = 1; i < bytes.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return cp;
}

bool own_piece(char32_t cp) {
  const bool latin1_letter = cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7;
  const bool russian_letter = (cp >= 0x410 && cp <= 0x44F) || cp == 0x401 || cp == 0x451;
  return latin1_letter || russian_letter;
}

std::vector<Cost> costs_of(std::string_view text) {
  std::vector<Cost> costs;
  std::vector<bool> by_bytes;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at + 1;
    while (end < text.size() && continuation(static_cast<unsigned char>(text[end]))) ++end;
    const char32_t cp = decode(text.substr(at, end - at));
    Cost cost{at, false, 0};
    bool bytes = false;
    if (cp < 0x80 && end - at == 1) {
      if (cp >= '0' && cp <= '9')
        cost.whole = 1;
      else
        cost.light = true;
    } else if (own_piece(cp)) {
      cost.whole = 1;
    } else {
      cost.whole = static_cast<std::uint32_t>(end - at);
      bytes = true;
    }
    costs.push_back(cost);
    by_bytes.push_back(bytes);
    at = end;
  }
  for (std::size_t i = 0; i < costs.size(); ++i) {
    if (!costs[i].light) continue;
    if ((i > 0 && by_bytes[i - 1]) || (i + 1 < costs.size() && by_bytes[i + 1])) costs[i] = {costs[i].offset, false, 1};
  }
  return costs;
}

}  // namespace

std::uint64_t estimate_tokens(std::string_view text) {
  std::uint64_t light = 0;
  std::uint64_t whole = 0;
  for (const auto& cost : costs_of(text)) {
    if (cost.light)
      ++light;
    else
      whole += cost.whole;
  }
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(light) * kTokensPerLetter)) + whole;
}

std::vector<CharacterWidth> character_widths(std::string_view text) {
  std::vector<CharacterWidth> widths;
  for (const auto& cost : costs_of(text))
    widths.push_back({cost.offset, cost.light ? 1.0 : static_cast<double>(cost.whole) * kLettersPerToken});
  widths.push_back({text.size(), 0.0});
  return widths;
}

std::size_t bytes_for_tokens(std::string_view text, std::uint64_t tokens) {
  double width = 0;
  for (const auto& w : character_widths(text)) width += w.width;
  const double letters = static_cast<double>(tokens) / kTokensPerLetter;
  if (width <= 0) return static_cast<std::size_t>(letters);
  return static_cast<std::size_t>(letters * (static_cast<double>(text.size()) / width));
}

}  // namespace llm
