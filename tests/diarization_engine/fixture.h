#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

// Test models written by make_models.py at build time, and the tones they tell apart.
namespace diarization_test {

inline std::filesystem::path models_dir() { return DIARIZATION_TEST_MODELS_DIR; }

// Alternating low (300 Hz) and high (2500 Hz) tones of `seconds` each, starting low, at 16 kHz.
inline std::vector<float> alternating_tones(int turns, double seconds) {
  std::vector<float> out;
  const auto per_turn = static_cast<std::size_t>(seconds * 16000);
  for (int turn = 0; turn < turns; ++turn) {
    const double hz = turn % 2 == 0 ? 300.0 : 2500.0;
    for (std::size_t i = 0; i < per_turn; ++i)
      out.push_back(
          static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / 16000.0)));
  }
  return out;
}

}  // namespace diarization_test

namespace diarization_test {

inline constexpr const char* kBundleId = "pyannote-3.0+campplus-en-voxceleb";
inline const std::string kBundle = kBundleId;
// Where the model host serves the primary Sortformer model.
inline const std::string kPrimaryPath = "/models/diarization/nemotron3_diar_v3_int8.onnx";

// Installs the test models under `base` (a models folder of the manager) as links to the generated files.
inline void install_sortformer(const std::filesystem::path& base, const char* id = "nemotron-3-diarization") {
  std::filesystem::create_directories(base / id);
  std::filesystem::create_symlink(models_dir() / "sortformer.onnx", base / id / "model.onnx");
}
inline void install_bundle(const std::filesystem::path& base, const char* id = kBundleId) {
  std::filesystem::create_directories(base / id / "segmentation");
  std::filesystem::create_symlink(models_dir() / "segmentation.onnx", base / id / "segmentation" / "model.onnx");
  std::filesystem::create_symlink(models_dir() / "embedding.onnx", base / id / "embedding.onnx");
}

}  // namespace diarization_test
