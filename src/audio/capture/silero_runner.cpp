/*
 * Runs a voice-activity model through ONNX Runtime and turns its probabilities into speech starts
 * and ends. process() gathers samples into windows, gets a probability for each from the model or
 * from a supplied function, and passes it to on_window(), which drives the triggered, confirmed
 * and silence flags; end_speech() or finish() closes a speech. Positions are counted in samples
 * from the start of the stream and become milliseconds when a transition is built. The recent
 * input is kept beside the windows, because a speech end hands out its audio, and trim_history()
 * bounds it after each call.
 */
#include "audio/capture/silero_runner.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace audio::capture {
namespace {

std::mutex path_lock;
std::filesystem::path configured_path;

// Built on first use and shared by all sessions made here; initialisation of a local static is
// thread-safe, so models may be created from several threads at once.
Ort::Env& ort_env() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "pvln_vad");
  return env;
}

std::filesystem::path executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path(".") : exe.parent_path();
}

}  // namespace

void set_vad_model_path(std::filesystem::path path) {
  std::lock_guard lock(path_lock);
  configured_path = std::move(path);
}

std::filesystem::path vad_model_path() {
  {
    std::lock_guard lock(path_lock);
    // The lock covers the read because set_vad_model_path() may run on another thread. An empty
    // path counts as not set and falls through to the environment.
    if (!configured_path.empty()) return configured_path;
  }
  if (const char* env = std::getenv("PARVOLEN_VAD_MODEL"); env && *env) return env;
  return executable_dir() / "silero_vad_v5.onnx";
}

// The buffers the tensors point into. A new model starts with zeroed state and zeroed context, so
// its first outputs differ from those of a model that has already heard the signal before that
// point.
struct SileroModel::Model {
  Ort::Session session{nullptr};
  std::array<float, 2 * 1 * 128> state{};
  std::array<float, kContext + kWindow> input{};
  std::int64_t sample_rate = 16000;
};

SileroModel::SileroModel(std::unique_ptr<Model> model) : model_(std::move(model)) {}
SileroModel::SileroModel(SileroModel&&) noexcept = default;
SileroModel& SileroModel::operator=(SileroModel&&) noexcept = default;
SileroModel::~SileroModel() = default;

std::expected<SileroModel, std::string> SileroModel::create(const std::filesystem::path& model_path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(model_path, error))
    return std::unexpected("model file not found: " + model_path.string());
  try {
    auto model = std::make_unique<Model>();
    Ort::SessionOptions options;
    // One thread per session, since callers may run several sessions side by side, each on a
    // thread of its own.
    options.SetIntraOpNumThreads(1);
    options.SetInterOpNumThreads(1);
    model->session = Ort::Session(ort_env(), model_path.c_str(), options);
    return SileroModel(std::move(model));
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Writes to the end of the input buffer, where probability() looks for the previous window's tail:
// 64 samples land at 512 to 575 and move to the front on the next call. Call it before the first
// window, or it replaces a real tail.
void SileroModel::set_context(std::span<const float> before) {
  const std::size_t n = std::min(before.size(), kContext);
  std::copy(before.end() - static_cast<std::ptrdiff_t>(n), before.end(), model_->input.end() - static_cast<std::ptrdiff_t>(n));
}

std::expected<float, std::string> SileroModel::probability(std::span<const float> window) {
  Model& m = *model_;
  // The model sees the tail of the previous window in front of the new one.
  std::copy(m.input.end() - kContext, m.input.end(), m.input.begin());
  // The copy is not bounded by the buffer, so the window must hold exactly kWindow samples: 64 of
  // context and 512 new ones fill all 576 places.
  std::copy(window.begin(), window.end(), m.input.begin() + kContext);
  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(m.input.size())};
    const std::array<std::int64_t, 3> state_shape{2, 1, 128};
    // These tensors borrow the model's buffers without copying, so the buffers must stay put until
    // Run() returns.
    std::array<Ort::Value, 3> inputs{
        Ort::Value::CreateTensor<float>(memory, m.input.data(), m.input.size(), input_shape.data(), 2),
        Ort::Value::CreateTensor<float>(memory, m.state.data(), m.state.size(), state_shape.data(), 3),
        Ort::Value::CreateTensor<std::int64_t>(memory, &m.sample_rate, 1, nullptr, 0)};
    const char* input_names[] = {"input", "state", "sr"};
    const char* output_names[] = {"output", "stateN"};
    auto outputs = m.session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), 3, output_names, 2);
    const float p = outputs[0].GetTensorData<float>()[0];
    const float* next = outputs[1].GetTensorData<float>();
    std::copy(next, next + m.state.size(), m.state.begin());
    return p;
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

