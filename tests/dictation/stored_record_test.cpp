/*
 * Runs small JSON objects through a Reader and checks what comes out. The helper read() parses the
 * text, asks for the members in a fixed order and writes into the caller's Record, then turns the
 * outcome into one string, empty on success. The parameterised cases compare just that string; the
 * closing test looks at the values left in the Record.
 */
#include "dictation/stored_record.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

namespace {

using core::Json;
using dictation::stored_record::Need;
using dictation::stored_record::Reader;

enum class Colour { red, green };
// The names stand in the order of the enumerators; the complaint about an unknown variant lists
// them in this order too.
constexpr std::array<const char*, 2> kColours{"red", "green"};

// What a record of the history or settings store reads as: the values, or the first complaint.
struct Record {
  // The starting values differ from value-initialised ones (true, 7, 1.5), so a member that was
  // reset instead of left alone would show.
  bool flag = true;
  std::string text = "kept";
  std::uint64_t count = 7;
  float real = 1.5f;
  Colour colour = Colour::green;
};

std::string read(const std::string& json, Record& record, Need need) {
  const Json stored = Json::parse(json);
  Reader reader(stored);
  reader.flag("flag", record.flag, need);
  reader.text("text", record.text, need);
  reader.unsigned_number("count", record.count, need);
  reader.real("real", record.real, need);
  // No need is passed here: a record without a colour, such as {}, reads without a complaint.
  reader.choice("colour", record.colour, kColours);
  return reader.failed() ? reader.complaint() : "";
}

struct ReaderCase {
  std::string name;
  std::string json;
  Need need;
  std::string complaint;  // empty: read
};
class StoredRecordReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(StoredRecordReader, NamesTheFirstBadMember) {
  Record record;
  EXPECT_EQ(read(GetParam().json, record, GetParam().need), GetParam().complaint);
}

// The order of calls in read() decides which complaint is expected. MissingRequired has only the
// flag, so text is named although count and real are absent too. 1e39 fits a double but lies past
// the largest float, about 3.4e38, so it is refused as a value, not as a type.
INSTANTIATE_TEST_SUITE_P(
    Dictation, StoredRecordReader,
    ::testing::Values(
        ReaderCase{"AllThere", R"({"flag":false,"text":"ü","count":3,"real":0.5,"colour":"red"})", Need::required, ""},
        ReaderCase{"NothingOptional", "{}", Need::optional, ""},
        ReaderCase{"MissingRequired", R"({"flag":true})", Need::required, "missing field `text`"},
        ReaderCase{"FlagAsText", R"({"flag":"yes"})", Need::optional, "flag: invalid type: string, expected a boolean"},
        ReaderCase{"TextAsNumber", R"({"text":5})", Need::optional, "text: invalid type: number, expected a string"},
        ReaderCase{"NullText", R"({"text":null})", Need::optional, "text: invalid type: null, expected a string"},
        ReaderCase{"NegativeCount", R"({"count":-1})", Need::optional, "count: invalid type: number, expected u64"},
        ReaderCase{"FractionCount", R"({"count":1.5})", Need::optional, "count: invalid type: number, expected u64"},
        ReaderCase{"RealAsList", R"({"real":[]})", Need::optional, "real: invalid type: array, expected f32"},
        ReaderCase{"RealPastFloat", R"({"real":1e39})", Need::optional,
                   "real: invalid value: 1e+39, expected a finite f32"},
        ReaderCase{"ColourAsObject", R"({"colour":{}})", Need::optional,
                   "colour: invalid type: object, expected a string"},
        ReaderCase{"UnknownColour", R"({"colour":"blue"})", Need::optional,
                   "colour: unknown variant `blue`, expected one of `red`, `green`"},
        ReaderCase{"FirstComplaintStays", R"({"flag":1,"text":2,"colour":"blue"})", Need::optional,
                   "flag: invalid type: number, expected a boolean"}),
    [](const auto& info) { return info.param.name; });

TEST(StoredRecordReaderValues, AbsentOptionalMembersKeepTheirValuesAndPresentOnesAreRead) {
  Record record;
  EXPECT_EQ(read(R"({"text":"Привет 😀","colour":"red"})", record, Need::optional), "");
  EXPECT_TRUE(record.flag);
  EXPECT_EQ(record.text, "Привет 😀");
  EXPECT_EQ(record.count, 7u);
  EXPECT_EQ(record.real, 1.5f);
  EXPECT_EQ(record.colour, Colour::red);
}

}  // namespace
