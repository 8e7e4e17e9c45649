#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The Silero v5 voice-activity model over a 16 kHz stream, with the thresholds, pads, redemption and
// minimum speech time that turn its per-window probabilities into speech starts and ends.
namespace audio::capture {

struct SileroConfig {
  std::uint32_t sample_rate = 16000;
  float positive_speech_threshold = 0.5f;
  float negative_speech_threshold = 0.35f;
  std::uint32_t pre_speech_pad_ms = 300;
  std::uint32_t post_speech_pad_ms = 400;
  std::uint32_t redemption_ms = 400;
  std::uint32_t min_speech_ms = 250;
};

struct VadTransition {
  enum class Kind { SpeechStart, SpeechEnd };
  Kind kind;
  double start_ms = 0.0;
  double end_ms = 0.0;         // speech end only
  std::vector<float> samples;  // speech end only: from start_ms, 16 per millisecond
};

// Where the model file is looked for: the path set at start-up, else $PARVOLEN_VAD_MODEL, else
// "silero_vad_v5.onnx" beside the executable.
void set_vad_model_path(std::filesystem::path path);
std::filesystem::path vad_model_path();

// The model alone: the speech probability of one window at a time, its state carried on from window to window.
class SileroModel {
 public:
  static constexpr std::size_t kWindow = 512;  // the model's window at 16 kHz
  static constexpr std::size_t kContext = 64;  // samples of the previous window it also sees

  static std::expected<SileroModel, std::string> create(const std::filesystem::path& model = vad_model_path());
  SileroModel(SileroModel&&) noexcept;
  SileroModel& operator=(SileroModel&&) noexcept;
  ~SileroModel();

  // `window` holds kWindow samples.
  std::expected<float, std::string> probability(std::span<const float> window);
  // The samples just before the first window, for a model that starts inside a signal (at most kContext).
  void set_context(std::span<const float> before);

 private:
  struct Model;
  explicit SileroModel(std::unique_ptr<Model> model);
  std::unique_ptr<Model> model_;
};

// Probabilities worked out elsewhere: window k holds input samples [k·512, (k+1)·512).
using WindowProbabilities = std::function<std::expected<float, std::string>(std::uint64_t window)>;

class SileroRunner {
 public:
  static constexpr std::size_t kWindow = 512;  // the model's window at 16 kHz
  static constexpr std::size_t kContext = 64;  // samples of the previous window it also sees

  static std::expected<SileroRunner, std::string> create(const SileroConfig& config,
                                                         const std::filesystem::path& model = vad_model_path());
  // A runner that takes each window's probability from `given` instead of running the model.
  static SileroRunner with_probabilities(const SileroConfig& config, WindowProbabilities given);
  SileroRunner(SileroRunner&&) noexcept;
  SileroRunner& operator=(SileroRunner&&) noexcept;
  ~SileroRunner();

  // Takes any number of samples (the detector gives 480 at a time); windows complete as 512 gather.
  std::expected<std::vector<VadTransition>, std::string> process(std::span<const float> samples);

  // The caller has handed out the speech in progress up to input sample `sample` (a forced split) and will
  // not ask for it again: the history lets go of it, keeping one pre-pad behind it for a speech that may
  // start next. A speech end's samples then begin where the history does, at most that far back; they
  // still end at its end time. Without this the history holds every sample of an unbroken speech.
  void release_before(std::uint64_t sample);
  // The end of the input. Speech in progress ends at the last sample given (or where its silence began and
  // the post-pad ends, when that comes first), with every sample since its pre-pad; speech begun too
  // recently to have lasted the minimum time counts too: the input stopped, not the speaker. Answers its
  // start (when not yet reported) and its end; nothing when there is no speech.
  std::vector<VadTransition> finish();
  // Input samples held now: the history of the speech in progress and a window not yet complete.
  std::size_t held_samples() const { return history_.size() + pending_.size(); }

 private:
  SileroRunner(std::optional<SileroModel> model, WindowProbabilities given, const SileroConfig& config);
  std::expected<float, std::string> probability(std::span<const float> window);
  void on_window(float probability, std::vector<VadTransition>& out);
  void end_speech(std::vector<VadTransition>& out);
  std::vector<float> history_between(std::uint64_t from, std::uint64_t to) const;
  void trim_history();

  std::optional<SileroModel> model_;
  WindowProbabilities given_;
  SileroConfig config_;
  std::vector<float> pending_;
  std::vector<float> history_;  // recent input; history_[0] is sample history_start_
  std::uint64_t history_start_ = 0;
  std::uint64_t position_ = 0;  // samples consumed by complete windows
  bool triggered_ = false;
  bool confirmed_ = false;
  std::uint64_t onset_ = 0;         // first sample of the first speech window
  std::uint64_t speech_until_ = 0;  // end of the latest speech window
  std::uint64_t silence_from_ = 0;  // start of the silence that may end speech; 0 when none
  bool in_silence_ = false;
  std::uint64_t segment_start_ = 0;
  std::uint64_t previous_end_ = 0;
  std::uint64_t released_ = 0;  // input before it is not asked for again
};

}  // namespace audio::capture
