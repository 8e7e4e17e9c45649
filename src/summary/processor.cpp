/*
 * Writes a meeting report in one or several model requests. generate_meeting_summary first builds
 * the instructions from the template and measures them, because the transcript only gets what they
 * leave of the context. A transcript that fits goes straight into the final request; a longer one
 * is cut by chunk_text, summarised piece by piece and merged by combine, and the merged text takes
 * its place. The final answer is then freed of reasoning tags and code fences. Cancellation is
 * checked between requests, and the token also goes along with each one.
 */
#include "summary/processor.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "core/log.h"
#include "core/unicode_text.h"
#include "llm/builtin/reasoning.h"
#include "llm/server_context.h"
#include "llm/token_estimate.h"
#include "summary/templates/loader.h"

namespace summary::processor {
namespace {

constexpr const char* kTarget = "app_lib::summary::processor";
// The chunk leaves this many tokens of the context to the prompt and the answer.
constexpr std::uint64_t kChunkReserve = 300;
// An upper limit: summarise_in_chunks lowers it for small chunks.
constexpr std::size_t kChunkOverlap = 100;
// Counted in bytes, so terms in scripts with multi-byte characters use it up sooner.
constexpr std::size_t kGlossaryBytes = 1500;

// The search resumes after the inserted text, so a replacement that contains the mark is not
// expanded again. The mark must not be empty, as that would match at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "{fidelity}" first, then "{}", each everywhere.
std::string fill(std::string_view prompt, std::string_view content) {
  // The content goes in last, so a transcript that happens to contain "{fidelity}" or "{}" keeps
  // it as ordinary text.
  return replace_all(replace_all(std::string(prompt), "{fidelity}", prompts::kFidelity), "{}", content);
}

std::string today_local(const core::Clock& clock) {
  std::time_t now = std::chrono::system_clock::to_time_t(clock.system_now());
  std::tm local{};
  localtime_r(&now, &local);
  // The date takes ten characters and a terminating zero, which fits with room to spare.
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

bool is_cancelled(const SummaryRequest& request) {
  // A request without a token cannot be cancelled.
  return request.cancel_token && request.cancel_token->is_cancelled();
}

std::expected<std::string, std::string> ask(const llm::ChatClient& client, const llm::LlmTaskConfig& config,
                                            const SummaryRequest& request, std::string_view system,
                                            std::string_view user) {
  return llm::run_llm_task(client, config, request.model, system, user, request.app_data_dir, request.cancel_token);
}

// A prompt template brings its own free text, a section template brings instructions and a
// markdown outline. The prompts are run-time format strings, so the compiler does not check them:
// the arguments must keep the order of the placeholders, and a placeholder without an argument
// throws.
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
  // Only section templates use this extra language demand; the branch above returns without
  // looking at it.
  const std::string requirement =
      tmpl.language_instruction ? fmt::format(fmt::runtime(prompts::kLanguageRequirement), *tmpl.language_instruction)
                                : std::string();
  return fmt::format(fmt::runtime(prompts::kSectionTemplateSystem), requirement, metadata, prompts::kFidelity, rule,
                     tmpl.to_section_instructions(), tmpl.to_markdown_structure());
}

// Summaries joined by the separator.
std::string joined(const std::vector<std::string>& summaries) {
  std::string out;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    // Goes between summaries only, so a single one comes out unchanged.
    if (i > 0) out += prompts::kChunkSeparator;
    out += summaries[i];
  }
  return out;
}

// The chunk summaries combined into one: in one request when they fit the chunk size together, else in
// consecutive groups that each fit, again and again (a context of a few thousand tokens holds only a few).
std::expected<std::string, std::string> combine(const llm::ChatClient& client, const llm::LlmTaskConfig& config,
                                                const SummaryRequest& request, std::vector<std::string> summaries,
                                                std::size_t chunk_size) {
  // Each pass must leave fewer summaries than it found, or the loop would not end. With a chunk
  // size of 1000 and five summaries of 400 tokens, separators aside, the groups hold two, two and
  // one; three texts remain, and the next pass joins them in one request if they fit together.
  while (summaries.size() > 1) {
    std::vector<std::vector<std::string>> groups(1);
    if (!config.split_to_fit || llm::count_tokens(config, joined(summaries)) <= chunk_size) {
      groups.front() = std::move(summaries);
    } else {
      for (auto& summary : summaries) {
        auto& group = groups.back();
        // Copied, not moved, because the summary may have to leave this group again and open the
        // next one.
        group.push_back(summary);
        // A summary that is too long by itself still gets a group; only groups of two or more are
        // held to the limit.
        if (group.size() > 1 && llm::count_tokens(config, joined(group)) > chunk_size) {
          group.pop_back();
          groups.push_back({std::move(summary)});
        }
      }
    }
    // As many groups as summaries means each group holds one, so another pass would change
    // nothing. The second condition excludes the single group, whose summaries were moved out of
    // the list above.
    if (groups.size() == summaries.size() && groups.size() > 1) {
      // Not even two of them fit together: what there is goes as it is.
      summaries.clear();
      for (auto& group : groups) summaries.push_back(std::move(group.front()));
      break;
    }
    std::vector<std::string> combined;
    for (auto& group : groups) {
      // A summary left alone needs no request and moves on to the next pass as it is.
      if (group.size() == 1) {
        combined.push_back(std::move(group.front()));
        continue;
      }
      core::log::info(kTarget, "Combining {} chunk summaries into cohesive summary", group.size());
      auto answer = ask(client, config, request, prompts::kCombineSystem, fill(prompts::kCombine, joined(group)));
      // A failure here ends the run, unlike a failed chunk, since a lost group would take several
      // chunks with it.
      if (!answer) return std::unexpected(answer.error());
      combined.push_back(std::move(*answer));
    }
    summaries = std::move(combined);
  }
  // Several are left only when no two neighbours fitted together; the caller measures the result
  // again.
  return summaries.size() == 1 ? std::move(summaries.front()) : joined(summaries);
}

// The chunk summaries combined; the content of the final request and the chunk count.
std::expected<SummaryResult, std::string> summarise_in_chunks(const llm::ChatClient& client,
                                                              const llm::LlmTaskConfig& config,
                                                              const SummaryRequest& request,
                                                              const llm::TokenCosts& costs, std::uint64_t estimate,
                                                              std::uint64_t threshold) {
  core::log::info(kTarget, "Using multi-level summarization (tokens: {} exceeds threshold: {})", estimate, threshold);
  // A threshold at or below the reserve leaves no room for a chunk: no chunks, and the run fails below.
  const std::uint64_t context = config.context_tokens;
  // Guards the unsigned subtraction: a context of 4096 gives chunks of 3796 tokens, one of 300 or
  // less gives 0.
  const std::size_t chunk_size = context > kChunkReserve ? context - kChunkReserve : 0;
  // An overlap of half the chunk or more would move each chunk on by a single character.
  const std::size_t overlap = std::min(kChunkOverlap, chunk_size == 0 ? 0 : (chunk_size - 1) / 2);
  const auto chunks = chunk_text(request.transcript, costs, chunk_size, overlap);
  core::log::info(kTarget, "Split transcript into {} chunks", chunks.size());
  std::vector<std::string> summaries;
  const std::size_t n = chunks.size();
  for (std::size_t i = 1; i <= n; ++i) {
    // Asked before each request, so a cancelled run does not start another chunk.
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
      // A failed chunk is logged and skipped, and the report is built from the others.
      core::log::error(kTarget, "Failed processing chunk {}/{}: {}", i, n, answer.error());
    }
  }
  if (summaries.empty())
    return std::unexpected(std::string("Multi-level summarization failed: No chunks were processed successfully."));
  core::log::info(kTarget, "Successfully processed {} out of {} chunks", summaries.size(), n);
  // Taken before the summaries are moved away. It counts the successes, so four good chunks out of
  // five give 4.
  const auto count = static_cast<std::int64_t>(summaries.size());
  auto combined = combine(client, config, request, std::move(summaries), chunk_size);
  if (!combined) return std::unexpected(combined.error());
  return SummaryResult{std::move(*combined), count};
}

}  // namespace

