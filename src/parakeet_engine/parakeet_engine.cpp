/*
 * Keeps the catalogue of speech models, judges which of them are usable on disk, holds at most one
 * in memory and turns samples into text or timed words through it. The flow is a scan by
 * discover_models, which fills the available_models map, then load_model, which looks only in that
 * map, then one of the transcribe calls. Shared state sits behind separate locks, and a method
 * that needs two takes them in a fixed order: downloads before available models, available models
 * before the current model, and the model lock before the name lock when unloading.
 */
#include "parakeet_engine/parakeet_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/log.h"
#include "parakeet_engine/engine_state.h"
#include "parakeet_engine/vocabulary_bias.h"

namespace parakeet_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::parakeet_engine::parakeet_engine";
constexpr std::uint64_t kMiB = 1048576;

// One downloadable model. The name does triple duty: it is the key in the engine's maps, the
// folder name under models_dir, and the text that is_razed and is_canary test to pick file lists
// and the model class, so changing it cuts the link to folders already on disk.
struct CatalogueRow {
  const char* name;
  const char* speed;
  std::uint32_t size_mb;
  QuantizationType quantization;
  std::string description;
};

const std::vector<CatalogueRow>& catalogue() {
  // Row order matters: discover_models reports in this order, and installed_or_fallback takes the
  // first usable Int8 row. A row placed higher is therefore preferred when the requested model is
  // not installed. The table is built once, on first use, and the names in it are reused by
  // catalogue_names.
  static const std::vector<CatalogueRow> rows = {
      {"razed-azurar-pro-int8", "Most Accurate", 801, QuantizationType::Int8,
       std::string("Most accurate, fast. German, English and 23 more European languages. ") +
           "Razed Azurar Pro by ZadirAdara. Built on NVIDIA Parakeet TDT 0.6B v3 and Moondream Parakeet Ultra. "
           "CC BY 4.0."},
      {"parakeet-tdt-0.6b-v3-int8", "Ultra Fast (v3)", 670, QuantizationType::Int8,
       "Real time on M4 Max, latest version with int8 quantization"},
      {"parakeet-tdt-0.6b-v2-int8", "Fast (v2)", 661, QuantizationType::Int8,
       "Previous version with int8 quantization, good balance of speed and accuracy"},
      {"canary-1b-v2-int8", "High Accuracy", 1030, QuantizationType::Int8,
       "NVIDIA Canary 1B v2 with int8 quantization, highest accuracy, 25 European languages"},
  };
  return rows;
}

