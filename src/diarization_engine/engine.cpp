/*
 * Runs speaker diarization on 16 kHz samples through a slot that holds at most one model. load
 * builds a model outside the slot and swaps it in, unload empties the slot, and diarize_16k runs
 * inference while holding slot_lock_. diarize_16k_with_options sends a Sortformer model through
 * that slot, but builds a clustering pipeline afresh for the one call, because speaker count and
 * threshold go into its construction. An exception during inference in the slot sets broken_,
 * after which load and diarize_16k return errors. Code that needs both locks takes current_lock_
 * before slot_lock_.
 */
#include "diarization_engine/engine.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <variant>

#include "core/log.h"
#include "core/processors.h"
#include "diarization_engine/clustering.h"
#include "diarization_engine/sortformer.h"

namespace diarization_engine {
namespace {

constexpr std::string_view kTarget = "app_lib::diarization_engine::engine";
constexpr float kShortSpeakerSeconds = 3.0f;
constexpr float kDefaultThreshold = 0.7f;
constexpr const char* kSherpaFailed = "sherpa-onnx failed to create OfflineSpeakerDiarization";

// Handed to the model in load; diarize reads the settings back through model.post_config().
// Designated initialisers have to stay in the order in which the struct declares its fields.
sortformer::SortformerPostConfig engine_post_config() {
  return {.median_window = 11,
          .onset_threshold = 0.3f,
          .offset_threshold = 0.2f,
          .start_pad_s = 0.0f,
          .end_pad_s = 0.0f,
          .min_segment_s = 0.1f,
          .merge_gap_s = 1.0f};
}

template <class T>
std::string option_text(const std::optional<T>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

// The detailed reason goes to the log only; the caller gets the fixed kSherpaFailed text and
// appends the model id.
std::expected<std::unique_ptr<clustering::Pipeline>, std::string> create_sherpa(
    const std::filesystem::path& segmentation, const std::filesystem::path& embedding, int threads, int clusters,
    float threshold) {
  clustering::ClusteringConfig config;
  config.num_clusters = clusters;
  config.threshold = threshold;
  auto pipeline = clustering::Pipeline::open(segmentation, embedding, threads, config);
  if (!pipeline) {
    core::log::warn(kTarget, "Clustering diarization could not be set up: {}", pipeline.error());
    return std::unexpected(std::string(kSherpaFailed));
  }
  return std::move(*pipeline);
}

// A negative speaker number becomes 0, since the cast to unsigned would turn -1 into 4294967295.
// Short speakers are kept on this path: drop_spurious_speakers runs only for Sortformer output.
std::expected<std::vector<DiarizationSegment>, std::string> sherpa_segments(clustering::Pipeline& pipeline,
                                                                            const std::vector<float>& samples) {
  auto turns = pipeline.process(samples);
  if (!turns) return std::unexpected(turns.error());
  std::vector<DiarizationSegment> out;
  for (const auto& turn : *turns)
    out.push_back({turn.start, turn.end, static_cast<std::uint32_t>(std::max(turn.speaker, 0))});
  return out;
}

// The catalogue entry of a model whose files are in place.
std::expected<DiarizationModelCatalogEntry, std::string> available_entry(const DiarizationModelManager& models,
                                                                         const std::string& model_id) {
  auto status = models.status_of(model_id);
  if (!status) return std::unexpected(status.error());
  if (!status->is_available())
    return std::unexpected(
        fmt::format("Diarization model '{}' is not available (status: {})", model_id, debug_text(*status)));
  return models.catalog_entry(model_id);
}

}  // namespace

// Holds exactly one kind of diarizer, and diarize branches on which one it is. The caller must
// hold slot_lock_ for the whole call when the object sits in the engine's slot.
struct DiarizationEngine::Loaded {
  std::variant<sortformer::Sortformer, std::unique_ptr<clustering::Pipeline>> diarizer;

