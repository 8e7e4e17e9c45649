/*
 * Fills a database with made-up meetings, transcript segments and summaries inside one
 * transaction. The statements are prepared once, then reset and rebound for each row. Sentence
 * text comes from a word list whose order sets how often a word turns up, and one generator,
 * started from the caller's seed, drives both the text and the choice of speaker. Ids, titles and
 * dates depend on the row's index alone, so a second call with another seed produces the same ids.
 */
#include "generated_library.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace bench_database {
namespace {

// Order matters here: sentence() favours low indexes, so the ordinary words must stay ahead of the
// generated ones. The list is built on first use.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {
        "the",      "we",       "need",     "to",       "and",      "a",        "of",        "for",
        "on",       "this",     "that",     "is",       "it",       "with",     "next",      "week",
        "budget",   "roadmap",  "customer", "release",  "deadline", "meeting",  "follow",    "up",
        "design",   "review",   "quarter",  "numbers",  "team",     "hiring",   "sprint",    "backlog",
        "priority", "launch",   "sales",    "pipeline", "contract", "renewal",  "feedback",  "migration",
        "Müller",   "François", "Zoë",      "José",     "Łukasz",   "Sørensen", "agreed",    "decided",
        "postpone", "schedule", "invoice",  "support",  "ticket",   "incident", "estimate",  "scope",
        "metrics",  "revenue",  "forecast", "vendor",   "security", "audit",    "prototype", "feature"};
    // Product names and jargon: a long tail of rarer made-up words.
    std::mt19937 rng(7);
    // The fixed seed keeps this tail independent of the seed given to fill_library. Each word has
    // 4 to 10 letters.
    for (int i = 0; i < 3000; ++i) {
      std::string t;
      const int length = 4 + static_cast<int>(rng() % 7);
      for (int k = 0; k < length; ++k) t += static_cast<char>('a' + rng() % 26);
      w.push_back(std::move(t));
    }
    return w;
  }();
  return words;
}

// Common words far more often than the tail, as in speech.
std::string sentence(std::mt19937& rng) {
  const auto& words = vocabulary();
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int length = 8 + static_cast<int>(rng() % 14);
  std::string s;
  for (int i = 0; i < length; ++i) {
    // Cubing the uniform draw pushes it towards 0. With 3064 words, a draw of 0.5 gives index 383,
    // and about 28% of draws land among the 64 words written out above.
    const auto index = static_cast<std::size_t>(std::pow(u(rng), 3.0) * static_cast<double>(words.size()));
    if (!s.empty()) s += ' ';
    // The clamp covers a draw that rounds up to 1.0, which would index one past the end.
    s += words[std::min(index, words.size() - 1)];
  }
  s += '.';
  return s;
}

}  // namespace

// Every error returns before the commit at the end. A shape of zero meetings still prepares the
// statements, so a missing table fails even then.
database::Result<void> fill_library(database::Connection& connection, LibraryShape shape, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto tx = database::Transaction::begin(connection);
  if (!tx) return std::unexpected(tx.error());
  auto meeting = connection.prepare("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)");
  if (!meeting) return std::unexpected(meeting.error());
  auto segment = connection.prepare(
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  // Must be read before the fallback below, after which the statement holds a value in both cases.
  const bool with_times = segment.has_value();
  if (!segment) {
    // Before the columns of times and speakers existed.
    segment = connection.prepare("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)");
    if (!segment) return std::unexpected(segment.error());
  }
  auto summary = connection.prepare(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) "
      "VALUES (?, 'completed', ?, ?, '{\"markdown\": \"# Summary\"}')");
  if (!summary) return std::unexpected(summary.error());
  const char* speakers[] = {"You", "Remote", "Speaker 1", ""};
  for (std::int64_t m = 0; m < shape.meetings; ++m) {
    const std::string id = fmt::format("meeting-{:08d}", m);
    // One meeting every five hours from the start of 2022, the newest last.
    using namespace std::chrono;
    // Meeting 5 starts 25 hours in, which gives 2022-01-02T01:00:00+00:00.
    const auto at = sys_days{year{2022} / January / 1} + hours{m * 5};
    const year_month_day day{floor<days>(at)};
    const std::string created =
        fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:00:00+00:00", static_cast<int>(day.year()),
                    static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), (m * 5) % 24);
    (void)meeting->reset();
    meeting->bind_all(id, fmt::format("Weekly sync {}", m), created, created);
    if (auto done = connection.run_to_end(*meeting); !done) return std::unexpected(done.error());
    for (std::int64_t i = 0; i < shape.segments_per_meeting; ++i) {
      const double start = static_cast<double>(i) * 4.0;
      (void)segment->reset();
      const std::string segment_id = fmt::format("{}-{}", id, i);
      // Minutes do not roll over into hours: segment 20 starts at 80 s and reads 01:20, segment
      // 900 reads 60:00.
      const std::string clock =
          fmt::format("{:02d}:{:02d}", static_cast<int>(start) / 60, static_cast<int>(start) % 60);
      if (with_times) {
        segment->bind_all(segment_id, id, sentence(rng), clock, start, start + 3.5, speakers[rng() % 4]);
      } else {
        // No speaker is drawn here, so one seed gives different text under the two schemas.
        segment->bind_all(segment_id, id, sentence(rng), clock);
      }
      if (auto done = connection.run_to_end(*segment); !done) return std::unexpected(done.error());
    }
    // Every third meeting gets a summary, starting with the first: ten meetings give four, for 0,
    // 3, 6 and 9.
    if (m % 3 == 0) {
      (void)summary->reset();
      summary->bind_all(id, created, created);
      if (auto done = connection.run_to_end(*summary); !done) return std::unexpected(done.error());
    }
  }
  return tx->commit();
}

}  // namespace bench_database