// Also called with empty content, to measure what the wording and the user's context cost by
// themselves.
std::string final_user_prompt(const SummaryRequest& request, std::string_view content) {
  std::string user = fmt::format(fmt::runtime(prompts::kFinalUser), content);
  if (!request.user_context.empty()) {
    user += prompts::kUserContextOpening;
    // Appended and not used as a format string, so braces in the user's text stay as typed.
    user += request.user_context;
    user += prompts::kUserContextClosing;
  }
  return user;
}


std::uint64_t estimate_tokens(std::string_view text) { return llm::estimate_tokens(text); }

std::string final_system_prompt(const templates::Template& tmpl, const SummaryRequest& request,
                                const core::Clock& clock) {
  // The meeting's own date wins; today's local date only stands in for a missing one.
  const std::string date = request.meeting_date ? *request.meeting_date : today_local(clock);
  const std::string metadata =
      fmt::format(fmt::runtime(prompts::kMetadataBlock), date, glossary_line(request.glossary_terms));
  return system_prompt(tmpl, request, metadata);
}

// The order matters: template, instructions, threshold, and only then the choice between one pass
// and chunks. A missing template or oversized instructions thus end the run before any model
// request is made.
std::expected<SummaryResult, std::string> generate_meeting_summary(const llm::ChatClient& client,
                                                                   const llm::LlmTaskConfig& config,
                                                                   const SummaryRequest& request) {
  if (is_cancelled(request)) return std::unexpected(std::string(kCancelled));
  core::log::info(kTarget, "Starting summary generation with provider: {}, model: {}",
                  llm::provider_debug_name(config.provider), request.model);
  // Measured once and shared by the estimate and the chunking, so both judge the transcript by the
  // same costs.
  const llm::TokenCosts costs = llm::token_costs(config, request.transcript);
  const std::uint64_t estimate = llm::total_tokens(costs);
  core::log::info(kTarget, "Transcript length: {} tokens", estimate);

  // The final request's instructions are known before the transcript is placed: what they take of the
  // context is not the transcript's.
  auto tmpl = templates::loader::get_template(request.template_id);
  if (!tmpl) return std::unexpected(fmt::format("Failed to load template '{}': {}", request.template_id, tmpl.error()));
  const std::string system = final_system_prompt(*tmpl, request, *client.clock);
  std::uint64_t threshold = config.context_tokens;
  // Without split_to_fit nothing is measured or cut, and the transcript goes out whole whatever
  // its length.
  if (config.split_to_fit) {
    const std::uint64_t instructions = llm::count_tokens(config, system) + llm::count_tokens(config, final_user_prompt(request, ""));
    // Equality is refused too, so at least one token is left and the subtraction below cannot
    // wrap.
    if (instructions >= threshold) {
      core::log::warn(kTarget, "The report's instructions take {} tokens of the {} the model has", instructions,
                      threshold);
      return std::unexpected(llm::server_context::refusal_text(threshold + kChunkReserve));
    }
    // With a context of 4000 and instructions of 900 the threshold is 3100: a transcript of 3099
    // tokens goes in one pass, one of 3100 is chunked.
    threshold -= instructions;
  }

  SummaryResult content;
  if (config.split_to_fit && estimate >= threshold) {
    auto chunked = summarise_in_chunks(client, config, request, costs, estimate, threshold);
    if (!chunked) return std::unexpected(chunked.error());
    content = std::move(*chunked);
    // Needed because chunks and groups are sized by the whole context, not by what the
    // instructions leave, and because combine may return summaries that were only joined.
    if (llm::count_tokens(config, content.markdown) >= threshold) {
      core::log::warn(kTarget, "The combined summary is still longer than the {} tokens left for it", threshold);
      // Uses the context size again, since the threshold has been lowered by the instructions;
      // both refusals therefore state the same figure.
      return std::unexpected(llm::server_context::refusal_text(config.context_tokens + kChunkReserve));
    }
  } else {
    core::log::info(kTarget, "Using single-pass summarization (tokens: {}, threshold: {})", estimate, threshold);
    content = {request.transcript, 1};
  }

  core::log::info(kTarget, "Generating final markdown report with template: {}", request.template_id);
  if (tmpl->is_prompt_template()) core::log::info(kTarget, "Using simple-prompt template '{}'", request.template_id);
  const std::string user = final_user_prompt(request, content.markdown);

  // The last chance to stop before the final request, which matters after a long run of chunks.
  if (is_cancelled(request)) {
    core::log::info(kTarget, "Summary generation cancelled before final summary");
    return std::unexpected(std::string(kCancelled));
  }
  auto answer = ask(client, config, request, system, user);
  if (!answer) return std::unexpected(answer.error());
  core::log::info(kTarget, "Summary generation completed successfully");
  // Only the final answer is cleaned; chunk summaries go on as the model wrote them.
  return SummaryResult{clean_llm_markdown_output(*answer), content.chunk_count};
}

