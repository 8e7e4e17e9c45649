/*
 * Runs speaker diarization for one stored meeting and writes the resulting labels to its
 * transcripts. Control goes from choosing a model, through finding and decoding the recording, to
 * the engine's speaker turns, which plan_speaker_labels matches with the transcript rows. Progress
 * events mark the decoding, diarizing and aligning stages, and a completion event follows the
 * database update. Giving a speaker count or a threshold switches to a different engine call that
 * names its model, whereas a plain run relies on the model already loaded.
 */
#include "audio/diarization/meeting_diarization.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "app/app_handle.h"
#include "audio/decoder/decoder.h"
#include "audio/diarization/diarization_aligner.h"
#include "core/log.h"
#include "core/text.h"
#include "database/manager.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "diarization_engine/shared_engine.h"

namespace audio::diarization {
namespace {

namespace fs = std::filesystem;
using core::Json;
using database::repositories::MeetingsRepository;
using database::repositories::TranscriptsRepository;
using diarization_engine::DiarizationEngine;

constexpr std::string_view kTarget = "app_lib::diarization_engine::commands";
// Largest speaker count for which a Sortformer model is kept; a run asking for more looks for
// another kind.
constexpr std::size_t kSortformerSpeakers = 8;

// The run's own recordings, then the names a re-transcription looks for, then any file of an import format.
constexpr const char* kAudioNames[] = {"audio_system.wav", "audio.wav",  "audio.mp4", "audio.m4a",
                                       "audio.mp3",        "audio.flac", "audio.ogg", "recording.mp4",
                                       "audio.mkv",        "audio.webm", "audio.wma"};
// Lower case and without the dot, the form find_meeting_audio compares against.
constexpr const char* kAudioExtensions[] = {"mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma"};

// Log text for an optional value: 3 prints as "Some(3)", an empty one as "None".
template <class T>
std::string option_text(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

void progress(app::AppHandle& app, const std::string& meeting_id, const char* stage) {
  app.emit("diarization-progress", Json{{"meetingId", meeting_id}, {"stage", stage}});
}

// A model whose status cannot be found counts as not available.
bool available(DiarizationEngine& engine, const std::string& id) {
  auto status = engine.model_manager().status_of(id);
  return status && status->is_available();
}

// The first installed model of the catalogue that `accept` takes, in list order.
std::optional<std::string> first_installed(DiarizationEngine& engine,
                                           bool (*accept)(const diarization_engine::DiarizationModelCatalogEntry&)) {
  // A failed listing is treated as having no installed model, so callers go on with what they
  // have.
  auto rows = engine.model_manager().discover();
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    auto entry = engine.model_manager().catalog_entry(row.id);
    // A listed model without a catalogue entry is skipped, as `accept` needs the entry to judge
    // it.
    if (row.status.is_available() && entry && accept(*entry)) return row.id;
  }
  return std::nullopt;
}

}  // namespace

// Known names are tried in list order, so "audio_system.wav" wins over "audio.mp4" when both
// exist. Only when none exists is the folder scanned by extension.
std::expected<fs::path, std::string> find_meeting_audio(const fs::path& folder) {
  std::error_code ec;
  for (const char* name : kAudioNames) {
    if (fs::exists(folder / name, ec)) return folder / name;
  }
  // Directory order is unspecified, so with several matching files any of them may be returned.
  // The error_code forms do not throw on file system errors; a folder that cannot be read ends in
  // the "No audio file" answer.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string extension = it->path().extension().string();
    // Must come before substr(1), which would throw on an empty string. For "Talk.WAV" the
    // compared text is "wav".
    if (extension.empty()) continue;
    extension = core::text::ascii_lower(extension.substr(1));
    if (std::find(std::begin(kAudioExtensions), std::end(kAudioExtensions), extension) != std::end(kAudioExtensions))
      return it->path();
  }
  return std::unexpected(std::string("No audio file found in meeting folder"));
}

