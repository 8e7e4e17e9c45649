/*
 * Takes one batch of speech from found segments to timed texts, on a local Whisper or Parakeet
 * engine or on a cloud endpoint. A local batch takes its turn with EnginePhase::begin, gets its
 * BatchEngine from a prepare function, fills a WorkList, runs transcribe_work over it and ends
 * with finish. The work list keeps times and offsets in memory while the samples sit in a
 * SampleStore and are read back when a window needs them. The local engines are shared by the
 * whole process, so the two turn mutexes and the recording probe are state common to all batches.
 */
#include "audio/import/batch.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/app_handle.h"
#include "audio/storage/transcript_file.h"
#include "audio/transcription/cloud_provider.h"
#include "audio/transcription/engine_selection.h"
#include "core/log.h"
#include "core/unicode_text.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/whisper_engine.h"
#include "whisper_engine/window_packing.h"

namespace audio::import {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::import::batch";

std::mutex g_probe_mutex;
std::function<bool()> g_recording_probe;

// The probe runs with g_probe_mutex held, so it must not call set_recording_probe itself: that
// would lock the same mutex twice on one thread. With no probe set the answer is false.
bool recording_in_progress() {
  std::lock_guard lock(g_probe_mutex);
  return g_recording_probe && g_recording_probe();
}

}  // namespace

void set_recording_probe(std::function<bool()> probe) {
  std::lock_guard lock(g_probe_mutex);
  g_recording_probe = std::move(probe);
}

// Does nothing when the engine was never created. The caller should hold the turn on that engine,
// as finish does, or the model could vanish under another batch.
void unload_engine_after_batch(bool use_parakeet) {
  if (recording_in_progress()) {
    core::log::info(kTarget, "Skipping model unload after batch: recording in progress");
    return;
  }
  if (use_parakeet) {
    if (auto engine = parakeet_engine::engine()) engine->unload_model();
  } else if (auto engine = whisper_engine::engine()) {
    engine->unload_model();
  }
}

// A missing provider compares unequal to both names, so it ends up as Whisper, and so does an
// unknown or differently cased one such as "Parakeet".
EngineKind engine_kind(const std::optional<std::string>& provider) {
  if (provider == "parakeet") return EngineKind::parakeet;
  if (provider == "customEndpoint") return EngineKind::custom_endpoint;
  return EngineKind::whisper;
}

namespace {

// One mutex per engine, so a Whisper batch and a Parakeet batch can run side by side while two
// batches on the same engine wait for each other. Being function statics, they outlive each batch.
std::mutex& turn_of(bool parakeet) {
  static std::mutex whisper, parakeet_turn;
  return parakeet ? parakeet_turn : whisper;
}

}  // namespace

// A second call during the turn returns at once; locking the same std::mutex again from its own
// thread would be undefined. The mutex must also be released by the thread that took it, so begin,
// finish and the destructor belong on one thread. If finish is never reached, destroying the phase
// frees the turn but leaves the model loaded.
void EnginePhase::begin() {
  if (kind_ == EngineKind::custom_endpoint || turn_.owns_lock()) return;
  turn_ = std::unique_lock(turn_of(kind_ == EngineKind::parakeet));
}

void EnginePhase::finish() {
  const bool parakeet = kind_ == EngineKind::parakeet;
  if (!turn_.owns_lock()) {
    // A batch that loaded nothing does not wait for another's list to end only to unload its model.
    std::unique_lock turn(turn_of(parakeet), std::try_to_lock);
    if (!turn.owns_lock()) {
      core::log::info(kTarget, "Skipping model unload after batch: another batch is using the engine");
      return;
    }
    turn_ = std::move(turn);
  }
  // Unloading comes before the unlock: the other way round, the next batch could load its model in
  // between and lose it here. After the unlock the phase may begin again.
  unload_engine_after_batch(parakeet);
  turn_.unlock();
}

