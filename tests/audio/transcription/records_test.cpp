/*
 * Checks the JSON form of transcript updates and word timings in both directions, and the filter
 * that discards text made of repetition. The JSON tests for updates share one sample update: it is
 * written out, read back and compared, or its JSON is changed by a key before it is read. Refused
 * inputs and filter decisions are parameter tables, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include "audio/transcription/hallucination.h"
#include "audio/transcription/live_transcription.h"
#include "fakes/comma_locale.h"

namespace live_test {
namespace {

namespace lt = audio::transcription;

// The source field is left at its default, which the exact-text test expects to be written as
// "Audio". The first word starts and the last word ends at the update's own audio times.
lt::TranscriptUpdate sample_update() {
  lt::TranscriptUpdate update;
  update.text = "Hello there";
  update.timestamp = "09:05:07";
  update.sequence_id = 42;
  update.chunk_start_time = 12.25;
  update.is_partial = false;
  update.confidence = 0.85f;
  update.audio_start_time = 12.25;
  update.audio_end_time = 13.75;
  update.duration = 1.5;
  update.speaker = "You";
  update.words = {{"Hello", 12.25, 12.6}, {"there", 12.6, 13.75}};
  return update;
}

TEST(TranscriptUpdateJson, TwelveKeysInOrderWithShortestConfidence) {
  // Comparing the whole text pins the key order as well as the values. The confidence is a float:
  // widened to double, 0.85f would print as 0.8500000238418579, so it has to be written in the
  // float's own shortest form.
  EXPECT_EQ(lt::to_json_text(sample_update()),
            R"({"text":"Hello there","timestamp":"09:05:07","source":"Audio","sequence_id":42,)"
            R"("chunk_start_time":12.25,"is_partial":false,"confidence":0.85,"audio_start_time":12.25,)"
            R"("audio_end_time":13.75,"duration":1.5,"speaker":"You",)"
            R"("words":[{"w":"Hello","s":12.25,"e":12.6},{"w":"there","s":12.6,"e":13.75}]})");
}

TEST(TranscriptUpdateJson, ConfidenceKeepsItsFractionUnderACommaLocale) {
  fakes::CommaDecimalLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale can be made here";
  const std::string text = lt::to_json_text(sample_update());
  // A comma-decimal locale would turn the number into 0,85, which is no longer valid JSON. The
  // search includes the comma after 0.85, so extra digits would fail too.
  EXPECT_NE(text.find(R"("confidence":0.85,)"), std::string::npos) << text;
  auto read = lt::transcript_update_from_json(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, sample_update());
}

TEST(TranscriptUpdateJson, ReadsBackFieldForField) {
  auto update = sample_update();
  auto read = lt::transcript_update_from_json(lt::to_json_text(update));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, update);
}

TEST(TranscriptUpdateJson, NoSpeakerIsNullAndReadsBackAsNone) {
  auto update = sample_update();
  update.speaker.reset();
  update.words.clear();
  const auto json = lt::to_json(update);
  EXPECT_TRUE(json["speaker"].is_null());
  // An empty word list must still be written as [], because the reader refuses an update whose
  // words key is absent.
  EXPECT_EQ(json["words"], core::Json::array());
  auto read = lt::transcript_update_from_json(json.dump());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, update);

  // An absent speaker reads the same as a null one, so both forms must give no speaker.
  auto without = json;
  without.erase("speaker");
  auto read_without = lt::transcript_update_from_json(without.dump());
  ASSERT_TRUE(read_without) << read_without.error();
  EXPECT_EQ(read_without->speaker, std::nullopt);
}

TEST(TranscriptUpdateJson, KeysInAnyOrderAndUnknownKeysSkipped) {
  auto json = lt::to_json(sample_update());
  core::Json reordered = core::Json::object();
  reordered["extra"] = "ignored";
  // Json keeps insertion order, so filling a new object from the last key to the first really
  // reverses the text that is parsed.
  for (auto it = json.rbegin(); it != json.rend(); ++it) reordered[it.key()] = it.value();
  auto read = lt::transcript_update_from_json(reordered.dump());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, sample_update());
}

struct Unreadable {
  const char* name;
  std::string text;
};

class TranscriptUpdateUnreadable : public ::testing::TestWithParam<Unreadable> {};

TEST_P(TranscriptUpdateUnreadable, IsRefused) { EXPECT_FALSE(lt::transcript_update_from_json(GetParam().text)); }

// Removes one key from otherwise readable JSON, so a refusal can be traced to that key alone.
std::string without_key(const std::string& key) {
  auto json = lt::to_json(sample_update());
  json.erase(key);
  return json.dump();
}
std::string with_value(const std::string& key, core::Json value) {
  auto json = lt::to_json(sample_update());
  json[key] = std::move(value);
  return json.dump();
}

// The duplicate_key row drops the opening brace with substr(1) and puts its own start in front,
// giving {"text":"a","text":"Hello there",... with two text keys. The speaker key removed on the
// way is optional, so the duplicate is the sole reason for the refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptUpdateUnreadable,
    ::testing::Values(Unreadable{"missing_words", without_key("words")},
                      Unreadable{"missing_text", without_key("text")},
                      Unreadable{"missing_sequence", without_key("sequence_id")},
                      Unreadable{"text_not_string", with_value("text", 5)},
                      Unreadable{"negative_sequence", with_value("sequence_id", -1)},
                      Unreadable{"speaker_number", with_value("speaker", 1)},
                      Unreadable{"duplicate_key", R"({"text":"a",)" + without_key("speaker").substr(1)},
                      Unreadable{"trailing_text", lt::to_json_text(sample_update()) + " x"},
                      Unreadable{"word_without_end",
                                 with_value("words", core::Json::array({{{"w", "a"}, {"s", 1.0}}}))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WordTimingJson, ListReadsAndOneBadElementSpoilsIt) {
  auto words = lt::word_timings_from_json(R"([{"w":"a","s":12.34,"e":12.61,"x":1},{"e":2,"s":1,"w":"b"}])");
  ASSERT_TRUE(words) << words.error();
  // Whole numbers are accepted as times: 1 and 2 read as 1.0 and 2.0 and are written back with a
  // fraction. The parentheses stop the preprocessor from splitting the macro's arguments at the
  // commas inside the braces.
  EXPECT_EQ(*words, (std::vector<lt::WordTiming>{{"a", 12.34, 12.61}, {"b", 1.0, 2.0}}));
  EXPECT_EQ(lt::to_json(*words).dump(), R"([{"w":"a","s":12.34,"e":12.61},{"w":"b","s":1.0,"e":2.0}])");
  // The first element is good in both lists' opening keys, yet a missing end, or an end given
  // twice, fails the whole list rather than returning the readable part.
  EXPECT_FALSE(lt::word_timings_from_json(R"([{"w":"a","s":1,"e":2},{"w":"b","s":1}])"));
  EXPECT_FALSE(lt::word_timings_from_json(R"([{"w":"a","s":1,"e":2,"e":3}])"));
}

struct FilterCase {
  std::string text;
  bool discarded;
};

class HallucinationFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(HallucinationFilter, Decides) {
  EXPECT_EQ(lt::hallucination::looks_like_hallucination(GetParam().text), GetParam().discarded)
      << "'" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, HallucinationFilter,
                         ::testing::Values(FilterCase{"", false}, FilterCase{"   ", false},
                                           FilterCase{"you you you you", true}, FilterCase{"ok ok ok ok", true},
                                           FilterCase{"you you you", false}, FilterCase{"You you you you", false},
                                           FilterCase{"the the the the.", false}, FilterCase{"........", true},
                                           FilterCase{".......", false}, FilterCase{"hahahahaha", true},
                                           FilterCase{"aaaaaaaabc", true}, FilterCase{"aaaaaaabcd", false},
                                           FilterCase{"\u597d\u597d\u597d\u597d\u597d\u597d\u597d\u597d", true},
                                           FilterCase{"\u597d\u597d\u597d\u597d\u597d\u597d\u597d", false},
                                           FilterCase{"you\u3000you\u00a0you you", true},
                                           FilterCase{"Thank you.", false}));

}  // namespace
}  // namespace live_test