// Returns the number of transcripts updated, or the text of the first step that failed.
std::expected<std::uint64_t, std::string> diarization_run_for_meeting(app::AppHandle& app, database::Pool& pool,
                                                                      const std::string& meeting_id,
                                                                      std::optional<std::uint32_t> num_speakers,
                                                                      std::optional<float> threshold) {
  if (!diarization_engine::diarization_enabled()) {
    core::log::info(kTarget, "Diarization disabled by user setting; skipping for meeting {}", meeting_id);
    // Being disabled is a success with 0 updates, and no event is emitted.
    return 0;
  }
  auto engine = diarization_engine::current_engine();
  if (!engine) return std::unexpected(std::string(diarization_engine::kNoEngine));
  // Either value alone is enough to take the path with options.
  const bool with_options = num_speakers.has_value() || threshold.has_value();

  std::optional<std::string> persisted = diarization_engine::get_selected_model();
  // A saved selection whose model is not available is ignored for this run; the stored setting is
  // not changed here.
  if (persisted && !available(*engine, *persisted)) persisted.reset();

  std::string model;
  // A model already in the engine wins over the saved selection, which is looked at only when
  // nothing is loaded.
  if (auto loaded = engine->current_model_id()) {
    model = *loaded;
  } else {
    if (persisted) {
      core::log::info(kTarget, "Using persisted diarization model selection '{}'", *persisted);
      model = *persisted;
    } else {
      std::optional<std::string> fallback;
      for (const auto& entry : diarization_engine::catalog()) {
        // There is no break, so if several entries were marked as default the last one would be
        // used.
        if (entry.is_default) fallback = entry.id;
      }
      if (!fallback) return std::unexpected(std::string("No default diarization model in catalog"));
      model = *fallback;
      if (!available(*engine, model)) {
        // Any installed model will do here. If there is none, the default's id is kept and the
        // later engine call decides the outcome.
        if (auto installed = first_installed(*engine, [](const auto&) { return true; })) {
          model = *installed;
          core::log::info(kTarget, "Catalog default not downloaded; using installed diarization model '{}'", model);
        }
      }
      core::log::info(kTarget, "Auto-loading default diarization model '{}' for meeting {}", model, meeting_id);
    }
    // A run without options diarizes with the loaded model: the chosen one is loaded first, a persisted
    // selection as much as the default.
    if (!with_options) {
      if (auto loaded = engine->load(model); !loaded)
        return std::unexpected(fmt::format("Failed to auto-load diarization model: {}", loaded.error()));
    }
  }

  // Applies from 9 speakers up. A speaker count implies a run with options, which passes the
  // model's id to the engine, so changing `model` here takes effect without loading it first.
  if (num_speakers && *num_speakers > kSortformerSpeakers) {
    auto status = engine->model_manager().status_of(model);
    auto entry = engine->model_manager().catalog_entry(model);
    if (status && entry && entry->is_sortformer()) {
      if (auto bundle = first_installed(*engine, [](const auto& e) { return !e.is_sortformer(); })) {
        core::log::info(kTarget, "Meeting {} expects {} speakers, more than '{}' can track; using '{}' instead",
                        meeting_id, *num_speakers, model, *bundle);
        model = *bundle;
      } else {
        // The run still goes ahead with the original model.
        core::log::warn(kTarget,
                        "Meeting {} expects {} speakers, more than '{}' can track, and no sherpa model is installed to "
                        "fall back to",
                        meeting_id, *num_speakers, model);
      }
    }
  }

  auto folder_path = MeetingsRepository::get_stored_folder_path(pool, meeting_id);
  if (!folder_path)
    return std::unexpected(fmt::format("DB error fetching meeting: {}", database::describe(folder_path.error())));
  // A meeting without a stored folder is reported separately from a failed query.
  if (!*folder_path) return std::unexpected(fmt::format("Meeting {} has no folder_path", meeting_id));
  const fs::path folder = **folder_path;
  std::error_code ec;
  if (!fs::exists(folder, ec) || ec)
    return std::unexpected(fmt::format("Recording folder not found: {}", folder.string()));
  auto audio_file = find_meeting_audio(folder);
  if (!audio_file) return std::unexpected(audio_file.error());
  core::log::info(kTarget, "Diarizing audio from {}", audio_file->string());

  progress(app, meeting_id, "decoding");
  auto decoded = audio::decoder::decode_to_whisper_format_with_progress(*audio_file);
  if (!decoded) return std::unexpected(fmt::format("Failed to decode meeting audio: {}", decoded.error()));
  std::vector<float> samples = std::move(decoded->samples);

  progress(app, meeting_id, "diarizing");
  // Logged before the samples are moved into the engine. The seconds assume 16000 samples each, so
  // 32000 samples print as 2.0s.
  core::log::info(kTarget, "Running diarization on {} samples ({:.1f}s) with model '{}', num_speakers={}, threshold={}",
                  samples.size(), static_cast<double>(samples.size()) / 16000.0, model, option_text(num_speakers),
                  option_text(threshold));
  // Only the chosen branch is evaluated, so the samples are moved once. The plain call gets no
  // model id and uses the one loaded above or earlier.
  auto turns = with_options ? engine->diarize_16k_with_options(model, std::move(samples), num_speakers, threshold)
                            : engine->diarize_16k(std::move(samples));
  if (!turns) {
    core::log::error(kTarget, "Diarization failed for meeting {}: {}", meeting_id, turns.error());
    // Only a failure of the engine itself emits this event; the other errors reach the caller
    // through the return value alone.
    app.emit("diarization-failed", Json{{"error", turns.error()}, {"meetingId", meeting_id}});
    return std::unexpected(fmt::format("Diarization failed: {}", turns.error()));
  }
  core::log::info(kTarget, "Diarization produced {} speaker turns for meeting {}", turns->size(), meeting_id);
  progress(app, meeting_id, "aligning");

  auto transcripts = TranscriptsRepository::get_transcripts_for_meeting(pool, meeting_id);
  if (!transcripts)
    return std::unexpected(fmt::format("Failed to load transcripts: {}", database::describe(transcripts.error())));
  std::vector<TranscriptRow> rows;
  // Copies just the id, times and speaker, which is all the label planning needs.
  for (const auto& t : *transcripts) rows.push_back({t.id, t.audio_start_time, t.audio_end_time, t.speaker});

  std::vector<std::string> participants, confirmed;
  // A failed read is only logged: the list stays empty, so no speaker is named after a participant
  // and the generic labels apply.
  if (auto text = MeetingsRepository::get_meeting_participants(pool, meeting_id)) {
    participants = database::repositories::parse_participants(*text);
  } else {
    core::log::warn(kTarget, "Could not read participants for meeting {}: {}", meeting_id,
                    database::describe(text.error()));
  }
  if (auto text = MeetingsRepository::get_confirmed_speakers(pool, meeting_id)) {
    confirmed = database::repositories::parse_participants(*text);
  } else {
    core::log::warn(kTarget, "Could not read confirmed speakers for meeting {}: {}", meeting_id,
                    database::describe(text.error()));
  }
  const auto changes = plan_speaker_labels(rows, *turns, participants, confirmed);
  auto updated = TranscriptsRepository::update_transcript_speakers(pool, changes);
  if (!updated)
    return std::unexpected(fmt::format("Failed to write speaker labels: {}", database::describe(updated.error())));

  // Emitted after the labels are written, so a listener that reloads the transcripts finds them in
  // place. It carries both the number of turns found and the number of transcripts updated.
  app.emit("diarization-complete",
           Json{{"meetingId", meeting_id}, {"speakerTurns", turns->size()}, {"transcriptsUpdated", *updated}});
  core::log::info(kTarget, "Diarization complete for meeting {}: {} transcripts updated", meeting_id, *updated);
  return *updated;
}

void register_meeting_diarization_commands(app::CommandRegistry& registry) {
  registry.bind("diarization_run_for_meeting", [](app::CommandContext& ctx) -> app::CommandResult {
    auto pool = database::registered_pool(ctx.app);
    std::optional<std::uint32_t> speakers;
    // An absent argument leaves the optional empty; with both absent the command makes a plain run
    // on the loaded model.
    if (auto n = ctx.args.opt_integer("numSpeakers")) speakers = static_cast<std::uint32_t>(*n);
    std::optional<float> threshold;
    if (auto t = ctx.args.opt_number("threshold")) threshold = static_cast<float>(*t);
    auto updated = diarization_run_for_meeting(ctx.app, *pool, ctx.args.text("meetingId"), speakers, threshold);
    if (!updated) return std::unexpected(updated.error());
    return Json(*updated);
  });
}

}  // namespace audio::diarization
