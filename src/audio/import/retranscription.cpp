/*
 * Transcribes the audio of an existing meeting again and replaces its transcript, carrying speaker
 * names over by time. start_retranscription takes a slot separate from the import's and runs
 * run_task on the blocking pool, which reports the outcome as an event. run_retranscription finds
 * the audio in the meeting's folder, decodes it, detects speech, transcribes and then swaps the
 * rows in one transaction. Until that swap the old transcript is untouched, so a failure or a
 * cancel costs nothing. The earlier speaker turns must be read before the swap, since it deletes
 * the rows they come from.
 */
#include "audio/import/retranscription.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>
#include <tuple>
#include <vector>

#include "app/app_handle.h"
#include "audio/capture/vad.h"
#include "audio/decoder/decoder.h"
#include "audio/import/batch.h"
#include "audio/import/validation.h"
#include "audio/storage/recording_preferences.h"
#include "audio/storage/transcript_file.h"
#include "core/files.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "core/unicode_text.h"
#include "database/manager.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/settings_repository.h"

namespace audio::import {
namespace {

namespace fs = std::filesystem;
using core::Json;
using database::repositories::SettingsRepository;
constexpr std::string_view kTarget = "app_lib::audio::retranscription";
constexpr const char* kRetranscriptionCancelled = "Retranscription cancelled";

// The order is a priority: find_audio_file takes the first of these names that exists, so
// audio.mp4 wins over recording.mp4 when both are there.
constexpr const char* kAudioNames[] = {"audio.mp4", "audio.m4a",     "audio.wav", "audio.mp3",  "audio.flac",
                                       "audio.ogg", "recording.mp4", "audio.mkv", "audio.webm", "audio.wma"};

void emit_progress(app::AppHandle& app, const std::string& meeting_id, const char* stage, std::uint32_t progress,
                   const std::string& message) {
  app.emit("retranscription-progress",
           Json{{"meeting_id", meeting_id}, {"stage", stage}, {"progress_percentage", progress}, {"message", message}});
}

bool cancelled() { return RETRANSCRIPTION_CANCELLED.load(); }

// Holds the slot from a successful take until destroyed.
struct Slot {
  bool held = true;
  Slot() = default;
  // Copying is ruled out because destroying a copy would free the slot while the task still runs.
  Slot(const Slot&) = delete;
  ~Slot() {
    if (held) RETRANSCRIPTION_IN_PROGRESS.store(false);
  }
};

// There are three outcomes: an error when the state or the query fails, an empty optional when
// nothing is stored, and otherwise the stored provider and model.
std::expected<std::optional<StoredChoice>, std::string> stored_choice(app::AppHandle& app) {
  auto state = database::app_state(app);
  if (!state) {
    core::log::error(kTarget, "App state not available");
    return std::unexpected(std::string(kNoAppState));
  }
  auto stored = SettingsRepository::get_transcript_settings(state->db_manager.pool());
  if (!stored) {
    core::log::error(kTarget, "Failed to query transcript config: {}", stored.error().text());
    return std::unexpected(fmt::format("Failed to query transcript config: {}", stored.error().text()));
  }
  if (!*stored) return std::optional<StoredChoice>{};
  core::log::info(kTarget, "Found transcript config: provider={}, model={}", (*stored)->provider, (*stored)->model);
  return std::optional{StoredChoice{(*stored)->provider, (*stored)->model}};
}

// The custom endpoint ignores args.model. Otherwise a named model is used as given, and the
// settings are read only when none is named.
std::expected<BatchEngine, std::string> prepare_engine(app::AppHandle& app, const RetranscriptionArgs& args) {
  const EngineKind kind = engine_kind(args.provider);
  if (kind == EngineKind::custom_endpoint)
    return prepare_custom_endpoint(app, "☁️ Retranscribing via custom endpoint: {} ({})");
  std::string name;
  if (args.model) {
    name = *args.model;
  } else {
    auto choice = stored_choice(app);
    if (!choice) return std::unexpected(choice.error());
    if (kind == EngineKind::parakeet) {
      // Only a name derived from the settings may be exchanged for an installed model.
      name = parakeet_installed_or_fallback(retranscription_parakeet_candidate(*choice));
    } else {
      auto configured = retranscription_whisper_model(*choice);
      // Unlike Parakeet, Whisper has no fallback when the settings name another provider: the task
      // ends with that error.
      if (!configured) return std::unexpected(configured.error());
      name = *configured;
    }
  }
  if (kind == EngineKind::parakeet) return prepare_parakeet(name, "Failed to load Parakeet model '{name}': {error}");
  return prepare_whisper(name, "Failed to load Whisper model '{name}': {error}");
}

// The meeting's own folder from its row; a different folder sent by the caller is not touched.
std::expected<fs::path, std::string> meeting_folder(app::AppHandle& app, const RetranscriptionArgs& args) {
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string(kNoAppState));
  auto stored =
      database::repositories::MeetingsRepository::get_stored_folder_path(state->db_manager.pool(), args.meeting_id);
  if (!stored) return std::unexpected(fmt::format("DB error: {}", stored.error().text()));
  // A missing path and an empty one are treated alike. The empty one must not get through, as it
  // would make later file names relative to the working directory.
  if (!*stored || (*stored)->empty())
    return std::unexpected(fmt::format("Meeting {} has no folder_path", args.meeting_id));
  const fs::path folder = **stored;
  // The path sent by the caller is only compared and logged; the stored one is returned either
  // way.
  if (!audio::storage::recording_preferences::same_path(folder, args.meeting_folder_path)) {
    core::log::warn(kTarget, "Ignoring meetingFolderPath '{}': meeting {} keeps its audio in '{}'",
                    args.meeting_folder_path, args.meeting_id, folder.string());
  }
  return folder;
}

// A stretch of the earlier transcript and who spoke it, in milliseconds from the start of the audio.
struct SpokenTurn {
  std::string speaker;
  double start_ms = 0;
  double end_ms = 0;
};

// The named, timed segments of the transcript that is about to be replaced, by start.
std::expected<std::vector<SpokenTurn>, std::string> earlier_turns(app::AppHandle& app, const std::string& meeting_id) {
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string(kNoAppState));
  auto connection = state->db_manager.pool().acquire();
  if (!connection) return std::unexpected(fmt::format("DB error: {}", connection.error().text()));
  auto turns = (*connection)
                   ->fetch_all<SpokenTurn>(
                       "SELECT speaker, audio_start_time, audio_end_time FROM transcripts WHERE meeting_id = ? AND "
                       "speaker IS NOT NULL "
                       "AND speaker <> '' AND audio_start_time IS NOT NULL AND audio_end_time IS NOT NULL "
                       "ORDER BY audio_start_time",
                       [](database::Row& row) -> database::Result<SpokenTurn> {
                         auto speaker = row.text("speaker");
                         if (!speaker) return std::unexpected(speaker.error());
                         auto start = row.real("audio_start_time");
                         if (!start) return std::unexpected(start.error());
                         auto end = row.real("audio_end_time");
                         if (!end) return std::unexpected(end.error());
                         // The table holds seconds and the detected segments use milliseconds:
                         // 12.5 becomes 12500.
                         return SpokenTurn{std::move(*speaker), *start * 1000, *end * 1000};
                       },
                       meeting_id);
  if (!turns) return std::unexpected(fmt::format("DB error: {}", turns.error().text()));
  return std::move(*turns);
}