SileroRunner::SileroRunner(std::optional<SileroModel> model, WindowProbabilities given, const SileroConfig& config)
    : model_(std::move(model)), given_(std::move(given)), config_(config) {}
SileroRunner::SileroRunner(SileroRunner&&) noexcept = default;
SileroRunner& SileroRunner::operator=(SileroRunner&&) noexcept = default;
SileroRunner::~SileroRunner() = default;

std::expected<SileroRunner, std::string> SileroRunner::create(const SileroConfig& config,
                                                              const std::filesystem::path& model_path) {
  if (config.sample_rate != 16000) return std::unexpected(std::string("the model runs at 16000 Hz only"));
  auto model = SileroModel::create(model_path);
  if (!model) return std::unexpected(model.error());
  return SileroRunner(std::move(*model), {}, config);
}

SileroRunner SileroRunner::with_probabilities(const SileroConfig& config, WindowProbabilities given) {
  return SileroRunner(std::nullopt, std::move(given), config);
}

// Must run before position_ moves past the window: at position_ 1024 the supplied function is
// asked for window 2. A runner holds either that function or a model, so with_probabilities()
// needs a callable one.
std::expected<float, std::string> SileroRunner::probability(std::span<const float> window) {
  if (given_) return given_(position_ / kWindow);
  return model_->probability(window);
}

std::expected<std::vector<VadTransition>, std::string> SileroRunner::process(std::span<const float> samples) {
  std::vector<VadTransition> out;
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  history_.insert(history_.end(), samples.begin(), samples.end());
  std::size_t offset = 0;
  while (pending_.size() - offset >= kWindow) {
    auto p = probability(std::span(pending_).subspan(offset, kWindow));
    if (!p) return std::unexpected(p.error());
    offset += kWindow;
    // Advanced before on_window(), which takes position_ as the window's end and finds its start
    // one window back.
    position_ += kWindow;
    on_window(*p, out);
  }
  pending_.erase(pending_.begin(), pending_.begin() + offset);
  trim_history();
  return out;
}

void SileroRunner::on_window(float p, std::vector<VadTransition>& out) {
  const std::uint64_t per_ms = config_.sample_rate / 1000;
  const std::uint64_t window_start = position_ - kWindow;
  if (p > config_.positive_speech_threshold) {
    in_silence_ = false;
    if (!triggered_) {
      triggered_ = true;
      confirmed_ = false;
      onset_ = window_start;
    }
    // The time counts from the onset, short dips included. At the defaults 250 ms is 4000 samples,
    // so the eighth speech window (4096) confirms.
    speech_until_ = position_;
    // Speech counts only once it has lasted the minimum time; shorter bursts never surface.
    if (!confirmed_ && speech_until_ - onset_ >= config_.min_speech_ms * per_ms) {
      confirmed_ = true;
      const std::uint64_t pad = config_.pre_speech_pad_ms * per_ms;
      // The pad stops at the start of the input and at the previous segment's end, so segments
      // never overlap. An onset at 8192 less 4800 gives 3392, or 212 ms; had the last segment
      // ended at 5000, it would be 5000.
      segment_start_ = std::max(onset_ > pad ? onset_ - pad : 0, previous_end_);
      out.push_back({VadTransition::Kind::SpeechStart, static_cast<double>(segment_start_) / per_ms});
    }
    return;
  }
  // A probability between the two thresholds changes nothing: it neither starts a silence nor
  // cancels a running one, whose length still grows with position_.
  if (!triggered_ || p >= config_.negative_speech_threshold) return;
  if (!in_silence_) {
    in_silence_ = true;
    silence_from_ = window_start;
  }
  // At the default 400 ms (6400 samples) the thirteenth window of silence, at 6656, ends the
  // speech.
  if (position_ - silence_from_ >= config_.redemption_ms * per_ms) end_speech(out);
}

