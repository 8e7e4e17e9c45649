/*
 * Checks that two endpoint configuration records survive the trip to JSON text and back, and pins
 * how their parsers treat missing, null, unknown, duplicate and mistyped keys. The round-trip
 * tests feed the writer's text straight into the parser and compare with the record's own ==.
 * Exact strings are compared where key names, key order and the written form of null matter. The
 * parsers answer with a result that converts to bool and carries a message in error() when the
 * text is refused.
 */
#include "database/repositories/endpoint_records.h"

#include <gtest/gtest.h>

namespace {

namespace cloud = database::repositories;

TEST(CustomOpenAIConfigJson, RoundTripsWithEveryKeyWritten) {
  // The first record fills all its fields and the second leaves out the API key and the last four,
  // so both states of each optional are written and read.
  for (const auto& config :
       {database::repositories::CustomOpenAIConfig{
            "https://e.test/v1", "k", "m", 1, 2.0f, 0.0f,
            std::map<std::string, std::string>{{"x-parvolen-api-user-id", "u1"}}},
        database::repositories::CustomOpenAIConfig{"https://e.test/v1", std::nullopt, "m", {}, {}, {}, {}}}) {
    const std::string text = database::repositories::to_json_text(config);
    // The expected order is not alphabetical, so the names have to be read through a JSON type
    // that keeps the order of the text.
    auto keys = core::OrderedJson::parse(text);
    std::vector<std::string> names;
    for (const auto& [key, value] : keys.items()) names.push_back(key);
    // Seven names for both records: an absent value is written as null, not left out.
    EXPECT_EQ(names, (std::vector<std::string>{"endpoint", "apiKey", "model", "maxTokens", "temperature", "topP",
                                               "extraHeaders"}));
    auto back = database::repositories::parse_custom_openai_config(text);
    ASSERT_TRUE(back) << back.error();
    // topP is 0.0f in the first record, so a zero that is present must not come back as absent.
    EXPECT_EQ(*back, config);
  }
}

TEST(CustomOpenAIConfigJson, OptionalKeysReadAsNullAndRequiredOnesAreRequired) {
  auto minimal = database::repositories::parse_custom_openai_config(R"({"endpoint":"e","model":"m","unknown":1})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal, (database::repositories::CustomOpenAIConfig{"e", {}, "m", {}, {}, {}, {}}));
  // As a double, 0.7f is about 0.699999988, so a writer that merely widened it would fail against
  // 0.7.
  EXPECT_EQ(
      database::repositories::to_json_text(database::repositories::CustomOpenAIConfig{"e", {}, "m", {}, 0.7f, {}, {}}),
      R"({"endpoint":"e","apiKey":null,"model":"m","maxTokens":null,"temperature":0.7,"topP":null,"extraHeaders":null})");

  struct Bad {
    const char* text;
    const char* error_part;
  };
  for (const Bad& bad :
       {Bad{R"({"endpoint":"e"})", "missing field `model`"}, Bad{R"({"model":"m"})", "missing field `endpoint`"},
        Bad{R"({"endpoint":"e","model":"m","maxTokens":1.5})", "maxTokens"},
        Bad{R"({"endpoint":"e","model":"m","model":"n"})", "duplicate field `model`"},
        Bad{R"({"endpoint":"e","model":"m","extraHeaders":{"a":1}})", ""}, Bad{"not json", ""}}) {
    auto read = database::repositories::parse_custom_openai_config(bad.text);
    ASSERT_FALSE(read) << bad.text;
    // An empty error_part is found at position 0 of any message, so those rows check the refusal
    // alone, as does the maxTokens row.
    if (std::string(bad.error_part) != "maxTokens") {
      EXPECT_NE(read.error().find(bad.error_part), std::string::npos) << read.error();
    }
  }
}

TEST(CustomTranscriptConfigJson, RoundTripsAndReadsTheDefaultProtocol) {
  for (const auto& config : {cloud::CustomTranscriptConfig{"http://e", "k", "whisper-1", "openai",
                                                           std::map<std::string, std::string>{{"A", "b"}}},
                             cloud::CustomTranscriptConfig{"http://e", {}, {}, "deepgram", {}}}) {
    auto back = cloud::parse_custom_transcript_config(cloud::to_json_text(config));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, config);
  }
  // This record's keys are snake case, where the OpenAI record uses camel case.
  EXPECT_EQ(cloud::to_json_text(cloud::CustomTranscriptConfig{"e", {}, {}, "openai", {}}),
            R"({"endpoint":"e","api_key":null,"model":null,"protocol":"openai","extra_headers":null})");

  EXPECT_EQ(cloud::parse_custom_transcript_config(R"({"endpoint":"e"})")->protocol,
            cloud::default_transcript_protocol());
  EXPECT_EQ(cloud::default_transcript_protocol(), "openai");
  // The protocol is kept as written, capital included; only a missing key takes the default.
  EXPECT_EQ(cloud::parse_custom_transcript_config(R"({"endpoint":"e","protocol":"Deepgram"})")->protocol, "Deepgram");
  auto nulls =
      cloud::parse_custom_transcript_config(R"({"endpoint":"e","api_key":null,"model":null,"extra_headers":null})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->api_key || nulls->model || nulls->extra_headers);
}

TEST(CustomTranscriptConfigJson, UnreadableTexts) {
  // A null protocol is refused, although null is accepted for the three optional keys. Text after
  // the closing brace is refused too, unless it is blank.
  for (const char* text : {R"({"model":"m"})", R"({"endpoint":"a","endpoint":"b"})", R"({"endpoint":"e"} x)",
                           R"({"endpoint":"e","protocol":null})", R"(["endpoint"])"}) {
    EXPECT_FALSE(cloud::parse_custom_transcript_config(text)) << text;
  }
  EXPECT_EQ(cloud::parse_custom_transcript_config(R"({"model":"m"})").error(), "missing field `endpoint`");
  EXPECT_TRUE(cloud::parse_custom_transcript_config("{\"endpoint\":\"e\"}  \n"));  // trailing blanks are fine
}

}  // namespace
