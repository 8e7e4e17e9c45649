/*
 * Parses, edits and writes URLs along the lines of the WHATWG URL standard, reporting bad input as
 * a ParseError. Url::parse decodes the text to code points, and Parser walks them with one index,
 * filling a Url with parts that are already percent-encoded; href() only joins those parts again.
 * Hosts go through parse_host, which chooses between IPv6, opaque text, IPv4 and a domain name.
 * The query and fragment setters use the parser's own encode sets, so a part set later is escaped
 * as a parsed one would be.
 */
#include "core/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

namespace core::url {
namespace {

// Lies above U+10FFFF, the highest value decode_utf8 produces, so no input character can be
// mistaken for the end.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// --- code points and UTF-8 ---

std::u32string decode_utf8(std::string_view bytes) {
  // Decoding cannot fail: malformed input turns into replacement characters, and the rest of the
  // text is still read.
  std::u32string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    // The smallest code point that needs this sequence length. It exposes overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    char32_t min = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < bytes.size() && j <= i + extra; ++j) {
      const auto next = static_cast<unsigned char>(bytes[j]);
      if ((next & 0xC0) != 0x80) break;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Also refuses truncated sequences, surrogates and values past U+10FFFF. For E2 82 41 the scan
    // stops at 41, so one replacement stands for E2 82 and decoding resumes at "A".
    if (j != i + 1 + extra || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      i = std::max(j, i + 1);
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

// Expects a code point of at most U+10FFFF and does not check it. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char32_t c) { return is_alpha(c) || is_digit(c); }
// Changes ASCII letters only, so it can be applied to any code point.
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// The caller must have checked is_hex first; "B" gives 98 - 97 + 10 = 11.
unsigned hex_value(char32_t c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// --- percent-encode sets ---

enum class Set { c0_control, fragment, query, special_query, path, userinfo, component, form };

// True when the character must be escaped. Controls, DEL and everything beyond ASCII are in each
// set. From query through path, userinfo and component to form, each set contains the one before
// it; fragment stands apart. "%" first appears in component, so escapes already present in a path,
// query or fragment are not escaped twice.
bool in_set(char32_t c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::c0_control:
      return false;
    case Set::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query:
      return in_set(c, Set::query) || c == '\'';
    case Set::path:
      return in_set(c, Set::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
      return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    case Set::component:
      return in_set(c, Set::userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    case Set::form:
      return in_set(c, Set::component) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
  }
  return true;
}

void percent_encode_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

void append_encoded(std::string& out, char32_t cp, Set set) {
  if (!in_set(cp, set)) {
    // The cast loses nothing, because a character outside the set is between 0x20 and 0x7E.
    out.push_back(static_cast<char>(cp));
    return;
  }
  // Escapes work on UTF-8 bytes, not on code points: U+00E9 is C3 A9 and comes out as "%C3%A9".
  std::string bytes;
  append_utf8(bytes, cp);
  for (unsigned char byte : bytes) percent_encode_byte(out, byte);
}

std::string encoded(std::u32string_view text, Set set) {
  std::string out;
  for (char32_t cp : text) append_encoded(out, cp, set);
  return out;
}

// --- hosts ---

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than forbidden_host because a domain is stored as it stands, while an opaque host may
// keep "%" and has its controls escaped.
bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

using Host = Url::Host;
template <class T>
using Parsed = std::expected<T, ParseError>;

// Takes the text between the brackets. Pieces are filled from the left, and a "::" is only noted
// on the way; the gap is opened at the end, when the number of pieces after it is known.
Parsed<Url::Ipv6> parse_ipv6(std::u32string_view input) {
  Url::Ipv6 address;
  auto& piece = address.pieces;
  int index = 0;
  // Index of the first piece after the "::"; being set also means that a second "::" is an error.
  std::optional<int> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  const auto fail = std::unexpected(ParseError::invalid_ipv6_address);

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // The gap itself counts as one piece, so "::" always stands for at least one zero piece.
    compress = ++index;
  }
  while (at(p) != kEof) {
    if (index == 8) return fail;
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p, ++length;
    }
    // A dot shows that the digits just read as hexadecimal were the first decimal number of an
    // embedded IPv4 address.
    if (at(p) == '.') {
      if (length == 0) return fail;
      // Goes back to read those digits again as decimal. The address fills two pieces, so at most
      // six may come before it.
      p -= length;
      if (index > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return fail;
          ++p;
        }
        if (!is_digit(at(p))) return fail;
        while (is_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!part)
            part = number;
          else if (*part == 0)
            return fail;
          else
            part = *part * 10 + number;
          if (*part > 255) return fail;
          ++p;
        }
        piece[index] = static_cast<std::uint16_t>(piece[index] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++index;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" is refused.
      if (at(p) == kEof) return fail;
    } else if (at(p) != kEof) {
      return fail;
    }
    piece[index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the right end. For "1::2" the 2 sits at index 2 with
    // compress 2 and index 3, so one swap puts it at index 7 and leaves zeros between.
    int swaps = index - *compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(piece[index], piece[*compress + swaps - 1]);
      --index, --swaps;
    }
  } else if (index != 8) {
    return fail;
  }
  return address;
}

// The value of one dotted part ("0x1f", "017", "255"); none when it is not a number of its radix.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix alone is accepted: "0x" has no digits left and yields 0. A lone "0" is too short
  // for either prefix and is read as decimal.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const bool digit =
        radix == 16 ? is_hex(static_cast<unsigned char>(c)) : c >= '0' && c < static_cast<char>('0' + radix);
    if (!digit) return std::nullopt;
    // Anything past 2^32 is out of range however large; stop growing before it could wrap.
    value = std::min<std::uint64_t>(value * radix + hex_value(static_cast<unsigned char>(c)), std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() without a check. A
// trailing dot shows up as an empty last part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored. The all-digits test
// matters for parts like "09", which is no valid octal number: such a host is then refused by
// parse_ipv4 instead of passing as a name.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return is_digit(static_cast<unsigned char>(c)); }))
    return true;
  return ipv4_number(last).has_value();
}

Parsed<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  const auto fail = std::unexpected(ParseError::invalid_ipv4_address);
  if (parts.size() > 4) return fail;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail;
  // The last number fills all the octets that the others leave. With two numbers it may reach 2^24
  // - 1, with four only 255.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail;
  std::uint64_t address = numbers.back();
  // For "127.1" the sum is 1 + (127 << 24) = 2130706433, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// UTS #46 as the standard asks for: no STD3 rules, no hyphen or length checks, the bidi and joiner rules,
// non-transitional processing. Plain ASCII names without punycode labels only need lower-casing.
Parsed<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii =
      std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered;
  for (char c : domain) lowered.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
  // A punycode label has to go through ICU even in an ASCII name, because its decoded form must be
  // checked too.
  const bool punycode = lowered.starts_with("xn--") || lowered.find(".xn--") != std::string::npos;
  if (ascii && !punycode) return lowered;

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status), uidna_close);
  if (U_FAILURE(status)) return std::unexpected(ParseError::invalid_international_domain_name);
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports these label and length problems on its own; masking them out leaves only the
  // errors that should refuse the name.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0)
    return std::unexpected(ParseError::invalid_international_domain_name);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Parsed<Host> parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(ParseError::invalid_ipv6_address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return Host(*address);
  }
  if (opaque) {
    if (std::any_of(input.begin(), input.end(), forbidden_host))
      return std::unexpected(ParseError::invalid_domain_character);
    return Host(encoded(input, Set::c0_control));
  }
  // Escapes are resolved before the name is mapped, so "ex%41mple" and "example" give the same
  // host. Decoding and encoding once more turns invalid bytes into U+FFFD, so the mapping receives
  // valid UTF-8.
  const std::string domain = encode_utf8(decode_utf8(percent_decode(encode_utf8(input))));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::unexpected(ascii.error());
  if (ascii->empty()) return std::unexpected(ParseError::invalid_international_domain_name);
  // Checked after the mapping, because both the percent-decoding and the mapping can bring forth a
  // forbidden character that the input did not show.
  if (std::any_of(ascii->begin(), ascii->end(), [](char c) { return forbidden_domain(static_cast<unsigned char>(c)); }))
    return std::unexpected(ParseError::invalid_domain_character);
  // From here there is no way back to a domain: a host that ends in a number is an IPv4 address or
  // an error.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return Host(*address);
  }
  return Host(std::move(*ascii));
}