// For callers without measured costs: the text is weighed by estimate.
std::vector<std::string> chunk_text(std::string_view text, std::size_t chunk_size, std::size_t overlap) {
  return chunk_text(text, llm::estimated_costs(text), chunk_size, overlap);
}

// The costs must belong to this very text, one entry per character plus a closing one whose offset
// marks the end. With ten characters of one token each, a chunk size of 4 and an overlap of 1,
// "abcdefghij" becomes "abcd", "defg" and "ghij".
std::vector<std::string> chunk_text(std::string_view text, const llm::TokenCosts& costs, std::size_t chunk_size,
                                    std::size_t overlap) {
  core::log::info(kTarget, "Chunking text with token-based chunk_size: {} and overlap: {}", chunk_size, overlap);
  std::vector<std::string> chunks;
  // Nothing to cut or no room to put it gives no chunks, which summarise_in_chunks turns into an
  // error.
  if (text.empty() || chunk_size == 0 || costs.empty()) return chunks;
  const std::size_t total = costs.size() - 1;
  std::vector<double> before(costs.size(), 0.0);  // the tokens of the characters before each one
  // Running totals make the cost of any stretch one subtraction: before[b] - before[a] covers the
  // characters from a up to but not including b.
  for (std::size_t i = 0; i < total; ++i) before[i + 1] = before[i] + costs[i].tokens;
  const auto length = static_cast<double>(chunk_size);
  const auto overlap_length = static_cast<double>(overlap);
  if (before[total] <= length) {
    core::log::info(kTarget, "Text is shorter than chunk size, returning as a single chunk.");
    chunks.emplace_back(text);
    return chunks;
  }
  auto slice = [&](std::size_t from, std::size_t to) {
    // Positions count characters while the text is in bytes; going through the offsets keeps a
    // multi-byte character whole.
    return text.substr(costs[from].offset, costs[to].offset - costs[from].offset);
  };
  std::size_t start = 0;
  for (;;) {
    // The most characters that fit the chunk, and at least one.
    std::size_t end = start + 1;
    while (end < total && before[end + 1] - before[start] <= length) ++end;
    // Only a chunk that stops short of the text's end looks for a better place to break.
    if (end < total) {
      const std::string_view window = slice(start, end);
      auto break_after = [&](std::string_view mark) -> std::optional<std::size_t> {
        // The last mark in the window is taken, to keep the chunk as long as possible.
        auto at = window.rfind(mark);
        if (at == std::string_view::npos) return std::nullopt;
        // The characters before the break, the mark included.
        const std::size_t byte = costs[start].offset + at + mark.size();
        // Turns the byte position back into a character index; the offsets ascend, so a binary
        // search will do.
        const auto broken = static_cast<std::size_t>(
            std::lower_bound(costs.begin(), costs.end(), byte,
                             [](const llm::CharacterCost& c, std::size_t b) { return c.offset < b; }) -
            costs.begin());
        // A break inside the overlap is refused, as stepping back by the overlap would then return
        // to the chunk's start and gain almost nothing.
        if (before[broken] - before[start] <= overlap_length) return std::nullopt;
        return broken;
      };
      // A sentence end is preferred to a longer chunk: with one token a character, size 8 and no
      // overlap, "One. Two three" first gives "One. ". Failing that a space will do, and failing
      // both the cut falls inside a word.
      if (auto sentence = break_after(". ")) {
        end = *sentence;
      } else if (auto word = break_after(" ")) {
        end = *word;
      }
    }
    chunks.emplace_back(slice(start, end));
    if (end == total) break;
    // Back from the end by the overlap (none without one, not even over characters that cost nothing).
    std::size_t next = end;
    while (overlap > 0 && next > 0 && before[end] - before[next - 1] <= overlap_length) --next;
    while (next < end && costs[next].tokens == 0) ++next;
    // Moves on by at least one character, so the loop ends even when the overlap would lead back
    // to the start.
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
    // Compared in lower case, so "API" and "api" count as one term and the first spelling is kept.
    std::string folded = core::unicode::lower(term);
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    // The two bytes of the separator are counted even for the first term, so that one may have up
    // to 1498 bytes. The first term that does not fit ends the list, shorter ones behind it
    // included, so earlier terms have priority.
    if (list.size() + 2 + term.size() > kGlossaryBytes) break;
    if (!list.empty()) list += ", ";
    list += term;
    seen.push_back(std::move(folded));
  }
  // Without terms there is no line at all, not a heading with nothing behind it.
  if (list.empty()) return {};
  return fmt::format(fmt::runtime(prompts::kGlossaryLine), list);
}

