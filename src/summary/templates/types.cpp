/*
 * Reads summary templates from JSON text, checks them, renders them as headings and instructions
 * for the model, and writes them back as JSON. Reading goes over the text twice: the JSON parser
 * yields the values, then Positions scans the same bytes for where objects and members end.
 * TemplateReader pairs the two by order alone, so both must meet objects and members in the same
 * sequence. The first error ends the reading and comes back as a message. Rules on content are
 * checked separately, once a whole Template exists.
 */
#include "summary/templates/types.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_reader.h"
#include "core/unicode_text.h"

namespace summary::templates {
namespace {

using core::Json;
namespace reader = core::json_reader;

// Where each object of a well-formed JSON text ends and where each of its members' values ends, in the
// order the objects open, so a reading error can name the line and column the reader had reached.
class Positions {
 public:
  // For the text {"a":1,"b":{}} entry 0 is the outer object, with a ending at index 5, b at 12 and
  // its close at 13; entry 1 is the inner one, closing at 12 with no members.
  struct Object {
    std::size_t close = 0;                                         // index of its "}"
    std::vector<std::pair<std::string, std::size_t>> members;      // key, index of the value's last byte
    std::optional<std::pair<std::string, std::size_t>> duplicate;  // first key given twice, its last quote
  };

  // The text must already have passed the JSON parser: the scan checks no syntax and looks only
  // for the bytes that end a value. It keeps a view, so the text has to outlive this object.
  explicit Positions(std::string_view text) : text_(text) { value(skip(0)); }

  const std::vector<Object>& objects() const { return objects_; }

  // "line L column C" of the byte at `index`, columns counted in characters from 1.
  std::string at(std::size_t index) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i <= index && i < text_.size(); ++i) {
      unsigned char byte = static_cast<unsigned char>(text_[i]);
      if (text_[i] == '\n') {
        ++line, column = 0;
      } else if ((byte & 0xC0) != 0x80) {
        ++column;
      }
    }
    return fmt::format("line {} column {}", line, column);
  }

 private:
  std::size_t skip(std::size_t i) const {
    while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
    return i;
  }
  // Index just past the string that opens at i.
  std::size_t string_end(std::size_t i) const {
    for (++i; i < text_.size(); ++i) {
      // The byte after a backslash is passed over unseen, so an escaped quote does not end the
      // string.
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return text_.size();
  }
  // Index just past the value that starts at i.
  std::size_t value(std::size_t i) {
    if (i >= text_.size()) return i;
    if (text_[i] == '"') return string_end(i);
    if (text_[i] == '{') return object(i);
    if (text_[i] == '[') {
      i = skip(i + 1);
      while (i < text_.size() && text_[i] != ']') {
        // Elements leave no offsets of their own, but passing them through value() registers the
        // objects among them in opening order.
        i = skip(value(i));
        if (i < text_.size() && text_[i] == ',') i = skip(i + 1);
      }
      return i + 1;
    }
    while (i < text_.size() && std::string_view(",}] \t\r\n").find(text_[i]) == std::string_view::npos) ++i;
    return i;
  }
  std::size_t object(std::size_t i) {
    // The entry is claimed before the members are scanned, so a parent precedes the objects inside
    // it. Nested calls append to objects_ and can move its storage, which is why the record is
    // built in a local and stored by index at the end.
    const std::size_t slot = objects_.size();
    objects_.emplace_back();
    Object current;
    i = skip(i + 1);
    while (i < text_.size() && text_[i] == '"') {
      std::size_t key_end = string_end(i);
      // Decoding the key makes different spellings of it equal: one written with a Unicode escape
      // still counts as a repeat of the plain one.
      std::string key = Json::parse(text_.substr(i, key_end - i)).get<std::string>();
      i = skip(key_end);
      i = skip(i + 1);  // the colon
      std::size_t end = value(i);
      for (const auto& member : current.members)
        if (member.first == key && !current.duplicate) current.duplicate.emplace(key, key_end - 1);
      // The key is moved away here, so the comparison with the earlier members has to come first.
      // end is one past the value, hence the minus 1.
      current.members.emplace_back(std::move(key), end - 1);
      i = skip(end);
      if (i < text_.size() && text_[i] == ',') i = skip(i + 1);
    }
    current.close = i;
    objects_[slot] = std::move(current);
    return i + 1;
  }

  std::string_view text_;
  std::vector<Object> objects_;
};

// Reads the records from the parsed value, counting objects in the order they open to find positions.
class TemplateReader {
 public:
  // Both arguments are kept by reference and must outlive the reader, and positions must come from
  // the text that root was parsed from.
  TemplateReader(const Json& root, const Positions& positions) : root_(root), positions_(positions) {}