// Lists the files that must exist before a folder counts as downloaded; sizes are checked
// separately by validate_model_directory. The name is tested before the quantization, so the first
// two sets apply whatever quantization is passed in. Keep each set in step with the matching
// minimum list below, because a file named only there would turn a model from missing into
// corrupted.
std::vector<std::string> required_files(std::string_view name, QuantizationType quantization) {
  if (is_razed(name)) {
    // Here the weights sit in ".data" files beside small ONNX graphs, so both halves of each pair
    // are needed to open a session.
    return {"encoder-model.int8.onnx",
            "encoder-model.int8.onnx.data",
            "decoder_joint-model.int8.onnx",
            "decoder_joint-model.int8.onnx.data",
            "nemo128.onnx",
            "vocab.txt"};
  }
  if (is_canary(name)) return {"encoder-model.int8.onnx", "decoder-model.int8.onnx", "nemo128.onnx", "vocab.txt"};
  if (quantization == QuantizationType::Int8) {
    return {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"};
  }
  return {"encoder-model.onnx", "decoder_joint-model.onnx", "nemo128.onnx", "vocab.txt"};
}

using MinimumList = std::vector<std::pair<const char*, std::uint64_t>>;

// Smallest accepted size in bytes for each file, used to catch downloads that stopped early. The
// graph files are small and could be whole while the weights are cut short, so the ".data" files
// carry their own minimums.
const MinimumList kRazedMinimums = {{"encoder-model.int8.onnx", 955592},
                                    {"encoder-model.int8.onnx.data", 745971712},
                                    {"decoder_joint-model.int8.onnx", 8586},
                                    {"decoder_joint-model.int8.onnx.data", 53817344},
                                    {"nemo128.onnx", 139764},
                                    {"vocab.txt", 93939}};
const MinimumList kCanaryMinimums = {{"encoder-model.int8.onnx", 770000000},
                                     {"decoder-model.int8.onnx", 150000000},
                                     {"nemo128.onnx", 100000},
                                     {"vocab.txt", 100000}};
// Chosen only when the folder has no int8 encoder, so the names here are the ones without ".int8".
const MinimumList kFullMinimums = {{"encoder-model.onnx", 2200000000ULL},
                                   {"decoder_joint-model.onnx", 65000000},
                                   {"nemo128.onnx", 100000},
                                   {"vocab.txt", 5000}};
const MinimumList kInt8Minimums = {{"encoder-model.int8.onnx", 580000000},
                                   {"decoder_joint-model.int8.onnx", 8000000},
                                   {"nemo128.onnx", 100000},
                                   {"vocab.txt", 5000}};

// Uses the error_code overload so that a missing or unreadable file gives an empty result instead
// of an exception.
std::optional<std::uint64_t> size_of(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

const char* quantization_text(QuantizationType q) { return q == QuantizationType::Int8 ? "Int8" : "FP32"; }

}  // namespace

// ---- records -------------------------------------------------------------------------------------------

core::Json ModelStatus::to_json() const {
  // Kinds without details become a bare string and the others an object with one key, for example
  // {"Downloading": {"progress": 40}}. Readers of this JSON must accept both shapes. The switch
  // has no default, so compilers that check enum switches can point out a newly added kind; the
  // return after it covers values outside the enum.
  switch (kind) {
    case Kind::Available:
      return "Available";
    case Kind::Missing:
      return "Missing";
    case Kind::Downloading:
      return core::Json{{"Downloading", core::Json{{"progress", progress}}}};
    case Kind::Error:
      return core::Json{{"Error", error}};
    case Kind::Corrupted:
      return core::Json{{"Corrupted", core::Json{{"file_size", file_size}, {"expected_min_size", expected_min_size}}}};
  }
  return "Missing";
}

std::string ModelStatus::debug() const {
  switch (kind) {
    case Kind::Available:
      return "Available";
    case Kind::Missing:
      return "Missing";
    case Kind::Downloading:
      // Doubled braces are fmt's escape for a literal brace, so progress 40 prints as "Downloading
      // { progress: 40 }".
      return fmt::format("Downloading {{ progress: {} }}", progress);
    case Kind::Error:
      // Going through JSON puts the message in quotes and escapes quotes and line breaks inside
      // it, which keeps the output on one line.
      return fmt::format("Error({})", core::Json(error).dump());
    case Kind::Corrupted:
      return fmt::format("Corrupted {{ file_size: {}, expected_min_size: {} }}", file_size, expected_min_size);
  }
  return "Missing";
}

core::Json ModelInfo::to_json() const {
  core::Json json = core::Json::object();
  json["name"] = name;
  json["path"] = path.string();
  json["size_mb"] = size_mb;
  json["quantization"] = quantization_text(quantization);
  json["speed"] = speed;
  json["status"] = status.to_json();
  json["description"] = description;
  return json;
}

core::Json to_json(const std::vector<ModelInfo>& models) {
  core::Json list = core::Json::array();
  for (const auto& m : models) list.push_back(m.to_json());
  return list;
}

const std::vector<std::string>& catalogue_names() {
  // The lambda runs once, on the first call, so later callers share one list and may keep
  // references to it.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& row : catalogue()) out.emplace_back(row.name);
    return out;
  }();
  return names;
}

