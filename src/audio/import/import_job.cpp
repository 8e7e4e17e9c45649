/*
 * Turns a media file on disk into a stored meeting, as one background job. start_import_audio
 * takes the single import slot and hands the work to the blocking pool, where import_guarded runs
 * run_import and turns its result into a closing event. run_import makes a marked folder, copies
 * the source into it, decodes the copy, finds the speech, transcribes it and stores the meeting
 * before it writes the JSON files. Cancelling is cooperative: an atomic flag is polled between
 * steps and inside callbacks. Until the meeting is stored, JobFolder deletes the folder on the way
 * out, so a step that fails can simply return.
 */
#include "audio/import/import_job.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

#include "app/app_handle.h"
#include "audio/capture/vad.h"
#include "audio/decoder/decoder.h"
#include "audio/import/batch.h"
#include "audio/import/import_storage.h"
#include "audio/import/leftovers.h"
#include "audio/import/sample_store.h"
#include "audio/storage/meeting_folder.h"
#include "audio/storage/recording_preferences.h"
#include "audio/storage/transcript_file.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/unicode_text.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"

namespace audio::import {
namespace {

namespace fs = std::filesystem;
using core::Json;
constexpr std::string_view kTarget = "app_lib::audio::import";
constexpr const char* kImportCancelled = "Import cancelled";

void emit_progress(app::AppHandle& app, const char* stage, std::uint32_t progress, const std::string& message) {
  app.emit("import-progress", Json{{"stage", stage}, {"progress_percentage", progress}, {"message", message}});
}

// The source copied with the system's reason for a failure: the library's copy reports a write cut short
// by a full disk as an input/output error.
std::expected<void, std::string> copy_audio(const fs::path& from, const fs::path& to) {
  auto reason = [](int error) { return std::system_category().message(error); };
  // Closes the descriptor on every return path; -1 means there is nothing to close.
  struct Fd {
    int fd = -1;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(reason(errno));
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) return std::unexpected(reason(errno));
  // The copy takes the source's permission bits, narrowed by the process umask, and a file already
  // at the target is emptied first.
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777)};
  if (out.fd < 0) return std::unexpected(reason(errno));
  std::vector<char> buffer;
  // Each round moves one chunk, inside the kernel where that works and through a buffer otherwise,
  // until a round moves nothing.
  for (bool kernel = true;;) {
    ssize_t n;
    if (kernel) {
      // With a null offset, sendfile advances the input's own file position. A call may move less
      // than the 1 GiB asked for, and the next round carries on from there.
      n = ::sendfile(out.fd, in.fd, nullptr, std::size_t{1} << 30);
      // These two errors mean that sendfile cannot serve this pair of files or does not exist
      // here. The read branch then continues from the current file position, so nothing is copied
      // twice.
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        kernel = false;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
      n = ::read(in.fd, buffer.data(), buffer.size());
      // A write may take only part of the buffer, so it is repeated until all n bytes are out:
      // after 300 of 1000 bytes, the next call starts at offset 300 and asks for 700. An
      // interrupted write counts as zero bytes and is tried again.
      for (ssize_t written = 0, w; n > 0 && written < n; written += w) {
        w = ::write(out.fd, buffer.data() + written, static_cast<std::size_t>(n - written));
        if (w < 0 && errno == EINTR) w = 0;
        if (w < 0) return std::unexpected(reason(errno));
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(reason(errno));
    if (n == 0) break;
  }
  // Some file systems report a failed write only at close, so its result is checked here instead
  // of being lost in the destructor. Setting fd to -1 keeps the destructor from closing the same
  // number again.
  const int closed = ::close(out.fd);
  out.fd = -1;
  if (closed != 0) return std::unexpected(reason(errno));
  return {};
}

// base + ⌊p × 0.05⌋ in single precision, as the stages' sub-progress is scaled.
std::uint32_t scaled(std::uint32_t base, std::uint32_t percent) {
  // Base 15 with 50 percent gives 15 + ⌊2.5⌋ = 17, and 100 percent gives 20, so a stage's
  // sub-progress spans five points.
  return base + static_cast<std::uint32_t>(static_cast<float>(percent) * 0.05f);
}

// The job's meeting folder once it exists. A job that does not end with its meeting stored removes exactly
// that folder with what it wrote there (the copy may be as large as the source): nothing of a failed or
// cancelled import is left that no meeting owns. The user's source file is never touched.
struct JobFolder {
  // Empty until the folder has been created; an earlier failure therefore has nothing to remove.
  std::optional<fs::path> path;
  std::optional<JobMark> mark;  // until the meeting is stored: a job ended by force leaves it unheld
  // Set once the meeting row is committed. From then on the folder must outlive the job.
  bool kept = false;
  JobFolder() = default;
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  // The destructor's body runs before the members are destroyed, so a mark still in place keeps
  // its lock while the folder is being removed.
  ~JobFolder() {
    if (!path || kept) return;
    std::error_code ec;
    fs::remove_all(*path, ec);
    if (ec)
      core::log::warn(kTarget, "Could not remove the folder of the failed import {}: {}", path->string(), ec.message());
  }
  std::string cancel() const { return kImportCancelled; }
};

// Reads the stored transcription choice and lets import_default_model decide. A missing settings
// row is not an error and leads to the default model, while a failed query ends the import.
std::expected<std::string, std::string> get_configured_model(app::AppHandle& app, EngineKind kind) {
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string(kNoAppState));
  auto stored = database::repositories::SettingsRepository::get_transcript_settings(state->db_manager.pool());
  if (!stored) return std::unexpected(fmt::format("Failed to query config: {}", stored.error().text()));
  if (!*stored) return import_default_model(kind, std::nullopt);
  return import_default_model(kind, StoredChoice{(*stored)->provider, (*stored)->model});
}

// The custom endpoint is settled first and ignores args.model. For the other engines a model named
// in the arguments wins over the stored choice.
std::expected<BatchEngine, std::string> prepare_engine(app::AppHandle& app, const ImportArgs& args) {
  const EngineKind kind = engine_kind(args.provider);
  if (kind == EngineKind::custom_endpoint) {
    if (!database::app_state(app)) return std::unexpected(std::string(kNoAppState));
    return prepare_custom_endpoint(app, "☁️ Importing via custom endpoint: {} ({})");
  }
  constexpr const char* kLoadFailure = "Failed to load model '{name}': {error}";
  if (args.model) {
    return kind == EngineKind::parakeet ? prepare_parakeet(*args.model, kLoadFailure)
                                        : prepare_whisper(*args.model, kLoadFailure);
  }
  auto configured = get_configured_model(app, kind);
  if (!configured) return std::unexpected(configured.error());
  // Only a Parakeet name that came from the settings passes through the installed-model fallback;
  // one named in the arguments is used as given.
  if (kind == EngineKind::parakeet) return prepare_parakeet(parakeet_installed_or_fallback(*configured), kLoadFailure);
  return prepare_whisper(*configured, kLoadFailure);
}

// What the voice detection found, for its log line, gathered as the segments come.
struct SegmentStats {
  std::size_t count = 0;
  // The shortest length starts at a huge value so that the first segment replaces it.
  double total = 0, shortest = 1e300, longest = 0;
  void add(const SpeechSegment& s) {
    const double length = s.end_timestamp_ms - s.start_timestamp_ms;
    ++count;
    total += length;
    shortest = std::min(shortest, length);
    longest = std::max(longest, length);
  }
  void log(double duration_seconds) const {
    // With no segments the average would divide by zero and the minimum would still be its
    // starting value. For segments of 2000 ms and 4000 ms in a 60 s file, the line reads
    // avg=3000ms, 6.0s/60.0s and 10%.
    if (count == 0) return;
    core::log::info(
        kTarget, "VAD segment stats: avg={:.0f}ms, min={:.0f}ms, max={:.0f}ms, total_speech={:.1f}s/{:.1f}s ({:.0f}%)",
        total / count, shortest, longest, total / 1000, duration_seconds,
        duration_seconds > 0 ? total / 1000 / duration_seconds * 100 : 0.0);
  }
};

std::expected<ImportResult, std::string> run_import(app::AppHandle& app, const ImportArgs& args,
                                                    EnginePhase& engine_phase) {
  const fs::path source = args.source_path;
  std::error_code ec;
  // The error_code form does not throw. A path whose status cannot be read is reported as not
  // found too.
  if (!fs::exists(fs::status(source, ec)))
    return std::unexpected(fmt::format("Source file not found: {}", args.source_path));
  core::log::info(kTarget, "Starting import: title='{}', path='{}', language={}, model={}, provider={}", args.title,
                  args.source_path, args.language.value_or("auto"), args.model.value_or("default"),
                  args.provider.value_or("default"));

  // Declared before the sample store and the work list, so it is destroyed after them, and the
  // folder goes only once both are done with it.
  JobFolder folder;
  emit_progress(app, "copying", 5, "Creating meeting folder...");
  if (is_import_cancelled()) return std::unexpected(folder.cancel());

  const auto preferences = audio::storage::recording_preferences::load_recording_preferences();
  if (auto ready = audio::storage::recording_preferences::prepare_recordings_folder(preferences.save_folder); !ready)
    return std::unexpected(ready.error());
  // Runs before this job has a folder of its own. If the temporary directory cannot be determined,
  // the path is empty, listing it fails and that half of the sweep does nothing.
  remove_interrupted_imports(preferences.save_folder, fs::temp_directory_path(ec));
  auto created = audio::storage::audio_processing::create_meeting_folder(preferences.save_folder, args.title, false);
  if (!created) return std::unexpected(created.error());
  // Recorded before anything else can fail, so that every later return removes the folder.
  folder.path = *created;
  // A missing mark does not stop the import; the folder is then simply not recognisable as in
  // progress.
  if (auto mark = JobMark::place(*created))
    folder.mark.emplace(std::move(*mark));
  else
    core::log::warn(kTarget, "The import's folder is not marked as in progress: {}", mark.error());

  emit_progress(app, "copying", 10, "Copying audio file...");
  const std::string audio_name = imported_audio_name(source);
  const fs::path audio_copy = *folder.path / audio_name;
  // The later steps read this copy, not the user's file.
  if (auto copied = copy_audio(source, audio_copy); !copied)
    return std::unexpected(fmt::format("Failed to copy audio file: {}", copied.error()));
  core::log::info(kTarget, "Copied audio to: {}", audio_copy.string());

  if (is_import_cancelled()) return std::unexpected(folder.cancel());
  emit_progress(app, "decoding", 15, "Decoding audio file...");
  audio::decoder::SpeechProgress steps;
  // Decoding reports in the range 15 to 20, resampling in 20 to 25 and speech detection in 25 to
  // 30, so the bar does not jump back between these stages.
  steps.decoding = [&app](std::uint32_t p, const std::string& message) {
    emit_progress(app, "decoding", scaled(15, p), message);
  };
  steps.decoded = [&app] {
    emit_progress(app, "resampling", 20, "Converting audio format...");
    return !is_import_cancelled();
  };
  steps.resampling = [&app](std::uint32_t p, const std::string& message) {
    emit_progress(app, "resampling", scaled(20, p), message);
  };
  // The converted signal and then the speech found in it wait in the meeting folder once they outgrow
  // memory, so a file of any length is imported in the same memory.
  SampleStore signal(*folder.path);
  auto converted = audio::decoder::stream_to_whisper_format_with_progress(audio_copy, signal, steps);
  // This particular error is told to the page as a cancellation and not as a decoder failure.
  if (!converted && converted.error() == audio::decoder::kConversionStopped) return std::unexpected(folder.cancel());
  if (!converted) return std::unexpected(converted.error());
  const double duration = converted->duration_seconds;

  emit_progress(app, "vad", 25, "Detecting speech segments...");
  if (is_import_cancelled()) return std::unexpected(folder.cancel());
  WorkList work(*folder.path);
  SegmentStats stats;
  auto segments = detect_speech(
      signal,
      [&app](std::uint32_t percent, std::size_t count) {
        emit_progress(app, "vad", scaled(25, percent),
                      fmt::format("Detecting speech segments... {}% ({} found)", percent, count));
        return !is_import_cancelled();
      },
      [&](SpeechSegment&& segment) {
        // The lengths must be read before the segment is moved into the work list.
        stats.add(segment);
        return work.add(std::move(segment));
      });
  if (!segments) return std::unexpected(fmt::format("VAD processing failed: {}", segments.error()));
  core::log::info(kTarget, "VAD detected {} speech segments (redemption_time={}ms)", *segments, kRedemptionMs);
  stats.log(duration);
  // From here only the work list is needed, so the signal is given up before the engine is loaded.
  signal.release();

  // Silence is not a failure here: the page gets a warning, no engine is loaded, and the meeting
  // is stored with no transcript rows.
  if (*segments == 0) {
    core::log::warn(kTarget, "No speech detected in audio");
    app.emit("import-warning",
             Json{{"warning", "No speech detected in audio file"},
                  {"details",
                   "The file was imported successfully, but VAD did not detect any speech. The meeting was created "
                   "but contains no transcripts."}});
  }
  if (is_import_cancelled()) return std::unexpected(folder.cancel());
  emit_progress(app, "transcribing", 30, "Loading transcription engine...");

  BatchTranscript transcribed;
  if (*segments > 0) {
    // Begun before the engine is prepared, so that import_guarded's finish() also covers a load
    // that fails halfway.
    engine_phase.begin();
    auto engine = prepare_engine(app, args);
    if (!engine) return std::unexpected(engine.error());
    auto done =
        transcribe_work(*engine, work, args.language,
                        {is_import_cancelled, [&app](std::size_t i, std::size_t n, double seconds) {
                           // The index counts from zero and the message from one: index 0 of 4
                           // reads "segment 1 of 4".
                           emit_progress(app, "transcribing", step_percent(30, 50.0f, i, n),
                                         fmt::format("Transcribing segment {} of {} ({:.1f}s)...", i + 1, n, seconds));
                         }});
    if (!done) return std::unexpected(done.error().cancelled ? folder.cancel() : done.error().error);
    transcribed = std::move(*done);
  }

  // The last point at which a cancel is honoured; a request that comes later no longer stops the
  // job.
  if (is_import_cancelled()) return std::unexpected(folder.cancel());
  emit_progress(app, "saving", 85, "Creating meeting...");
  const auto transcript = audio::storage::common::create_transcript_segments(transcribed.pieces);
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string(kNoAppState));
  // From here the folder is the meeting's: were the process ended now, it must not be taken for a leftover.
  if (folder.mark) folder.mark->remove();
  // The database gets the path as valid UTF-8 text, while the file writes below keep using the
  // original path.
  const std::string folder_text = core::unicode::lossy_utf8(folder.path->string());
  auto meeting_id =
      create_meeting_with_transcripts(state->db_manager.pool(), args.title, folder_text, duration, transcript);
  // The mark is already gone here, but the folder is not yet kept, so a failed insert still
  // removes it.
  if (!meeting_id) return std::unexpected(meeting_id.error());
  // Set before the JSON files are written: the stored meeting now refers to this folder, and
  // trouble with those files is only logged.
  folder.kept = true;