std::string serialize_host(const Host& host) {
  if (const auto* text = std::get_if<std::string>(&host)) return *text;
  if (const auto* v4 = std::get_if<std::uint32_t>(&host)) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += std::to_string((*v4 >> shift) & 0xFF);
      if (shift) out += '.';
    }
    return out;
  }
  const auto& pieces = std::get<Url::Ipv6>(host).pieces;
  // The first longest run of two or more zero pieces is written "::".
  int compress = -1;
  // Starting at 1 means a single zero piece is not compressed, and the strict comparison below
  // keeps the first of two equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best) compress = i, best = j - i;
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && pieces[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before has already written its colon, so one more completes the "::"; at the
      // very start both are needed. Pieces 1,0,0,0,0,0,0,2 come out as "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string hex;
    // Digits are taken from the low end and inserted in front, which drops leading zeros; the
    // hex.empty() test still writes "0" for a zero piece.
    for (unsigned v = pieces[i]; v || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- schemes and paths ---

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so default_port alone cannot answer this.
bool special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Input may write the drive with "|"; the path state stores it with ":", the one form that
// normalized_windows_drive_letter accepts.
bool windows_drive_letter(std::u32string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}
// The drive must be a whole segment: "C:/x" and "C:" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view text) {
  if (text.size() < 2 || !windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char32_t c = text[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

std::string ascii_lowered(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, lower(c));
  return out;
}
bool single_dot(std::u32string_view segment) {
  const auto s = ascii_lowered(segment);
  return s == "." || s == "%2e";
}
// Escaped dots count as dots, in either letter case, so "%2E." also climbs one level.
bool double_dot(std::u32string_view segment) {
  const auto s = ascii_lowered(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

}  // namespace

std::string_view describe(ParseError error) {
  switch (error) {
    case ParseError::relative_url_without_base:
      return "relative URL without a base";
    case ParseError::relative_url_with_cannot_be_a_base_base:
      return "relative URL with a cannot-be-a-base base";
    case ParseError::empty_host:
      return "empty host";
    case ParseError::invalid_port:
      return "invalid port number";
    case ParseError::invalid_ipv4_address:
      return "invalid IPv4 address";
    case ParseError::invalid_ipv6_address:
      return "invalid IPv6 address";
    case ParseError::invalid_domain_character:
      return "invalid domain character";
    case ParseError::invalid_international_domain_name:
      return "invalid international domain name";
  }
  return "invalid URL";
}

// The basic URL parser's state machine, without state overrides (the setters replace whole parts instead).
class Parser {
 public:
  // Keeps only a pointer to base, which must stay alive until run() returns; it may be null.
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Feeds one code point at a time to step(), then a final kEof. A state that sets p_ back at the
  // end is not past it any more, so the loop goes on and the next state sees kEof as well. The
  // result is moved out, so a Parser serves for one run.
  std::expected<Url, ParseError> run() {
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (;;) {
      const char32_t c = p_ >= 0 && p_ < end ? input_[static_cast<std::size_t>(p_)] : kEof;
      if (auto failed = step(c)) return std::unexpected(*failed);
      if (p_ >= end) return std::move(url_);
      ++p_;
    }
  }

 private:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // The input after the current code point, and from it.
  std::u32string_view remaining() const { return tail(p_ + 1); }
  std::u32string_view from_here() const { return tail(p_); }
  // Gives an empty view outside the input, so the lookahead needs no bounds checks.
  std::u32string_view tail(std::ptrdiff_t from) const {
    if (from < 0 || from >= static_cast<std::ptrdiff_t>(input_.size())) return {};
    return std::u32string_view(input_).substr(static_cast<std::size_t>(from));
  }
  bool special() const { return special_scheme(url_.scheme_); }
  // In special URLs a backslash separates like "/"; elsewhere it is an ordinary character.
  bool special_slash(char32_t c) const { return c == '\\' && special(); }
  static bool ends_authority(char32_t c) { return c == kEof || c == '/' || c == '?' || c == '#'; }

  // Drops the last segment for ".." and for relative references. A lone drive letter in a file URL
  // stays, so ".." cannot climb above "C:", and an empty path is left alone.
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  void copy_base_authority() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  void start_query() {
    url_.query_ = "";
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment_ = "";
    state_ = State::fragment;
  }

  // Handles one code point in the current state and returns an error only when parsing must stop.
  // run() adds 1 to p_ after each call, so --p_ here means that the next state reads the same code
  // point again.
  std::optional<ParseError> step(char32_t c) {
    switch (state_) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer_.push_back(lower(c));
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --p_;
        }
        break;

      case State::scheme:
        if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(lower(c));
        } else if (c == ':') {
          url_.scheme_ = encode_utf8(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::file;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with(U"/")) {
            state_ = State::path_or_authority;
            // Skips the slash just seen, so path_or_authority looks at the character after it: a
            // second slash starts an authority, anything else belongs to the path.
            ++p_;
          } else {
            url_.opaque_path_ = "";
            state_ = State::opaque_path;
          }
        } else {
          // What was read is not a scheme after all, as in "a/b"; the buffered letters are dropped
          // and read again as a relative reference.
          buffer_.clear();
          state_ = State::no_scheme;
          p_ = -1;  // start over from the first code point
        }
        break;

      case State::no_scheme:
        if (!base_) return ParseError::relative_url_without_base;
        // A base with an opaque path, such as "mailto:x", has no segments to resolve against, so
        // only a new fragment can be applied to it.
        if (base_->opaque_path_ && c != '#') return ParseError::relative_url_with_cannot_be_a_base_base;
        if (base_->opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          start_fragment();
        } else {
          state_ = base_->scheme_ == "file" ? State::file : State::relative;
          --p_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining().starts_with(U"/")) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        break;

      case State::path_or_authority:
        state_ = c == '/' ? State::authority : State::path;
        if (c != '/') --p_;
        break;

      case State::relative:
        url_.scheme_ = base_->scheme_;
        if (c == '/' || special_slash(c)) {
          state_ = State::relative_slash;
          break;
        }
        copy_base_authority();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          url_.query_.reset();
          shorten_path();
          state_ = State::path;
          --p_;
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          // A reference with one leading slash keeps the base's host and port but starts with an
          // empty path.
          copy_base_authority();
          state_ = State::path;
          --p_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining().starts_with(U"/"))
          ++p_;
        else
          --p_;
        state_ = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials, so it is put back in escaped
          // form: "a@b@h" gives the user name "a%40b". Only the last "@" before the host
          // separates.
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t cp : buffer_) {
            // The first colon divides name from password; later ones are part of the password and
            // are escaped.
            if (cp == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password_ : url_.username_, cp, Set::userinfo);
          }
          buffer_.clear();
        } else if (ends_authority(c) || special_slash(c)) {
          if (at_sign_seen_ && buffer_.empty()) return ParseError::empty_host;
          // The text since the last "@" was the host and not credentials. Going back by its length
          // plus one lets run() step onto its first character, and the host state reads it again.
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::host:
        // Inside brackets a colon belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return ParseError::empty_host;
          return take_host(State::port);
        }
        if (ends_authority(c) || special_slash(c)) {
          // Leaves the delimiter for path_start, which has to see whether it is "/", "?" or "#".
          --p_;
          if (special() && buffer_.empty()) return ParseError::empty_host;
          return take_host(State::path_start);
        }
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(c);
        break;

      case State::port:
        if (is_digit(c)) {
          buffer_.push_back(c);
          break;
        }
        if (!ends_authority(c) && !special_slash(c)) return ParseError::invalid_port;
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char32_t digit : buffer_) {
            port = port * 10 + (digit - '0');
            if (port > 65535) return ParseError::invalid_port;
          }
          if (default_port(url_.scheme_) == port)
            url_.port_.reset();
          else
            url_.port_ = static_cast<std::uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::path_start;
        --p_;
        break;

      case State::file:
        url_.scheme_ = "file";
        url_.host_ = Host(std::string());
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          } else if (c != kEof) {
            url_.query_.reset();
            // A drive letter in the reference replaces the base's whole path instead of only its
            // last segment.
            if (starts_with_windows_drive_letter(from_here()))
              url_.path_.clear();
            else
              shorten_path();
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
          break;
        }
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(from_here()) && !base_->path_.empty() &&
              normalized_windows_drive_letter(base_->path_[0]))
            url_.path_.push_back(base_->path_[0]);
        }
        state_ = State::path;
        --p_;
        break;

      case State::file_host:
        if (!ends_authority(c) && c != '\\') {
          buffer_.push_back(c);
          break;
        }
        --p_;
        if (windows_drive_letter(buffer_)) {
          state_ = State::path;  // the buffer becomes the first path segment
        } else if (buffer_.empty()) {
          url_.host_ = Host(std::string());
          state_ = State::path_start;
        } else {
          auto host = parse_host(buffer_, !special());
          if (!host) return host.error();
          if (auto* text = std::get_if<std::string>(&*host); text && *text == "localhost") text->clear();
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
        }
        break;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --p_;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || special_slash(c) || c == '?' || c == '#') {
          const bool slash = c == '/' || special_slash(c);
          // A dot segment that ends the path leaves an empty segment, which keeps the trailing
          // slash: "/a/b/.." shortens to "a", adds "" and reads "/a/".
          if (double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path_.emplace_back();
          } else if (single_dot(buffer_)) {
            if (!slash) url_.path_.emplace_back();
          } else {
            if (url_.scheme_ == "file" && url_.path_.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path_.push_back(encode_utf8(buffer_));
          }
          buffer_.clear();
          if (c == '?') start_query();
          if (c == '#') start_fragment();
        } else {
          std::string piece;
          // Segments are buffered in escaped form. Existing escapes pass unchanged, so the dot
          // tests above can still recognise "%2e".
          append_encoded(piece, c, Set::path);
          for (char byte : piece) buffer_.push_back(static_cast<unsigned char>(byte));
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // A space right before "?" or "#" is escaped; other spaces in an opaque path stay as
          // they are.
          const auto rest = remaining();
          *url_.opaque_path_ += rest.starts_with(U"?") || rest.starts_with(U"#") ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(*url_.opaque_path_, c, Set::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          *url_.query_ += encoded(buffer_, special() ? Set::special_query : Set::query);
          buffer_.clear();
          if (c == '#') start_fragment();
        } else {
          // The query is held back unescaped and encoded in one go at its end.
          buffer_.push_back(c);
        }
        break;

      case State::fragment:
        if (c != kEof) append_encoded(*url_.fragment_, c, Set::fragment);
        break;
    }
    return std::nullopt;
  }

  // Shared end of the host state: the scheme decides whether the host is opaque, and the buffer is
  // emptied for the port or path that follows.
  std::optional<ParseError> take_host(State next) {
    auto host = parse_host(buffer_, !special());
    if (!host) return host.error();
    url_.host_ = std::move(*host);
    buffer_.clear();
    state_ = next;
    return std::nullopt;
  }

  std::u32string input_;
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  // Holds the part being read in the current state and must be empty when the next part starts.
  // The one handover is a drive letter that file_host leaves for the path state.
  std::u32string buffer_;
  // Signed, because restarting sets it to -1 before run() adds 1.
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) {
  // The ends are trimmed first, then tabs and line breaks are removed everywhere, so a URL wrapped
  // over several lines still parses. Parser never sees those three characters.
  std::u32string text = decode_utf8(input);
  const auto control_or_space = [](char32_t c) { return c <= 0x20; };
  while (!text.empty() && control_or_space(text.back())) text.pop_back();
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), control_or_space));
  std::erase_if(text, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
  return Parser(std::move(text), base).run();
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    // A password without a user name is still written, as ":secret@" would be, while an empty
    // password leaves out its colon.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += serialize_host(*host_);
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    out += "/.";  // keeps "//" at the start of the path from reading as a host
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::optional<std::string> Url::host() const {
  if (!host_) return std::nullopt;
  return serialize_host(*host_);
}

// An IPv4-looking host under a non-special scheme is kept as text and therefore gives false.
bool Url::host_is_ip_address() const { return host_ && !std::holds_alternative<std::string>(*host_); }

// Has no value for "file" and for unknown schemes unless the URL names a port.
std::optional<std::uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  // The view points into this Url and ends with the next change to its query.
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

bool Url::is_special() const { return special_scheme(scheme_); }

std::string Url::origin() const {
  // File URLs, non-special schemes and URLs without a host all give the text "null", so two equal
  // results do not prove a shared origin.
  if (!default_port(scheme_) || !host_) return "null";
  std::string out = scheme_ + "://" + serialize_host(*host_);
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

QueryPairs Url::query_pairs() const { return query_ ? form_decode(*query_) : QueryPairs{}; }

void Url::append_query_pairs(const QueryPairs& pairs) {
  // Returns early so that an absent query does not become an empty one, which would add a bare
  // "?".
  if (pairs.empty()) return;
  std::string query = query_.value_or("");
  if (!query.empty()) query += "&";
  query_ = query + form_encode(pairs);
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    return;
  }
  // "#" is escaped here, so the value cannot run over into the fragment; "%" is not, so the
  // caller's escapes survive.
  query_ = encoded(decode_utf8(*query), is_special() ? Set::special_query : Set::query);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    return;
  }
  fragment_ = encoded(decode_utf8(*fragment), Set::fragment);
}

