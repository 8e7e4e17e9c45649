#pragma once

#include <optional>
#include <string_view>

// Decimal numbers read and written the same way under every C locale: the desktop shell takes the locale
// from the environment, where a comma may be the decimal separator.
namespace core::numbers {

// The double whose shortest decimal form is the float's own, so a 32-bit value given as 0.7 is written
// back as 0.7 rather than as 0.699999988079071. Non-finite values pass through unchanged.
double widen(float value);

// A whole text in the form "-1.25", "3", "2e-3"; nullopt for anything else (blank, trailing text, a comma).
std::optional<double> parse_double(std::string_view text);
std::optional<float> parse_float(std::string_view text);

}  // namespace core::numbers
