/*
 * Describes the diarization models on offer and judges whether their files on disk are present and
 * large enough. catalog builds the list with download addresses from the configured hosts;
 * catalog_entry looks up an id, while status_of and discover pass entries to compute_status.
 * discover and is_downloading read active_downloads_ under a shared active_lock_. DownloadProgress
 * turns byte counts into an event, and find_first_onnx picks one network out of an unpacked
 * archive.
 */
#include "diarization_engine/model_manager.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"

namespace diarization_engine {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::diarization_engine::model_manager";

// An unset and an empty variable both select the fallback. Trailing slashes are removed because
// the paths in catalog begin with one.
std::string host_from(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string host = value && *value ? value : fallback;
  while (host.ends_with('/')) host.pop_back();
  return host;
}

// The error_code overload does not throw; a path that cannot be examined counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The reason text of a file shorter than its minimum, or of one that cannot be examined.
std::optional<std::string> validate_file(const fs::path& path, std::uint64_t minimum) {
  // No value means that the file passes. Size is the sole criterion, and a file of exactly the
  // minimum length is accepted.
  if (!present(path)) return fmt::format("missing file {}", path.string());
  std::error_code ec;
  const auto length = fs::file_size(path, ec);
  // Reached when the file disappears or becomes unreadable after the check above.
  if (ec) return fmt::format("failed to stat {}: {}", path.string(), ec.message());
  if (length < minimum)
    return fmt::format("{} is too small ({} bytes, expected at least {} bytes)", path.string(), length, minimum);
  return std::nullopt;
}

}  // namespace

DownloadHosts DownloadHosts::from_environment() {
  return {host_from("PARVOLEN_DIARIZATION_PRIMARY_HOST", "https://models.parvolen.app"),
          host_from("PARVOLEN_DIARIZATION_HUB_HOST", "https://huggingface.co/parvolen/speaker-models/resolve/main"),
          host_from("PARVOLEN_DIARIZATION_RELEASES_HOST", "https://github.com")};
}

// The id is the key for lookups, status checks and paths, so changing one detaches the entry from
// files already stored under it. A Sortformer entry lists two addresses for its model, the primary
// host first and the hub second.
std::vector<DiarizationModelCatalogEntry> catalog(const DownloadHosts& hosts) {
  const std::string segmentation =
      hosts.releases +
      "/k2-fsa/sherpa-onnx/releases/download/speaker-segmentation-models/sherpa-onnx-pyannote-segmentation-3-0.tar.bz2";
  auto embedding = [&](const char* file) {
    // The spelling of this release tag is part of the published address; altering it breaks the
    // download.
    return hosts.releases + "/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/" + file;
  };
  // The bundles share one segmentation network and differ only in the embedding file.
  auto bundle = [&](const char* file) { return PyannoteKind{segmentation, embedding(file)}; };
  return {
      {"nemotron-3-diarization", "Nemotron 3 Diarization (recommended)",
       "NVIDIA's end-to-end speaker diarization model (September 2026). One network finds who speaks when, instead of "
       "clustering voice embeddings, so it is far more accurate at telling speakers apart and counting them, and runs "
       "about 50-100x faster than realtime on CPU: an hour-long meeting takes under a minute. Handles up to 8 speakers "
       "per meeting (~107 MB).",
       SortformerKind{{hosts.primary + "/models/diarization/nemotron3_diar_v3_int8.onnx",
                       hosts.hub + "/nemotron-3-diarization/nemotron3_diar_v3.onnx"}},
       107, true},
      {"pyannote-3.0+campplus-en-voxceleb", "Pyannote 3.0 + CAM++ (fastest)",
       "Fastest speaker separation. The embedding model is ~1/3 the size of ResNet152, which is where nearly all the "
       "processing time goes, so long meetings finish much sooner. VoxCeleb-trained like ResNet152, so it suits "
       "German/English equally \u2014 speaker embeddings encode voice timbre, not language (~36 MB).",
       bundle("3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx"), 36, false},
      {"pyannote-3.0+wespeaker-resnet152-lm", "Pyannote 3.0 + WeSpeaker ResNet152",
       "Best balance of speaker separation and speed for European-language meetings \u2014 VoxCeleb-trained "
       "embeddings (~86 MB).",
       bundle("wespeaker_en_voxceleb_resnet152_LM.onnx"), 86, false},
      {"pyannote-3.0+wespeaker-resnet293-lm", "Pyannote 3.0 + WeSpeaker ResNet293 (most accurate, slow)",
       "WeSpeaker's strongest VoxCeleb model (0.447% EER vs 0.505% for ResNet221), but MUCH slower: measured at ~2.4x "
       "realtime or worse on CPU, so a one-hour meeting can take over two hours to process after recording. Only "
       "choose this if accuracy matters more than turnaround (~116 MB).",
       bundle("wespeaker_en_voxceleb_resnet293_LM.onnx"), 116, false},
      {"pyannote-3.0+3dspeaker-eres2net", "Pyannote 3.0 + 3D-Speaker ERes2Net (legacy)",
       "Previous default. Embeddings trained on Mandarin speech \u2014 prefer the WeSpeaker bundle for German/English "
       "meetings (~46 MB).",
       bundle("3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx"), 46, false},
      {"pyannote-3.0+nemo-speakernet", "Pyannote 3.0 + NeMo SpeakerNet (English, smaller)",
       "English-focused, smaller download (~30 MB).", bundle("nemo_en_speakerverification_speakernet.onnx"), 30, false},
  };
}

