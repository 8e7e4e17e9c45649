#include "core/json_salvage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json_reader.h"

namespace {

using core::Json;
using core::json_salvage::salvage_object;

// A store file as the key-value store writes it (sorted keys, indented or not): a list of history entries in
// German, Russian, Japanese and emoji, some with brackets, quotes and commas in their text, and a second list.
struct History {
  Json entries = Json::array();
  Json replacements = Json::array();
  std::string text;

  explicit History(int indent, int count = 8) {
    const std::vector<std::string> words = {"Grüße aus München", "Привет, как дела?", "会議は三時に始まります",
                                            "emoji 👋🎉 ok", "plain \"quoted\" {braces} [brackets], commas: yes"};
    for (int i = 0; i < count; ++i)
      entries.push_back(Json{{"appName", "App " + std::to_string(i)},
                             {"createdAt", "2026-03-05T09:15:4" + std::to_string(i % 10) + "+00:00"},
                             {"durationSeconds", 1.5 + i},
                             {"id", "id-" + std::to_string(i)},
                             {"language", "de"},
                             {"rawText", words[i % words.size()]},
                             {"text", words[(i + 1) % words.size()]},
                             {"transcribeMs", 100 + i}});
    for (int i = 0; i < 3; ++i)
      replacements.push_back(Json{{"corrected", "Anna " + std::to_string(i)},
                                  {"heard", "and a"},
                                  {"id", "r" + std::to_string(i)},
                                  {"learned", false}});
    text = document().dump(indent);
  }
  Json document() const { return Json{{"workspace", {{"entries", entries}, {"replacements", replacements}}}}; }

  // Where entry i lies in the text: from its opening to past its closing bracket.
  std::pair<std::size_t, std::size_t> range(std::size_t i) const {
    const std::size_t start = text.rfind('{', text.find("\"id-" + std::to_string(i) + "\""));
    bool in_string = false;
    for (std::size_t at = start;; ++at) {
      if (in_string) {
        if (text[at] == '\\')
          ++at;
        else if (text[at] == '"')
          in_string = false;
      } else if (text[at] == '"') {
        in_string = true;
      } else if (text[at] == '}') {
        return {start, at + 1};
      }
    }
  }

  // The entries of a salvaged value that are exactly one of the originals, by number; anything else fails.
  std::vector<bool> kept(const Json& salvaged) const {
    std::vector<bool> found(entries.size(), false);
    const Json* list = nullptr;
    if (salvaged.contains("workspace") && salvaged["workspace"].is_object() &&
        salvaged["workspace"].contains("entries"))
      list = &salvaged["workspace"]["entries"];
    if (!list) return found;
    for (const Json& entry : *list) {
      bool original = false;
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (entry == entries[i]) found[i] = original = true;
      EXPECT_TRUE(original) << "an entry that was never written: " << entry.dump();
    }
    return found;
  }
  bool replacements_kept(const Json& salvaged) const {
    return salvaged.contains("workspace") && salvaged["workspace"].value("replacements", Json()) == replacements;
  }
};

std::string with_range(std::string text, std::pair<std::size_t, std::size_t> range, auto byte_at) {
  for (std::size_t at = range.first; at < range.second; ++at) text[at] = byte_at(at);
  return text;
}

// A file read whole is what the parser reads, and says so.
TEST(JsonSalvage, AWholeObjectIsReadAsTheParserReadsIt) {
  for (int indent : {-1, 2}) {
    const History history(indent);
    for (const std::string& text : {history.text, "  \n" + history.text + "\n\n", std::string("{}"),
                                    std::string(R"({"b":1,"a":{"x":1,"x":2},"b":"last"})")}) {
      const auto salvaged = salvage_object(text);
      EXPECT_TRUE(salvaged.whole) << text;
      EXPECT_EQ(salvaged.value, *core::json_reader::parse_lenient(text)) << text;
      EXPECT_EQ(salvaged.dropped, 0u);
    }
  }
}

// A file cut at any byte keeps every entry written whole before the cut, and never half of one.
TEST(JsonSalvage, ACutKeepsEveryEntryBeforeIt) {
  for (int indent : {-1, 2}) {
    const History history(indent);
    for (std::size_t cut = 1; cut < history.text.size(); ++cut) {
      SCOPED_TRACE("indent " + std::to_string(indent) + ", cut at " + std::to_string(cut));
      const auto salvaged = salvage_object(std::string_view(history.text).substr(0, cut));
      EXPECT_FALSE(salvaged.whole);
      EXPECT_TRUE(salvaged.value.is_object());
      const auto kept = history.kept(salvaged.value);
      for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], history.range(i).second <= cut) << "entry " << i;
    }
  }
}

