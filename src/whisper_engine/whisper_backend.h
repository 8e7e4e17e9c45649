#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The engine's only contact with whisper.cpp. Builds without whisper.cpp answer every call with
// kNotAvailable.
namespace whisper_engine::backend {

inline constexpr const char* kNotAvailable = "Whisper is not available in this build";

bool available();

// A loaded model; freed when the last holder lets go.
class Context;

struct Decoding {
  int beam_size = 1;
  std::optional<std::string> language;  // none: whisper.cpp detects
  bool translate = false;
  std::optional<std::string> initial_prompt;
  int threads = 0;          // 0: whisper.cpp's own default
  bool timestamps = false;  // lets the model place its segments in time, for callers that map the times back
};

// A text piece of a segment; times are milliseconds from the start of the run's samples.
struct Token {
  std::string text;  // bytes as the model wrote them: one character may span two tokens
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
};

struct Segment {
  std::optional<std::string> text;  // none when whisper.cpp gave no text for it
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::vector<Token> tokens;  // the text tokens, without the model's special ones
};

struct RunOutput {
  std::vector<Segment> segments;
  int language_id = -1;
  int windows = 0;  // encoder passes the run took (30 s each)
};

std::expected<std::shared_ptr<Context>, std::string> load(const std::string& path, bool use_gpu, bool flash_attention);

// One full run on a fresh decoding state. Texts are the ones users see.
std::expected<RunOutput, std::string> run(const Context& context, std::span<const float> samples,
                                          const Decoding& decoding);

std::optional<std::string> language_code(int id);

// "CPU processing only", or the compiled accelerator's description.
std::string acceleration_description(bool flash_attention);
const char* compiled_backend_name();

// Routes whisper.cpp's and ggml's log lines into the project's logger (once per process).
void forward_logs();

}  // namespace whisper_engine::backend
