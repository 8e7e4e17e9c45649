/*
 * Turns JSON text into a Json tree and converts the tree's values to plain C++ types, with
 * refusals returned as text in std::unexpected. Parsing feeds the library's SAX events to one
 * DocumentBuilder per call, which writes each value straight into its final place and stops the
 * parser at the first refusal. The typed readers check the kind of a value, then its range where
 * one applies, and share the wording helpers so that their messages agree. Field lookups give
 * pointers into the caller's tree, which has to stay alive and unchanged while they are in use.
 */
#include "core/json_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

namespace core::json_reader {
namespace {

// nlohmann's messages start with "[json.exception.<kind>.<id>] "; the interface gets only the sentence.
std::string without_exception_prefix(std::string_view what) {
  // "[json.exception.type_error.316] text" becomes "text"; a message without the prefix or its
  // closing "] " comes back whole.
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Builds the value from the parser's events, refusing duplicate keys and deep nesting on the way (strict), or
// taking the last value of a repeated key at any depth (lenient). Each open object's keys are indexed, so a
// key costs the same however many came before it.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(bool strict) : strict_(strict) {}

  // put() returns a pointer that is never null here, so it converts to true, which tells the
  // parser to go on; only fail() answers false.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  // The parser lends its own string by mutable reference, so the text is moved out rather than
  // copied.
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Prepares the slot that the next put() fills. The parser sends a key only inside an object, so
  // both stacks have a top here.
  bool key(Json::string_t& key) {
    auto& members = static_cast<Json::object_t::Container&>(open_.back()->get_ref<Json::object_t&>());
    // The index stores positions, not pointers, because the member list moves its elements as it
    // grows. In lenient mode {"a":1,"b":2,"a":3} records a at 0 and b at 1; the second a finds 0,
    // and 3 overwrites 1 there, giving {"a":3,"b":2}.
    auto [known, added] = keys_.back().try_emplace(key, members.size());
    if (!added) {
      if (strict_) return fail(duplicate_field(key));
      pending_ = &members[known->second].second;
      return true;
    }
    // The index above took a copy of the key, so it can be moved here. The null is a placeholder
    // until the value arrives.
    append_member(*open_.back(), std::move(key), Json());
    pending_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    return fail(without_exception_prefix(error.what()));
  }

  // Empties the builder, so it is called once, after a successful parse.
  Json take() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Where the next value goes: the root, the end of the open array, or the slot of the last key.
  Json* put(Json value) {
    // No container is open only for the outermost value, even when that value is itself a
    // container about to be opened.
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *pending_ = std::move(value);
    return pending_;
  }
  // Stores the empty container in its parent first and fills it there, so closing it copies
  // nothing.
  bool open(Json container) {
    // The test comes before the push: 128 containers may be open at once and the 129th is refused.
    if (strict_ && open_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    // An open container is the last element of its parent, which grows only after it is closed, so the
    // pointer stays valid while it is on the stack.
    open_.push_back(put(std::move(container)));
    // Arrays get an unused index too, which keeps both stacks the same height, so keys_.back()
    // belongs to open_.back().
    keys_.emplace_back();
    return true;
  }
  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  // The first error is kept; a later one would hide the cause.
  bool fail(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  bool strict_;
  Json root_;
  // Pointers into root_, outermost first; they own nothing.
  std::vector<Json*> open_;
  std::vector<std::unordered_map<std::string, std::size_t>> keys_;  // per open container; empty for arrays
  // Slot of the last key, set by key() and read by put() when the open container is an object.
  Json* pending_ = nullptr;
  std::optional<std::string> error_;
};

// One code point of strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF); advances `at`.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& at) {
  // Bytes at or above 0x80 would be negative where char is signed, and the comparisons below would
  // fail.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller ensures that `at` is inside the text. On failure `at` stays where it was, so the
  // caller decides how far to skip.
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length;
  char32_t code;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes; as
  // lead bytes they end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    // After E0 a second byte below A0 would encode less than U+0800, an overlong form; after ED
    // one above 9F would give a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    // After F0 a second byte below 90 would encode less than U+10000; after F4 one above 8F would
    // pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  // A sequence cut short by the end of the text is refused before its missing bytes are read.
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(at + i);
    if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    code = (code << 6) | (next & 0x3F);
  }
  at += length;
  return code;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
    } else if (!decode_utf8(text, at)) {
      return false;
    }
  }
  return true;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

template <class T>
Read<T> read_integer(const Json& value, std::string_view name) {
  // Unsigned comes first because is_number_integer() is also true for unsigned values, and those
  // above the int64 maximum would wrap in the signed branch.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (std::in_range<T>(number)) return static_cast<T>(number);
    return std::unexpected(invalid_value(fmt::format("integer `{}`", number), name));
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    // std::in_range compares by value across signedness, so -1 for "u8" is refused as "integer
    // `-1`" instead of turning into 255.
    if (std::in_range<T>(number)) return static_cast<T>(number);
    return std::unexpected(invalid_value(fmt::format("integer `{}`", number), name));
  }
  return std::unexpected(invalid_type(value, name));
}