// Whatever byte follows the object, the object is read whole, and the damage is said to be there.
TEST(JsonSalvage, AByteAfterTheEndCostsNothing) {
  const History history(2);
  // From 1: the parser takes a NUL for the end of the text, and reads the object whole.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r') continue;
    for (const std::string& tail :
         {std::string(1, static_cast<char>(byte)), std::string(1, static_cast<char>(byte)) + "}"}) {
      const auto salvaged = salvage_object(history.text + tail);
      EXPECT_EQ(salvaged.value, history.document()) << "byte " << byte;
      EXPECT_FALSE(salvaged.whole);
      EXPECT_EQ(salvaged.damage_at, history.text.size());
    }
  }
}

// One entry damaged in the ways a file is damaged costs that entry alone: the others in both lists are kept.
TEST(JsonSalvage, ADamagedEntryCostsThatEntryAlone) {
  std::mt19937 random(61);
  for (int indent : {-1, 2}) {
    const History history(indent);
    for (std::size_t damaged = 0; damaged < history.entries.size(); ++damaged) {
      const auto range = history.range(damaged);
      const std::string entry = history.text.substr(range.first, range.second - range.first);
      auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = history.text;
        const std::size_t at = text.find(from, range.first);
        return text.replace(at, from.size(), to);
      };
      std::vector<std::pair<std::string, std::string>> damages = {
          {"NaN for a number", replaced(history.entries[damaged]["durationSeconds"].dump(), "NaN")},
          {"Infinity for a number", replaced(history.entries[damaged]["transcribeMs"].dump(), "-Infinity")},
          {"a missing closing bracket",
           with_range(history.text, {range.second - 1, range.second}, [](auto) { return ' '; })},
          {"a missing opening bracket",
           with_range(history.text, {range.first, range.first + 1}, [](auto) { return ' '; })},
          {"a quote taken out", replaced("\"de\"", "\"de ")},
          {"a quote put in", replaced("\"id-", "\"i\"d-")},
          {"an invalid escape", replaced("\"id-", "\"\\xid-")},
          {"a byte that is not UTF-8", replaced("\"id-", "\"\xff-")},
          {"zeros over it", with_range(history.text, range, [](auto) { return '\0'; })},
          {"x over it", with_range(history.text, range, [](auto) { return 'x'; })},
          {"a comma for its last bracket",
           with_range(history.text, {range.second - 1, range.second}, [](auto) { return ','; })},
          {"a bracket cutting it short", replaced(",", "},")},
      };
      for (int run = 0; run < 40; ++run)
        damages.emplace_back("random bytes over it (run " + std::to_string(run) + ")",
                             with_range(history.text, range, [&](auto) { return static_cast<char>(random() % 256); }));
      for (const auto& [what, text] : damages) {
        SCOPED_TRACE("indent " + std::to_string(indent) + ", entry " + std::to_string(damaged) + ": " + what);
        const auto salvaged = salvage_object(text);
        EXPECT_FALSE(salvaged.whole);
        EXPECT_GE(salvaged.damage_at, range.first > 0 ? range.first - 1 : 0);
        const auto kept = history.kept(salvaged.value);
        for (std::size_t i = 0; i < kept.size(); ++i) {
          if (i == damaged) continue;
          EXPECT_TRUE(kept[i]) << "entry " << i << " lost\n" << salvaged.value.dump();
        }
        EXPECT_FALSE(kept[damaged]) << "the damaged entry kept";
        EXPECT_TRUE(history.replacements_kept(salvaged.value)) << salvaged.value.dump();
      }
    }
  }
}

// A stray byte or bracket between two entries, or where an entry begins, costs at most its neighbour.
TEST(JsonSalvage, AStrayByteBetweenEntriesCostsAtMostOne) {
  const History history(2);
  for (std::size_t gap = 0; gap + 1 < history.entries.size(); ++gap) {
    const std::size_t at = history.range(gap).second + 1;  // after the comma
    for (std::string_view stray : {"x", "1", "\"", "[", "]", "{", "}", ",", ":", "null"}) {
      std::string text = history.text;
      text.insert(at, stray);
      SCOPED_TRACE("\"" + std::string(stray) + "\" after entry " + std::to_string(gap));
      const auto salvaged = salvage_object(text);
      const auto kept = history.kept(salvaged.value);
      std::size_t lost = 0;
      for (std::size_t i = 0; i < kept.size(); ++i) lost += kept[i] ? 0 : 1;
      EXPECT_LE(lost, 1u) << salvaged.value.dump();
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i == gap || i == gap + 1) continue;
        EXPECT_TRUE(kept[i]) << "entry " << i;
      }
      EXPECT_TRUE(history.replacements_kept(salvaged.value));
    }
  }
}

