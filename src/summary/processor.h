#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancellation.h"
#include "llm/llm_client.h"
#include "llm/llm_task.h"
#include "core/clock.h"
#include "summary/prompts.h"
#include "summary/templates/types.h"

// One meeting transcript to one Markdown report: in one request, or for the local models, when the
// transcript does not fit their context, summarised chunk by chunk and combined first. The template, the
// meeting date, a spelling glossary and the language go into the final prompt.
namespace summary::processor {

struct SummaryRequest {
  std::string model;
  std::string transcript;
  // Appended to the final prompt when not empty; it never replaces the template.
  std::string user_context;
  std::string template_id;
  std::vector<std::string> glossary_terms;
  std::optional<std::string> language;      // a code, or "auto"
  std::optional<std::string> meeting_date;  // today's local date when absent
  std::optional<std::filesystem::path> app_data_dir;
  std::optional<core::CancellationToken> cancel_token;
};

struct SummaryResult {
  std::string markdown;
  std::int64_t chunk_count = 0;  // 1 in one pass, else the chunk summaries obtained
};

inline constexpr std::string_view kCancelled = "Summary generation was cancelled";

std::expected<SummaryResult, std::string> generate_meeting_summary(const llm::ChatClient& client,
                                                                   const llm::LlmTaskConfig& config,
                                                                   const SummaryRequest& request);

// Slices of whole characters of at most chunk_size tokens by the text's costs (llm::token_costs; without
// them, the estimate's) sharing about overlap tokens with the next, ended after a ". " or a space where one
// lies past the overlap.
std::vector<std::string> chunk_text(std::string_view text, std::size_t chunk_size, std::size_t overlap);
std::vector<std::string> chunk_text(std::string_view text, const llm::TokenCosts& costs, std::size_t chunk_size,
                                    std::size_t overlap);
// "- Spelling reference (…): A, B\n" from the trimmed terms, each once regardless of case, up to 1500
// bytes; "" without terms.
std::string glossary_line(const std::vector<std::string>& terms);
std::string clean_llm_markdown_output(std::string_view text);
// The first "# " line with every leading "# " and the surrounding white space removed.
std::optional<std::string> extract_meeting_name_from_markdown(std::string_view markdown);
// The final request's prompts: the system prompt of the template with the meeting's date, glossary and
// language, and the user prompt around the content (the transcript or the combined summary).
std::string final_system_prompt(const templates::Template& tmpl, const SummaryRequest& request,
                                const core::Clock& clock);
std::string final_user_prompt(const SummaryRequest& request, std::string_view content);

// llm::estimate_tokens (token_estimate.h).
std::uint64_t estimate_tokens(std::string_view text);

}  // namespace summary::processor