std::string clean_llm_markdown_output(std::string_view text) {
  // Goes first, because reasoning in front of the report would hide an opening fence from the
  // tests below.
  const std::string stripped = summary_engine::strip_think_tags(text);
  const std::string_view view = stripped;
  constexpr std::string_view kMarkdownFence = "```markdown\n";
  constexpr std::string_view kFence = "```\n";
  // The opening fence has 12 bytes and the closing one 3, hence 15 in all; the size test keeps the
  // subtraction from wrapping. "```markdown\n# A\n```" has 19 bytes, so the four from position 12
  // are kept and trimmed to "# A".
  if (view.size() > 11 && view.starts_with(kMarkdownFence) && view.ends_with("```") &&
      view.size() >= kMarkdownFence.size() + 3)
    return std::string(core::unicode::trim(view.substr(12, view.size() - 15)));
  // The same with an opening of 4 bytes, 7 in all: a text of just the two fences gives an empty
  // report. A fence with another label is left in place.
  if (view.starts_with(kFence) && view.ends_with("```") && view.size() >= kFence.size() + 3)
    return std::string(core::unicode::trim(view.substr(4, view.size() - 7)));
  return stripped;
}

// Finds the first top-level heading. "## Part" does not match, "# # Title" gives "Title", and a
// bare "# " gives an empty name, which is not the same as no heading.
std::optional<std::string> extract_meeting_name_from_markdown(std::string_view markdown) {
  std::size_t at = 0;
  // Equality is allowed because after a final line feed the position equals the size; the line is
  // then empty and the search ends.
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