  emit_progress(app, "saving", 90, "Writing transcript files...");
  if (auto written = audio::storage::common::write_transcripts_json(*folder.path, transcript); !written)
    core::log::warn(kTarget, "Failed to write transcripts.json: {}", written.error());
  if (auto written = write_import_metadata(*folder.path, *meeting_id, args.title, audio_name, duration, "import");
      !written)
    core::log::warn(kTarget, "Failed to write metadata.json: {}", written.error());

  emit_progress(app, "complete", 100, "Import complete");
  return ImportResult{*meeting_id, args.title, transcript.size(), duration};
}

}  // namespace

bool is_import_cancelled() { return IMPORT_CANCELLED.load(); }

// A stored model counts only when its provider matches the engine in use. With "parakeet" stored
// and a Whisper import, the result is kWhisperDefault.
std::string import_default_model(EngineKind kind, const std::optional<StoredChoice>& stored) {
  if (kind == EngineKind::parakeet) return stored && stored->provider == "parakeet" ? stored->model : kParakeetDefault;
  if (stored && (stored->provider == "whisper" || stored->provider == "localWhisper")) return stored->model;
  return kWhisperDefault;
}

// The compare-and-swap lets exactly one of several simultaneous callers win. The cancel flag is
// cleared only after winning, so a refused attempt cannot wipe out a cancel meant for the running
// job.
std::optional<ImportSlot> ImportSlot::take() {
  bool idle = false;
  if (!IMPORT_IN_PROGRESS.compare_exchange_strong(idle, true)) return std::nullopt;
  IMPORT_CANCELLED.store(false);
  return ImportSlot();
}