// Where the speaker changes: in the silence between two turns, or where the next one starts over the last.
std::vector<double> speaker_changes(const std::vector<SpokenTurn>& turns) {
  // Fewer than two turns give no cuts. The turns must be sorted by start, which the query in
  // earlier_turns sees to.
  std::vector<double> cuts;
  for (std::size_t i = 1; i < turns.size(); ++i) {
    const auto &before = turns[i - 1], &next = turns[i];
    // Neighbouring turns of the same speaker need no cut, however long the pause between them.
    if (before.speaker == next.speaker) continue;
    // If one turn ends at 4000 and the next starts at 5000, the cut falls at 4500. If the next
    // starts at 3500, before the first has ended, the cut is at 3500.
    cuts.push_back(next.start_ms >= before.end_ms ? (before.end_ms + next.start_ms) / 2 : next.start_ms);
  }
  return cuts;
}

// The speaker of the earlier turns a new segment overlaps, when one of them holds at least two thirds of
// that overlap; none when the segment falls where nobody was named or where several spoke alike.
std::optional<std::string> speaker_of(const std::vector<SpokenTurn>& turns, double start_ms, double end_ms) {
  // Shared time is summed per speaker, since one speaker may have several turns within the same
  // segment.
  std::vector<std::pair<std::string, double>> overlap;
  double total = 0;
  for (const auto& turn : turns) {
    // The overlap of two ranges is the earlier end minus the later start. For a segment of 1000 to
    // 4000 and a turn of 3000 to 6000 that is 4000 - 3000 = 1000; a value of zero or less means
    // they do not overlap.
    const double shared = std::min(end_ms, turn.end_ms) - std::max(start_ms, turn.start_ms);
    if (shared <= 0) continue;
    total += shared;
    auto it = std::find_if(overlap.begin(), overlap.end(), [&](const auto& o) { return o.first == turn.speaker; });
    if (it == overlap.end()) {
      overlap.emplace_back(turn.speaker, shared);
    } else {
      it->second += shared;
    }
  }
  auto best = std::max_element(overlap.begin(), overlap.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  // The end check comes first because nothing may have overlapped. The two-thirds test is written
  // without division: 2000 of 3000 passes, as 6000 is not below 6000, while 1900 of 3000 fails
  // with 5700 below 6000.
  if (best == overlap.end() || best->second * 3 < total * 2) return std::nullopt;
  return best->first;
}

// Deletes and inserts within one transaction, so a reader finds the old transcript or the new one
// and never an empty meeting in between.
std::expected<void, std::string> replace_rows(app::AppHandle& app, const std::string& meeting_id,
                                              const std::vector<database::repositories::FolderSegment>& segments,
                                              double duration_seconds) {
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string(kNoAppState));
  auto connection = state->db_manager.pool().acquire();
  if (!connection) return std::unexpected(fmt::format("DB error: {}", connection.error().text()));
  auto& conn = **connection;
  // Dropped without a commit on every early return: the old rows stay.
  auto tx = database::Transaction::begin(conn);
  if (!tx) return std::unexpected(fmt::format("Failed to start transaction: {}", tx.error().text()));
  if (auto deleted = conn.execute("DELETE FROM transcripts WHERE meeting_id = ?", meeting_id); !deleted)
    return std::unexpected(fmt::format("Failed to delete existing transcripts: {}", deleted.error().text()));
  // The ids are those of the new segments; none of the old row ids are carried over.
  for (const auto& s : segments) {
    auto inserted = conn.execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
        "speaker) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        s.id, meeting_id, s.text, s.timestamp, s.audio_start_time, s.audio_end_time, s.duration, s.speaker);
    if (!inserted) return std::unexpected(fmt::format("Failed to insert transcript: {}", inserted.error().text()));
  }
  // A meeting saved before its length was kept learns it from its audio; a recording's own length stays.
  if (std::isfinite(duration_seconds) && duration_seconds > 0) {
    // COALESCE keeps a value that is already there: a stored 120 stays 120 when the audio measures
    // 118.5, and a null becomes 118.5.
    auto dated = conn.execute("UPDATE meetings SET duration_seconds = COALESCE(duration_seconds, ?) WHERE id = ?",
                              duration_seconds, meeting_id);
    if (!dated) return std::unexpected(fmt::format("Failed to update the meeting: {}", dated.error().text()));
  }
  if (auto done = tx->commit(); !done)
    return std::unexpected(fmt::format("Failed to commit transaction: {}", done.error().text()));
  core::log::info(kTarget, "Updated {} transcripts for meeting {} in transaction", segments.size(), meeting_id);
  return {};
}

