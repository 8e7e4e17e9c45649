/*
 * Tests how templates are found, parsed, saved and rendered, without an application around them.
 * The Templates fixture gives a test its own home and resource folder; write() puts files there
 * and the loader is then asked what it sees. A parameter table feeds texts to the parser and
 * compares the complete error message, and the last test renders templates built in memory. Longer
 * expected texts are golden files read from the folder in PVLN_SUMMARY_GOLDEN.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/files.h"
#include "fakes/temp_home.h"
#include "summary/templates/builtin.h"
#include "summary/templates/loader.h"

namespace {

namespace fs = std::filesystem;
using summary::templates::Template;
using summary::templates::TemplateSection;
namespace loader = summary::templates::loader;

// These ids also name the golden files, so their spelling has to match the loader's exactly. The
// order counts as well: one test compares the list as it stands and another inserts at fixed
// positions.
const std::vector<std::string> kSortedBuiltins = {
    "daily_standup",   "project_sync", "psychatric_session", "retrospective", "sales_marketing_client_call",
    "standard_meeting"};

// A golden file that cannot be read fails the test and gives an empty text, so the caller's
// comparison still runs.
std::string golden(const std::string& name) {
  auto text = core::files::read_all(fs::path(PVLN_SUMMARY_GOLDEN) / name);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

// A private data directory (the user's templates) and resource folder per test.
class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fakes::make_temp_home("pvln-templates");
    resources_ = root_ / "resources" / "templates";
    fs::create_directories(resources_);
    // The folder is a setting of the loader and not of the test, so each test points it at its own
    // directory.
    loader::set_bundled_templates_dir(resources_);
  }
  void TearDown() override { fakes::remove_temp_home(root_); }
  void write(const fs::path& folder, const std::string& name, const std::string& text) {
    // The custom folder need not exist yet in a fresh home, and opening a stream does not create
    // folders.
    fs::create_directories(folder);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // loader reads the file.
    std::ofstream(folder / name) << text;
  }
  fs::path custom() const { return loader::custom_templates_dir(); }
  // Only the name varies, so a test can tell from the loaded name which file won.
  static std::string one_section(const std::string& name) {
    return R"({"name":")" + name +
           R"(","description":"d","sections":[{"title":"T","instruction":"I","format":"list"}]})";
  }

  fs::path root_;
  fs::path resources_;
};

TEST_F(Templates, WithoutFilesTheSixBuiltInTemplatesAreListedSortedAndEqualTheirTexts) {
  EXPECT_EQ(loader::list_template_ids(), kSortedBuiltins);
  auto listed = loader::list_templates();
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[0].name, "Daily Standup");
  for (const auto& id : kSortedBuiltins) {
    auto tmpl = loader::get_template(id);
    ASSERT_TRUE(tmpl) << id << ": " << tmpl.error();
    // Parsing a built-in and writing it back has to give the golden text exactly, which covers
    // reader and writer together.
    EXPECT_EQ(summary::templates::write_template(*tmpl), golden("templates/" + id + ".json")) << id;
    EXPECT_FALSE(loader::is_custom_template(id));
  }
  // The structure has numbered placeholders instead of the section titles; this template has four
  // sections and so gives four headings.
  EXPECT_EQ(loader::get_template("standard_meeting")->to_markdown_structure(),
            "# <Add Title here>\n\n## <Section 1>\n\n## <Section 2>\n\n## <Section 3>\n\n## <Section 4>\n\n");
  EXPECT_EQ(loader::get_template("psychatric_session")->sections.size(), 11u);
  // A capital letter makes another id: the lookup is case-sensitive, and its error lists the known
  // ids in sorted order.
  EXPECT_EQ(loader::get_template("Psychatric_session").error(),
            "Template 'Psychatric_session' not found. Available templates: daily_standup, project_sync, "
            "psychatric_session, retrospective, sales_marketing_client_call, standard_meeting");
}

TEST_F(Templates, ACustomFileWinsOverAResourceFileWhichWinsOverTheBuiltInText) {
  // The layers are added from the bottom up and removed from the top down, so each one is seen
  // both winning and uncovered again.
  write(resources_, "standard_meeting.json", one_section("Resource"));
  EXPECT_EQ(loader::get_template("standard_meeting")->name, "Resource");
  write(custom(), "standard_meeting.json", one_section("Mine"));
  EXPECT_EQ(loader::get_template("standard_meeting")->name, "Mine");
  EXPECT_TRUE(loader::is_custom_template("standard_meeting"));
  ASSERT_TRUE(loader::delete_custom_template("standard_meeting"));
  EXPECT_EQ(loader::get_template("standard_meeting")->name, "Resource");
  fs::remove(resources_ / "standard_meeting.json");
  EXPECT_EQ(loader::get_template("standard_meeting")->name, "Standard Meeting Notes");
  // The built-in of this id still loads, but deletion looks for a custom file and finds none.
  EXPECT_EQ(loader::delete_custom_template("standard_meeting").error(), "Custom template 'standard_meeting' not found");
}

TEST_F(Templates, ABrokenCustomFileIsAnErrorWithoutFallBackAndLeavesTheList) {
  // The text breaks off after a comma, so parsing fails.
  write(custom(), "daily_standup.json", R"({"name": "x",)");
  auto loaded = loader::get_template("daily_standup");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Failed to parse template JSON: ")) << loaded.error();
  EXPECT_NE(loaded.error().find("line 1"), std::string::npos) << loaded.error();
  auto listed = loader::list_templates();
  // The broken override hides its built-in here as well: six less one gives five, where
  // get_template returned the error.
  EXPECT_EQ(listed.size(), 5u);
  // Not UTF-8: as if there were no file.
  write(custom(), "retrospective.json", "\xff\xfe");
  EXPECT_EQ(loader::get_template("retrospective")->name, "Retrospective (Agile)");
}

TEST_F(Templates, FolderEntriesGiveIdsOnceEachWithEveryJsonEndingRemoved) {
  write(custom(), "a.json.json", one_section("A"));
  write(custom(), "shared.json", one_section("Custom"));
  write(resources_, "shared.json", one_section("Resource"));
  // Gives no id: the ending is matched in lower case. The text file below it is passed over too.
  write(resources_, "LOUD.JSON", one_section("Loud"));
  write(resources_, "notes.txt", "x");
  auto ids = loader::list_template_ids();
  std::vector<std::string> expected = kSortedBuiltins;
  expected.insert(expected.begin(), "a");
  // With "a" in front the list has seven entries and index 6 is "standard_meeting"; "shared" sorts
  // just before it. A new built-in would move this position.
  expected.insert(expected.begin() + 6, "shared");
  EXPECT_EQ(ids, expected);
  // The id "a" looks for "a.json", which is not there.
  EXPECT_FALSE(loader::get_template("a"));
  EXPECT_FALSE(loader::is_custom_template("../data/x"));
  // An id with a folder in it does not fall back to the built-in named after the slash.
  EXPECT_FALSE(loader::get_template("sub/standard_meeting"));
}

TEST_F(Templates, SavingWritesThePrettyRecordWithoutUnknownKeys) {
  // The keys come out of order, one is null, and unknown ones sit at the top level and inside the
  // section; the golden file shows what the saved record keeps.
  auto parsed = summary::templates::validate_and_parse_template(
      R"({"extra": {"deep": 1}, "description": "D", "name": "N", "language_instruction": null,
          "sections": [{"format": "list", "title": "T", "instruction": "I", "item_format": "| a |\n| --- |", "more": [1]}]})");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(loader::save_custom_template("mine", *parsed));
  EXPECT_EQ(*core::files::read_all(custom() / "mine.json"), golden("pretty_template.json"));
  EXPECT_TRUE(loader::is_custom_template("mine"));
  // The line break inside the value survives the way through the file.
  EXPECT_EQ(loader::get_template("mine")->sections[0].item_format, "| a |\n| --- |");
}

struct ReadCase {
  std::string_view name;
  std::string text;
  std::string error;  // empty: valid
};
class TemplateText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TemplateText, IsReadAndValidatedWithTheRuleMessages) {
  auto parsed = summary::templates::validate_and_parse_template(GetParam().text);
  // An empty expected error stands for a text that must parse; otherwise the whole message has to
  // match.
  if (GetParam().error.empty()) {
    EXPECT_TRUE(parsed) << parsed.error();
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), GetParam().error);
  }
}

const std::string kSection = R"({"title":"T","instruction":"I","format":"list"})";
// The early cases show the order of the rules: name, description, then sections or prompt. A name
// of one blank passes, yet a blank prompt counts as none, and a real prompt skips the section
// checks. Positions count from 1: in missing_name the second line is 14 characters long and column
// 14 is its closing brace; in repeated_key column 18 is the last quote of the second "name"; in
// number_as_name column 9 is the 5 itself.
INSTANTIATE_TEST_SUITE_P(
    Summary, TemplateText,
    ::testing::Values(
        ReadCase{"space_name_is_valid", R"({"name":" ","description":"d","sections":[)" + kSection + "]}", ""},
        ReadCase{"empty_name", R"({"name":"","description":"d","sections":[)" + kSection + "]}",
                 "Template name cannot be empty"},
        ReadCase{"empty_description", R"({"name":"n","description":"","sections":[]})",
                 "Template description cannot be empty"},
        ReadCase{"blank_prompt_no_sections", R"({"name":"n","description":"d","prompt":"  "})",
                 "Template must have at least one section or a prompt"},
        ReadCase{
            "prompt_ignores_broken_sections",
            R"({"name":"n","description":"d","prompt":"Write it","sections":[{"title":"","instruction":"","format":"x"}]})",
            ""},
        ReadCase{"empty_first_title",
                 R"({"name":"n","description":"d","sections":[{"title":"","instruction":"I","format":"list"}]})",
                 "Section 0 has empty title"},
        ReadCase{"empty_instruction",
                 R"({"name":"n","description":"d","sections":[{"title":"T","instruction":"","format":"list"}]})",
                 "Section 'T' has empty instruction"},
        ReadCase{"capital_format",
                 R"({"name":"n","description":"d","sections":[{"title":"T","instruction":"I","format":"List"}]})",
                 "Section 'T' has invalid format 'List'. Must be 'paragraph', 'list', or 'string'"},
        ReadCase{"missing_name", "{\"description\":\"d\",\n\"sections\":[]}",
                 "Failed to parse template JSON: missing field `name` at line 2 column 14"},
        ReadCase{"missing_format_in_section",
                 R"({"name":"n","description":"d","sections":[{"title":"T","instruction":"I"}]})",
                 "Failed to parse template JSON: missing field `format` at line 1 column 73"},
        ReadCase{"repeated_key", R"({"name":"n","name":"m","description":"d","sections":[]})",
                 "Failed to parse template JSON: duplicate field `name` at line 1 column 18"},
        ReadCase{"text_after_object", R"({"name":"n","description":"d","prompt":"p"} x)",
                 "Failed to parse template JSON: parse error at line 1, column 45: syntax error while parsing value "
                 "- invalid literal; last read: '\"p\"} x'; expected end of input"},
        ReadCase{"number_as_name", R"({"name":5,"description":"d","prompt":"p"})",
                 "Failed to parse template JSON: invalid type: integer `5`, expected a string at line 1 column 9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateRendering, SectionInstructionsFollowTheTemplate) {
  // The sections cover both table texts, only the second one, and neither, and their instructions
  // come with and without a final full stop.
  Template tmpl{"n",
                "d",
                std::string(),
                std::nullopt,
                {TemplateSection{"Risks", "List risks.", "list", "| A |\n| --- |", "| B |\n| --- |"},
                 TemplateSection{"Notes", "Keep notes", "paragraph", std::nullopt, "| C |\n| --- |"},
                 TemplateSection{"Date", "YYYY", "string", std::nullopt, std::nullopt}}};
  EXPECT_EQ(tmpl.to_section_instructions(), golden("section_instructions.txt"));
  // Without sections both renderings still give their title part, so neither result is empty.
  Template bare{"n", "d", std::nullopt, std::nullopt, {}};
  EXPECT_EQ(bare.to_markdown_structure(), "# <Add Title here>\n\n");
  EXPECT_EQ(bare.to_section_instructions(),
            "- **For the main title (`# [AI-Generated Title]`):** Analyze the entire transcript and create a concise, "
            "descriptive title for the meeting.\n");
}

}  // namespace
