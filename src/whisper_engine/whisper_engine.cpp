/*
 * Finds model files, keeps one model loaded and transcribes audio with it. discover_models fills
 * the map of known models, load_model looks a name up there and installs the context, and the
 * transcribe methods run that context and clean the text. models_mutex_ keeps a refill of the map
 * away from a load in progress; model_mutex_ is held shared by runs and exclusively while the
 * context is replaced or dropped, so a model cannot vanish under a run. Language votes and prompt
 * hints are engine state too, and each run's settings are collected in prepare.
 */
#include "whisper_engine/whisper_engine.h"

#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/paths.h"
#include "core/unicode_text.h"
#include "whisper_engine/context_settings.h"
#include "whisper_engine/prompt_bias.h"
#include "whisper_engine/repetition_cleaning.h"
#include "whisper_engine/unicode_text.h"
#include "whisper_engine/window_packing.h"

namespace whisper_engine {

namespace fs = std::filesystem;
using core::HardwareProfile;

namespace {

constexpr const char* kTarget = "app_lib::whisper_engine::whisper_engine";
// Samples per second, used to turn sample counts into durations: 48000 samples are 3 seconds.
constexpr double kSampleRate = 16000.0;
constexpr double kShortAudioSeconds = 1.0;
constexpr double kPartialSeconds = 15.0;

// Trims each segment and puts one space between them: " Hello", "  " and "world " become "Hello
// world". Segments without text, or with white space alone, add nothing, not even a space.
std::string join_segments(const std::vector<backend::Segment>& segments) {
  std::string joined;
  for (const auto& s : segments) {
    if (!s.text) continue;
    std::string t(core::unicode::trim(*s.text));
    if (t.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  return std::string(core::unicode::trim(joined));
}

}  // namespace

WhisperEngine::WhisperEngine(fs::path models_dir) : models_dir_(std::move(models_dir)) {
  const char* base = std::getenv("PARVOLEN_WHISPER_DOWNLOAD_BASE");
  // An unset variable and an empty one both fall back to the default base.
  download_base_.set(base && *base ? base : kDefaultDownloadBase);
}

// Replaces values already in the environment. setenv is not thread-safe against other users of the
// environment, so the call belongs before other threads start.
void set_log_variables() {
  ::setenv("GGML_METAL_LOG_LEVEL", "1", 1);
  ::setenv("WHISPER_LOG_LEVEL", "1", 1);
}

// Picks the directory and builds the engine, without scanning for models or loading one. It fails
// just when no directory was given and neither the support nor the home directory is known.
std::expected<std::shared_ptr<WhisperEngine>, std::string> WhisperEngine::new_with_models_dir(
    std::optional<fs::path> models_dir) {
  fs::path dir;
  if (models_dir) {
    dir = *models_dir;
  } else {
    core::log::warn(kTarget, "WhisperEngine: No models directory provided, using fallback path");
    fs::path base = core::paths::app_support_dir();
    if (base.empty()) base = core::paths::home_dir();
    if (base.empty()) return std::unexpected("Could not find system data directory");
    dir = base / "parvolen log" / "models";
  }
  backend::forward_logs();
  core::log::info(kTarget, "WhisperEngine using models directory: {}", dir.string());
#ifdef NDEBUG
  core::log::info(kTarget, "Debug mode: {}", false);
#else
  core::log::info(kTarget, "Debug mode: {}", true);
#endif
  core::log::info(kTarget, "Hardware acceleration support: {}", backend::available() ? "enabled" : "disabled");
  return std::make_shared<WhisperEngine>(std::move(dir));
}

// Works in two passes, the catalogue first and then other .bin files in the directory, and swaps
// the result into the map at the end. Catalogue models are listed even when their file is missing.
std::expected<std::vector<ModelInfo>, std::string> WhisperEngine::discover_models() {
  std::vector<ModelInfo> list;
  std::vector<std::string> catalogue_files;
  for (const auto& row : catalogue()) {
    std::string file_name = catalogue_file_name(row.name);
    // Remembered so that the directory pass does not list the same file again as a custom model.
    catalogue_files.push_back(file_name);
    fs::path path = models_dir_ / file_name;
    // Copies the last known status out of the map; the classification takes it into account, and
    // it may carry the progress of a download.
    auto previous = available_models_.read([&](const auto& map) -> std::optional<ModelStatus> {
      auto it = map.find(row.name);
      if (it == map.end()) return std::nullopt;
      return it->second.status;
    });
    ModelStatus status = classify_catalogue_file(row, path, previous);
    // A running download writes beside the model's file, so the file alone says nothing about it: it stays
    // downloading, with the progress it last reported.
    const bool downloading = active_downloads_.read([&](const auto& active) { return active.contains(row.name); });
    // A file that is already usable stays Available even while a download for it is active.
    if (downloading && !std::holds_alternative<Available>(status)) {
      const auto* reported = previous ? std::get_if<Downloading>(&*previous) : nullptr;
      status = reported ? *reported : Downloading{0};
    }
    list.push_back({row.name, path, row.size_mb, row.accuracy, row.speed, std::move(status), row.description});
  }

  std::error_code ec;
  // Without the directory the second pass is skipped and the catalogue entries are still returned.
  if (fs::exists(models_dir_, ec)) {
    fs::directory_iterator it(models_dir_, ec), end;
    // The error_code overloads do not throw; an error while listing ends the loop and keeps what
    // was found so far.
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      std::error_code type_ec;
      // The match on the extension is exact, so "model.BIN" is passed over.
      if (!fs::is_regular_file(path, type_ec) || path.extension() != ".bin" || !path.has_filename()) continue;
      // The name shown is made valid UTF-8, while path keeps the bytes needed to open the file.
      std::string file_name = text::valid_utf8(path.filename().string());
      if (std::find(catalogue_files.begin(), catalogue_files.end(), file_name) != catalogue_files.end()) continue;
      std::error_code size_ec;
      auto size = fs::file_size(path, size_ec);
      // A file that disappears during the scan is left out, not reported as an error.
      if (size_ec) continue;
      auto size_mib = static_cast<std::uint32_t>(size / kMiB);
      std::string name = extra_model_name(file_name);
      // Starts as Corrupted and becomes Available only by passing validation. Sizes are rounded
      // down to whole units of kMiB, so a file must hold at least two of them to be validated at
      // all.
      ModelStatus status = Corrupted{size, kMiB};
      if (size_mib > 1) {
        if (auto valid = validate_model_file(path); valid) {
          status = Available{};
        } else {
          core::log::warn(kTarget, "Custom model file {} appears corrupted (failed validation): {}", file_name,
                          valid.error());
          status = Corrupted{size, kMiB, valid.error()};
        }
      }
      list.push_back({name, path, size_mib, "Unknown", "Unknown", status, "Custom model: " + file_name});
      core::log::info(kTarget, "Discovered custom model: {}", name);
    }
  }

  // Taken after the slow file checks, so loads are not held up by them. load_model holds this
  // mutex shared, so the refill waits for a running load to finish.
  std::unique_lock refill(models_mutex_);
  available_models_.update([&](auto& map) {
    // Clearing first drops models whose files are gone since the last scan.
    map.clear();
    for (const auto& info : list) map.insert_or_assign(info.name, info);
  });
  return list;
}

// Checks run from cheap to costly: the known status, then whether the model is already loaded,
// then the file itself. Only after these is the old model given up, so a refusal up to that point
// leaves it in place.
std::expected<void, std::string> WhisperEngine::load_model(const std::string& name) {
  std::shared_lock map_lock(models_mutex_);
  // Works on a copy of the entry, so the map's own access ends here.
  auto entry = available_models_.read([&](const auto& map) -> std::optional<ModelInfo> {
    auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!entry) return std::unexpected(fmt::format("Model {} not found", name));
  if (std::holds_alternative<Missing>(entry->status))
    return std::unexpected(fmt::format("Model {} is not downloaded", name));
  if (std::holds_alternative<Downloading>(entry->status))
    return std::unexpected(fmt::format("Model {} is currently downloading", name));
  if (auto* e = std::get_if<Error>(&entry->status))
    return std::unexpected(fmt::format("Model {} has error: {}", name, e->message));
  if (std::holds_alternative<Corrupted>(entry->status))
    return std::unexpected(fmt::format("Model {} is corrupted and cannot be loaded", name));

  auto loaded = current_model_name_.get();
  // Asking again for the model in use succeeds without touching the file.
  if (loaded && *loaded == name) {
    core::log::info(kTarget, "Model {} is already loaded, skipping reload", name);
    return {};
  }
  // The file may have changed since discovery; whisper.cpp aborts the process on some damaged headers
  // rather than failing, so it only ever sees a file that passed the check. A refused file leaves the loaded
  // model in service.
  if (auto checked = validate_model_file(entry->path); !checked)
    return std::unexpected(fmt::format("Failed to load model {}: {}", name, checked.error()));
  // The old context goes first: two large models at once may not fit in memory.
  if (loaded) {
    core::log::info(kTarget, "Unloading current model '{}' before loading '{}'", *loaded, name);
    // Waits for running transcriptions, which hold model_mutex_ shared. From here on a failed load
    // leaves the engine with no model.
    unload_model();
  }
  core::log::info(kTarget, "Loading model: {}", name);
  const HardwareProfile& profile = HardwareProfile::detect();
  ContextSettings settings = context_settings_for(profile);
  core::log::info(kTarget, "Whisper acceleration: compiled_backend={} runtime_gpu={} use_gpu={} flash_attn={}",
                  backend::compiled_backend_name(), to_string(profile.gpu_type), settings.use_gpu,
                  settings.flash_attention);
  // Runs without model_mutex_, so a transcription that arrives during a slow load is told that no
  // model is loaded instead of waiting for it.
  auto context = backend::load(text::valid_utf8(entry->path.string()), settings.use_gpu, settings.flash_attention);
  if (!context) return std::unexpected(fmt::format("Failed to load model {}: {}", name, context.error()));
  {
    // The exclusive lock covers just the handover of the finished context.
    std::unique_lock lock(model_mutex_);
    current_model_ = std::move(*context);
  }
  // Set after the context is installed, because the check for an already loaded model relies on
  // this name.
  current_model_name_.set(name);
  core::log::info(kTarget,
                  "Successfully loaded model: {} with {} (Performance Tier: {}, Beam Size: {}, Threads: Some({}))",
                  name, backend::acceleration_description(settings.flash_attention),
                  to_string(profile.performance_tier), settings.beam_size, settings.threads);
  return {};
}

// Blocks until running transcriptions release the lock, then drops the context and its name
// together. With nothing loaded it returns false and changes nothing else.
bool WhisperEngine::unload_model() {
  std::unique_lock lock(model_mutex_);
  bool had = current_model_ != nullptr;
  current_model_.reset();
  if (had) core::log::info(kTarget, "📉Whisper model unloaded");
  current_model_name_.set(std::nullopt);
  return had;
}

// Shares the lock with running transcriptions, so it does not wait for them to end.
bool WhisperEngine::is_model_loaded() const {
  std::shared_lock lock(model_mutex_);
  return current_model_ != nullptr;
}

// Collects settings anew for each run, so a changed hint counts from the next run and leaves one
// in progress alone.
WhisperEngine::Prepared WhisperEngine::prepare(const std::optional<std::string>& language) const {
  Prepared p;
  const ContextSettings settings = context_settings_for(HardwareProfile::detect());
  p.decoding.beam_size = settings.beam_size;
  p.decoding.threads = static_cast<int>(settings.threads);
  // Records what the caller asked for, not what resolve_language made of it: this flag decides
  // whether the detected language may vote.
  p.automatic = is_automatic(language);
  auto [lang, translate] = resolve_language(language);
  p.decoding.language = std::move(lang);
  p.decoding.translate = translate;
  p.decoding.initial_prompt = combined_bias();
  return p;
}

// Clips shorter than kMinVoteSeconds do not vote on the language; one of exactly that length does.
void WhisperEngine::observe_detected_language(int language_id, double duration_seconds) {
  if (duration_seconds < kMinVoteSeconds) return;
  auto_language_.observe(backend::language_code(language_id), duration_seconds);
}

// Takes model_mutex_ itself, so callers must not hold it: locking a shared_mutex twice on one
// thread is undefined behaviour. The lock lasts for the whole run, which keeps the context alive.
std::expected<backend::RunOutput, std::string> WhisperEngine::run_whisper(const std::vector<float>& samples,
                                                                          const std::optional<std::string>& language,
                                                                          bool timestamps) {
  std::shared_lock lock(model_mutex_);
  if (!current_model_) return std::unexpected("No model loaded. Please load a model first.");
  Prepared p = prepare(language);
  p.decoding.timestamps = timestamps;
  auto out = backend::run(*current_model_, samples, p.decoding);
  // Windows are added to the total only when the run succeeded.
  if (out) windows_run_.update([&](std::uint64_t& n) { n += static_cast<std::uint64_t>(out->windows); });
  // A language fixed by the caller says nothing about what was spoken, so it is kept out of the
  // vote.
  if (out && p.automatic)
    observe_detected_language(out->language_id, static_cast<double>(samples.size()) / kSampleRate);
  return out;
}

// Holds the lock and calls the backend directly instead of going through run_whisper, and adds the
// numbered log lines and the handling of short clips.
std::expected<std::string, std::string> WhisperEngine::transcribe_audio(std::vector<float> samples,
                                                                        const std::optional<std::string>& language) {
  std::shared_lock lock(model_mutex_);
  if (!current_model_) return std::unexpected("No model loaded. Please load a model first.");
  Prepared p = prepare(language);
  double duration = static_cast<double>(samples.size()) / kSampleRate;

  bool warn = false;
  bool start_line_allowed = true;
  // Two flags keep a series of short clips quiet. The first 0.5 s clip warns and may log a start
  // line, and the next one does neither. A 2 s clip then logs that things are normal and resets
  // both flags, so a later short clip warns again.
  if (duration < kShortAudioSeconds) {
    bool previous = short_audio_active_.get();
    // exchange returns the old flag, so the result is true just for the first short clip since the
    // last reset.
    warn = short_audio_warned_.update([](bool& warned) { return !std::exchange(warned, true); });
    start_line_allowed = !previous;
    short_audio_active_.set(true);
  } else {
    if (short_audio_active_.get()) {
      core::log::info(kTarget, "Audio duration normalized, resuming transcription");
      short_audio_warned_.set(false);
    }
    short_audio_active_.set(false);
  }
  if (warn) {
    core::log::warn(kTarget,
                    "Audio duration is short ({:.1f}s < 1.0s). Consider padding the input audio with silence. "
                    "Further short audio warnings will be suppressed.",
                    duration);
  }
  // The number ties the start and result lines of one call together.
  std::uint64_t n = transcription_count_.update([](std::uint64_t& c) { return ++c; });
  // Start lines are thinned out to each tenth call, plus clips longer than 10 seconds.
  if (start_line_allowed && (n % 10 == 0 || duration > 10.0)) {
    core::log::info(kTarget, "Starting transcription #{} of {} samples ({:.1f}s duration)", n, samples.size(),
                    duration);
  }

  auto out = backend::run(*current_model_, samples, p.decoding);
  if (!out) return std::unexpected(out.error());
  windows_run_.update([&](std::uint64_t& c) { c += static_cast<std::uint64_t>(out->windows); });
  if (p.automatic) observe_detected_language(out->language_id, duration);
  std::string joined = join_segments(out->segments);
  std::string cleaned = clean_repetitive_text(joined);
  // Silence or text that was cleaned away entirely is a success with an empty string, not an
  // error.
  if (!cleaned.empty()) {
    if (cleaned != joined)
      core::log::info(kTarget, "Cleaned repetitive transcription #{}: {} -> {}", n, core::log::size_of(joined),
                      core::log::size_of(cleaned));
    if (n % 5 == 0 || cleaned.size() > 50 || duration > 10.0)
      core::log::info(kTarget, "Transcription #{} result: {}", n, core::log::size_of(cleaned));
  } else {
    core::log::debug(kTarget, "Transcription #{} gave no text", n);
  }
  return cleaned;
}

// The confidence is an estimate from text length, not a probability from the model: longer
// segments score higher, and the result is the mean over the segments that have text.
std::expected<ConfidentText, std::string> WhisperEngine::transcribe_audio_with_confidence(
    std::vector<float> samples, const std::optional<std::string>& language) {
  double duration = static_cast<double>(samples.size()) / kSampleRate;
  auto out = run_whisper(samples, language);
  if (!out) return std::unexpected(out.error());
  float sum = 0.0f;
  int counted = 0;
  for (const auto& s : out->segments) {
    if (!s.text) continue;
    // A segment of 40 bytes scores 0.1 + 0.4 = 0.5, and one of 90 bytes or more reaches the cap of
    // 1.0; the two together average 0.75. The length is taken before trimming.
    sum += 0.1f + std::min(static_cast<float>(s.text->size()) / 100.0f, 0.9f);
    ++counted;
  }
  ConfidentText result;
  result.text = clean_repetitive_text(join_segments(out->segments));
  result.confidence = counted ? sum / static_cast<float>(counted) : 0.0f;
  // Judged by duration alone: 240000 samples are exactly 15 seconds and no longer partial.
  result.partial = duration < kPartialSeconds;
  return result;
}

// Returns one result per piece, in the order of the pieces. One failed run fails the whole call,
// with no texts for the other pieces.
std::expected<std::vector<ConfidentText>, std::string> WhisperEngine::transcribe_window(
    const std::vector<std::vector<float>>& pieces, const std::optional<std::string>& language) {
  // A single piece needs no mapping back to its source, so it takes the plain path without
  // timestamps.
  if (pieces.size() == 1) {
    auto alone = transcribe_audio_with_confidence(pieces.front(), language);
    if (!alone) return std::unexpected(alone.error());
    return std::vector<ConfidentText>{std::move(*alone)};
  }
  auto placed = run_packed(pieces, [&](const std::vector<float>& window)
                                       -> std::expected<std::vector<TimedWord>, std::string> {
    // Timestamps are requested because the words are assigned to pieces by their times.
    auto out = run_whisper(window, language, true);
    if (!out) return std::unexpected(out.error());
    return words_of(*out);
  });
  if (!placed) return std::unexpected(placed.error());
  std::vector<ConfidentText> texts;
  texts.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The piece's words are its one segment: the confidence a run of the piece alone would give it.
    std::string joined;
    // Words are joined without a separator, so any spaces must already be part of their text.
    for (const auto& word : (*placed)[i]) joined += word.text;
    // Repairing after the join lets a character that was split between tokens come together first.
    joined = text::valid_utf8(joined);
    ConfidentText result;
    // Uses the length before trimming, as the path for a single piece does. A piece without words
    // gets 0.1.
    result.confidence = 0.1f + std::min(static_cast<float>(joined.size()) / 100.0f, 0.9f);
    result.text = clean_repetitive_text(std::string(core::unicode::trim(joined)));
    // Measured on the piece itself, not on the window it was packed into.
    result.partial = static_cast<double>(pieces[i].size()) / kSampleRate < kPartialSeconds;
    texts.push_back(std::move(result));
  }
  return texts;
}

// When clean_hint returns nothing, the stored hint is cleared, so this method both sets and
// removes it.
void WhisperEngine::set_context_bias(const std::optional<std::string>& text) {
  auto cleaned = clean_hint(text, kMaxContextBiasChars);
  if (cleaned)
    core::log::info(kTarget, "Whisper context bias set ({} chars)", text::count_scalars(*cleaned));
  else
    core::log::info(kTarget, "Whisper context bias cleared");
  // Moved last, since the log line above still reads the text.
  context_bias_.set(std::move(cleaned));
}

// Kept apart from the context hint, with its own length limit, so either can change without the
// other being supplied again.
void WhisperEngine::set_vocabulary_bias(const std::optional<std::string>& text) {
  auto cleaned = clean_hint(text, kMaxVocabularyBiasChars);
  if (cleaned)
    core::log::info(kTarget, "Whisper vocabulary bias set ({} chars)", text::count_scalars(*cleaned));
  else
    core::log::info(kTarget, "Whisper vocabulary bias cleared");
  vocabulary_bias_.set(std::move(cleaned));
}

// Reads the two hints one after the other, so a change made between the reads shows up in the
// second alone.
std::optional<std::string> WhisperEngine::combined_bias() const {
  auto context = context_bias_.get();
  auto vocabulary = vocabulary_bias_.get();
  return combine_hints(context, vocabulary);
}

}  // namespace whisper_engine
