#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A summary template: how the model lays out a meeting report, either as ordered sections or as one free
// prompt. Files hold the JSON form; custom ones are written in the pretty form with the keys in the order
// of the fields below.
namespace summary::templates {

struct TemplateSection {
  std::string title;
  std::string instruction;
  std::string format;  // "paragraph", "list" or "string"
  // The header row and separator row of a Markdown table the section's items follow.
  std::optional<std::string> item_format;
  // Used by the prompt only when item_format is absent.
  std::optional<std::string> example_item_format;
};

struct Template {
  std::string name;
  std::string description;
  std::optional<std::string> language_instruction;
  // Not blank after trimming: the report is written from this prompt and the sections are not looked at.
  std::optional<std::string> prompt;
  std::vector<TemplateSection> sections;

  std::expected<void, std::string> validate() const;
  bool is_prompt_template() const;
  std::string to_markdown_structure() const;
  std::string to_section_instructions() const;
};

// One JSON template (unknown keys ignored, a repeated or missing key refused with its line and column),
// then validated: "Failed to parse template JSON: …" or the rule's own message.
std::expected<Template, std::string> validate_and_parse_template(std::string_view json_text);
// The reading step alone; its message without the prefix.
std::expected<Template, std::string> read_template(std::string_view json_text);
// The pretty form: two spaces per level, absent optional values left out, no final line feed.
std::string write_template(const Template& tmpl);

}  // namespace summary::templates