// Stops at the first element that does not read and returns its message unchanged, without its
// position; nothing of the partial result is returned.
template <class T, class ReadElement>
Read<std::vector<T>> read_array(const Json& value, ReadElement read_element) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto item = read_element(element);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

namespace {
Read<Json> parse_with(std::string_view text, bool strict) {
  DocumentBuilder builder(strict);
  bool ok = false;
  try {
    // The last argument makes the parser refuse anything but blanks after the value. Syntax errors
    // arrive through parse_error(); the catch turns exceptions the library throws by itself into
    // the same kind of result.
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true);
  } catch (const Json::exception& error) {
    return std::unexpected(without_exception_prefix(error.what()));
  }
  if (!ok || builder.error()) return std::unexpected(builder.error().value_or("invalid JSON"));
  return builder.take();
}
}  // namespace

Read<Json> parse(std::string_view text) { return parse_with(text, true); }

Read<Json> parse_lenient(std::string_view text) { return parse_with(text, false); }

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Both zeros compare equal to 0, so only signbit tells -0.0 apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits d.ddd and the exponent, then laid out positionally for moderate exponents.
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double, at
  // most about 24 characters.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, end - buffer);
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so the plus of "e+16" is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  // Whole numbers: 1500 is 1.5e+03, so digits "15", k = 2 and kk = 4 give "1500.0". 1e16 has kk =
  // 17 and falls through to exponent form. This test precedes the next one, whose substr(kk) would
  // throw once kk exceeds the digit count.
  if (k >= 0 && kk <= 16) return sign + digits + std::string(k, '0') + ".0";
  // The point falls within the digits: 1234.5 has digits "12345", k = -1 and kk = 4, giving "1234"
  // and "5".
  if (kk > 0 && kk <= 16) return sign + digits.substr(0, kk) + "." + digits.substr(kk);
  // Small fractions get -kk zeros after the point: 1e-5 has kk = -4 and becomes "0.00001", while
  // 1e-6 has kk = -5 and stays "1e-6".
  if (kk > -5 && kk <= 0) return sign + "0." + std::string(-kk, '0') + digits;
  if (length == 1) return fmt::format("{}{}e{}", sign, digits, kk - 1);
  return fmt::format("{}{}.{}e{}", sign, digits.substr(0, 1), digits.substr(1), kk - 1);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = at;
    auto code = decode_utf8(text, at);
    if (!code) {
      // decode_utf8 did not advance, so one byte is skipped here; without this the loop would not
      // end. A sequence cut off after two bytes therefore shows as two replacement characters.
      ++at;
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      continue;
    }
    switch (*code) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (*code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*code));
        } else {
          // Printable text is copied as its original bytes, from `start` to where the decoder
          // stopped.
          out.append(text.substr(start, at - start));
        }
    }
  }
  out += '"';
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += json_reader::quoted(items[i]);  // qualified: std::quoted is found by argument lookup
  }
  return out + "]";
}

std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      // format_float keeps the decimal point, so 2.0 is not mistaken for the integer 2 in a
      // message.
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Json::value_t::string:
      return "string " + json_reader::quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

