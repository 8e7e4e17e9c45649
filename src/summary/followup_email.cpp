/*
 * Turns a stored meeting into a prompt and the model's answer into a subject and a body.
 * draft_followup_email gathers the heading, the report or else the transcript, and the open action
 * items, then cuts the report or transcript to the tokens left once the items are counted. The
 * request may run a second time if the first refusal taught something about the model.
 * parse_email_json then accepts whatever text came back, so a badly formed answer still gives a
 * draft.
 */
#include "summary/followup_email.h"

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "database/repositories/transcripts_repository.h"
#include "llm/llm_task.h"
#include "llm/token_estimate.h"
#include "summary/meeting_material.h"

namespace summary::followup_email {
namespace {

constexpr const char* kTarget = "app_lib::summary::followup_email";
// Tokens held back from the material for the prompt's fixed text and the answer, passed through
// reserve_within for the model at hand.
constexpr std::uint64_t kReserveTokens = 1800;

// An absent key and a value that is not a string both give an empty text, so the caller has one
// case to test instead of three.
std::string member_text(const core::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(core::unicode::trim(it->get_ref<const std::string&>()));
}

}  // namespace

core::Json to_json(const FollowupEmailDraft& draft) { return {{"subject", draft.subject}, {"body", draft.body}}; }

// Cutting from the first "{" to the last "}" drops any chatter or fences around the object: from
// 'Sure: {"subject":"Hi","body":"Text"} Done' only the braces and what they enclose are parsed.
FollowupEmailDraft parse_email_json(std::string_view answer, std::string_view title) {
  const std::string fallback_subject = fmt::format("Follow-up: {}", title);
  const FollowupEmailDraft fallback{fallback_subject, std::string(core::unicode::trim(answer))};
  const auto open = answer.find('{');
  const auto close = answer.rfind('}');
  // The last test catches a "}" that stands before the "{", where the length computed below would
  // wrap around.
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return fallback;
  auto json = core::json_reader::parse(answer.substr(open, close - open + 1));
  if (!json || !json->is_object()) return fallback;
  FollowupEmailDraft draft{member_text(*json, "subject"), member_text(*json, "body")};
  // A draft without a body is of no use, so the raw answer is shown instead; a missing subject
  // alone is only filled in, and the parsed body stays.
  if (draft.body.empty()) return fallback;
  if (draft.subject.empty()) draft.subject = fallback_subject;
  return draft;
}

std::string action_items_block(const std::vector<database::repositories::ActionItem>& items) {
  if (items.empty()) return {};
  std::string lines;
  for (const auto& item : items) {
    if (item.status != database::repositories::kActionItemOpen) continue;
    if (!lines.empty()) lines += '\n';
    // An item with both extras reads "- Send the plan (owner: Ops) (due: Friday)"; each bracket is
    // left out when its value is absent.
    lines += "- " + item.text;
    if (item.owner) lines += fmt::format(" (owner: {})", *item.owner);
    if (item.due_date) lines += fmt::format(" (due: {})", *item.due_date);
  }
  return fmt::format("\n\n<action_items>\n{}\n</action_items>", lines);
}

std::string system_prompt(const std::optional<std::string>& language) {
  // No language and "auto" mean the same thing here: the model follows the language of the
  // meeting.
  const std::string instruction = language && *language != "auto"
                                      ? fmt::format("Write the email in {}.", llm::language_display_name(*language))
                                      : std::string("Write the email in the same language as the meeting content.");
  // The doubled braces print as single ones; written singly, fmt would take them for a
  // placeholder.
  return fmt::format(
      "You draft follow-up emails after business meetings.\n"
      "\n"
      "From the meeting material, write a short professional follow-up email to the meeting participants. Rules:\n"
      "- Respond with ONLY a JSON object: {{\"subject\": string, \"body\": string}} \u2014 no markdown fences, no "
      "commentary.\n"
      "- The body is plain text (no markdown): a brief greeting, 1-2 sentences of thanks/context, the key outcomes "
      "and decisions as short lines, then open action items with their owners and due dates, and a brief closing.\n"
      "- {}\n"
      "- Only use facts from the provided material \u2014 never invent outcomes, names or dates.\n"
      "- Do not include a signature name; end after the closing phrase.\n"
      "- Keep it under 250 words.",
      instruction);
}

std::uint64_t material_tokens(const llm::LlmTaskConfig& config, std::string_view items_block) {
  const std::uint64_t reserve = llm::count_tokens(config, items_block) + llm::reserve_within(config, kReserveTokens);
  // The numbers are unsigned, so a reserve larger than the context has to be caught before
  // subtracting. With a context of 4096, 96 tokens of items and the full 1800 held back, 2200
  // remain.
  return config.context_tokens > reserve ? config.context_tokens - reserve : 0;
}

std::expected<FollowupEmailDraft, std::string> draft_followup_email(app::AppHandle& app, database::Pool& pool,
                                                                    const DraftRequest& request,
                                                                    const llm::ChatClient& client) {
  // A meeting without a row gives an empty title and date, and the draft goes on without them.
  const auto heading = material::meeting_heading(pool, request.meeting_id);
  std::string material;
  // With a report the transcript is never read: the report already says what the e-mail needs.
  if (auto report = material::stored_report(pool, request.meeting_id)) {
    material = fmt::format("<summary>\n{}\n</summary>", *report);
  } else {
    auto segments =
        database::repositories::TranscriptsRepository::get_transcripts_for_meeting(pool, request.meeting_id);
    if (!segments) return std::unexpected(fmt::format("Failed to load transcripts: {}", segments.error().text()));
    if (segments->empty()) return std::unexpected(std::string("Meeting has no summary or transcript"));
    material = fmt::format("<transcript>\n{}\n</transcript>", material::transcript_text(*segments));
  }
  auto items = database::repositories::ActionItemsRepository::list_for_meeting(pool, request.meeting_id);
  // Failing to read the items does not stop the draft; the prompt then simply lacks their block.
  const std::string block = items ? action_items_block(*items) : std::string();

  auto config = llm::resolve_llm_config(app, pool, request.provider, request.model);
  if (!config) return std::unexpected(config.error());
  // Has to come before the first draft, since the budget is worked out from this config.
  llm::use_served_context(*config, request.model);
  // Captures by reference and measures the material anew on each call, so a second run works with
  // the config as it stands by then.
  auto draft = [&]() {
    const std::string fitted = llm::truncate_to_token_budget(material, llm::token_costs(*config, material),
                                                             material_tokens(*config, block));
    std::string user = fmt::format("Meeting: {}", heading.title);
    if (!heading.date.empty()) user += fmt::format(" ({})", heading.date);
    // The items follow the cut material and were already counted in its budget, so trimming does
    // not touch them.
    user += fmt::format("\n\n{}{}", fitted, block);
    core::log::info(kTarget, "Drafting follow-up email for meeting {}", request.meeting_id);
    return llm::run_llm_task(client, *config, request.model, system_prompt(request.language), user,
                             core::paths::app_data_dir());
  };
  auto answer = draft();
  // One retry at most, and only when the refusal taught something; any other failure goes back to
  // the caller at once.
  if (!answer && llm::learned_from_refusal(*config, request.model, answer.error())) answer = draft();
  if (!answer) return std::unexpected(answer.error());
  return parse_email_json(*answer, heading.title);
}

}  // namespace summary::followup_email