// Sizes in MB use 1048576 bytes, so 3145728 bytes show as 3.0. The speed is passed through as
// given.
DownloadProgress DownloadProgress::make(std::string model_id, std::string stage, std::uint64_t downloaded,
                                        std::uint64_t total, double speed) {
  DownloadProgress p{std::move(model_id), std::move(stage), downloaded, total, 0.0, 0.0, speed, 0};
  p.downloaded_mb = static_cast<double>(downloaded) / 1'048'576.0;
  p.total_mb = static_cast<double>(total) / 1'048'576.0;
  // A total of 0 leaves the progress at 0 and avoids dividing by it. The cast drops the fraction,
  // so 995 of 1000 bytes gives 99, and a count above the total is held at 100.
  if (total > 0)
    p.progress = static_cast<std::uint8_t>(
        std::min(100.0, static_cast<double>(downloaded) / static_cast<double>(total) * 100.0));
  return p;
}

// The status follows from the percentage alone, whatever the stage says; with a total of 0 it
// therefore stays "downloading". The key modelId is in camel case, unlike the others.
core::Json DownloadProgress::to_event() const {
  return {{"downloaded_bytes", downloaded_bytes},
          {"downloaded_mb", downloaded_mb},
          {"modelId", model_id},
          {"progress", progress},
          {"speed_mbps", speed_mbps},
          {"stage", stage},
          {"status", progress >= 100 ? "completed" : "downloading"},
          {"total_bytes", total_bytes},
          {"total_mb", total_mb}};
}

std::expected<std::shared_ptr<DiarizationModelManager>, std::string> DiarizationModelManager::create(
    const fs::path& base_dir) {
  std::error_code ec;
  // A failed existence check is treated like a missing directory: the error is cleared and
  // creation, parents included, decides the outcome.
  if (!fs::exists(base_dir, ec) || ec) {
    ec.clear();
    fs::create_directories(base_dir, ec);
    if (ec)
      return std::unexpected(
          fmt::format("Failed to create diarization models directory {}: {}", base_dir.string(), ec.message()));
  }
  core::log::info(kTarget, "DiarizationModelManager using models directory: {}", base_dir.string());
  return std::shared_ptr<DiarizationModelManager>(new DiarizationModelManager(base_dir));
}

std::expected<DiarizationModelCatalogEntry, std::string> DiarizationModelManager::catalog_entry(
    const std::string& id) const {
  for (auto& entry : catalog()) {
    if (entry.id == id) return entry;
  }
  return std::unexpected(fmt::format("Diarization model '{}' not in catalog", id));
}

// An absent file means missing, one that is present but too short means corrupted. A bundle with
// only one of its two files is missing, and if both are too short the reason names the
// segmentation file. Downloads in progress are not considered here, so status_of reports just what
// is on disk.
DiarizationModelStatus DiarizationModelManager::compute_status(const DiarizationModelCatalogEntry& entry) const {
  if (entry.is_sortformer()) {
    const auto model = sortformer_model_path(entry.id);
    if (!present(model)) return DiarizationModelStatus::missing();
    if (auto reason = validate_file(model, kSortformerMinBytes)) return DiarizationModelStatus::corrupted(*reason);
    return DiarizationModelStatus::available();
  }
  const auto segmentation = segmentation_path(entry.id);
  const auto embedding = embedding_path(entry.id);
  if (!present(segmentation) || !present(embedding)) return DiarizationModelStatus::missing();
  if (auto reason = validate_file(segmentation, kSegmentationMinBytes))
    return DiarizationModelStatus::corrupted(*reason);
  if (auto reason = validate_file(embedding, kEmbeddingMinBytes)) return DiarizationModelStatus::corrupted(*reason);
  return DiarizationModelStatus::available();
}

