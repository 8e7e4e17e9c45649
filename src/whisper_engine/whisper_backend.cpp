#include "whisper_engine/whisper_backend.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode_text.h"
#include "whisper_engine/unicode_text.h"

#ifdef PVLN_HAVE_WHISPER
#include <ggml-backend.h>

#include <mutex>

#include "whisper_engine/full_params.h"
#endif

namespace whisper_engine::backend {

namespace {
constexpr const char* kTarget = "app_lib::whisper_engine::whisper_engine";
}

#ifdef PVLN_HAVE_WHISPER

// Sole owner of the raw context. Copying is deleted because two owners would free it twice.
class Context {
 public:
  explicit Context(whisper_context* ctx) : ctx_(ctx) {}
  ~Context() { whisper_free(ctx_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  whisper_context* get() const { return ctx_; }

 private:
  whisper_context* ctx_;
};

namespace {

// whisper.cpp reports why a load failed only through its log; the last error line of this thread is the
// reason we pass on.
thread_local std::string t_last_error;
// Text received since the last complete line; one buffer per thread keeps lines of different
// threads from mixing.
thread_local std::string t_pending;

void on_log(ggml_log_level level, const char* text, void*) {
  if (!text) return;
  t_pending += text;
  // A message may come in pieces: "load" followed by "ing\n" is logged once, as "loading". Text
  // waits until a piece ends in a newline.
  if (t_pending.empty() || t_pending.back() != '\n') return;
  std::string line(core::unicode::trim(t_pending));
  t_pending.clear();
  if (line.empty()) return;
  // The level is that of the piece that completed the line.
  switch (level) {
    case GGML_LOG_LEVEL_ERROR:
      t_last_error = line;
      core::log::error(kTarget, "{}", line);
      break;
    case GGML_LOG_LEVEL_WARN:
      core::log::warn(kTarget, "{}", line);
      break;
    default:
      core::log::debug(kTarget, "{}", line);
      break;
  }
}

}  // namespace

bool available() { return true; }

void forward_logs() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(on_log, nullptr); });
}

// The result borrows the language and prompt strings of d by pointer, so d must outlive the
// whisper.cpp call that uses it.
whisper_full_params full_params(const Decoding& d) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  p.beam_search.beam_size = d.beam_size;
  p.beam_search.patience = 1.0f;
  p.language = d.language ? d.language->c_str() : nullptr;
  p.translate = d.translate;
  if (d.initial_prompt) p.initial_prompt = d.initial_prompt->c_str();
  // Zero or less keeps the library's default, already set above.
  if (d.threads > 0) p.n_threads = d.threads;
  p.no_timestamps = !d.timestamps;
  // Times within one window without the window being cut: whisper.cpp moves on by the whole window, so a
  // window costs one encoder pass however its text ends.
  p.single_segment = d.timestamps;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  // Fills the per-token times that run copies into each Token.
  p.token_timestamps = true;
  p.max_len = 200;
  p.suppress_blank = true;
  p.suppress_nst = true;
  // Decoding starts at temperature 0; when a result fails the entropy or log-probability
  // threshold, whisper.cpp tries again 0.2 higher.
  p.temperature = 0.0f;
  p.max_initial_ts = 1.0f;
  p.temperature_inc = 0.2f;
  p.entropy_thold = 2.4f;
  p.logprob_thold = -1.0f;
  p.no_speech_thold = 0.55f;
  return p;
}

std::expected<std::shared_ptr<Context>, std::string> load(const std::string& path, bool use_gpu, bool flash_attention) {
  // The log callback has to be in place before the model is opened, or the reason for a failure
  // would be lost.
  forward_logs();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = use_gpu;
  params.flash_attn = flash_attention;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  // Drops an error left by earlier work on this thread, which would otherwise be reported as the
  // cause of this failure.
  t_last_error.clear();
  whisper_context* ctx = whisper_init_from_file_with_params(path.c_str(), params);
  if (!ctx) return std::unexpected(t_last_error.empty() ? std::string("failed to create the context") : t_last_error);
  return std::make_shared<Context>(ctx);
}

