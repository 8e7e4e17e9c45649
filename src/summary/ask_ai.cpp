/*
 * Answers a question about one meeting by sending a language model the transcript, any stored
 * report and the recent chat. ask_meeting gathers the material once and passes it to answer_with,
 * which budgets the transcript, picks the whole text, relevant passages or a truncated text, and
 * runs the request. The other inputs are counted first, and the transcript gets what is left of
 * the context. If a refusal reveals something about the model's limits, the same material is
 * budgeted and sent a second time.
 */
#include "summary/ask_ai.h"

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "database/repositories/transcripts_repository.h"
#include "llm/llm_task.h"
#include "llm/token_estimate.h"
#include "summary/meeting_material.h"
#include "summary/transcript_passages.h"

namespace summary::ask_ai {
namespace {

namespace reader = core::json_reader;
constexpr const char* kTarget = "app_lib::summary::ask_ai";
// Counts turns, not exchanges: eight entries are four questions with their answers. kHistoryChars
// then limits each turn separately.
constexpr std::size_t kHistoryWindow = 8;
constexpr std::size_t kHistoryChars = 2000;
constexpr std::uint64_t kReserveTokens = 2000;

// Has no closing punctuation because build_prompts may add " and summary" before the rules follow.
constexpr std::string_view kSystemOpening =
    "You are a meeting assistant. Answer questions about the meeting below using ONLY the provided transcript";
constexpr std::string_view kSystemRules =
    " . Reference speakers by name when it helps. If the answer is not in the meeting, say so plainly \u2014 never "
    "invent details. Answer in the language of the question. Be concise; use short bullet points for lists.";
// Added only for selected passages, so that the model doesn't take a gap in the excerpts for
// something the meeting never covered.
constexpr std::string_view kExcerptNote =
    " The meeting is too long to show in full: the transcript below holds its opening and the passages most "
    "relevant to the question, each headed by its time, with [\u2026] where text was left out. If these passages "
    "don't contain the answer, say it isn't in the excerpts shown rather than that it wasn't discussed.";

// A follow-up like "why?" is about the user's previous question, so its words count too.
std::string passage_query(std::string_view question, const std::vector<ChatMessage>& history) {
  // Stays empty when the history holds no user turn; the query is then the question and a trailing
  // space. Otherwise "why?" after "Who owns the budget?" gives "why? Who owns the budget?".
  std::string_view previous;
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    if (it->role != "assistant") {
      previous = it->content;
      break;
    }
  return fmt::format("{} {}", question, previous);
}

}  // namespace

// Takes both shapes a turn may arrive in and reads them through the same two pointers, which refer
// into value. Any role text is accepted here; its meaning is settled where the history is used.
std::expected<ChatMessage, std::string> read_chat_message(const core::Json& value) {
  const core::Json* role = nullptr;
  const core::Json* content = nullptr;
  if (value.is_array()) {
    // Unlike the object form, the pair has no names to go by, so exactly two elements are
    // required.
    if (value.size() != 2)
      return std::unexpected(reader::invalid_length(value.size(), "struct ChatMessage with 2 elements"));
    role = &value[0];
    content = &value[1];
  } else {
    if (auto object = reader::read_object(value, "ChatMessage"); !object) return std::unexpected(object.error());
    auto role_field = reader::field(value, "role");
    if (!role_field) return std::unexpected(role_field.error());
    auto content_field = reader::field(value, "content");
    if (!content_field) return std::unexpected(content_field.error());
    role = *role_field;
    content = *content_field;
  }
  auto role_text = reader::read_text(*role);
  if (!role_text) return std::unexpected(role_text.error());
  auto content_text = reader::read_text(*content);
  if (!content_text) return std::unexpected(content_text.error());
  return ChatMessage{std::move(*role_text), std::move(*content_text)};
}

std::string history_text(const std::vector<ChatMessage>& history) {
  // The comparison avoids unsigned wrap for short chats. Eleven turns give 3, so entries 3 to 10
  // are used; eight or fewer start at 0.
  const std::size_t from = history.size() > kHistoryWindow ? history.size() - kHistoryWindow : 0;
  std::string out;
  for (std::size_t at = from; at < history.size(); ++at) {
    const auto& entry = history[at];
    // Blank turns are dropped after the window is chosen and aren't replaced by older ones, so
    // fewer than eight lines may result.
    if (core::unicode::trim(entry.content).empty()) continue;
    // Testing out rather than the index avoids a leading line break when the first turns of the
    // window were blank.
    if (!out.empty()) out += '\n';
    out += fmt::format("{}: {}", entry.role == "assistant" ? "Assistant" : "User",
                       passages::first_chars(entry.content, kHistoryChars));
  }
  return out;
}

// Everything else in the prompt is counted before the transcript, so a long report or history
// shrinks the transcript's share. With a context of 8000, a summary of 500, a history of 300, a
// question of 20 and a reserve of 2000, 5180 tokens remain.
TranscriptBudget transcript_budget(const llm::LlmTaskConfig& config, std::string_view summary,
                                   std::string_view history, std::string_view question, std::string_view transcript) {
  const std::uint64_t reserve = llm::count_tokens(config, summary) + llm::count_tokens(config, history) +
                                llm::count_tokens(config, question) + llm::reserve_within(config, kReserveTokens);
  // If the other inputs fill the context, the budget is 0 instead of an unsigned wrap.
  const std::uint64_t available = config.context_tokens > reserve ? config.context_tokens - reserve : 0;
  const auto costs = llm::token_costs(config, transcript);
  // The values follow the field order of TranscriptBudget. Tokens decide whether the text fits and
  // bytes limit the passage selection.
  return {available, llm::bytes_for_tokens(transcript, costs, available), llm::total_tokens(costs)};
}

// Puts instructions, title and date in the system prompt and the material in the user prompt, with
// the question last. Optional parts leave no empty tags or headings behind.
Prompts build_prompts(const PromptInput& input) {
  Prompts prompts;
  prompts.system = kSystemOpening;
  if (input.summary) prompts.system += " and summary";
  prompts.system += kSystemRules;
  if (input.excerpt) prompts.system += kExcerptNote;
  prompts.system += "\n\nMeeting: ";
  prompts.system += input.title;
  if (!input.date.empty()) prompts.system += fmt::format(" ({})", input.date);

  // Presence decides, not length: a summary that is set but empty still gets its block, and the
  // system prompt mentions it too.
  if (input.summary) prompts.user = fmt::format("<summary>\n{}\n</summary>\n\n", *input.summary);
  prompts.user += fmt::format("<transcript>\n{}\n</transcript>\n\n", input.transcript);
  if (!input.history.empty()) prompts.user += fmt::format("Previous conversation:\n{}\n\n", input.history);
  prompts.user += "Question: ";
  prompts.user += input.question;
  return prompts;
}

namespace {

// The question asked of the whole transcript when it fits the model's context, else of its most relevant
// passages, else of its truncated whole.
std::expected<std::string, std::string> answer_with(const llm::ChatClient& client, const llm::LlmTaskConfig& config,
                                                    const Question& asked,
                                                    const std::vector<database::repositories::Transcript>& segments,
                                                    const std::string& full, const material::MeetingHeading& heading,
                                                    const std::optional<std::string>& summary,
                                                    const std::string& history, const std::string& question) {
  const auto budget =
      transcript_budget(config, summary ? std::string_view(*summary) : "", history, question, full);
  std::string transcript;
  bool excerpt = false;
  // An exact fit still counts as fitting and sends the full transcript without the excerpt note.
  if (budget.transcript_tokens <= budget.tokens) {
    transcript = full;
  } else if (auto passages =
                 passages::select_relevant_passages(segments, passage_query(question, asked.history), budget.bytes)) {
    core::log::info(kTarget, "Ask AI: transcript {} chars over budget {}, sending {} chars of relevant passages",
                    full.size(), budget.bytes, passages->size());
    transcript = std::move(*passages);
    excerpt = true;
  } else {
    // Reached when the transcript is too long and no passages were selected. excerpt stays false,
    // so the note about selected passages is left out.
    transcript = llm::truncate_to_token_budget(full, llm::token_costs(config, full), budget.tokens);
  }

  // The initialiser follows the field order of PromptInput. Its views point at strings that
  // outlive the call, and the returned Prompts owns its text.
  const auto prompts =
      build_prompts({heading.title, heading.date, summary ? std::optional<std::string_view>(*summary) : std::nullopt,
                     transcript, excerpt, history, question});
  core::log::info(kTarget,
                  "Ask AI for meeting {}: question {} chars, transcript {} chars ({} tokens of {} available), "
                  "history {} chars",
                  asked.meeting_id, question.size(), transcript.size(), budget.transcript_tokens, budget.tokens,
                  history.size());
  return llm::run_llm_task(client, config, asked.model, prompts.system, prompts.user, core::paths::app_data_dir());
}

}  // namespace

std::expected<std::string, std::string> ask_meeting(app::AppHandle& app, database::Pool& pool, const Question& asked,
                                                    const llm::ChatClient& client) {
  // The trimmed copy is used from here on for counting, passage search and prompt, so a question
  // of white space alone is refused before anything is loaded.
  const std::string question(core::unicode::trim(asked.question));
  if (question.empty()) return std::unexpected(std::string("Question must not be empty"));
  auto segments = database::repositories::TranscriptsRepository::get_transcripts_for_meeting(pool, asked.meeting_id);
  if (!segments) return std::unexpected(fmt::format("Failed to load transcripts: {}", segments.error().text()));
  if (segments->empty()) return std::unexpected(std::string("Meeting has no transcript"));
  const std::string full = material::transcript_text(*segments);
  const auto heading = material::meeting_heading(pool, asked.meeting_id);
  const auto summary = material::stored_report(pool, asked.meeting_id);
  // The history is reduced once and reused by both attempts; passage_query still searches the
  // complete history in asked.
  const std::string history = history_text(asked.history);

  auto config = llm::resolve_llm_config(app, pool, asked.provider, asked.model);
  if (!config) return std::unexpected(config.error());
  // Has to run before answer_with, which takes its token budget from this configuration.
  llm::use_served_context(*config, asked.model);
  auto answer = answer_with(client, *config, asked, *segments, full, heading, summary, history, question);
  // At most one retry follows, and only if the refusal taught something. answer_with then
  // recomputes the budget from config, so it may choose passages where the first attempt sent the
  // whole transcript.
  if (!answer && llm::learned_from_refusal(*config, asked.model, answer.error()))
    answer = answer_with(client, *config, asked, *segments, full, heading, summary, history, question);
  if (!answer) return std::unexpected(answer.error());
  return std::string(core::unicode::trim(*answer));
}

}  // namespace summary::ask_ai
