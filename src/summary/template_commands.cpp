/*
 * Carries out the user interface's template commands: listing, reading, checking, saving and
 * deleting templates, and remembering the last one chosen. Each command takes its arguments from
 * the context, leaves the file work to the loader or the database work to SettingsRepository, and
 * turns the result into JSON or an error text. Saving is the one place where an id is rewritten;
 * the other commands use it exactly as it came in.
 */
#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/log.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "summary/command_bodies.h"
#include "summary/templates/loader.h"
#include "summary/transcript_passages.h"

namespace summary::bodies {
namespace {

using app::CommandContext;
using app::CommandResult;
using core::Json;
namespace loader = templates::loader;
constexpr const char* kTarget = "app_lib::summary::template_commands";
// Must stay an id that get_template can resolve, because it is returned when no choice is stored.
// The log text in api_get_last_template_id spells it out a second time.
constexpr const char* kDefaultTemplate = "standard_meeting";

// Missing text becomes an explicit JSON null, so the key is still present in the reply.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Reduces a requested id to word characters and underscores, since the id becomes a file name. It
// walks whole UTF-8 characters rather than bytes and copies the original bytes of those it keeps.
// The result can be empty, which the caller has to check.
std::string file_safe_template_id(std::string_view requested) {
  std::string out;
  for (std::int32_t at = 0, size = static_cast<std::int32_t>(requested.size()); at < size;) {
    const std::int32_t start = at;
    UChar32 c;
    // Moves `at` past one character, so [start, at) is its byte range: for a leading "é", start is
    // 0 and at becomes 2, and both bytes are kept or dropped together.
    U8_NEXT(requested.data(), at, size, c);
    // A negative value marks malformed UTF-8. The macro has already moved `at` on, so skipping
    // drops the bad bytes without stalling the loop: "a", a stray 0xFF, "b" yields "ab".
    if (c < 0) continue;
    if (c == '_' || passages::is_word_character(static_cast<char32_t>(c)))
      out.append(requested.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
  return out;
}

// Templates that fail to load are already left out by the loader, so one broken file does not fail
// the whole list. is_custom tells whether a custom file exists for the id, so it is also true for
// a built-in id that the user has overridden.
CommandResult api_list_templates(CommandContext&) {
  core::log::info(kTarget, "api_list_templates called");
  Json list = Json::array();
  for (const auto& info : loader::list_templates())
    list.push_back({{"id", info.id},
                    {"name", info.name},
                    {"description", info.description},
                    {"is_custom", loader::is_custom_template(info.id)}});
  core::log::info(kTarget, "Found {} available templates", list.size());
  return list;
}

// The short form: of each section only the title is returned. api_get_full_template returns the
// instructions and formats as well.
CommandResult api_get_template_details(CommandContext& ctx) {
  const std::string& id = ctx.args.text("templateId");
  core::log::info(kTarget, "api_get_template_details called for template_id: {}", id);
  auto tmpl = loader::get_template(id);
  if (!tmpl) return std::unexpected(tmpl.error());
  Json titles = Json::array();
  for (const auto& section : tmpl->sections) titles.push_back(section.title);
  core::log::info(kTarget, "Retrieved template details for '{}'", tmpl->name);
  return Json{{"id", id}, {"name", tmpl->name}, {"description", tmpl->description}, {"sections", titles}};
}

CommandResult api_get_full_template(CommandContext& ctx) {
  const std::string& id = ctx.args.text("templateId");
  core::log::info(kTarget, "api_get_full_template called for template_id: {}", id);
  auto tmpl = loader::get_template(id);
  if (!tmpl) return std::unexpected(tmpl.error());
  Json sections = Json::array();
  for (const auto& section : tmpl->sections) {
    Json item = {{"title", section.title}, {"instruction", section.instruction}, {"format", section.format}};
    // These two keys are left out when unset, unlike language_instruction and prompt below, which
    // are sent as null. A reader of the reply has to handle both forms.
    if (section.item_format) item["item_format"] = *section.item_format;
    if (section.example_item_format) item["example_item_format"] = *section.example_item_format;
    sections.push_back(std::move(item));
  }
  // The id is the one requested, not something read from the template, so it can be passed
  // straight back to the save or delete command.
  Json out = {{"id", id},
              {"name", tmpl->name},
              {"description", tmpl->description},
              {"language_instruction", optional_text(tmpl->language_instruction)},
              {"prompt", optional_text(tmpl->prompt)},
              {"is_custom", loader::is_custom_template(id)},
              {"sections", sections}};
  core::log::info(kTarget, "Retrieved full template data for '{}'", id);
  return out;
}

// A dry run: it applies the same check as saving but writes nothing, and returns the template's
// display name as a plain JSON string.
CommandResult api_validate_template(CommandContext& ctx) {
  core::log::info(kTarget, "api_validate_template called");
  auto tmpl = templates::validate_and_parse_template(ctx.args.text("templateJson"));
  if (!tmpl) {
    core::log::warn(kTarget, "Template validation failed: {}", tmpl.error());
    return std::unexpected(tmpl.error());
  }
  core::log::info(kTarget, "Template '{}' validated successfully", tmpl->name);
  return Json(tmpl->name);
}

// Both the id and the JSON are checked before the loader is called, so a rejected template leaves
// an existing file untouched. What gets written is the parsed template, not the text that was
// sent.
CommandResult api_save_custom_template(CommandContext& ctx) {
  const std::string& requested = ctx.args.text("templateId");
  core::log::info(kTarget, "api_save_custom_template called for template_id: {}", requested);
  const std::string id = file_safe_template_id(requested);
  if (id.empty())
    return std::unexpected(std::string("Template ID must contain at least one alphanumeric character or underscore"));
  // The id may now differ from the one asked for. The reply carries the final one as template_id,
  // and later calls must use that to find the file.
  if (id != requested) core::log::warn(kTarget, "Template ID was sanitized from '{}' to '{}'", requested, id);
  auto tmpl = templates::validate_and_parse_template(ctx.args.text("templateJson"));
  if (!tmpl) return std::unexpected(tmpl.error());
  if (auto saved = loader::save_custom_template(id, *tmpl); !saved) return std::unexpected(saved.error());
  core::log::info(kTarget, "Successfully saved custom template '{}'", id);
  return Json{
      {"message", fmt::format("Template '{}' saved successfully", id)}, {"status", "success"}, {"template_id", id}};
}

CommandResult api_delete_custom_template(CommandContext& ctx) {
  const std::string& id = ctx.args.text("templateId");
  core::log::info(kTarget, "api_delete_custom_template called for template_id: {}", id);
  // Refuses ids without a custom file, which protects bundled and built-in templates. If a custom
  // "daily_standup" hides the built-in one, deleting it succeeds, and the id then resolves to the
  // bundled or built-in template again.
  if (!loader::is_custom_template(id))
    return std::unexpected(fmt::format("Template '{}' is not a custom template and cannot be deleted", id));
  if (auto deleted = loader::delete_custom_template(id); !deleted) return std::unexpected(deleted.error());
  core::log::info(kTarget, "Successfully deleted custom template '{}'", id);
  return Json{{"message", fmt::format("Template '{}' deleted successfully", id)}, {"status", "success"}};
}

// Never reports an error: a failed database read and an absent value both lead to the default
// template, the first logged as a warning, the second as information.
CommandResult api_get_last_template_id(CommandContext& ctx) {
  core::log::info(kTarget, "api_get_last_template_id called");
  auto stored = database::repositories::SettingsRepository::get_last_template_id(*database::registered_pool(ctx.app));
  if (!stored) {
    core::log::warn(kTarget, "Failed to get last template ID: {}", stored.error().text());
    return Json(kDefaultTemplate);
  }
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // a value was stored. That is why the id below is reached through two dereferences.
  if (!*stored) {
    core::log::info(kTarget, "No last template ID found, returning default 'standard_meeting'");
    return Json(kDefaultTemplate);
  }
  core::log::info(kTarget, "Retrieved last template ID: {}", **stored);
  return Json(**stored);
}

// Unlike the read, a failed write is reported to the caller, as the choice would otherwise be lost
// unnoticed. The id is passed on without looking the template up.
CommandResult api_save_last_template_id(CommandContext& ctx) {
  const std::string& id = ctx.args.text("templateId");
  core::log::info(kTarget, "api_save_last_template_id called with template_id: {}", id);
  if (auto saved =
          database::repositories::SettingsRepository::save_last_template_id(*database::registered_pool(ctx.app), id);
      !saved) {
    core::log::warn(kTarget, "Failed to save last template ID: {}", saved.error().text());
    return std::unexpected(fmt::format("Failed to save template selection: {}", saved.error().text()));
  }
  core::log::info(kTarget, "Successfully saved last template ID: {}", id);
  return Json{{"message", "Template selection saved successfully"}, {"status", "success"}};
}

}  // namespace summary::bodies