std::expected<RunOutput, std::string> run(const Context& context, std::span<const float> samples,
                                          const Decoding& decoding) {
  struct StateFree {
    void operator()(whisper_state* s) const { whisper_free_state(s); }
  };
  // Owned from the start, so each early return below frees the state.
  std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(context.get()));
  if (!state) return std::unexpected("Failed to create a new whisper context.");
  if (samples.empty()) return std::unexpected("Input sample buffer was empty.");
  whisper_full_params params = full_params(decoding);
  int windows = 0;
  // A lambda without captures converts to the C callback type, so the counter travels as user
  // data. Returning true lets the encoder go ahead; false would stop the run.
  params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* count) {
    ++*static_cast<int*>(count);
    return true;
  };
  params.encoder_begin_callback_user_data = &windows;
  int status =
      whisper_full_with_state(context.get(), state.get(), params, samples.data(), static_cast<int>(samples.size()));
  switch (status) {
    case 0:
      break;
    case -1:
      return std::unexpected("Failed to calculate the spectrogram for some reason.");
    case 7:
      return std::unexpected("Failed to run the encoder.");
    case 8:
      return std::unexpected("Failed to run the decoder.");
    default:
      return std::unexpected(
          fmt::format("Generic whisper error. Varies depending on the function. Error code: {}", status));
  }
  RunOutput out;
  out.windows = windows;
  out.language_id = whisper_full_lang_id_from_state(state.get());
  // Text tokens have ids below the end-of-text token; special and timestamp tokens start there, so
  // one comparison filters them out.
  const whisper_token first_special = whisper_token_eot(context.get());
  int n = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < n; ++i) {
    Segment segment;
    // A null text leaves the optional empty, which callers can tell apart from an empty string.
    if (const char* t = whisper_full_get_segment_text_from_state(state.get(), i)) segment.text = text::valid_utf8(t);
    // whisper.cpp counts segment and token times in 10 ms steps.
    segment.t0_ms = whisper_full_get_segment_t0_from_state(state.get(), i) * 10;
    segment.t1_ms = whisper_full_get_segment_t1_from_state(state.get(), i) * 10;
    const int tokens = whisper_full_n_tokens_from_state(state.get(), i);
    for (int k = 0; k < tokens; ++k) {
      const whisper_token_data data = whisper_full_get_token_data_from_state(state.get(), i, k);
      if (data.id >= first_special) continue;
      const char* piece = whisper_full_get_token_text_from_state(context.get(), state.get(), i, k);
      if (!piece) continue;
      // The bytes are stored unrepaired: cleaning each token alone would replace both halves of a
      // character split between two. Repair has to wait until tokens are joined.
      segment.tokens.push_back({piece, data.t0 * 10, data.t1 * 10});
    }
    out.segments.push_back(std::move(segment));
  }
  return out;
}

// The range is checked before the lookup, so the -1 that RunOutput starts with gives no code.
std::optional<std::string> language_code(int id) {
  if (id < 0 || id > whisper_lang_max_id()) return std::nullopt;
  const char* code = whisper_lang_str(id);
  if (!code) return std::nullopt;
  return std::string(code);
}

// Returns the first accelerator found in ggml's registration order. The results are string
// literals, so callers may keep the pointer.
const char* compiled_backend_name() {
  for (size_t i = 0; i < ggml_backend_reg_count(); ++i) {
    std::string_view name = ggml_backend_reg_name(ggml_backend_reg_get(i));
    if (name == "Metal") return "Metal";
    if (name == "CUDA") return "CUDA";
    if (name == "Vulkan") return "Vulkan";
    // Both names map to the one spelling that acceleration_description compares against.
    if (name == "HIP" || name == "ROCm") return "HIP BLAS";
  }
  return "CPU";
}

#else

// An empty definition completes the type, which shared_ptr<Context> needs; load in this branch
// never creates one.
class Context {};

bool available() { return false; }
void forward_logs() {}

std::expected<std::shared_ptr<Context>, std::string> load(const std::string&, bool, bool) {
  return std::unexpected(kNotAvailable);
}

std::expected<RunOutput, std::string> run(const Context&, std::span<const float>, const Decoding&) {
  return std::unexpected(kNotAvailable);
}

std::optional<std::string> language_code(int) { return std::nullopt; }
const char* compiled_backend_name() { return "CPU"; }

#endif

// Flash attention changes the wording for Metal and CUDA alone; Vulkan and HIP BLAS get the same
// text whatever the flag says.
std::string acceleration_description(bool flash_attention) {
  std::string_view backend = compiled_backend_name();
  if (backend == "Metal" || backend == "CUDA") {
    return flash_attention ? fmt::format("{} GPU with Flash Attention (Ultra-Fast)", backend)
                           : fmt::format("{} GPU acceleration", backend);
  }
  if (backend == "Vulkan" || backend == "HIP BLAS") return fmt::format("{} GPU acceleration", backend);
  return "CPU processing only";
}

}  // namespace whisper_engine::backend