  std::expected<Template, std::string> read() {
    Template out;
    auto object = begin(root_, "struct Template", positions_.objects().empty() ? 0 : 0);
    if (!object) return std::unexpected(object.error());
    const Positions::Object& where = **object;
    // Flags, not empty strings, tell a missing key from an empty value: the reader accepts "" and
    // leaves it to validate() to refuse.
    bool name = false, description = false;
    std::size_t member_index = 0;
    for (const auto& item : root_.items()) {
      // The n-th parsed member takes the n-th recorded offset, so the index advances for unknown
      // keys too. This needs items() to give the members in text order.
      const std::size_t value_end = where.members[member_index++].second;
      const std::string& key = item.key();
      std::expected<void, std::string> read_ok;
      if (key == "name") {
        read_ok = text(item.value(), out.name, value_end), name = true;
      } else if (key == "description") {
        read_ok = text(item.value(), out.description, value_end), description = true;
      } else if (key == "language_instruction") {
        read_ok = optional_text(item.value(), out.language_instruction, value_end);
      } else if (key == "prompt") {
        read_ok = optional_text(item.value(), out.prompt, value_end);
      } else if (key == "sections") {
        read_ok = sections(item.value(), out.sections, value_end);
      } else {
        skip_objects(item.value());
      }
      if (!read_ok) return std::unexpected(read_ok.error());
    }
    if (!name) return fail(reader::missing_field("name"), where.close);
    if (!description) return fail(reader::missing_field("description"), where.close);
    return out;
  }

 private:
  std::unexpected<std::string> fail(const std::string& message, std::size_t index) const {
    return std::unexpected(fmt::format("{} at {}", message, positions_.at(index)));
  }

  // Takes the next object in opening order; refuses anything else.
  std::expected<const Positions::Object*, std::string> begin(const Json& value, std::string_view expected,
                                                             std::size_t value_end) {
    if (!value.is_object()) return fail(reader::invalid_type(value, expected), value_end);
    const Positions::Object& object = positions_.objects().at(next_object_++);
    // Refused before any member is read, whether or not the reader knows the key, and reported at
    // the closing quote of the repeat: column 10 for {"x":1,"x":2}.
    if (object.duplicate) return fail(reader::duplicate_field(object.duplicate->first), object.duplicate->second);
    return &object;
  }

  // Objects inside ignored members still take their place in the opening order.
  void skip_objects(const Json& value) {
    // The object counts before its children, as Positions claims its entries. Arrays do not count
    // but are searched, since they may hold objects.
    if (value.is_object()) ++next_object_;
    if (value.is_structured())
      for (const auto& child : value) skip_objects(child);
  }

  std::expected<void, std::string> text(const Json& value, std::string& out, std::size_t value_end) const {
    if (!value.is_string()) return fail(reader::invalid_type(value, "a string"), value_end);
    out = value.get<std::string>();
    return {};
  }
  std::expected<void, std::string> optional_text(const Json& value, std::optional<std::string>& out,
                                                 std::size_t value_end) const {
    // An explicit null reads the same as an absent key.
    if (value.is_null()) {
      out.reset();
      return {};
    }
    std::string read_value;
    auto ok = text(value, read_value, value_end);
    if (ok) out = std::move(read_value);
    return ok;
  }

  std::expected<void, std::string> sections(const Json& value, std::vector<TemplateSection>& out,
                                            std::size_t value_end) {
    out.clear();
    // A null list reads as an empty one, like a missing key. Whether a template may go without
    // sections is decided in validate().
    if (value.is_null()) return {};
    if (!value.is_array()) return fail(reader::invalid_type(value, "a sequence"), value_end);
    for (const auto& element : value) {
      // Positions keeps ends of member values only, so an element that is not an object is
      // reported at the end of the whole array.
      auto section = read_section(element, value_end);
      if (!section) return std::unexpected(section.error());
      out.push_back(std::move(*section));
    }
    return {};
  }

  std::expected<TemplateSection, std::string> read_section(const Json& value, std::size_t array_end) {
    auto object = begin(value, "struct TemplateSection", array_end);
    if (!object) return std::unexpected(object.error());
    const Positions::Object& where = **object;
    TemplateSection out;
    bool title = false, instruction = false, format = false;
    std::size_t member_index = 0;
    for (const auto& item : value.items()) {
      const std::size_t value_end = where.members[member_index++].second;
      const std::string& key = item.key();
      std::expected<void, std::string> read_ok;
      if (key == "title") {
        read_ok = text(item.value(), out.title, value_end), title = true;
      } else if (key == "instruction") {
        read_ok = text(item.value(), out.instruction, value_end), instruction = true;
      } else if (key == "format") {
        // Any string passes as the format here; validate() holds it to the three allowed words.
        read_ok = text(item.value(), out.format, value_end), format = true;
      } else if (key == "item_format") {
        read_ok = optional_text(item.value(), out.item_format, value_end);
      } else if (key == "example_item_format") {
        read_ok = optional_text(item.value(), out.example_item_format, value_end);
      } else {
        skip_objects(item.value());
      }
      if (!read_ok) return std::unexpected(read_ok.error());
    }
    if (!title) return fail(reader::missing_field("title"), where.close);
    if (!instruction) return fail(reader::missing_field("instruction"), where.close);
    if (!format) return fail(reader::missing_field("format"), where.close);
    return out;
  }

