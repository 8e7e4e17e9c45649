/*
 * Pins the exact behaviour and wording of the JSON reader, mostly through tables of input and
 * expected text. In the conversion table a body is first parsed, then handed to a conversion whose
 * result is flattened to a string, so readers with different result types share one test body.
 * Strict parsing is checked against parts of its error texts, while lenient parsing is compared
 * with the JSON library's own result for the same body. The remaining tests cover field lookup,
 * compact output, the UTF-8 check before writing and the quoting of text. Because messages are
 * compared as text, a change of wording in the reader shows up here as a failure.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using core::Json;
namespace reader = core::json_reader;

// Every conversion answers "" on success or the reader's text.
template <class T>
std::string outcome(const reader::Read<T>& read) {
  // The error is read only when the result holds no value. A failure with an empty text would look
  // like success here, so refusals need a non-empty message.
  return read ? std::string() : read.error();
}

using Convert = std::function<std::string(const Json&)>;
// These wrappers drop the converted value and keep only the outcome. Sharing the Convert type is
// what lets one table row hold a reader of strings and another a reader of numbers.
const Convert kText = [](const Json& v) { return outcome(reader::read_text(v)); };
const Convert kBoolean = [](const Json& v) { return outcome(reader::read_boolean(v)); };
const Convert kI32 = [](const Json& v) { return outcome(reader::read_i32(v)); };
const Convert kI64 = [](const Json& v) { return outcome(reader::read_i64(v)); };
const Convert kU8 = [](const Json& v) { return outcome(reader::read_u8(v)); };
const Convert kU32 = [](const Json& v) { return outcome(reader::read_u32(v)); };
const Convert kU64 = [](const Json& v) { return outcome(reader::read_u64(v)); };
const Convert kF32 = [](const Json& v) { return outcome(reader::read_f32(v)); };
const Convert kF64 = [](const Json& v) { return outcome(reader::read_f64(v)); };
const Convert kStrings = [](const Json& v) { return outcome(reader::read_strings(v)); };
const Convert kNumbers = [](const Json& v) { return outcome(reader::read_numbers_f32(v)); };
const Convert kBytes = [](const Json& v) { return outcome(reader::read_bytes(v)); };
const Convert kPairs = [](const Json& v) { return outcome(reader::read_string_pairs(v)); };
// The name passed here comes back in the message, as "expected struct RecordingArgs".
const Convert kRecord = [](const Json& v) { return outcome(reader::read_object(v, "RecordingArgs")); };

// One row of the conversion table. The name becomes part of the test's name, so it must be unique
// within the table and consist of letters, digits and underscores.
struct ConvertCase {
  std::string name;
  Convert convert;
  std::string json;
  std::string error;  // empty: accepted
};

class ConvertTexts : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTexts, MatchReaderWording) {
  const auto& c = GetParam();
  auto value = reader::parse(c.json);
  // Parsing has to succeed before the conversion is tried; ASSERT stops here because the next line
  // dereferences the result.
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(c.convert(*value), c.error);
}

// A wrong kind of value gives "invalid type", an integer of the right kind but outside the range
// gives "invalid value": for u8, 1.5 is the former and 256 the latter. A number written with a
// fraction or exponent counts as floating point even when whole, so 2.0 and 1e3 are refused for
// i64, while the integer 3 is accepted for f32. 18446744073709551616 is one above the u64 maximum,
// so it arrives as a float and gets a type error. In pairs, the first element's type is checked
// before the length: [5] reports the integer, ["a"] reports length 1.
INSTANTIATE_TEST_SUITE_P(
    JsonReader, ConvertTexts,
    ::testing::Values(
        ConvertCase{"string_for_i64", kI64, R"("10")", R"(invalid type: string "10", expected i64)"},
        ConvertCase{"null_for_text", kText, "null", "invalid type: null, expected a string"},
        ConvertCase{"fraction_for_i32", kI32, "1.5", "invalid type: floating point `1.5`, expected i32"},
        ConvertCase{"whole_float_for_i64", kI64, "2.0", "invalid type: floating point `2.0`, expected i64"},
        ConvertCase{"exponent_for_i64", kI64, "1e3", "invalid type: floating point `1000.0`, expected i64"},
        ConvertCase{"u8_too_big", kU8, "256", "invalid value: integer `256`, expected u8"},
        ConvertCase{"u8_negative", kU8, "-1", "invalid value: integer `-1`, expected u8"},
        ConvertCase{"u8_max", kU8, "255", ""},
        ConvertCase{"integer_for_text", kText, "5", "invalid type: integer `5`, expected a string"},
        ConvertCase{"boolean_for_text", kText, "true", "invalid type: boolean `true`, expected a string"},
        ConvertCase{"map_for_sequence", kStrings, R"({"a":"b"})", "invalid type: map, expected a sequence"},
        ConvertCase{"sequence_for_text", kText, "[]", "invalid type: sequence, expected a string"},
        ConvertCase{"string_element", kStrings, R"(["a",1])", "invalid type: integer `1`, expected a string"},
        ConvertCase{"i32_above_range", kI32, "3000000000", "invalid value: integer `3000000000`, expected i32"},
        ConvertCase{"i32_below_range", kI32, "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
        ConvertCase{"i32_min", kI32, "-2147483648", ""},
        ConvertCase{"u32_negative", kU32, "-1", "invalid value: integer `-1`, expected u32"},
        ConvertCase{"i64_above_range", kI64, "9223372036854775808",
                    "invalid value: integer `9223372036854775808`, expected i64"},
        ConvertCase{"u64_max", kU64, "18446744073709551615", ""},
        ConvertCase{"beyond_u64_is_float", kU64, "18446744073709551616",
                    "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        ConvertCase{"string_for_f64", kF64, R"("x")", R"(invalid type: string "x", expected f64)"},
        ConvertCase{"integer_for_f32", kF32, "3", ""},
        ConvertCase{"integer_for_boolean", kBoolean, "1", "invalid type: integer `1`, expected a boolean"},
        ConvertCase{"escaped_string", kI64, R"("a\"b\n\u0001é")",
                    R"(invalid type: string "a\"b\n\u{1}é", expected i64)"},
        ConvertCase{"bytes_hi", kBytes, "[104,105]", ""},
        ConvertCase{"bytes_element_too_big", kBytes, "[1,256]", "invalid value: integer `256`, expected u8"},
        ConvertCase{"bytes_fraction", kBytes, "[1.5]", "invalid type: floating point `1.5`, expected u8"},
        ConvertCase{"number_element", kNumbers, R"([0.5,"x"])", R"(invalid type: string "x", expected f32)"},
        ConvertCase{"pair", kPairs, R"([["a","b"]])", ""},
        ConvertCase{"pair_too_long", kPairs, R"([["a","b","c"]])",
                    "invalid length 3, expected fewer elements in array"},
        ConvertCase{"pair_too_short", kPairs, R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
        ConvertCase{"pair_empty", kPairs, R"([[]])", "invalid length 0, expected a tuple of size 2"},
        ConvertCase{"pair_first_mistyped", kPairs, R"([[5]])", "invalid type: integer `5`, expected a string"},
        ConvertCase{"pair_not_array", kPairs, R"(["ab"])", R"(invalid type: string "ab", expected a tuple of size 2)"},
        ConvertCase{"record_from_string", kRecord, R"("x")",
                    R"(invalid type: string "x", expected struct RecordingArgs)"},
        ConvertCase{"record_from_null", kRecord, "null", "invalid type: null, expected struct RecordingArgs"}),
    [](const auto& info) { return info.param.name; });

struct FloatCase {
  std::string name;
  double value;
  std::string text;
};

class FloatTexts : public ::testing::TestWithParam<FloatCase> {};

// Compares text rather than values, since the point is the notation: -0.0 and 0.0 are equal as
// doubles but must print differently.
TEST_P(FloatTexts, ShowLikeTheReader) { EXPECT_EQ(reader::format_float(GetParam().value), GetParam().text); }

// The rows sit on both sides of the switch between plain and exponent notation: 1e15 is still
// written out and 1e16 is not, 0.00001 is written out and 1e-6 is not. Whole numbers in plain
// notation keep ".0", which marks them as floats in the messages above. Exponents carry neither a
// plus sign nor padding zeros.
INSTANTIATE_TEST_SUITE_P(JsonReader, FloatTexts,
                         ::testing::Values(FloatCase{"fraction", 1.5, "1.5"}, FloatCase{"whole", 2.0, "2.0"},
                                           FloatCase{"thousand", 1e3, "1000.0"},
                                           FloatCase{"sixteen_digits", 1e15, "1000000000000000.0"},
                                           FloatCase{"exponent_16", 1e16, "1e16"}, FloatCase{"tenth", 0.1, "0.1"},
                                           FloatCase{"small", 1e-5, "0.00001"}, FloatCase{"smaller", 1e-6, "1e-6"},
                                           FloatCase{"small_digits", 1.25e-7, "1.25e-7"},
                                           FloatCase{"negative_zero", -0.0, "-0.0"},
                                           FloatCase{"negative", -123456.789, "-123456.789"},
                                           FloatCase{"largest", 1.7976931348623157e308, "1.7976931348623157e308"}),
                         [](const auto& info) { return info.param.name; });

struct ParseCase {
  std::string name;
  std::string body;
  std::string error;  // empty: accepted; otherwise a text the error must contain
};

class ParseBodies : public ::testing::TestWithParam<ParseCase> {};

// An empty error takes the accepting branch. Otherwise only a fragment is searched for, which
// leaves the rest of the message, such as a position, free to vary.
TEST_P(ParseBodies, RefuseWhatIsNotStrictJson) {
  const auto& c = GetParam();
  auto parsed = reader::parse(c.body);
  if (c.error.empty()) {
    EXPECT_TRUE(parsed) << parsed.error();
  } else {
    // The error text exists only on a failed result, so the checks below must not run after an
    // unexpected success.
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    // The JSON library opens its exception texts with this tag; the reader's message has to come
    // without it.
    EXPECT_FALSE(parsed.error().starts_with("[json.exception")) << parsed.error();
  }
}

// Balanced arrays: nested(3) is "[[[]]]". The depth must not be negative, as it is converted to an
// unsigned string length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An object of `count` keys k0, k1, ... with `repeated` given once more at the end.
std::string many_keys(int count, const std::string& repeated) {
  // For example, many_keys(2, "k0") gives {"k0":0,"k1":1,"k0":-1}. The loop can end each entry
  // with a comma because the repeated key follows. That key is a duplicate only if it is one of k0
  // to k(count - 1), and it is inserted without escaping.
  std::string body = "{";
  for (int i = 0; i < count; ++i) body += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return body + "\"" + repeated + "\":-1}";
}

// Depth 128 is the last one accepted. The 100000 open brackets are never closed, yet the expected
// error is the depth limit, so the reader must give up before it reaches the end of the text. Keys
// are compared per object: siblings may share a key, and "b" is still remembered after the inner
// object "c" has closed. The body with a NUL passes its length of 7 explicitly, because a plain
// literal would end at the NUL and merely repeat the truncated case. 1e400 is valid syntax but
// exceeds the range of a double.
INSTANTIATE_TEST_SUITE_P(
    JsonReader, ParseBodies,
    ::testing::Values(ParseCase{"object", R"({"cmd":"is_recording","args":{"a":[1,2.5,"x",null,true]}})", ""},
                      ParseCase{"duplicate_top", R"({"a":1,"a":2})", "duplicate field `a`"},
                      ParseCase{"duplicate_nested", R"([{"x":{"b":1,"c":{},"b":2}}])", "duplicate field `b`"},
                      ParseCase{"same_key_in_siblings", R"([{"a":1},{"a":2}])", ""},
                      ParseCase{"depth_limit", nested(128), ""},
                      ParseCase{"too_deep", nested(129), "recursion limit exceeded"},
                      ParseCase{"very_deep", std::string(100000, '['), "recursion limit exceeded"},
                      ParseCase{"truncated", R"({"a":)", "parse error"}, ParseCase{"empty", "", "parse error"},
                      ParseCase{"trailing", "{} x", "parse error"},
                      ParseCase{"invalid_utf8", "\"\xff\"", "parse error"},
                      ParseCase{"overflowing_number", "1e400", "number overflow"},
                      ParseCase{"nul_inside", std::string("{\"a\":\0}", 7), "parse error"},
                      ParseCase{"duplicate_after_many_keys", many_keys(20000, "k7"), "duplicate field `k7`"}),
    [](const auto& info) { return info.param.name; });

// A stored document reads as the library's own parser reads it; only its cost differs.
struct LenientCase {
  std::string name;
  std::string body;
};

class LenientBodies : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientBodies, ReadAsTheLibraryReadsThem) {
  const auto& c = GetParam();
  // Without a callback and with exceptions off, the library reports bad input as a discarded value
  // instead of throwing, so refused bodies can sit in the same table.
  const Json expected = Json::parse(c.body, nullptr, false);
  auto parsed = reader::parse_lenient(c.body);
  // Where the library refuses a body the reader must refuse it too, and there is no value left to
  // compare.
  if (expected.is_discarded()) {
    EXPECT_FALSE(parsed);
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error();
  // Comparing the dumps makes key order and number form count as well as the values.
  EXPECT_EQ(parsed->dump(), expected.dump());
}

// Bodies the strict parser refuses are accepted here: the first one reads as
// {"a":"zwei","b":{"x":[3],"y":2}}, and 600 levels exceed the strict limit of 128. The invalid
// UTF-8 and the trailing text fail in both parsers and exercise the refusing branch.
INSTANTIATE_TEST_SUITE_P(JsonReader, LenientBodies,
                         ::testing::Values(LenientCase{"duplicate_keeps_first_place_last_value",
                                                       R"({"a":1,"b":{"x":1,"y":2,"x":[3]},"a":"zwei"})"},
                                           LenientCase{"deeper_than_the_request_limit", nested(600)},
                                           LenientCase{"many_keys_and_a_late_duplicate", many_keys(20000, "k3")},
                                           LenientCase{"unicode_keys", R"({"Grüße":1,"Привет":2,"👋":3,"Grüße":4})"},
                                           LenientCase{"invalid_utf8", "{\"\xff\":1}"},
                                           LenientCase{"trailing", "{} x"}),
                         [](const auto& info) { return info.param.name; });

TEST(JsonReaderParse, KeepsValues) {
  auto parsed = reader::parse(R"({"n":-5,"u":7,"f":0.25,"s":"é","l":[[],{}]})");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)["n"].is_number_integer());
  // The parser stores a literal without a minus sign as unsigned and a negative one as signed, a
  // difference the integer conversions have to cope with.
  EXPECT_TRUE((*parsed)["u"].is_number_unsigned());
  // The keys are not in alphabetical order, so this also proves that their original order survives
  // parsing and writing.
  EXPECT_EQ(core::to_compact(*parsed), R"({"n":-5,"u":7,"f":0.25,"s":"é","l":[[],{}]})");
}

// Bytes are answered as numbers wherever they sit in the answer, and the rest of the text is unchanged.
TEST(JsonReaderParse, CompactTextWritesBytesAsNumbers) {
  const Json answer = {{"ok", true}, {"value", Json::binary({0, 104, 255})}, {"s", "\xff"}, {"e", Json::binary({})}};
  // The lone byte 0xFF is not valid UTF-8; it comes out as a replacement character instead of
  // making the write fail. Empty bytes give an empty array, not null.
  EXPECT_EQ(core::to_compact(answer), R"({"ok":true,"value":[0,104,255],"s":"�","e":[]})");
  EXPECT_EQ(core::to_compact(Json::array({Json::binary({7}), {{"k", Json::binary({1, 2})}}})), R"([[7],{"k":[1,2]}])");
}

TEST(JsonReaderFields, MissingAndOptional) {
  Json object = {{"a", 1}, {"b", nullptr}};
  EXPECT_EQ(reader::field(object, "x").error(), "missing field `x`");
  // A found field is answered as a pointer to the value, hence two steps: value() unwraps the
  // result and the star follows the pointer.
  EXPECT_EQ(*reader::field(object, "a").value(), Json(1));
  // An explicit null and an absent key give the same null pointer, so callers cannot tell them
  // apart.
  EXPECT_EQ(reader::optional_field(object, "b"), nullptr);
  EXPECT_EQ(reader::optional_field(object, "x"), nullptr);
  EXPECT_NE(reader::optional_field(object, "a"), nullptr);
}

TEST(JsonReaderWritable, RefusesInvalidUtf8WithWriterText) {
  EXPECT_TRUE(reader::check_writable(Json{{"k", {"é", 1, nullptr}}}));
  auto bad_value = reader::check_writable(Json{{"k", {std::string("ok"), std::string("a\xff")}}});
  ASSERT_FALSE(bad_value);
  // The index counts bytes within the offending string, not within the document: "a" is byte 0 and
  // 0xFF is byte 1. The valid string before it does not shift the count.
  EXPECT_EQ(bad_value.error(), "invalid UTF-8 byte at index 1: 0xFF");
  Json bad_key = Json::object();
  // 0xC3 opens a two-byte sequence that never continues. It is placed in a key to show that keys
  // are checked as well as values.
  bad_key[std::string("\xc3")] = 1;
  EXPECT_FALSE(reader::check_writable(bad_key));
  EXPECT_FALSE(reader::check_writable(Json(std::string("\xed\xa0\x80"))));  // a surrogate
}

// The quoted form the log lines and the model header check show: escapes for quotes, backslashes and control
// characters (C1 too), every byte that does not start a well-formed UTF-8 sequence as one U+FFFD.
struct QuotedCase {
  // Becomes part of the test's name, so it has to be unique in the table and free of spaces and
  // punctuation.
  std::string name;
  std::string text;
  std::string quoted;
};
class QuotedTexts : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedTexts, EscapeAndReplace) { EXPECT_EQ(reader::quoted(GetParam().text), GetParam().quoted); }

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";
// A broken sequence yields one replacement per byte, not one for the whole: in "ab\xE2\x82" the
// lead byte lacks its third byte and is replaced, then 0x82 cannot start a sequence and is
// replaced too. 0xC2 0x85 is well formed but encodes the control character U+0085, so it is
// escaped instead. Some inputs are split into two literals because a hex escape takes in as many
// hex digits as follow, and "\x80a" would read the "a" as part of the number.
INSTANTIATE_TEST_SUITE_P(
    JsonReader, QuotedTexts,
    ::testing::Values(QuotedCase{"Plain", "<htm", "\"<htm\""}, QuotedCase{"Empty", "", "\"\""},
                      QuotedCase{"QuoteAndBackslash", "a\"b\\", R"("a\"b\\")"},
                      QuotedCase{"Nul", std::string("\0\0", 2), R"("\0\0")"},
                      QuotedCase{"TabReturnNewline", "\t\r\n", R"("\t\r\n")"},
                      QuotedCase{"OtherControls", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
                      QuotedCase{"C1Control", "\xC2\x85", R"("\u{85}")"},
                      QuotedCase{"GermanRussianJapaneseEmoji", "Grüße Привет 日本 😀", "\"Grüße Привет 日本 😀\""},
                      QuotedCase{"LoneContinuation",
                                 "\x80"
                                 "a",
                                 "\"" + kFffd + "a\""},
                      QuotedCase{"CutAtTheEnd", "ab\xE2\x82", "\"ab" + kFffd + kFffd + "\""},
                      QuotedCase{"CutBeforeAscii",
                                 "\xE2\x82"
                                 "A",
                                 "\"" + kFffd + kFffd + "A\""},
                      QuotedCase{"Overlong", "\xC0\x80", "\"" + kFffd + kFffd + "\""},
                      QuotedCase{"Surrogate", "\xED\xA0\x80", "\"" + kFffd + kFffd + kFffd + "\""},
                      QuotedCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\"" + kFffd + kFffd + kFffd + kFffd + "\""},
                      QuotedCase{"NeverALead", "\xFF\xFE", "\"" + kFffd + kFffd + "\""}),
    [](const auto& info) { return info.param.name; });

// Items are quoted by the rules above and joined with a comma and a space. The newline in the last
// item appears as a backslash and an n, so the list stays on one line.
TEST(JsonReaderQuoted, ListsQuoteEachItem) {
  EXPECT_EQ(reader::quoted_list({}), "[]");
  EXPECT_EQ(reader::quoted_list({"/usr/bin/parvolen-log", "two words", "say \"hi\"\n"}),
            R"(["/usr/bin/parvolen-log", "two words", "say \"hi\"\n"])");
}

}  // namespace