// Exact, case-sensitive match against the whole name; a prefix of a catalogue name does not count.
bool is_catalogue_name(std::string_view name) {
  const auto& names = catalogue_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Joins sub-word tokens into words, each timed by its first token. Tokens " Hel", "lo", " wor",
// "ld" at 0.08, 0.16, 0.40 and 0.48 seconds give "Hello" at about 0.08 and "world" at about 0.40;
// the times of "lo" and "ld" are dropped.
std::vector<Word> words_from_tokens(const std::vector<std::string>& tokens, const std::vector<float>& timestamps) {
  std::vector<Word> words;
  // Stops at the shorter list, so a token without a time is left out rather than read past the
  // end.
  std::size_t count = std::min(tokens.size(), timestamps.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view token = tokens[i];
    bool boundary = false;
    // Strips every leading marker, in any mix. The three bytes are the UTF-8 form of U+2581, the
    // word-boundary sign used in vocabularies; parsed vocabularies already have it as a space, but
    // both forms are accepted here.
    while (true) {
      if (token.starts_with(' ')) {
        token.remove_prefix(1);
      } else if (token.starts_with("\xE2\x96\x81")) {
        token.remove_prefix(3);
      } else {
        break;
      }
      boundary = true;
    }
    if (token.empty()) continue;
    // The first piece of text has no word to join, so it opens one even without a marker; this
    // also keeps words.back() from being called on an empty list.
    if (boundary || words.empty()) {
      words.push_back({std::string(token), static_cast<double>(timestamps[i])});
    } else {
      words.back().text += token;
    }
  }
  return words;
}

Result<TimestampedResult> SpeechModel::transcribe_samples(std::vector<float> samples,
                                                          const std::optional<std::string>& language) {
  // The model is one of two kinds, so when this test fails the std::get below finds a
  // ParakeetModel. Only Canary receives the language; the other branch logs it and decodes without
  // it. The empty vocabulary there asks for plain, unbiased decoding.
  if (auto* canary = std::get_if<CanaryModel>(&model_)) return canary->transcribe_samples(std::move(samples), language);
  if (language) core::log::debug(kTarget, "Parakeet TDT has no language prompt - ignoring preference '{}'", *language);
  return std::get<ParakeetModel>(model_).transcribe_samples_biased(std::move(samples), {});
}

// ---- engine and store ----------------------------------------------------------------------------------

std::expected<ParakeetEngine, std::string> ParakeetEngine::new_with_models_dir(
    const std::optional<std::filesystem::path>& models_dir) {
  // A given folder gets "parakeet" appended, so "/data" becomes "/data/parakeet". Without one,
  // XDG_CONFIG_HOME is tried first and then HOME plus ".config"; a variable that is set but empty
  // counts as unset. With neither, creation fails.
  std::filesystem::path folder;
  if (models_dir) {
    folder = *models_dir / "parakeet";
  } else {
    std::error_code ec;
    (void)std::filesystem::current_path(ec);
    if (ec) return std::unexpected(fmt::format("Failed to get current directory: {}", ec.message()));
    std::filesystem::path base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
      base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
      base = std::filesystem::path(home) / ".config";
    } else {
      return std::unexpected(std::string("Could not find system data directory"));
    }
    folder = base / "parvolen log" / "models" / "parakeet";
  }
  core::log::info(kTarget, "ParakeetEngine using models directory: {}", folder.string());
  // The folder is made up front, parents included, so a first start with nothing downloaded yields
  // an engine whose models are all missing rather than an error.
  if (!path_exists(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
  }
  auto shared = std::make_shared<Shared>();
  shared->models_dir = folder;
  shared->settings = default_download_settings();
  return ParakeetEngine(std::move(shared));
}

// Returns a reference into the shared state without a lock, which relies on the folder staying as
// it was set at creation.
const std::filesystem::path& ParakeetEngine::models_dir() const { return s_->models_dir; }

std::vector<ModelInfo> ParakeetEngine::discover_models() {
  std::vector<ModelInfo> models;
  // Held for the whole scan, so the set of running downloads cannot be changed by a holder of the
  // exclusive lock between one row and the next.
  std::shared_lock downloads(s_->active_downloads_lock);
  for (const auto& row : catalogue()) {
    ModelInfo info{row.name, s_->models_dir / row.name, row.size_mb, row.quantization, row.speed, {}, row.description};
    auto files = required_files(row.name, row.quantization);
    // Tested before the disk, because a folder that is still being filled would otherwise be
    // reported as missing or corrupted. The 0 is a placeholder and not the real progress.
    if (s_->active_downloads.contains(row.name)) {
      // The status order is then: an absent folder or required file means missing, all files
      // present and large enough means available, and all present but refused by the validator
      // means corrupted.
      info.status = ModelStatus::downloading(0);
    } else if (!path_exists(info.path) ||
               std::any_of(files.begin(), files.end(), [&](const auto& f) { return !path_exists(info.path / f); })) {
      info.status = ModelStatus::missing();
    } else if (validate_model_directory(info.path)) {
      info.status = ModelStatus::available();
    } else {
      core::log::warn(kTarget, "Model directory {} appears corrupted", info.name);
      std::uint64_t total = 0;
      // The verdict has already come from the per-file minimums; these totals only describe it. A
      // file whose size cannot be read adds 0.
      for (const auto& f : files) total += size_of(info.path / f).value_or(0);
      info.status = ModelStatus::corrupted(total, static_cast<std::uint64_t>(row.size_mb) * kMiB);
    }
    models.push_back(std::move(info));
  }
  {
    // The map is replaced under one exclusive lock, so readers see either the old scan or the new
    // one, never a half-filled map. Disk checks are finished by then, which keeps this lock short.
    std::unique_lock lock(s_->available_models_lock);
    s_->available_models.clear();
    for (const auto& m : models) s_->available_models[m.name] = m;
  }
  return models;
}

// Checks presence and minimum size only, not content. It works from the folder alone, without the
// catalogue row, and returns the first problem found as text.
std::expected<void, std::string> ParakeetEngine::validate_model_directory(const std::filesystem::path& model_dir) {
  if (!path_exists(model_dir / "vocab.txt")) return std::unexpected(std::string("vocab.txt not found"));
  bool canary = path_exists(model_dir / "decoder-model.int8.onnx") || path_exists(model_dir / "decoder-model.onnx");
  bool int8_encoder = path_exists(model_dir / "encoder-model.int8.onnx");
  if (!int8_encoder && !path_exists(model_dir / "encoder-model.onnx")) {
    return std::unexpected(std::string("No ONNX model files found"));
  }
  if (!path_exists(model_dir / "nemo128.onnx"))
    return std::unexpected(std::string("Preprocessor (nemo128.onnx) not found"));
  // Picks the size list, with int8 Parakeet as the default. The folder name is tested first;
  // Canary is recognised by its "decoder-model" file, as the other kinds use
  // "decoder_joint-model". The path must not end in a separator, since filename() is then empty
  // and the name test cannot match.
  const MinimumList* list = &kInt8Minimums;
  std::string last = model_dir.filename().string();
  if (is_razed(last)) {
    list = &kRazedMinimums;
  } else if (canary) {
    list = &kCanaryMinimums;
  } else if (!int8_encoder) {
    list = &kFullMinimums;
  }
  for (const auto& [file, minimum] : *list) {
    auto path = model_dir / file;
    if (!path_exists(path)) return std::unexpected(fmt::format("{} not found", file));
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(fmt::format("Failed to read {} metadata: {}", file, ec.message()));
    // A file of exactly the minimum size passes: with the int8 list, a vocab.txt of 5000 bytes is
    // accepted and one of 4999 is refused. Larger files are never refused.
    if (size < minimum) {
      return std::unexpected(
          fmt::format("{} is incomplete: {} bytes (expected at least {} bytes)", file, size, minimum));
    }
  }
  return {};
}

// Rescans the disk, then answers with the requested name if it is usable, else the first usable
// Int8 model in catalogue order, else the first usable one. If v2 is requested but only the two
// rows above it are installed, the answer is the first row.
std::string ParakeetEngine::installed_or_fallback(const std::string& requested) {
  auto models = discover_models();
  // These pointers refer into `models`, which must stay alive and unchanged until the return.
  std::vector<const ModelInfo*> installed;
  for (const auto& m : models) {
    if (m.status.kind == ModelStatus::Kind::Available) installed.push_back(&m);
  }
  for (const auto* m : installed) {
    if (m->name == requested) return requested;
  }
  for (const auto* m : installed) {
    if (m->quantization == QuantizationType::Int8) return m->name;
  }
  if (!installed.empty()) return installed.front()->name;
  // With nothing installed the request is handed back unchanged, so a later load_model reports the
  // problem under the name the caller knows.
  return requested;
}

std::optional<ModelInfo> ParakeetEngine::model_info(const std::string& name) const {
  std::shared_lock lock(s_->available_models_lock);
  auto it = s_->available_models.find(name);
  if (it == s_->available_models.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released and the next scan replaces the
  // map.
  return it->second;
}

// ---- loading -------------------------------------------------------------------------------------------

std::expected<void, std::string> ParakeetEngine::load_model(const std::string& model_name) {
  // Stays held until the load ends, so a scan running at the same time waits at its publishing
  // step. The status is the one from the last scan: a model downloaded since then is refused until
  // discover_models runs again.
  std::shared_lock models(s_->available_models_lock);
  auto it = s_->available_models.find(model_name);
  if (it == s_->available_models.end()) return std::unexpected(fmt::format("Model {} not found", model_name));
  const ModelInfo info = it->second;
  switch (info.status.kind) {
    case ModelStatus::Kind::Available:
      break;
    case ModelStatus::Kind::Missing:
      return std::unexpected(fmt::format("Parakeet model {} is not downloaded", model_name));
    case ModelStatus::Kind::Downloading:
      return std::unexpected(fmt::format("Parakeet model {} is currently downloading", model_name));
    case ModelStatus::Kind::Error:
      return std::unexpected(fmt::format("Parakeet model {} has error: {}", model_name, info.status.error));
    case ModelStatus::Kind::Corrupted:
      return std::unexpected(fmt::format("Parakeet model {} is corrupted and cannot be loaded", model_name));
  }
  std::optional<std::string> loaded;
  {
    std::shared_lock name_lock(s_->current_model_name_lock);
    loaded = s_->current_model_name;
  }
  // Compares names only. If the files of the loaded model were replaced on disk, unload_model must
  // be called first for the new ones to be read.
  if (loaded && *loaded == model_name) {
    core::log::info(kTarget, "Parakeet model {} is already loaded, skipping reload", model_name);
    return {};
  }
  if (loaded) {
    core::log::info(kTarget, "Unloading current Parakeet model '{}' before loading '{}'", *loaded, model_name);
    // The old model is freed before the new one is opened, so the two do not take up memory
    // together. The price is that a failed load below leaves the engine with no model at all. The
    // inner lock scope above has ended by now, which matters because unload_model takes the name
    // lock exclusively.
    unload_model();
  }
  core::log::info(kTarget, "Loading Parakeet model: {}", model_name);
  bool quantized = info.quantization == QuantizationType::Int8;
  std::optional<SpeechModel> model;
  // The name decides the class, just as it decides the file set in required_files; the two must
  // agree or the sessions would look for files that were never required.
  if (is_canary(model_name)) {
    auto opened = CanaryModel::create(info.path, quantized);
    if (!opened)
      return std::unexpected(fmt::format("Failed to load Canary model {}: {}", model_name, opened.error().message()));
    model.emplace(std::move(*opened));
  } else {
    auto opened = ParakeetModel::create(info.path, quantized);
    if (!opened) {
      return std::unexpected(fmt::format("Failed to load Parakeet model {}: {}", model_name, opened.error().message()));
    }
    model.emplace(std::move(*opened));
  }
  {
    // Opening the sessions happens before this lock is taken, so only the swap itself waits for a
    // running transcription. The name is set after the model is in place.
    std::unique_lock model_lock(s_->current_model_lock);
    s_->current_model = std::move(model);
  }
  {
    std::unique_lock name_lock(s_->current_model_name_lock);
    s_->current_model_name = model_name;
  }
  core::log::info(kTarget, "Successfully loaded Parakeet model: {} ({})", model_name,
                  quantized ? "Int8 quantized" : "FP32");
  return {};
}

bool ParakeetEngine::unload_model() {
  // Waits for a running transcription, which holds the same lock, so a model is never destroyed
  // while in use. Both locks are held at the end, so the model and its name go away together.
  // Calling it with nothing loaded is harmless and returns false.
  std::unique_lock model_lock(s_->current_model_lock);
  bool was_loaded = s_->current_model.has_value();
  s_->current_model.reset();
  if (was_loaded) core::log::info(kTarget, "Parakeet model unloaded");
  std::unique_lock name_lock(s_->current_model_name_lock);
  s_->current_model_name.reset();
  return was_loaded;
}

bool ParakeetEngine::is_model_loaded() {
  // Blocks while a transcription runs, since that holds this lock exclusively; get_current_model
  // uses the name lock and does not wait for it.
  std::shared_lock lock(s_->current_model_lock);
  return s_->current_model.has_value();
}

std::optional<std::string> ParakeetEngine::get_current_model() {
  std::shared_lock lock(s_->current_model_name_lock);
  return s_->current_model_name;
}

// ---- transcription -------------------------------------------------------------------------------------

std::expected<std::string, std::string> ParakeetEngine::transcribe_audio_with_language(
    std::vector<float> samples, const std::optional<std::string>& language) {
  // Exclusive and held through the whole run, so transcriptions go one at a time and the model
  // cannot be swapped halfway.
  std::unique_lock lock(s_->current_model_lock);
  if (!s_->current_model) return std::unexpected(std::string("No Parakeet model loaded. Please load a model first."));
  // Logged before the samples are moved away. The duration counts 16,000 samples per second, so
  // 48,000 samples show as 3.0s.
  core::log::debug(kTarget, "Parakeet transcribing {} samples ({:.1f}s duration)", samples.size(),
                   static_cast<double>(samples.size()) / 16000.0);
  auto result = s_->current_model->transcribe_samples(std::move(samples), language);
  if (!result) return std::unexpected(fmt::format("Parakeet transcription failed: {}", result.error().message()));
  core::log::debug(kTarget, "Parakeet transcription result: {}", core::log::size_of(result->text));
  return std::move(result->text);
}

std::expected<std::pair<std::string, std::vector<Word>>, std::string> ParakeetEngine::transcribe_audio_with_words(
    std::vector<float> samples, const std::optional<std::string>& language) {
  std::unique_lock lock(s_->current_model_lock);
  if (!s_->current_model) return std::unexpected(std::string("No Parakeet model loaded. Please load a model first."));
  auto result = s_->current_model->transcribe_samples(std::move(samples), language);
  if (!result) return std::unexpected(fmt::format("Parakeet transcription failed: {}", result.error().message()));
  // Built before the text is moved out; the words come from the tokens and their times, not from
  // splitting the text.
  auto words = words_from_tokens(result->tokens, result->timestamps);
  return std::pair{std::move(result->text), std::move(words)};
}

std::expected<std::string, std::string> ParakeetEngine::transcribe_dictation(
    std::vector<float> samples, const std::optional<std::string>& language,
    const std::vector<std::string>& vocabulary) {
  // Must come before the lock: the method called here takes the same lock, and a thread that
  // already held it would block on itself.
  if (vocabulary.empty()) return transcribe_audio_with_language(std::move(samples), language);
  std::unique_lock lock(s_->current_model_lock);
  if (!s_->current_model) return std::unexpected(std::string("No model loaded"));
  // Canary gets no vocabulary, so its result is returned as it is, after a single pass.
  if (auto* canary = s_->current_model->canary()) {
    auto result = canary->transcribe_samples(std::move(samples), language);
    if (!result) return std::unexpected(result.error().message());
    return std::move(result->text);
  }
  auto* parakeet = s_->current_model->parakeet();
  // Decodes twice, first without the vocabulary as a reference and then with it. This pass takes a
  // copy of the samples because the second still needs them; the second may consume them.
  auto plain = parakeet->transcribe_samples_biased(samples, {});
  if (!plain) return std::unexpected(plain.error().message());
  auto biased = parakeet->transcribe_samples_biased(std::move(samples), vocabulary);
  // The biased text is used only if preserves_transcript accepts it against the plain one. A
  // failed biased pass is not an error to the caller: it falls through to the plain text, with the
  // same log line.
  if (biased && vocabulary_bias::preserves_transcript(plain->text, biased->text, vocabulary)) {
    return std::move(biased->text);
  }
  core::log::info(kTarget, "Dictation: kept ordinary recognition; vocabulary decoding changed unrelated words");
  return std::move(plain->text);
}

void ParakeetEngine::set_download_settings(DownloadSettings settings) {
  std::unique_lock lock(s_->settings_lock);
  s_->settings = std::move(settings);
}

DownloadSettings ParakeetEngine::download_settings() const {
  std::shared_lock lock(s_->settings_lock);
  // Returned by copy, so a caller keeps the settings it read even if set_download_settings
  // replaces them afterwards.
  return s_->settings;
}

bool ParakeetEngine::is_downloading(const std::string& model_name) const {
  std::shared_lock lock(s_->active_downloads_lock);
  return s_->active_downloads.contains(model_name);
}

// A snapshot: once the lock is released a download may start or end, so the answer suits display
// and early checks but does not reserve anything.
bool ParakeetEngine::any_download_running() const {
  std::shared_lock lock(s_->active_downloads_lock);
  return !s_->active_downloads.empty();
}

}  // namespace parakeet_engine
