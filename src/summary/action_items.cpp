/*
 * Has a language model read a meeting's transcript and stores the tasks it finds.
 * extract_for_meeting loads the transcript, resolves the model configuration and hands both to
 * ask_for_items, which sends the text whole, in parts or truncated, according to the token budget.
 * Each answer is cut down to its JSON array, parsed strictly and merged without duplicates.
 * Nothing is written until all parts have succeeded, and the update event follows the write. The
 * prompt and the parser depend on each other: the field names asked for in system_prompt are the
 * ones read_item looks up.
 */
#include "summary/action_items.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/app_handle.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "llm/llm_task.h"
#include "summary/meeting_material.h"
#include "summary/processor.h"

namespace summary::action_items {
namespace {

using core::Json;
using database::repositories::ExtractedActionItem;
namespace reader = core::json_reader;
constexpr const char* kTarget = "app_lib::summary::action_items";

// Shortens an answer to at most 200 characters for an error text, without splitting a UTF-8
// sequence.
std::string excerpt(std::string_view answer) {
  std::size_t chars = 0, at = 0;
  for (; at < answer.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted, so the loop can stop
    // only where a character begins. The 201st character ends it with at on its first byte: 250
    // ASCII letters give 200 bytes, while 200 two-byte letters pass whole as 400 bytes.
    if ((static_cast<unsigned char>(answer[at]) & 0xC0) != 0x80 && chars++ == 200) break;
  }
  return std::string(answer.substr(0, at));
}

// An absent field (null pointer) and a JSON null both succeed with an empty optional. A value that
// read_text refuses is an error, not treated as missing.
std::expected<std::optional<std::string>, std::string> optional_text(const Json* value) {
  if (!value || value->is_null()) return std::optional<std::string>();
  auto text = reader::read_text(*value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Accepts an object with named fields or an array in the order text, owner, due date. Both
// branches just set pointers into value, so the reading and error handling below is shared. text
// is set on every path that gets past the branches; owner and due may stay null.
std::expected<ExtractedActionItem, std::string> read_item(const Json& value) {
  ExtractedActionItem item;
  const Json* text = nullptr;
  const Json* owner = nullptr;
  const Json* due = nullptr;
  if (value.is_array()) {
    // Only the text is required, so ["Send report"] is valid and leaves owner and due date empty.
    // An empty array or one with four elements is refused.
    if (value.empty() || value.size() > 3)
      return std::unexpected(reader::invalid_length(value.size(), "struct ExtractedActionItem with 3 elements"));
    text = &value[0];
    if (value.size() > 1) owner = &value[1];
    if (value.size() > 2) due = &value[2];
  } else {
    if (auto object = reader::read_object(value, "ExtractedActionItem"); !object)
      return std::unexpected(object.error());
    auto field = reader::field(value, "text");
    if (!field) return std::unexpected(field.error());
    text = *field;
    owner = reader::optional_field(value, "owner");
    due = reader::optional_field(value, "due_date");
  }
  auto read_text = reader::read_text(*text);
  if (!read_text) return std::unexpected(read_text.error());
  item.text = std::move(*read_text);
  auto read_owner = optional_text(owner);
  if (!read_owner) return std::unexpected(read_owner.error());
  item.owner = std::move(*read_owner);
  auto read_due = optional_text(due);
  if (!read_due) return std::unexpected(read_due.error());
  item.due_date = std::move(*read_due);
  return item;
}

// Something besides white space, kept as written; else none.
std::optional<std::string> meaningful(const std::optional<std::string>& value) {
  if (!value || core::unicode::trim(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace

// A missing language and "auto" both ask for the transcript's own language; any other value is
// turned into a display name first.
std::string system_prompt(const std::optional<std::string>& language) {
  const std::string instruction =
      !language || *language == "auto"
          ? std::string("Write the \"text\" field in the same language as the transcript.")
          : fmt::format("Write the \"text\" field in {}.", llm::language_display_name(*language));
  // Doubled braces are fmt escapes and reach the model as single ones. The two real placeholders
  // take the language instruction and then kItemLimit, so their order must match the arguments.
  return fmt::format(
      "You extract action items from meeting transcripts.\n"
      "\n"
      "Find every concrete task, commitment, or follow-up that someone agreed to do. Rules:\n"
      "- Respond with ONLY a JSON array \u2014 no markdown fences, no commentary.\n"
      "- Each element: {{\"text\": string, \"owner\": string or null, \"due_date\": string or null}}\n"
      "- \"text\": short imperative description of the task.\n"
      "- \"owner\": the person responsible, exactly as they are named in the transcript (speaker label or spoken "
      "name), or null if unclear.\n"
      "- \"due_date\": the deadline as stated (ISO date like 2026-06-15 if explicit, otherwise the verbatim phrase "
      "such as \"next Friday\"), or null.\n"
      "- {}\n"
      "- At most {} items. Never invent tasks that were not discussed.\n"
      "- If there are no action items, respond with []",
      instruction, kItemLimit);
}

// Only a failed load is an error here. An empty transcript is returned as it is, and
// extract_for_meeting refuses it.
std::expected<std::string, std::string> transcript_lines(database::Pool& pool, std::string_view meeting_id) {
  auto segments = database::repositories::TranscriptsRepository::get_transcripts_for_meeting(pool, meeting_id);
  if (!segments) return std::unexpected(fmt::format("Failed to load transcripts: {}", segments.error().text()));
  return material::transcript_text(*segments);
}

// Tolerates text around the array, such as an introduction or code fences, by slicing from the
// first "[" to the last "]". In "ok [] end" these are at 3 and 4, so two characters are parsed and
// the result is an empty list, which is a success.
std::expected<std::vector<ExtractedActionItem>, std::string> parse_action_items_json(std::string_view answer) {
  const auto open = answer.find('[');
  if (open == std::string_view::npos)
    return std::unexpected(fmt::format("No JSON array in LLM response: {}", excerpt(answer)));
  const auto close = answer.rfind(']');
  // Covers an opening bracket with no closing one and a closing one that comes only before it, as
  // in "] [". Without the order check the length below would wrap around.
  if (close == std::string_view::npos || close < open)
    return std::unexpected(fmt::format("Unterminated JSON array in LLM response: {}", excerpt(answer)));
  auto parsed = reader::parse(answer.substr(open, close - open + 1));
  auto failed = [](const std::string& why) {
    return std::unexpected(fmt::format("Failed to parse action items JSON: {}", why));
  };
  if (!parsed) return failed(parsed.error());
  if (auto sequence = reader::read_sequence(*parsed); !sequence) return failed(sequence.error());
  std::vector<ExtractedActionItem> items;
  for (const auto& element : *parsed) {
    auto item = read_item(element);
    // One unreadable element fails the whole answer; the elements before it are dropped too.
    if (!item) return failed(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

namespace {

// The items of a transcript: asked of the whole, or of consecutive parts that each fit the model's context
// when it has a known one (a local model, a server that told its size), else of the truncated whole.
std::expected<std::vector<ExtractedActionItem>, std::string> ask_for_items(
    const llm::ChatClient& client, const llm::LlmTaskConfig& config, std::string_view meeting_id,
    std::string_view model, std::string_view title, const std::string& transcript,
    const std::optional<std::string>& language) {
  const std::uint64_t reserve = llm::reserve_within(config, kContextReserve);
  // The values are unsigned, so the comparison keeps a context smaller than the reserve from
  // wrapping to a huge budget. A context of 8000 with a reserve of 1500 leaves 6500; a context
  // equal to the reserve leaves 0.
  const std::uint64_t budget = config.context_tokens > reserve ? config.context_tokens - reserve : 0;
  // The same costs serve for counting and for cutting, so the parts are measured the way the total
  // was.
  const llm::TokenCosts costs = llm::token_costs(config, transcript);
  const std::uint64_t tokens = llm::total_tokens(costs);
  std::vector<std::string> parts;
  // With a budget of 6500, a transcript of 6000 tokens goes whole. One of 9000 is split if the
  // configuration allows it, else truncated. A budget of 0 can't be split and also takes the
  // truncating branch.
  if (tokens <= budget) {
    parts.push_back(transcript);
  } else if (config.split_to_fit && budget > 0) {
    parts = processor::chunk_text(transcript, costs, budget, 0);
  } else {
    parts.push_back(llm::truncate_to_token_budget(transcript, costs, budget));
  }
  core::log::info(kTarget,
                  "Action items for meeting {}: transcript of {} bytes, {} tokens, {} tokens available: {}",
                  meeting_id, transcript.size(), tokens, budget,
                  parts.size() == 1 && tokens <= budget ? std::string("sent whole")
                                                        : fmt::format("sent in {} parts", parts.size()));
  std::vector<ExtractedActionItem> items;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string user = fmt::format("Meeting: {}\n\n<transcript>\n{}\n</transcript>", title, parts[i]);
    auto answer = llm::run_llm_task(client, config, model, system_prompt(language), user, core::paths::app_data_dir());
    // A failure in any part gives up the items already gathered, so the caller never gets a
    // partial list that looks complete.
    if (!answer) return std::unexpected(answer.error());
    auto parsed = parse_action_items_json(*answer);
    if (!parsed) return std::unexpected(parsed.error());
    for (auto& item : *parsed) {
      // A task said in the overlap of two parts, or twice, is one task.
      const std::string folded = core::unicode::lower(core::unicode::trim(item.text));
      // The comparison ignores case and surrounding white space and covers earlier parts as well
      // as this one. The first occurrence stays, with its owner and due date; "Send report" and "
      // send REPORT" are one task.
      if (std::any_of(items.begin(), items.end(), [&](const ExtractedActionItem& seen) {
            return core::unicode::lower(core::unicode::trim(seen.text)) == folded;
          }))
        continue;
      items.push_back(std::move(item));
    }
  }
  return items;
}

}  // namespace

std::expected<std::vector<database::repositories::ActionItem>, std::string> extract_for_meeting(
    app::AppHandle& app, database::Pool& pool, std::string_view meeting_id, std::string_view provider,
    std::string_view model, const std::optional<std::string>& language, const llm::ChatClient& client) {
  auto transcript = transcript_lines(pool, meeting_id);
  if (!transcript) return std::unexpected(transcript.error());
  if (transcript->empty()) return std::unexpected(std::string("Meeting has no transcript"));
  std::string title;
  // The title only adds context to the prompt, so a failed lookup or an unknown meeting leaves it
  // empty instead of ending the extraction.
  if (auto meeting = database::repositories::MeetingsRepository::get_meeting_metadata(pool, meeting_id);
      meeting && *meeting)
    title = (*meeting)->title;
  auto config = llm::resolve_llm_config(app, pool, provider, model);
  if (!config) return std::unexpected(config.error());
  // Must come before the request, because ask_for_items computes its budget from this
  // configuration.
  llm::use_served_context(*config, model);
  auto parsed = ask_for_items(client, *config, meeting_id, model, title, *transcript, language);
  // When the error teaches something about the model's limits, the request is made once more from
  // the start, with budget and parts worked out again from config. A second failure is final.
  if (!parsed && llm::learned_from_refusal(*config, model, parsed.error()))
    parsed = ask_for_items(client, *config, meeting_id, model, title, *transcript, language);
  if (!parsed) return std::unexpected(parsed.error());
  core::log::info(kTarget, "Extracted {} action items for meeting {}", parsed->size(), meeting_id);

  std::vector<ExtractedActionItem> selected;
  for (auto& item : *parsed) {
    const std::string_view text = core::unicode::trim(item.text);
    // Blank items are skipped before the limit is counted, so three blanks followed by 25 tasks
    // still give 20. Since the limit also applies across parts, the earliest tasks in the answers
    // are the ones kept.
    if (text.empty()) continue;
    selected.push_back({std::string(text), meaningful(item.owner), meaningful(item.due_date)});
    if (selected.size() == kItemLimit) break;
  }
  // Runs even when nothing was selected, so an empty answer is also handed to the repository as
  // the new result.
  auto written = database::repositories::ActionItemsRepository::replace_ai_items(pool, meeting_id, selected);
  if (!written) return std::unexpected(fmt::format("Failed to save action items: {}", written.error().text()));
  // Sent after the write has succeeded, so a listener that reloads on the event reads the new
  // items.
  app.emit(std::string(kUpdatedEvent), Json{{"meetingId", meeting_id}});
  // The explicit move is needed to avoid a copy: the list is held inside written and isn't itself
  // a local variable.
  return std::move(*written);
}

}  // namespace summary::action_items