// A moved-from slot has held_ false, so the temporaries left behind by take() and by the move into
// the shared pointer do not free the flag.
ImportSlot::~ImportSlot() {
  if (held_) IMPORT_IN_PROGRESS.store(false);
}

// The engine phase is finished before either closing event is sent, so the page hears the outcome
// only after that. The caller must hold the slot for the whole call.
std::expected<ImportResult, std::string> import_guarded(app::AppHandle& app, const ImportArgs& args) {
  EnginePhase engine_phase(engine_kind(args.provider));
  // Whatever ends the job, the page hears of it.
  auto result = failure_as_text([&] { return run_import(app, args, engine_phase); });
  engine_phase.finish();
  if (!result) {
    app.emit("import-error", Json{{"error", result.error()}});
  } else {
    app.emit("import-complete", Json{{"duration_seconds", result->duration_seconds},
                                     {"meeting_id", result->meeting_id},
                                     {"segments_count", result->segments_count},
                                     {"title", result->title}});
  }
  return result;
}

std::expected<Json, std::string> start_import_audio(app::AppHandle& app, ImportArgs args) {
  auto slot = ImportSlot::take();
  if (!slot) return std::unexpected(std::string("Import already in progress"));
  // The slot can only be moved, which would make the lambda uncopyable; sharing it avoids that.
  // The slot is freed when the last copy of the task is destroyed, whether or not the job
  // succeeded.
  auto held = std::make_shared<ImportSlot>(std::move(*slot));
  // The arguments move into the task because it can outlive this call. The application handle is
  // captured by reference and must outlive the job.
  app.runtime().spawn_blocking([&app, args = std::move(args), held] {
    auto result = import_guarded(app, args);
    if (!result) core::log::error(kTarget, "Import failed: {}", result.error());
  });
  // This answer says only that the job was started; its outcome arrives through events.
  return Json{{"message", "Import started"}};
}

}  // namespace audio::import