// Swaps the model of the process-wide engine, so it belongs inside the batch's turn.
// `load_failure` is parsed at run time, and a placeholder other than {name} or {error} makes fmt
// throw.
std::expected<BatchEngine, std::string> prepare_whisper(const std::string& name, const char* load_failure) {
  auto engine = whisper_engine::engine();
  if (!engine) return std::unexpected(std::string("Whisper engine not initialized"));
  const auto current = engine->get_current_model();
  // With no model loaded `current` is empty and compares unequal to any name, so this covers both
  // the first load and a change of model. A match skips discovery and loading altogether.
  if (current != name) {
    core::log::info(kTarget, "Loading Whisper model '{}' (current: {})", name, current.value_or("none"));
    // A failed discovery only warns, because the load that follows decides whether the model can
    // be used.
    if (auto found = engine->discover_models(); !found)
      core::log::warn(kTarget, "Model discovery error (continuing): {}", found.error());
    if (auto loaded = engine->load_model(name); !loaded)
      return std::unexpected(
          fmt::format(fmt::runtime(load_failure), fmt::arg("name", name), fmt::arg("error", loaded.error())));
  }
  return BatchEngine{.whisper = std::move(engine)};
}

// Without an engine the requested name comes back unchanged, and it is prepare_parakeet that then
// reports the missing engine.
std::string parakeet_installed_or_fallback(const std::string& requested) {
  auto engine = parakeet_engine::engine();
  return engine ? engine->installed_or_fallback(requested) : requested;
}

std::expected<BatchEngine, std::string> prepare_parakeet(const std::string& name, const char* load_failure) {
  auto engine = parakeet_engine::engine();
  if (!engine) return std::unexpected(std::string("Parakeet engine not initialized"));
  const auto current = engine->get_current_model();
  if (current != name) {
    core::log::info(kTarget, "Loading Parakeet model '{}' (current: {})", name, current.value_or("none"));
    engine->discover_models();
    if (auto loaded = engine->load_model(name); !loaded)
      return std::unexpected(
          fmt::format(fmt::runtime(load_failure), fmt::arg("name", name), fmt::arg("error", loaded.error())));
  }
  return BatchEngine{.parakeet = std::move(engine)};
}

std::expected<BatchEngine, std::string> prepare_custom_endpoint(app::AppHandle& app, const char* log_line) {
  auto config = audio::transcription::load_custom_endpoint(app);
  if (!config) return std::unexpected(config.error());
  // Logged before the return, which moves `config` into the provider. The format string gets the
  // endpoint first and the protocol second.
  core::log::info(kTarget, fmt::runtime(log_line), config->endpoint, config->protocol);
  return BatchEngine{
      .cloud = std::make_shared<audio::transcription::cloud_provider::CloudTranscriptionProvider>(std::move(*config))};
}

namespace {

// Hands `take` the segment itself, or each of its pieces when it is longer than an entry may be; stops at
// the first piece `take` refuses.
template <class Take>
bool for_each_entry(const SpeechSegment& segment, Take take) {
  // The limit is inclusive: a segment of exactly 400,000 samples stays whole, one of 400,001 is
  // split.
  if (segment.samples.size() <= kMaxEntrySamples) return take(segment);
  core::log::debug(kTarget, "Splitting large segment ({:.0f}ms, {} samples) at silence boundaries",
                   segment.end_timestamp_ms - segment.start_timestamp_ms, segment.samples.size());
  auto pieces = audio::storage::common::split_segment_at_silence(segment, kMaxEntrySamples);
  core::log::debug(kTarget, "Split into {} sub-segments", pieces.size());
  for (const auto& piece : pieces)
    if (!take(piece)) return false;
  return true;
}

}  // namespace

std::vector<SpeechSegment> build_work_list(const std::vector<SpeechSegment>& segments) {
  std::vector<SpeechSegment> work;
  for (const auto& segment : segments)
    for_each_entry(segment, [&work](const SpeechSegment& entry) {
      // `entry` may be a piece that lives only inside for_each_entry, so the list keeps a copy.
      work.push_back(entry);
      return true;
    });
  core::log::info(kTarget, "Processing {} segments (after splitting)", work.size());
  return work;
}

// The sorting is what add relies on: it walks the cuts once and only moves forward, so a cut out
// of order would be passed over.
void WorkList::cut_at(std::vector<double> times_ms) {
  std::sort(times_ms.begin(), times_ms.end());
  cuts_ = std::move(times_ms);
}