// Runs the stages in order and returns at the first failure or cancel. The transcript rows and the
// folder's JSON files change only in the saving stage at the end.
std::expected<RetranscriptionResult, std::string> run_retranscription(app::AppHandle& app,
                                                                      const RetranscriptionArgs& args,
                                                                      EnginePhase& engine_phase) {
  const std::string& id = args.meeting_id;
  auto folder = meeting_folder(app, args);
  if (!folder) return std::unexpected(folder.error());
  // The audio is decoded where it lies; unlike an import, no copy is made.
  auto audio = find_audio_file(*folder);
  if (!audio) return std::unexpected(audio.error());
  core::log::info(kTarget, "Starting retranscription for meeting {} with language {}, model {}, provider {}", id,
                  args.language.value_or("auto"), args.model.value_or("default"), args.provider.value_or("default"));

  emit_progress(app, id, "decoding", 5, "Decoding audio file...");
  if (cancelled()) return std::unexpected(std::string(kRetranscriptionCancelled));
  audio::decoder::SpeechProgress steps;
  // Called during the conversion; its return value tells the decoder whether to go on.
  steps.decoded = [&] {
    emit_progress(app, id, "decoding", 15, "Converting audio format...");
    return !cancelled();
  };
  // Past ten minutes of audio the signal and the speech wait in a scratch file in the meeting's folder.
  SampleStore signal(*folder);
  auto converted = audio::decoder::stream_to_whisper_format_with_progress(*audio, signal, steps);
  // This error is reported with the cancel text and not as a decoder failure.
  if (!converted && converted.error() == audio::decoder::kConversionStopped)
    return std::unexpected(std::string(kRetranscriptionCancelled));
  if (!converted) return std::unexpected(converted.error());
  const double duration = converted->duration_seconds;
  core::log::info(kTarget, "Decoded audio: {:.2f}s, {}Hz, {} channels", duration, converted->sample_rate,
                  converted->channels);
  core::log::info(kTarget, "Converted to 16kHz mono format: {} samples", signal.size());

  emit_progress(app, id, "vad", 20, "Detecting speech segments...");
  if (cancelled()) return std::unexpected(std::string(kRetranscriptionCancelled));
  // The speakers the user has now are carried over by time; each change of speaker starts a new segment.
  auto turns = earlier_turns(app, id);
  // Failing to read the old speakers ends the task before anything is replaced; going on would
  // lose the names without a word.
  if (!turns) return std::unexpected(turns.error());
  WorkList work(*folder);
  // The cuts are set before detection starts, because segments are added to the list while
  // detection is running.
  work.cut_at(speaker_changes(*turns));
  auto segments = detect_speech(
      signal,
      [&](std::uint32_t percent, std::size_t count) {
        // Speech detection covers the range 20 to 25: at 60 percent this gives 20 + 3 = 23.
        emit_progress(app, id, "vad", 20 + static_cast<std::uint32_t>(static_cast<float>(percent) * 0.05f),
                      fmt::format("Detecting speech segments... {}% ({} found)", percent, count));
        return !cancelled();
      },
      [&work](SpeechSegment&& segment) { return work.add(std::move(segment)); });
  if (!segments) return std::unexpected(fmt::format("VAD processing failed: {}", segments.error()));
  // The samples are no longer needed once the speech is in the work list, so they are given up
  // before the engine is loaded.
  signal.release();
  core::log::info(kTarget, "VAD detected {} speech segments (redemption_time={}ms)", *segments, kRedemptionMs);
  // An import accepts a silent file, but here silence is an error: going on would replace an
  // existing transcript with nothing.
  if (*segments == 0) {
    core::log::warn(kTarget, "No speech detected in audio");
    return std::unexpected(std::string("No speech detected in audio file"));
  }

  emit_progress(app, id, "transcribing", 25, "Loading transcription engine...");
  // Must come before prepare_engine, so that run_task's finish() also covers a failed load.
  engine_phase.begin();
  auto engine = prepare_engine(app, args);
  if (!engine) return std::unexpected(engine.error());
  auto transcribed =
      transcribe_work(*engine, work, args.language,
                      {cancelled, [&](std::size_t i, std::size_t n, double seconds) {
                         // The index starts at zero, so the message adds one: index 0 of 3 reads
                         // "segment 1 of 3".
                         emit_progress(app, id, "transcribing", step_percent(25, 55.0f, i, n),
                                       fmt::format("Transcribing segment {} of {} ({:.1f}s)...", i + 1, n, seconds));
                       }});
  if (!transcribed)
    return std::unexpected(transcribed.error().cancelled ? std::string(kRetranscriptionCancelled)
                                                         : transcribed.error().error);

  // The last check for a cancel; once saving has begun, the task runs to its end.
  if (cancelled()) return std::unexpected(std::string(kRetranscriptionCancelled));
  emit_progress(app, id, "saving", 80, "Saving transcripts...");
  auto transcript = audio::storage::common::create_transcript_segments(transcribed->pieces);
  std::size_t named = 0;
  // Pairs each segment with the piece at the same index, so create_transcript_segments must keep
  // the pieces' order and return no more segments than there are pieces.
  for (std::size_t k = 0; k < transcript.size(); ++k) {
    const auto& [text, start_ms, end_ms] = transcribed->pieces[k];
    // Set before the rows are written, so that the database and transcripts.json carry the same
    // speakers. A segment without a clear speaker stays unnamed.
    transcript[k].speaker = speaker_of(*turns, start_ms, end_ms);
    if (transcript[k].speaker) ++named;
  }
  if (!turns->empty())
    core::log::info(kTarget, "Speakers kept for {} of {} segments from the earlier transcript", named,
                    transcript.size());
  // Past this point the new transcript is committed. Trouble with the folder's files is therefore
  // logged and no longer fails the task.
  if (auto replaced = replace_rows(app, id, transcript, duration); !replaced) return std::unexpected(replaced.error());

  emit_progress(app, id, "saving", 90, "Writing transcript files...");
  if (auto written = audio::storage::common::write_transcripts_json(*folder, transcript); !written)
    core::log::warn(kTarget, "Failed to write transcripts.json: {}", written.error());
  std::string name = audio->filename().string();
  // If the conversion changes the name, it was not valid UTF-8, and "audio.mp4" goes to the
  // metadata writer in its place.
  if (core::unicode::lossy_utf8(name) != name) name = "audio.mp4";
  if (auto written = write_retranscription_metadata(*folder, id, name, duration); !written)
    core::log::warn(kTarget, "Failed to update metadata.json: {}", written.error());

  emit_progress(app, id, "complete", 100, "Retranscription complete");
  return RetranscriptionResult{id, transcript.size(), duration, args.language};
}