Read<std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Read<bool> read_boolean(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

// The quoted names below are the words shown after "expected" in a refusal.
Read<std::int32_t> read_i32(const Json& value) { return read_integer<std::int32_t>(value, "i32"); }
Read<std::int64_t> read_i64(const Json& value) { return read_integer<std::int64_t>(value, "i64"); }
Read<std::uint8_t> read_u8(const Json& value) { return read_integer<std::uint8_t>(value, "u8"); }
Read<std::uint32_t> read_u32(const Json& value) { return read_integer<std::uint32_t>(value, "u32"); }
Read<std::uint64_t> read_u64(const Json& value) { return read_integer<std::uint64_t>(value, "u64"); }

Read<float> read_f32(const Json& value) {
  // Integers count as numbers here, so 2 is accepted as 2.0.
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
  double number = value.get<double>();
  // Out of float range the narrowing is undefined in C++; it means infinity here.
  if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max())
    return number > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  // NaN and infinities skip the range test above and pass through the cast as they are.
  return static_cast<float>(number);
}

Read<double> read_f64(const Json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, "f64"));
  // Integers beyond 2^53 may be rounded to the nearest double.
  return value.get<double>();
}

Read<std::vector<std::string>> read_strings(const Json& value) { return read_array<std::string>(value, read_text); }

Read<std::vector<float>> read_numbers_f32(const Json& value) { return read_array<float>(value, read_f32); }

Read<std::vector<double>> read_numbers_f64(const Json& value) { return read_array<double>(value, read_f64); }

// Expects an array of numbers from 0 to 255; a Json::binary value is not an array and is refused
// as "byte array".
Read<std::vector<std::uint8_t>> read_bytes(const Json& value) { return read_array<std::uint8_t>(value, read_u8); }

Read<std::vector<std::pair<std::string, std::string>>> read_string_pairs(const Json& value) {
  constexpr std::string_view kPair = "a tuple of size 2";
  return read_array<std::pair<std::string, std::string>>(
      value, [&](const Json& element) -> Read<std::pair<std::string, std::string>> {
        if (!element.is_array()) return std::unexpected(invalid_type(element, kPair));
        // Elements are read in order, so a mistyped first element is reported before a short pair.
        std::pair<std::string, std::string> pair;
        // [5] fails on the kind of its first element, while ["a"] gives "invalid length 1,
        // expected a tuple of size 2".
        for (std::size_t i = 0; i < 2; ++i) {
          if (i >= element.size()) return std::unexpected(invalid_length(element.size(), kPair));
          auto text = read_text(element[i]);
          if (!text) return std::unexpected(std::move(text.error()));
          (i == 0 ? pair.first : pair.second) = std::move(*text);
        }
        // Surplus elements are noticed only after both texts have read, so a mistyped one among
        // the first two is reported instead.
        if (element.size() > 2) return std::unexpected(invalid_length(element.size(), "fewer elements in array"));
        return pair;
      });
}

Read<void> read_sequence(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  return {};
}

Read<void> read_object(const Json& value, std::string_view record) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, fmt::format("struct {}", record)));
  return {};
}

// A member holding JSON null counts as present and is returned. A value that is not an object
// finds nothing and gives "missing field", so read_object() belongs before this call for the right
// message.
Read<const Json*> field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(missing_field(key));
  return &*it;
}

const Json* optional_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Read<void> check_writable(const Json& value) {
  // Writes just the offending text again, with the library's default of throwing on invalid UTF-8,
  // to obtain its own message. The fixed text serves only if that write succeeds.
  auto refuse = [](const std::string& text) -> Read<void> {
    try {
      (void)Json(text).dump();
    } catch (const Json::exception& error) {
      return std::unexpected(without_exception_prefix(error.what()));
    }
    return std::unexpected("invalid UTF-8");
  };
  // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack. The last
  // element pushed is visited first: of two bad strings in one array, the later one is reported.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      const auto& text = current->get_ref<const std::string&>();
      if (!valid_utf8(text)) return refuse(text);
    } else if (current->is_object()) {
      for (auto it = current->begin(); it != current->end(); ++it) {
        // Keys are checked while their object is expanded, before any of its values.
        if (!valid_utf8(it.key())) return refuse(it.key());
        pending.push_back(&it.value());
      }
    } else if (current->is_array()) {
      for (const Json& element : *current) pending.push_back(&element);
    }
  }
  return {};
}

}  // namespace core::json_reader