// Stores the samples first and lists entries only for what was stored. On a failure, entries of
// earlier pieces stay in the list, so the caller should give up the batch, as transcribe_segments
// does.
std::expected<void, std::string> WorkList::add(SpeechSegment&& segment) {
  ++segments_;
  const bool kept = for_each_entry(segment, [this](const SpeechSegment& entry) {
    // Taken before the append, this is where the entry's first sample will lie in the store.
    const std::size_t offset = store_.size();
    if (!store_.append(entry.samples)) return false;
    const double start = entry.start_timestamp_ms, end = entry.end_timestamp_ms;
    const std::size_t samples = entry.samples.size();
    // Pieces shorter than half a second on either side of a cut are not worth a recogniser's call.
    constexpr double kMinPieceMs = 500;
    std::size_t from = 0;
    double from_ms = start;
    for (double cut : cuts_) {
      // Also drops cuts outside this entry and repeated ones, since one of the two differences is
      // then zero or negative. What remains lies strictly inside, so `end - start` below cannot be
      // zero.
      if (cut - from_ms < kMinPieceMs || end - cut < kMinPieceMs) continue;
      // Turns the time into a sample position by its share of the entry. For an entry from 10,000
      // to 20,000 ms with 160,000 samples, a cut at 14,000 gives 0.4 × 160,000 = 64,000: one entry
      // of 64,000 samples up to the cut and one of 96,000 after it.
      const auto at = static_cast<std::size_t>((cut - start) / (end - start) * static_cast<double>(samples));
      entries_.push_back({from_ms, cut, offset + from, at - from});
      from = at;
      from_ms = cut;
    }
    entries_.push_back({from_ms, end, offset + from, samples - from});
    return true;
  });
  if (!kept) return std::unexpected(store_.error());
  return {};
}

// A short read counts as a failure, so an engine never gets a truncated entry. Calls share
// `buffer_` and must not overlap on one list; `index` is not checked.
std::expected<std::vector<float>, std::string> WorkList::samples(std::size_t index) {
  const Entry& e = entries_[index];
  auto read = store_.read(e.offset, e.samples, buffer_);
  if (read.size() != e.samples) return std::unexpected(store_.error());
  return std::vector<float>(read.begin(), read.end());
}

// Tries cloud, then Parakeet, and takes Whisper without a check, so one of the three must be set.
// Parakeet's result carries no score here and gets 0.9, as does a cloud answer without one.
// `index` serves only the failure text.
std::expected<std::pair<std::string, float>, std::string> transcribe_entry(BatchEngine& engine,
                                                                           std::vector<float> samples,
                                                                           const std::optional<std::string>& language,
                                                                           std::size_t index) {
  if (engine.cloud) {
    auto result = engine.cloud->transcribe(std::move(samples), language);
    if (!result)
      return std::unexpected(
          fmt::format("Cloud transcription failed on segment {}: {}", index, result.error().display()));
    return std::pair{result->text, result->confidence.value_or(kDefaultConfidence)};
  }
  if (engine.parakeet) {
    auto text = engine.parakeet->transcribe_audio_with_language(std::move(samples), language);
    if (!text)
      return std::unexpected(fmt::format("Parakeet transcription failed on segment {}: {}", index, text.error()));
    return std::pair{*text, kDefaultConfidence};
  }
  auto result = engine.whisper->transcribe_audio_with_confidence(std::move(samples), language);
  if (!result)
    return std::unexpected(fmt::format("Whisper transcription failed on segment {}: {}", index, result.error()));
  return std::pair{result->text, result->confidence};
}

std::expected<BatchTranscript, BatchFailure> transcribe_segments(BatchEngine& engine,
                                                                 std::vector<SpeechSegment> segments,
                                                                 const std::optional<std::string>& language,
                                                                 const BatchHooks& hooks) {
  WorkList work(std::filesystem::temp_directory_path());
  for (auto& segment : segments)
    if (auto added = work.add(std::move(segment)); !added) return std::unexpected(BatchFailure{false, added.error()});
  // add copies the samples into the store and leaves the segments as they were, so this is where
  // their memory is given back, before the long transcription starts.
  segments.clear();
  return transcribe_work(engine, work, language, hooks);
}