void SileroRunner::end_speech(std::vector<VadTransition>& out) {
  const std::uint64_t per_ms = config_.sample_rate / 1000;
  triggered_ = false;
  in_silence_ = false;
  if (!confirmed_) return;
  confirmed_ = false;
  // The post-pad counts from where the silence began and cannot reach past the judged windows,
  // which matters when the redemption time is shorter than the pad.
  const std::uint64_t end = std::min(silence_from_ + config_.post_speech_pad_ms * per_ms, position_);
  VadTransition transition{VadTransition::Kind::SpeechEnd, static_cast<double>(segment_start_) / per_ms,
                           static_cast<double>(end) / per_ms, history_between(segment_start_, end)};
  previous_end_ = end;
  out.push_back(std::move(transition));
}

std::vector<VadTransition> SileroRunner::finish() {
  std::vector<VadTransition> out;
  const std::uint64_t per_ms = config_.sample_rate / 1000;
  // Includes the samples still short of a window: they were never judged, but they belong to a
  // speech that is still running.
  const std::uint64_t given = position_ + pending_.size();
  if (!triggered_) return out;
  if (!confirmed_) {
    const std::uint64_t pad = config_.pre_speech_pad_ms * per_ms;
    segment_start_ = std::max(onset_ > pad ? onset_ - pad : 0, previous_end_);
    out.push_back({VadTransition::Kind::SpeechStart, static_cast<double>(segment_start_) / per_ms});
  }
  const std::uint64_t end = in_silence_ ? std::min(silence_from_ + config_.post_speech_pad_ms * per_ms, given) : given;
  out.push_back({VadTransition::Kind::SpeechEnd, static_cast<double>(segment_start_) / per_ms,
                 static_cast<double>(end) / per_ms, history_between(segment_start_, end)});
  previous_end_ = end;
  triggered_ = false;
  confirmed_ = false;
  in_silence_ = false;
  return out;
}

std::vector<float> SileroRunner::history_between(std::uint64_t from, std::uint64_t to) const {
  // Clamping to what is held keeps the unsigned subtractions below from wrapping; a range that has
  // been let go of entirely gives an empty result.
  from = std::max(from, history_start_);
  to = std::min(to, history_start_ + history_.size());
  if (to <= from) return {};
  return {history_.begin() + (from - history_start_), history_.begin() + (to - history_start_)};
}

void SileroRunner::release_before(std::uint64_t sample) {
  // Never past the windows already judged, so a speech that starts later still finds its pre-pad.
  released_ = std::max(released_, std::min(sample, position_));
  trim_history();
}

void SileroRunner::trim_history() {
  // Keep what a segment may still need: everything since the onset's pre-pad (or since what the caller
  // released) while in speech, otherwise one pre-pad and a window back.
  const std::uint64_t per_ms = config_.sample_rate / 1000;
  const std::uint64_t pad = config_.pre_speech_pad_ms * per_ms + kWindow;
  // Out of speech at position 16384 with the default pad, history before sample 11072 goes (16384
  // - 4800 - 512). In speech the onset holds it back until release_before() moves the limit on.
  std::uint64_t keep_from = triggered_ ? std::max(onset_, released_) : position_;
  keep_from = keep_from > pad ? keep_from - pad : 0;
  if (keep_from <= history_start_) return;
  const std::size_t drop = std::min<std::uint64_t>(keep_from - history_start_, history_.size());
  history_.erase(history_.begin(), history_.begin() + drop);
  history_start_ += drop;
}

}  // namespace audio::capture
