#include "summary/processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "core/log.h"
#include "core/unicode_text.h"
#include "llm/builtin/reasoning.h"
#include "llm/token_estimate.h"
#include "summary/templates/loader.h"

namespace summary::processor {
namespace {

constexpr const char* kTarget = "app_lib::summary::processor";
// The chunk leaves this many tokens of the context to the prompt and the answer.
constexpr std::uint64_t kChunkReserve = 300;
constexpr std::size_t kChunkOverlap = 100;
constexpr std::size_t kGlossaryBytes = 1500;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "{fidelity}" first, then "{}", each everywhere.
std::string fill(std::string_view prompt, std::string_view content) {
  return replace_all(replace_all(std::string(prompt), "{fidelity}", prompts::kFidelity), "{}", content);
}

std::string today_local(const core::Clock& clock) {
  std::time_t now = std::chrono::system_clock::to_time_t(clock.system_now());
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

bool is_cancelled(const SummaryRequest& request) {
  return request.cancel_token && request.cancel_token->is_cancelled();
}

std::expected<std::string, std::string> ask(const llm::ChatClient& client, const llm::LlmTaskConfig& config,
                                            const SummaryRequest& request, std::string_view system,
                                            std::string_view user) {
  return llm::run_llm_task(client, config, request.model, system, user, request.app_data_dir, request.cancel_token);
}

std::string system_prompt(const templates::Template& tmpl, const SummaryRequest& request, const std::string& metadata) {
  const bool automatic = !request.language || *request.language == "auto";
  const std::string language = automatic ? "" : llm::language_display_name(*request.language);
  if (tmpl.is_prompt_template()) {
    const std::string rule = automatic ? std::string(prompts::kLanguageRule8Auto)
                                       : fmt::format(fmt::runtime(prompts::kLanguageRule8Named), language, language);
    return fmt::format(fmt::runtime(prompts::kPromptTemplateSystem), metadata, prompts::kFidelity, rule,
                       core::unicode::trim(*tmpl.prompt));
  }
  const std::string rule = automatic
                               ? std::string(prompts::kLanguageRule9Auto)
                               : fmt::format(fmt::runtime(prompts::kLanguageRule9Named), language, language, language);
  const std::string requirement =
      tmpl.language_instruction ? fmt::format(fmt::runtime(prompts::kLanguageRequirement), *tmpl.language_instruction)
                                : std::string();
  return fmt::format(fmt::runtime(prompts::kSectionTemplateSystem), requirement, metadata, prompts::kFidelity, rule,
                     tmpl.to_section_instructions(), tmpl.to_markdown_structure());
}

// The chunk summaries joined and combined; the content of the final request and the chunk count.
std::expected<SummaryResult, std::string> summarise_in_chunks(const llm::ChatClient& client,
                                                              const llm::LlmTaskConfig& config,
                                                              const SummaryRequest& request, std::uint64_t estimate) {
  const std::uint64_t threshold = config.context_tokens;
  core::log::info(kTarget, "Using multi-level summarization (tokens: {} exceeds threshold: {})", estimate, threshold);
  // A threshold at or below the reserve leaves no room for a chunk: no chunks, and the run fails below.
  const std::size_t chunk_size = threshold > kChunkReserve ? threshold - kChunkReserve : 0;
  // An overlap of half the chunk or more would move each chunk on by a single character.
  const std::size_t overlap = std::min(kChunkOverlap, chunk_size == 0 ? 0 : (chunk_size - 1) / 2);
  const auto chunks = chunk_text(request.transcript, chunk_size, overlap);
  core::log::info(kTarget, "Split transcript into {} chunks", chunks.size());
  std::vector<std::string> summaries;
  const std::size_t n = chunks.size();
  for (std::size_t i = 1; i <= n; ++i) {
    if (is_cancelled(request)) {
      core::log::info(kTarget, "Summary generation cancelled during chunk {}/{}", i, n);
      return std::unexpected(std::string(kCancelled));
    }
    core::log::info(kTarget, "Processing chunk {}/{}", i, n);
    auto answer = ask(client, config, request, prompts::kChunkSystem, fill(prompts::kChunk, chunks[i - 1]));
    if (answer) {
      summaries.push_back(std::move(*answer));
      core::log::info(kTarget, "\u2713 Chunk {}/{} processed successfully", i, n);
    } else if (is_cancelled(request)) {
      // Told by the run's token, not by the words of the failure.
      return std::unexpected(answer.error());
    } else {
      core::log::error(kTarget, "Failed processing chunk {}/{}: {}", i, n, answer.error());
    }
  }
  if (summaries.empty())
    return std::unexpected(std::string("Multi-level summarization failed: No chunks were processed successfully."));
  core::log::info(kTarget, "Successfully processed {} out of {} chunks", summaries.size(), n);
  const auto count = static_cast<std::int64_t>(summaries.size());
  if (summaries.size() == 1) return SummaryResult{std::move(summaries.front()), count};
  core::log::info(kTarget, "Combining {} chunk summaries into cohesive summary", summaries.size());
  std::string joined;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (i > 0) joined += prompts::kChunkSeparator;
    joined += summaries[i];
  }
  auto combined = ask(client, config, request, prompts::kCombineSystem, fill(prompts::kCombine, joined));
  if (!combined) return std::unexpected(combined.error());
  return SummaryResult{std::move(*combined), count};
}

}  // namespace

std::uint64_t estimate_tokens(std::string_view text) { return llm::estimate_tokens(text); }

std::expected<SummaryResult, std::string> generate_meeting_summary(const llm::ChatClient& client,
                                                                   const llm::LlmTaskConfig& config,
                                                                   const SummaryRequest& request) {
  if (is_cancelled(request)) return std::unexpected(std::string(kCancelled));
  core::log::info(kTarget, "Starting summary generation with provider: {}, model: {}",
                  llm::provider_debug_name(config.provider), request.model);
  const std::uint64_t estimate = estimate_tokens(request.transcript);
  core::log::info(kTarget, "Transcript length: {} tokens", estimate);
  const bool local = config.provider == llm::LLMProvider::Ollama || config.provider == llm::LLMProvider::BuiltInAI;
  SummaryResult content;
  if (local && estimate >= config.context_tokens) {
    auto chunked = summarise_in_chunks(client, config, request, estimate);
    if (!chunked) return std::unexpected(chunked.error());
    content = std::move(*chunked);
  } else {
    core::log::info(kTarget, "Using single-pass summarization (tokens: {}, threshold: {})", estimate,
                    config.context_tokens);
    content = {request.transcript, 1};
  }

  core::log::info(kTarget, "Generating final markdown report with template: {}", request.template_id);
  auto tmpl = templates::loader::get_template(request.template_id);
  if (!tmpl) return std::unexpected(fmt::format("Failed to load template '{}': {}", request.template_id, tmpl.error()));
  if (tmpl->is_prompt_template()) core::log::info(kTarget, "Using simple-prompt template '{}'", request.template_id);

  const std::string date = request.meeting_date ? *request.meeting_date : today_local(*client.clock);
  const std::string metadata =
      fmt::format(fmt::runtime(prompts::kMetadataBlock), date, glossary_line(request.glossary_terms));
  const std::string system = system_prompt(*tmpl, request, metadata);
  std::string user = fmt::format(fmt::runtime(prompts::kFinalUser), content.markdown);
  if (!request.user_context.empty()) {
    user += prompts::kUserContextOpening;
    user += request.user_context;
    user += prompts::kUserContextClosing;
  }

  if (is_cancelled(request)) {
    core::log::info(kTarget, "Summary generation cancelled before final summary");
    return std::unexpected(std::string(kCancelled));
  }
  auto answer = ask(client, config, request, system, user);
  if (!answer) return std::unexpected(answer.error());
  core::log::info(kTarget, "Summary generation completed successfully");
  return SummaryResult{clean_llm_markdown_output(*answer), content.chunk_count};
}

std::vector<std::string> chunk_text(std::string_view text, std::size_t chunk_size, std::size_t overlap) {
  core::log::info(kTarget, "Chunking text with token-based chunk_size: {} and overlap: {}", chunk_size, overlap);
  std::vector<std::string> chunks;
  if (text.empty() || chunk_size == 0) return chunks;
  // Lengths in widths of an ASCII letter: a chunk of Chinese holds as many tokens as one of English.
  const auto widths = llm::character_widths(text);
  const std::size_t total = widths.size() - 1;
  std::vector<double> before(widths.size(), 0.0);  // the width of the characters before each one
  for (std::size_t i = 0; i < total; ++i) before[i + 1] = before[i] + widths[i].width;
  const double length = std::ceil(static_cast<double>(chunk_size) * llm::kLettersPerToken);
  const double overlap_length = std::ceil(static_cast<double>(overlap) * llm::kLettersPerToken);
  if (before[total] <= length) {
    core::log::info(kTarget, "Text is shorter than chunk size, returning as a single chunk.");
    chunks.emplace_back(text);
    return chunks;
  }
  auto slice = [&](std::size_t from, std::size_t to) {
    return text.substr(widths[from].offset, widths[to].offset - widths[from].offset);
  };
  std::size_t start = 0;
  for (;;) {
    // The most characters that fit the chunk, and at least one.
    std::size_t end = start + 1;
    while (end < total && before[end + 1] - before[start] <= length) ++end;
    if (end < total) {
      const std::string_view window = slice(start, end);
      auto break_after = [&](std::string_view mark) -> std::optional<std::size_t> {
        auto at = window.rfind(mark);
        if (at == std::string_view::npos) return std::nullopt;
        // The characters before the break, the mark included.
        const std::size_t byte = widths[start].offset + at + mark.size();
        const auto broken = static_cast<std::size_t>(
            std::lower_bound(widths.begin(), widths.end(), byte,
                             [](const llm::CharacterWidth& w, std::size_t b) { return w.offset < b; }) -
            widths.begin());
        if (before[broken] - before[start] <= overlap_length) return std::nullopt;
        return broken;
      };
      if (auto sentence = break_after(". ")) {
        end = *sentence;
      } else if (auto word = break_after(" ")) {
        end = *word;
      }
    }
    chunks.emplace_back(slice(start, end));
    if (end == total) break;
    // Back from the end by the overlap.
    std::size_t next = end;
    while (next > 0 && before[end] - before[next - 1] <= overlap_length) --next;
    next = std::max(next, start + 1);
    if (next >= total) break;
    start = next;
  }
  core::log::info(kTarget, "Created {} chunks from text", chunks.size());
  return chunks;
}

std::string glossary_line(const std::vector<std::string>& terms) {
  std::string list;
  std::vector<std::string> seen;
  for (const auto& raw : terms) {
    const std::string_view term = core::unicode::trim(raw);
    if (term.empty()) continue;
    std::string folded = core::unicode::lower(term);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    if (list.size() + 2 + term.size() > kGlossaryBytes) break;
    if (!list.empty()) list += ", ";
    list += term;
    seen.push_back(std::move(folded));
  }
  if (list.empty()) return {};
  return fmt::format(fmt::runtime(prompts::kGlossaryLine), list);
}

std::string clean_llm_markdown_output(std::string_view text) {
  const std::string stripped = summary_engine::strip_think_tags(text);
  const std::string_view view = stripped;
  constexpr std::string_view kMarkdownFence = "```markdown\n";
  constexpr std::string_view kFence = "```\n";
  if (view.size() > 11 && view.starts_with(kMarkdownFence) && view.ends_with("```") &&
      view.size() >= kMarkdownFence.size() + 3)
    return std::string(core::unicode::trim(view.substr(12, view.size() - 15)));
  if (view.starts_with(kFence) && view.ends_with("```") && view.size() >= kFence.size() + 3)
    return std::string(core::unicode::trim(view.substr(4, view.size() - 7)));
  return stripped;
}

std::optional<std::string> extract_meeting_name_from_markdown(std::string_view markdown) {
  std::size_t at = 0;
  while (at <= markdown.size()) {
    std::size_t end = markdown.find('\n', at);
    std::string_view line = markdown.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("# ")) {
      while (line.starts_with("# ")) line.remove_prefix(2);
      return std::string(core::unicode::trim(line));
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace summary::processor