// The task has no caller waiting for it, so success and failure both leave as events. The engine
// phase is finished before either is sent.
void run_task(app::AppHandle& app, const RetranscriptionArgs& args) {
  EnginePhase engine_phase(engine_kind(args.provider));
  auto result = failure_as_text([&] { return run_retranscription(app, args, engine_phase); });
  engine_phase.finish();
  if (!result) {
    app.emit("retranscription-error", Json{{"meeting_id", args.meeting_id}, {"error", result.error()}});
    core::log::error(kTarget, "Retranscription failed: {}", result.error());
    return;
  }
  app.emit("retranscription-complete", Json{{"duration_seconds", result->duration_seconds},
                                            {"language", result->language ? Json(*result->language) : Json(nullptr)},
                                            {"meeting_id", result->meeting_id},
                                            {"segments_count", result->segments_count}});
}

}  // namespace

// With nothing stored, the default model is used. A stored Whisper choice, under either of its two
// provider names, gives its own model, and any other provider is refused with an error.
std::expected<std::string, std::string> retranscription_whisper_model(const std::optional<StoredChoice>& stored) {
  if (!stored) {
    core::log::warn(kTarget, "No transcript config found, using default model '{}'", kWhisperDefault);
    return std::string(kWhisperDefault);
  }
  if (stored->provider == "whisper" || stored->provider == "localWhisper") return stored->model;
  core::log::error(kTarget, "Retranscription requires Whisper provider, but configured provider is: {}",
                   stored->provider);
  return std::unexpected(fmt::format(
      "Retranscription requires Whisper. Current provider '{}' does not support retranscription with language "
      "selection.",
      stored->provider));
}

