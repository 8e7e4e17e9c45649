/*
 * Converts between text and floating point with from_chars and to_chars, which ignore the C
 * locale.
 */
#include "core/numbers.h"

#include <charconv>
#include <cmath>

namespace core::numbers {
namespace {

template <class T>
std::optional<T> parse(std::string_view text) {
  // from_chars takes no leading '+'; a text that has one is still a plain number.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must consume the whole text: "1,5" stops at the comma and gives nullopt, as does a
  // value out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

double widen(float value) {
  if (!std::isfinite(value)) return value;
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return value;
  // 0.7f prints as "0.7", which reads back as the double 0.7.
  return parse<double>(std::string_view(buffer, end - buffer)).value_or(value);
}

std::optional<double> parse_double(std::string_view text) { return parse<double>(text); }
std::optional<float> parse_float(std::string_view text) { return parse<float>(text); }

}  // namespace core::numbers