std::expected<BatchTranscript, BatchFailure> transcribe_work(BatchEngine& engine, WorkList& work,
                                                             const std::optional<std::string>& language,
                                                             const BatchHooks& hooks) {
  core::log::info(kTarget, "Processing {} segments (after splitting)", work.size());
  BatchTranscript out;
  out.work_count = work.size();
  // Whisper pays for a whole 30 s window on every run, so its entries go in as few windows as hold them, an
  // entry that does not fit into a window's rest cut at a pause in its speech; the other engines take one
  // entry at a time.
  std::vector<std::size_t> entries;
  std::vector<whisper_engine::CuttablePiece> pieces_of_entries;
  for (std::size_t i = 0; i < work.size(); ++i) {
    // Short entries never reach `entries`, so positions there and in `pieces_of_entries` match
    // each other but not the work list; `entries[k]` leads back to it.
    if (work.entry(i).samples < kMinEntrySamples) continue;
    entries.push_back(i);
    whisper_engine::CuttablePiece piece{work.entry(i).samples, {}};
    if (engine.whisper) {
      auto samples = work.samples(i);
      if (!samples) return std::unexpected(BatchFailure{false, samples.error()});
      piece.pauses = whisper_engine::pauses_of(*samples);
    }
    pieces_of_entries.push_back(std::move(piece));
  }
  // The size 0 stands for one entry per window. The branch for the other engines depends on it, as
  // it transcribes only `pieces.front()`.
  const auto windows =
      whisper_engine::pack_windows(std::span<const whisper_engine::CuttablePiece>(pieces_of_entries),
                                   engine.whisper ? whisper_engine::kWindowSamples : 0);
  const std::uint64_t windows_before = engine.whisper ? engine.whisper->windows_run() : 0;
  float confidence_sum = 0;
  std::size_t next = 0;  // the first entry not yet accounted for
  // Reports a step for each short entry too, so progress does not stall on them. When a window
  // opens with the second part of entry 4, `next` is already 5 and the loop does not run.
  auto skip_short_until = [&](std::size_t end) -> bool {
    for (; next < end; ++next) {
      if (hooks.cancelled && hooks.cancelled()) return false;
      const auto& entry = work.entry(next);
      if (hooks.step) hooks.step(next, work.size(), (entry.end_ms - entry.start_ms) / 1000);
      core::log::debug(kTarget, "Skipping short segment {} with {} samples", next, entry.samples);
    }
    return true;
  };
  // The text of an entry cut over two windows, until its second part is transcribed.
  std::string carried;
  for (const auto& window : windows) {
    const std::size_t first = entries[window.pieces.front().piece];
    if (!skip_short_until(first)) return std::unexpected(BatchFailure{true, {}});
    // Asked again because the skip may have had nothing to do. A cancel that arrives while a
    // window is being transcribed is noticed only after it.
    if (hooks.cancelled && hooks.cancelled()) return std::unexpected(BatchFailure{true, {}});
    // The step of the window's first entry that begins in it.
    for (const auto& placed : window.pieces) {
      if (placed.from != 0) continue;
      const auto& lead = work.entry(entries[placed.piece]);
      if (hooks.step) hooks.step(entries[placed.piece], work.size(), (lead.end_ms - lead.start_ms) / 1000);
      break;
    }
    std::vector<std::vector<float>> pieces;
    for (const auto& placed : window.pieces) {
      auto samples = work.samples(entries[placed.piece]);
      if (!samples) return std::unexpected(BatchFailure{false, samples.error()});
      // Only a part of an entry is copied out; a whole one is moved.
      if (placed.from > 0 || placed.samples < samples->size()) {
        const auto begin = samples->begin() + static_cast<std::ptrdiff_t>(placed.from);
        pieces.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(placed.samples));
      } else {
        pieces.push_back(std::move(*samples));
      }
    }
    std::vector<std::pair<std::string, float>> results;
    if (engine.whisper) {
      auto texts = engine.whisper->transcribe_window(pieces, language);
      if (!texts)
        return std::unexpected(
            BatchFailure{false, fmt::format("Whisper transcription failed on segment {}: {}", first, texts.error())});
      for (auto& t : *texts) results.emplace_back(std::move(t.text), t.confidence);
    } else {
      auto result = transcribe_entry(engine, std::move(pieces.front()), language, first);
      if (!result) return std::unexpected(BatchFailure{false, result.error()});
      results.push_back(std::move(*result));
    }
    for (std::size_t k = 0; k < window.pieces.size() && k < results.size(); ++k) {
      const auto& placed = window.pieces[k];
      const std::size_t i = entries[placed.piece];
      const auto& entry = work.entry(i);
      std::string raw = std::move(results[k].first);
      float confidence = results[k].second;
      const bool cut_before = placed.from > 0;
      // For an entry of 320,000 samples cut at 200,000, the first part ends at 200,000 and is
      // carried; the second starts there with 120,000, reaches 320,000 and is joined below.
      if (placed.from + placed.samples < entry.samples) {  // its speech goes on in the next window
        carried = std::move(raw);
        continue;
      }
      if (cut_before) {
        // Both parts as one text, scored as the one segment a run of the whole entry would give.
        raw = carried.empty() || raw.empty() ? carried + raw : carried + " " + raw;
        carried.clear();
        // The length counts bytes: 45 give 0.1 + 0.45 = 0.55, and 90 or more give 1.0.
        confidence = 0.1f + std::min(static_cast<float>(raw.size()) / 100.0f, 0.9f);
      }
      const double seconds = (entry.end_ms - entry.start_ms) / 1000;
      const std::string text(core::unicode::trim(raw));
      if (text.empty()) {
        core::log::debug(kTarget, "Segment {}/{}: {:.1f}s — empty transcription", i + 1, work.size(), seconds);
        continue;
      }
      core::log::debug(kTarget, "Segment {}/{}: {:.1f}s, conf={:.2f}, text {}", i + 1, work.size(), seconds,
                       confidence, core::log::size_of(text));
      out.pieces.emplace_back(text, entry.start_ms, entry.end_ms);
      confidence_sum += confidence;
    }
    next = entries[window.pieces.back().piece] + 1;
    // Short entries lying between the window's entries were passed without a step, so they are
    // only logged.
    for (std::size_t i = first; i < next; ++i)
      if (work.entry(i).samples < kMinEntrySamples)
        core::log::debug(kTarget, "Skipping short segment {} with {} samples", i, work.entry(i).samples);
  }
  // Handles short entries at the end, or the whole list if all are short. Cancelling here discards
  // the texts gathered so far; with none left, no further check is made.
  if (!skip_short_until(work.size())) return std::unexpected(BatchFailure{true, {}});
  if (engine.whisper)
    core::log::info(kTarget, "Transcription ran {} windows of 30 s for {} segments",
                    engine.whisper->windows_run() - windows_before, entries.size());
  core::log::info(kTarget, "Transcription complete: {} segments transcribed out of {}, avg confidence: {:.2f}",
                  out.pieces.size(), work.size(), out.pieces.empty() ? 0.0f : confidence_sum / out.pieces.size());
  return out;
}

std::expected<std::size_t, std::string> detect_speech(SampleStore& signal, const audio::capture::VadProgress& progress,
                                                      const audio::capture::SegmentSink& found) {
  return audio::capture::detect_speech_segments(
      signal.size(),
      [&](std::size_t from, std::size_t count,
          std::vector<float>& buffer) -> std::expected<std::span<const float>, std::string> {
        auto read = signal.read(from, count, buffer);
        if (read.size() != count) return std::unexpected(signal.error());
        return read;
      },
      progress, found);
}

// Truncates towards zero: base 10, span 80, index 3 of 12 gives 10 + 20 = 30. A count of 0 is
// treated as 1, so an empty list divides by no zero.
std::uint32_t step_percent(std::uint32_t base, float span, std::size_t index, std::size_t count) {
  const float share = static_cast<float>(index) / static_cast<float>(std::max<std::size_t>(count, 1));
  return base + static_cast<std::uint32_t>(share * span);
}

}  // namespace audio::import