// Endpoints hold a list of their own: damage in the last one never makes one of its headers an endpoint, and
// the earlier ones are kept.
TEST(JsonSalvage, NestedListsOfADamagedElementStayInside) {
  Json endpoints = Json::array();
  for (int i = 0; i < 3; ++i)
    endpoints.push_back(
        Json{{"autoSend", true},
             {"headers", Json::array({Json{{"name", "X-A"}, {"value", ""}}, Json{{"name", "X-B"}, {"value", ""}}})},
             {"id", "e" + std::to_string(i)},
             {"includes", {{"summary", true}}},
             {"url", "https://example.com/hook/" + std::to_string(i)}});
  const std::string text = Json{{"endpoints", endpoints}}.dump(2);
  const std::size_t last = text.rfind("\"id\": \"e2\"");
  for (const auto& [what, damaged] : std::vector<std::pair<std::string, std::string>>{
           {"NaN", std::string(text).replace(text.find("true", text.rfind("autoSend")), 4, "NaN")},
           {"quote taken out", std::string(text).replace(last + 6, 1, " ")},
           {"cut", text.substr(0, last + 4)}}) {
    SCOPED_TRACE(what);
    const auto salvaged = salvage_object(damaged);
    ASSERT_TRUE(salvaged.value.contains("endpoints")) << salvaged.value.dump();
    EXPECT_EQ(salvaged.value["endpoints"], Json::array({endpoints[0], endpoints[1]})) << salvaged.value.dump();
  }
}

// Members of the objects that hold the lists: a damaged value costs that member.
TEST(JsonSalvage, AnObjectKeepsEveryMemberThatReads) {
  struct Case {
    const char* text;
    const char* kept;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"a":1,"b":NaN,"c":3})", R"({"a":1,"c":3})"},
           {R"({"a":1,"b":tru,"c":{"d":[1,2]}})", R"({"a":1,"c":{"d":[1,2]}})"},
           {R"({"a":1,,"c":3})", R"({"a":1,"c":3})"},
           {R"({"a":1 "c":3})", R"({"a":1,"c":3})"},
           {R"({"a" 1, "c":3})", R"({"c":3})"},
           {R"({"a":"x\qy","c":3})", R"({"c":3})"},
           {R"({"a":x{"b":1},"c":3})", R"({"a":{"b":1},"c":3})"},
           {R"("a":1,"c":3})", R"({"a":1,"c":3})"},
           {R"(x{"a":1})", R"({"a":1})"},
           {R"({"a":[1,2,],"c":3,})", R"({"a":[1,2],"c":3})"},
           {R"({"a":{"b":1,"c":[1,2")", R"({"a":{"b":1,"c":[1]}})"},
           {"[1, 2, 3]", "{}"},
           {"\"text\"", "{}"},
           {"{ this is not json", "{}"},
       }) {
    SCOPED_TRACE(c.text);
    const auto salvaged = salvage_object(c.text);
    EXPECT_FALSE(salvaged.whole);
    EXPECT_EQ(salvaged.value, Json::parse(c.kept));
  }
}

// However hostile the text, the reading ends in time linear in its size.
TEST(JsonSalvage, HostileTextsEndQuickly) {
  std::string brackets = "{\"a\":[";
  for (int i = 0; i < 20000; ++i) brackets += "{\"a\":[{\"b\":\"";
  std::string commas = "{\"a\":[{\"k\":1},";
  for (int i = 0; i < 50000; ++i) commas += "{\"k\":";
  std::string quotes = "{\"a\":[";
  for (int i = 0; i < 100000; ++i) quotes += "\"{,";
  for (const std::string& text : {brackets, commas, quotes, std::string(1'000'000, '{'), std::string(1'000'000, '[')}) {
    const auto salvaged = salvage_object(text);
    EXPECT_FALSE(salvaged.whole);
    EXPECT_TRUE(salvaged.value.is_object());
  }
}

}  // namespace