  const Json& root_;
  const Positions& positions_;
  // Index of the next object to be met. begin() and skip_objects() move it forward and nothing
  // sets it back, so a reader serves for one read().
  std::size_t next_object_ = 0;
};

}  // namespace

std::expected<void, std::string> Template::validate() const {
  if (name.empty()) return std::unexpected(std::string("Template name cannot be empty"));
  if (description.empty()) return std::unexpected(std::string("Template description cannot be empty"));
  // A usable prompt ends the checks here, so the sections of such a template may be absent or
  // break the rules below without being refused.
  if (is_prompt_template()) return {};
  if (sections.empty()) return std::unexpected(std::string("Template must have at least one section or a prompt"));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& section = sections[i];
    // The index counts from 0, so the first section is "Section 0" here, while the rendered
    // headings start at 1. The later messages can use the title because it is known not to be
    // empty by then.
    if (section.title.empty()) return std::unexpected(fmt::format("Section {} has empty title", i));
    if (section.instruction.empty())
      return std::unexpected(fmt::format("Section '{}' has empty instruction", section.title));
    if (section.format != "paragraph" && section.format != "list" && section.format != "string")
      return std::unexpected(
          fmt::format("Section '{}' has invalid format '{}'. Must be 'paragraph', 'list', or 'string'", section.title,
                      section.format));
  }
  return {};
}

// A prompt of spaces alone counts as none, so such a template still needs sections.
bool Template::is_prompt_template() const { return prompt && !core::unicode::trim(*prompt).empty(); }

std::string Template::to_markdown_structure() const {
  std::string out = "# <Add Title here>\n\n";
  // The placeholders carry numbers instead of titles. to_section_instructions() refers to them by
  // the same numbers, so both must keep counting from 1.
  for (std::size_t i = 1; i <= sections.size(); ++i) out += fmt::format("## <Section {}>\n\n", i);
  return out;
}

std::string Template::to_section_instructions() const {
  std::string out;
  if (language_instruction) out += fmt::format("**Language:** {}\n\n", *language_instruction);
  out +=
      "- **For the main title (`# [AI-Generated Title]`):** Analyze the entire transcript and create a concise, "
      "descriptive title for the meeting.\n";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& section = sections[i];
    out += fmt::format(
        "- **`<Section {}>` \u2192 replace heading text with \"{}\" (translated to match the transcript language), "
        "keeping the `## ` heading prefix:** {}.\n",
        i + 1, section.title, section.instruction);
    // Presence decides, not content: an empty item_format still wins over the example. If neither
    // is set, the reference names an empty optional and no table line is written.
    const auto& items = section.item_format ? section.item_format : section.example_item_format;
    if (items)
      out += fmt::format(
          "  - Items in this section should follow this table structure (translate the column headers to match the "
          "transcript language): `{}`.\n",
          *items);
  }
  return out;
}

std::expected<Template, std::string> read_template(std::string_view json_text) {
  Json root;
  try {
    root = Json::parse(json_text);
  } catch (const Json::exception& error) {
    std::string what = error.what();
    // Cuts the library's tag, such as "[json.exception.parse_error.101] ", so the message begins
    // with its own words.
    if (what.starts_with("[json.exception.")) what.erase(0, what.find("] ") + 2);
    return std::unexpected(what);
  }
  // Reached only with text the parser accepted, which the scan relies on.
  Positions positions(json_text);
  return TemplateReader(root, positions).read();
}

std::expected<Template, std::string> validate_and_parse_template(std::string_view json_text) {
  auto parsed = read_template(json_text);
  if (!parsed) return std::unexpected("Failed to parse template JSON: " + parsed.error());
  // A text with just a name and a description reads without error, leaves sections empty, and is
  // refused here for having neither a section nor a prompt.
  if (auto valid = parsed->validate(); !valid) return std::unexpected(valid.error());
  return parsed;
}

std::string write_template(const Template& tmpl) {
  Json out = Json::object();
  out["name"] = tmpl.name;
  out["description"] = tmpl.description;
  if (tmpl.language_instruction) out["language_instruction"] = *tmpl.language_instruction;
  if (tmpl.prompt) out["prompt"] = *tmpl.prompt;
  // Written even when empty. name and description are likewise written without a test, because
  // read_template() refuses a text that lacks them.
  out["sections"] = Json::array();
  for (const auto& section : tmpl.sections) {
    Json item = Json::object();
    item["title"] = section.title;
    item["instruction"] = section.instruction;
    item["format"] = section.format;
    if (section.item_format) item["item_format"] = *section.item_format;
    if (section.example_item_format) item["example_item_format"] = *section.example_item_format;
    out["sections"].push_back(std::move(item));
  }
  // dump() throws on a string that is not valid UTF-8, so the fields must hold valid text.
  return out.dump(2);
}

}  // namespace summary::templates
