/*
 * Calls the template command bodies through the fixture and compares whole answers and error
 * texts. The first test is one long walk in which each step relies on the files the earlier ones
 * left: list, save, refuse, override, delete. The second follows the stored template choice
 * through a set value, a NULL column and a missing row.
 */
#include "summary/templates/loader.h"
#include "summary_fixture.h"

namespace {

using namespace summary_testing;
using namespace summary::bodies;

class TemplateCommands : public SummaryFixture {};

// Carries the unknown key "extra", so validating and saving have to accept keys they do not know.
const std::string kValid =
    R"({"name":"Mine","description":"d","extra":1,"sections":[{"title":"T","instruction":"I","format":"list"}]})";

TEST_F(TemplateCommands, ListShowSaveAndDeleteThroughTheLoader) {
  Json listed = *call(api_list_templates, Json::object());
  ASSERT_EQ(listed.size(), 6u);
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(
      listed[0].dump(),
      R"({"id":"daily_standup","name":"Daily Standup","description":"Time-boxed daily updates for engineering/product teams.","is_custom":false})");
  Json details = *call(api_get_template_details, {{"templateId", "standard_meeting"}});
  EXPECT_EQ(details["sections"], Json({"Summary", "Key Decisions", "Action Items", "Discussion Highlights"}));
  Json full = *call(api_get_full_template, {{"templateId", "daily_standup"}});
  EXPECT_EQ(full["prompt"], nullptr);
  EXPECT_EQ(full["sections"][0].dump(), R"({"title":"Date","instruction":"YYYY-MM-DD","format":"string"})");
  EXPECT_EQ(full["sections"][2]["example_item_format"], "| **Owner** | **Completed Work** |\n| --- | --- |");
  EXPECT_EQ(*call(api_validate_template, {{"templateJson", kValid}}), "Mine");

  struct Save {
    std::string requested;
    std::string saved;
  };
  // The id is cleaned before saving: "My Notes-2" loses its blank and hyphen and becomes
  // "MyNotes2", while the umlaut and the underscore stay.
  for (const auto& s : {Save{"My Notes-2", "MyNotes2"}, Save{"Ärzte_Notiz", "Ärzte_Notiz"}}) {
    Json answer = *call(api_save_custom_template, {{"templateId", s.requested}, {"templateJson", kValid}});
    EXPECT_EQ(answer.dump(), Json({{"message", "Template '" + s.saved + "' saved successfully"},
                                   {"status", "success"},
                                   {"template_id", s.saved}})
                                 .dump());
    EXPECT_TRUE(summary::templates::loader::is_custom_template(s.saved));
  }
  // The template text is broken too, yet the id's message comes back: the id is checked before the
  // text is parsed.
  for (const std::string refused : {"---", "", " . "})
    EXPECT_EQ(call(api_save_custom_template, {{"templateId", refused}, {"templateJson", "not json"}}).error(),
              "Template ID must contain at least one alphanumeric character or underscore");
  EXPECT_EQ(call(api_save_custom_template,
                 {{"templateId", "x"},
                  {"templateJson",
                   R"({"name":"n","description":"d","sections":[{"title":"","instruction":"I","format":"list"}]})"}})
                .error(),
            "Section 0 has empty title");
  // Deletion takes the id as given. The file was saved as "MyNotes2", so the name typed at saving
  // finds nothing.
  EXPECT_EQ(call(api_delete_custom_template, {{"templateId", "My Notes-2"}}).error(),
            "Template 'My Notes-2' is not a custom template and cannot be deleted");

  // An override of a built-in id, then its deletion brings the built-in back.
  ASSERT_TRUE(call(api_save_custom_template, {{"templateId", "standard_meeting"}, {"templateJson", kValid}}));
  EXPECT_EQ((*call(api_get_full_template, {{"templateId", "standard_meeting"}}))["is_custom"], true);
  listed = *call(api_list_templates, Json::object());
  // Six built-ins plus the two saved in the loop make 8; the override takes the place of its
  // built-in and adds no entry.
  EXPECT_EQ(listed.size(), 8u);
  EXPECT_EQ(*call(api_delete_custom_template, {{"templateId", "standard_meeting"}}),
            Json({{"message", "Template 'standard_meeting' deleted successfully"}, {"status", "success"}}));
  EXPECT_EQ((*call(api_get_full_template, {{"templateId", "standard_meeting"}}))["name"], "Standard Meeting Notes");
  // With the override gone the id is a plain built-in again, so a second deletion is refused.
  EXPECT_EQ(call(api_delete_custom_template, {{"templateId", "standard_meeting"}}).error(),
            "Template 'standard_meeting' is not a custom template and cannot be deleted");
}

TEST_F(TemplateCommands, TheLastTemplateIdDefaultsToTheStandardOne) {
  EXPECT_EQ(*call(api_get_last_template_id, Json::object()), "standard_meeting");
  EXPECT_EQ(*call(api_save_last_template_id, {{"templateId", "retrospective"}}),
            Json({{"message", "Template selection saved successfully"}, {"status", "success"}}));
  EXPECT_EQ(*call(api_get_last_template_id, Json::object()), "retrospective");
  // The settings row stays and its column is empty; the next step removes the row itself.
  ASSERT_TRUE(pool().execute("UPDATE settings SET lastTemplateId = NULL"));
  EXPECT_EQ(*call(api_get_last_template_id, Json::object()), "standard_meeting");
  ASSERT_TRUE(pool().execute("DELETE FROM settings"));
  // Without a settings row the save still reports success, and the read after it gives the
  // default.
  ASSERT_TRUE(call(api_save_last_template_id, {{"templateId", "anything"}}));
  EXPECT_EQ(*call(api_get_last_template_id, Json::object()), "standard_meeting");
}

}  // namespace