// More lenient than the Whisper counterpart: a stored choice of another provider leads to the
// default model and not to an error. The result is only a candidate, which prepare_engine passes
// through the installed-model fallback.
std::string retranscription_parakeet_candidate(const std::optional<StoredChoice>& stored) {
  if (!stored) {
    core::log::warn(kTarget, "No transcript config found, using default Parakeet model");
    return kParakeetDefault;
  }
  if (stored->provider == "parakeet") return stored->model;
  core::log::warn(kTarget, "Configured provider is not Parakeet, using default model");
  return kParakeetDefault;
}

std::expected<fs::path, std::string> find_audio_file(const fs::path& folder) {
  std::error_code ec;
  for (const char* name : kAudioNames) {
    // The error_code form does not throw, so a name whose status cannot be read counts as absent
    // and the next one is tried.
    if (fs::exists(fs::status(folder / name, ec))) return folder / name;
  }
  // The second pass takes the first entry with a supported extension. Directory order is
  // unspecified, so with several such files the choice is not predictable.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = core::unicode::lossy_utf8(it->path().filename().string());
    const auto dot = file.rfind('.');
    if (dot == std::string::npos) continue;
    // Only the part after the last dot counts, in lower case: "talk.v2.MP3" gives "mp3".
    const std::string ext = core::unicode::lower(file.substr(dot + 1));
    if (std::find(kSupportedFormats.begin(), kSupportedFormats.end(), ext) != kSupportedFormats.end())
      return it->path();
  }
  return std::unexpected(fmt::format("No audio file found in: {}", folder.string()));
}