std::expected<DiarizationModelStatus, std::string> DiarizationModelManager::status_of(const std::string& id) const {
  auto entry = catalog_entry(id);
  if (!entry) return std::unexpected(entry.error());
  return compute_status(*entry);
}

std::expected<std::vector<DiarizationModelInfo>, std::string> DiarizationModelManager::discover() const {
  std::shared_lock lock(active_lock_);
  std::vector<DiarizationModelInfo> rows;
  for (const auto& entry : catalog()) {
    // A model being downloaded is not checked on disk, where a partial file would look corrupted.
    // The 0 is a fixed value, not the real progress.
    auto status = active_downloads_.contains(entry.id) ? DiarizationModelStatus::downloading(0) : compute_status(entry);
    auto path = model_dir(entry.id).string();
    // One path that cannot be written as JSON text fails the whole listing rather than dropping
    // its row.
    if (!core::json_reader::check_writable(core::Json(path)))
      return std::unexpected(std::string("path contains invalid UTF-8 characters"));
    rows.push_back({entry.id, entry.display_name, std::move(path), entry.size_mb, entry.description, entry.is_default,
                    std::move(status)});
  }
  return rows;
}

bool DiarizationModelManager::is_downloading(const std::string& id) const {
  std::shared_lock lock(active_lock_);
  return active_downloads_.contains(id);
}

// Searches the folder and its subfolders, then chooses in this order: a file named exactly
// model.onnx, the largest file without a quantisation marker in its name, the largest of the rest.
// A directory that cannot be read ends the search with an error.
std::expected<fs::path, std::string> find_first_onnx(const fs::path& folder) {
  std::vector<fs::path> stack{folder};
  std::vector<fs::path> candidates;
  while (!stack.empty()) {
    // Copied, because pop_back destroys the element that back() refers to.
    const fs::path current = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) return std::unexpected(fmt::format("Failed to read dir {}: {}", current.string(), ec.message()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(fmt::format("Failed to read dir entry: {}", ec.message()));
      // Kept apart from ec so that an entry whose type cannot be determined is handled as a file
      // instead of ending the search.
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        stack.push_back(it->path());
        continue;
      }
      // The extension is compared in lower case, so .ONNX counts too; the name checks further down
      // are case-sensitive.
      if (core::text::ascii_lower(it->path().extension().string()) == ".onnx") candidates.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop, so the
    // error has to be looked at once more here.
    if (ec) return std::unexpected(fmt::format("Failed to read dir entry: {}", ec.message()));
  }
  if (candidates.empty())
    return std::unexpected(fmt::format("No .onnx file found inside extracted archive at {}", folder.string()));
  for (const auto& candidate : candidates) {
    // With several such files the first one found wins, and directory iteration has no guaranteed
    // order.
    if (candidate.filename() == "model.onnx") return candidate;
  }
  auto largest = [](const std::vector<fs::path>& paths) -> std::optional<fs::path> {
    std::optional<fs::path> best;
    std::uintmax_t best_size = 0;
    for (const auto& path : paths) {
      std::error_code ec;
      auto size = fs::file_size(path, ec);
      // A file of unknown size stays eligible but loses to one with a known size above 0.
      if (ec) size = 0;
      if (!best || size >= best_size) {  // equal sizes: the later candidate wins
        best = path;
        best_size = size;
      }
    }
    return best;
  };
  std::vector<fs::path> full;
  for (const auto& candidate : candidates) {
    const std::string name = candidate.filename().string();
    // Drops names such as model.int8.onnx. The last marker has no closing dot, so it also matches
    // .quantized.
    if (name.find(".int8.") == std::string::npos && name.find(".q8.") == std::string::npos &&
        name.find(".quant") == std::string::npos)
      full.push_back(candidate);
  }
  // With a.onnx at 5 MB and b.int8.onnx at 9 MB, a.onnx is chosen; if every candidate is
  // quantised, the full list is used. That list is not empty at this point, so a path is found.
  if (auto best = largest(full.empty() ? candidates : full)) return *best;
  return std::unexpected(std::string("No .onnx file found"));
}

}  // namespace diarization_engine