  std::expected<std::vector<DiarizationSegment>, std::string> diarize(const std::vector<float>& samples) {
    if (auto* pipeline = std::get_if<std::unique_ptr<clustering::Pipeline>>(&diarizer))
      return sherpa_segments(**pipeline, samples);
    auto& model = std::get<sortformer::Sortformer>(diarizer);
    auto raw = model.predict_raw(samples, 16000, 1);
    if (!raw) return std::unexpected(raw.error());
    std::vector<DiarizationSegment> segments;
    // Segment bounds arrive as sample positions at 16 kHz, so 24000 becomes 1.5 s.
    for (const auto& s : sortformer::post_process(model.post_config(), std::move(raw->probabilities), raw->samples)) {
      segments.push_back({static_cast<float>(s.start) / 16000.0f, static_cast<float>(s.end) / 16000.0f,
                          static_cast<std::uint32_t>(s.speaker)});
    }
    return drop_spurious_speakers(std::move(segments));
  }
};

int onnx_threads(std::optional<unsigned> processors) {
  if (!processors) return 2;
  const int n = static_cast<int>(*processors);
  // Examples: 1 processor gives 0 and is raised to 2, 6 give 4, 16 give 14 and are cut to 8. The
  // test for n < 2 keeps the subtraction from going negative.
  return std::clamp(n < 2 ? 0 : n - 2, 2, 8);
}

std::optional<unsigned> processor_count() { return core::available_processors(); }

std::vector<DiarizationSegment> drop_spurious_speakers(std::vector<DiarizationSegment> segments) {
  std::map<std::uint32_t, float> totals;
  for (const auto& s : segments) totals[s.speaker] += s.end - s.start;
  const bool any_long =
      std::any_of(totals.begin(), totals.end(), [](const auto& t) { return t.second >= kShortSpeakerSeconds; });
  // With a single speaker, or when nobody reaches 3 s, the input goes back unchanged, numbers
  // included; otherwise a short recording with two speakers of 2 s each would come back empty.
  if (totals.size() <= 1 || !any_long) return segments;
  std::vector<DiarizationSegment> kept;
  std::map<std::uint32_t, std::uint32_t> numbering;
  for (const auto& s : segments) {
    if (totals[s.speaker] < kShortSpeakerSeconds) continue;
    // The map's size before insertion is the next free number, and emplace leaves an existing
    // entry alone. With totals of 1 s for speaker 0, 5 s for speaker 2 and 4 s for speaker 5,
    // speaker 0 is dropped, and 2 and 5 become 0 and 1 if 2 speaks first.
    auto [it, inserted] = numbering.emplace(s.speaker, static_cast<std::uint32_t>(numbering.size()));
    kept.push_back({s.start, s.end, it->second});
  }
  return kept;
}

// Defined here because destroying unique_ptr<Loaded> needs the complete type, which the header
// only declares.
DiarizationEngine::~DiarizationEngine() = default;

std::expected<std::shared_ptr<DiarizationEngine>, std::string> DiarizationEngine::create(
    const std::filesystem::path& models_dir, std::optional<unsigned> processors) {
  auto manager = DiarizationModelManager::create(models_dir);
  if (!manager) return std::unexpected(manager.error());
  // The constructor is private, so make_shared could not call it.
  auto engine = std::shared_ptr<DiarizationEngine>(new DiarizationEngine());
  engine->model_manager_ = std::move(*manager);
  engine->threads_ = onnx_threads(processors);
  return engine;
}

std::optional<std::string> DiarizationEngine::current_model_id() const {
  std::shared_lock lock(current_lock_);
  return current_model_;
}

std::expected<void, std::string> DiarizationEngine::load(const std::string& model_id) {
  std::lock_guard serial(load_serial_);
  {
    std::shared_lock lock(current_lock_);
    if (current_model_ == model_id) {
      std::lock_guard slot(slot_lock_);
      // A matching id is not enough: the slot must also be filled and unbroken. Taking slot_lock_
      // here means that a repeated load of the current model waits for a running inference to
      // finish.
      if (loaded_ && !broken_) {
        core::log::info(kTarget, "Diarization model '{}' already loaded", model_id);
        return {};
      }
    }
  }
  auto entry = available_entry(*model_manager_, model_id);
  if (!entry) return std::unexpected(entry.error());

  // Built without slot_lock_, so the previous model can go on serving diarize_16k meanwhile and
  // stays in place if construction fails. Both models are in memory until the swap.
  std::unique_ptr<Loaded> built;
  try {
    if (entry->is_sortformer()) {
      const auto file = model_manager_->sortformer_model_path(model_id);
      core::log::info(kTarget, "Loading diarization model '{}' with {} ONNX threads ({})", model_id, threads_,
                      file.string());
      auto model = sortformer::Sortformer::with_config(file, static_cast<unsigned>(threads_), engine_post_config());
      if (!model) return std::unexpected(model.error());
      built = std::make_unique<Loaded>(Loaded{std::move(*model)});
    } else {
      const auto segmentation = model_manager_->segmentation_path(model_id);
      core::log::info(kTarget, "Loading diarization model '{}' with {} ONNX threads ({})", model_id, threads_,
                      segmentation.string());
      auto pipeline =
          create_sherpa(segmentation, model_manager_->embedding_path(model_id), threads_, -1, kDefaultThreshold);
      if (!pipeline) return std::unexpected(fmt::format("{} for '{}'", pipeline.error(), model_id));
      built = std::make_unique<Loaded>(Loaded{std::move(*pipeline)});
    }
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Diarization load task panicked: {}", e.what()));
  }
  {
    std::lock_guard slot(slot_lock_);
    if (broken_) return std::unexpected(std::string("Diarization engine mutex poisoned"));
    std::swap(loaded_, built);
  }
  built.reset();  // the previous diarizer, outside the slot's lock
  {
    std::unique_lock lock(current_lock_);
    // Reached only after a successful swap, so a failed load leaves the former id standing.
    current_model_ = model_id;
  }
  core::log::info(kTarget, "Diarization model '{}' loaded", model_id);
  return {};
}

void DiarizationEngine::unload() {
  // Receives the model so that its destruction happens after slot_lock_ is released. A broken
  // engine keeps its model in the slot, but the id is cleared either way.
  std::unique_ptr<Loaded> dropped;
  {
    std::lock_guard slot(slot_lock_);
    if (!broken_) std::swap(dropped, loaded_);
  }
  dropped.reset();
  std::unique_lock lock(current_lock_);
  current_model_.reset();
}

std::expected<std::vector<DiarizationSegment>, std::string> DiarizationEngine::diarize_16k(std::vector<float> samples) {
  // Checked before the slot, so empty input succeeds even with no model loaded or a broken engine.
  if (samples.empty()) return std::vector<DiarizationSegment>{};
  // Held through the whole inference: calls run one at a time, and load or unload cannot take the
  // model away while it is in use.
  std::lock_guard slot(slot_lock_);
  if (broken_) return std::unexpected(std::string("Diarization engine mutex poisoned"));
  if (!loaded_) return std::unexpected(std::string("No diarization model loaded"));
  try {
    if (fail_next_) {
      // Cleared before the throw so that the failure happens once.
      fail_next_ = false;
      throw std::runtime_error("inference ended abnormally");
    }
    return loaded_->diarize(samples);
  } catch (const std::exception& e) {
    // Only an exception marks the engine broken; an error returned by diarize passes to the caller
    // and leaves the model usable. No method resets the flag.
    broken_ = true;
    return std::unexpected(fmt::format("Diarization task panicked: {}", e.what()));
  }
}

std::expected<std::vector<DiarizationSegment>, std::string> DiarizationEngine::diarize_16k_with_options(
    const std::string& model_id, std::vector<float> samples, std::optional<std::uint32_t> num_speakers,
    std::optional<float> threshold) {
  if (samples.empty()) return std::vector<DiarizationSegment>{};
  auto entry = available_entry(*model_manager_, model_id);
  if (!entry) return std::unexpected(entry.error());
  if (!entry->is_sortformer()) {
    // No count gives -1, 0 is raised to 1, and 150 is cut to 99. The limit is applied before the
    // cast, so a huge unsigned value cannot turn negative.
    const int clusters = !num_speakers        ? -1
                         : *num_speakers == 0 ? 1
                                              : static_cast<int>(std::min<std::uint32_t>(*num_speakers, 99));
    try {
      auto pipeline =
          create_sherpa(model_manager_->segmentation_path(model_id), model_manager_->embedding_path(model_id), threads_,
                        clusters, threshold.value_or(kDefaultThreshold));
      if (!pipeline) return std::unexpected(fmt::format("{} for '{}'", pipeline.error(), model_id));
      // This pipeline is local to the call: it neither waits for slot_lock_ nor changes the loaded
      // model, and an exception here does not set broken_.
      return sherpa_segments(**pipeline, samples);
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("Diarization task panicked: {}", e.what()));
    }
  }
  core::log::info(kTarget, "Model '{}' detects the speaker count itself; ignoring num_speakers={}, threshold={}",
                  model_id, option_text(num_speakers), option_text(threshold));
  if (current_model_id() != model_id) {
    if (auto loaded = load(model_id); !loaded) return std::unexpected(loaded.error());
  }
  return diarize_16k(std::move(samples));
}

}  // namespace diarization_engine