// Creates the file when it is missing and otherwise updates only three keys, so fields such as
// created_at, source or unknown ones survive. The audio_file and duration_seconds arguments are
// used only for a new file.
std::expected<void, std::string> write_retranscription_metadata(const fs::path& folder, std::string_view meeting_id,
                                                                std::string_view audio_file, double duration_seconds) {
  const fs::path target = folder / "metadata.json";
  const fs::path temporary = folder / ".metadata.json.tmp";
  const std::string now = core::time::rfc3339_utc_now();
  Json value;
  std::error_code ec;
  if (!fs::exists(fs::status(target, ec))) {
    value = Json{{"version", "1.0"},
                 {"meeting_id", meeting_id},
                 {"created_at", now},
                 {"completed_at", now},
                 {"retranscribed_at", now},
                 {"duration_seconds", std::isfinite(duration_seconds) ? Json(duration_seconds) : Json(nullptr)},
                 {"audio_file", audio_file},
                 {"transcript_file", "transcripts.json"},
                 {"status", "completed"},
                 {"source", "retranscription"}};
  } else {
    // A file that cannot be read or parsed returns an error before anything is written, so it
    // stays as it was.
    auto text = core::files::read_all(target);
    if (!text) return std::unexpected(text.error());
    try {
      value = Json::parse(*text);
    } catch (const Json::parse_error& error) {
      return std::unexpected(std::string(error.what()));
    }
    // Indexing an array or a number by key would throw, so valid JSON that is not an object is
    // written back without these fields.
    if (value.is_object()) {
      value["retranscribed_at"] = now;
      value["status"] = "completed";
      value["transcript_file"] = "transcripts.json";
    }
  }
  // Bytes that are not valid UTF-8 become replacement characters; without this handler dump would
  // throw.
  const std::string text = core::sorted_keys(value).dump(2, ' ', false, Json::error_handler_t::replace);
  {
    // If the file cannot be opened, the writes do nothing and the check after the flush reports
    // it. The scope closes the stream before the rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) return std::unexpected(fmt::format("Failed to write {}", temporary.string()));
  }
  // The finished file takes the old one's place in a single step, so a failure before this leaves
  // the earlier metadata whole.
  fs::rename(temporary, target, ec);
  if (ec) return std::unexpected(fmt::format("Failed to rename {}: {}", temporary.string(), ec.message()));
  core::log::info(kTarget, "Wrote metadata.json to {}", target.string());
  return {};
}

std::expected<Json, std::string> start_retranscription(app::AppHandle& app, RetranscriptionArgs args) {
  bool idle = false;
  // Of several simultaneous callers only one turns the flag from false to true; the others are
  // refused and change nothing.
  if (!RETRANSCRIPTION_IN_PROGRESS.compare_exchange_strong(idle, true))
    return std::unexpected(std::string("Retranscription already in progress"));
  // Cleared only after the slot is won, so a refused call cannot erase a cancel meant for the
  // running task.
  RETRANSCRIPTION_CANCELLED.store(false);
  // Created only once the flag is ours, because its destructor clears that flag. The task shares
  // it, so the slot is freed when the last copy of the task is destroyed.
  auto slot = std::make_shared<Slot>();
  // Built before the arguments are moved into the task, because it needs the meeting id.
  Json started{{"meeting_id", args.meeting_id}, {"message", "Retranscription started"}};
  app.runtime().spawn_blocking([&app, args = std::move(args), slot] { run_task(app, args); });
  return started;
}

}  // namespace audio::import