std::string form_encode(std::string_view text) {
  std::string out;
  // Works byte by byte, so UTF-8 needs no decoding. Only letters, digits, "*", "-", "." and "_"
  // stay as they are, and a space becomes "+".
  for (unsigned char byte : text) {
    if (byte == ' ')
      out.push_back('+');
    else if (!in_set(byte, Set::form))
      out.push_back(static_cast<char>(byte));
    else
      percent_encode_byte(out, byte);
  }
  return out;
}

std::string form_encode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += "&";
    out += form_encode(name) + "=" + form_encode(value);
  }
  return out;
}

// Splits on "&" and the first "=" before decoding, so an escaped "%26" or "%3D" stays inside its
// value. Empty sequences are skipped and a name without "=" gets an empty value: "a=1&&b" gives
// (a, 1) and (b, "").
QueryPairs form_decode(std::string_view text) {
  const auto decode = [](std::string_view part) {
    std::string plus(part);
    // Must come before the percent-decoding, or a "+" written as "%2B" would turn into a space.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return encode_utf8(decode_utf8(percent_decode(plus)));
  };
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view sequence = text.substr(start, end - start);
    if (!sequence.empty()) {
      const auto equals = sequence.find('=');
      if (equals == std::string_view::npos)
        pairs.emplace_back(decode(sequence), "");
      else
        pairs.emplace_back(decode(sequence.substr(0, equals)), decode(sequence.substr(equals + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

std::string encode_path_segment(std::string_view text) {
  std::string out;
  // Takes raw text, not text already escaped: "%" becomes "%25". A "/" becomes "%2F", so the value
  // does not split into two segments.
  for (unsigned char byte : text) {
    if (is_alnum(byte) || byte == '-' || byte == '_' || byte == '~')
      out.push_back(static_cast<char>(byte));
    else
      percent_encode_byte(out, byte);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto hex_at = [&](std::size_t k) { return k < text.size() && is_hex(static_cast<unsigned char>(text[k])); };
    // Only "%" with two hexadecimal digits is decoded; "%4" or "%zz" is copied as it stands. The
    // result is raw bytes and need not be valid UTF-8, which is why callers here pass it through
    // decode_utf8.
    if (text[i] == '%' && hex_at(i + 1) && hex_at(i + 2)) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace core::url
