#pragma once

#include <cstdint>
#include <filesystem>

// Writes a Whisper model in the real ggml layout with random weights: multilingual vocabulary size, 1500
// audio positions, 80 mels, f16 2-D weights, one encoder and one decoder layer unless the shape says more.
// whisper.cpp loads and runs it; every window ends at once, so it writes little or nothing.
namespace whisper_engine_test {

struct TinyModelShape {
  std::int32_t n_vocab = 51865;
  std::int32_t n_audio_ctx = 1500;
  std::int32_t n_state = 64;
  std::int32_t n_head = 2;
  std::int32_t n_layer = 1;
  std::int32_t n_text_ctx = 448;
  std::int32_t n_mels = 80;
  // The decoder's own heads and layers; 0: as the encoder's.
  std::int32_t n_text_head = 0;
  std::int32_t n_text_layer = 0;
  // Every f32 tensor stored as f16: a file sound in every number, which whisper.cpp still refuses ("wrong
  // size"), since it wants f32 there.
  bool f32_as_f16 = false;
  // "<|0.00|>" lined up beside the end of text: a window decoded with timestamps opens at 0.00 and ends, as
  // one decoded without them ends after its first token, so both ways cost one short decode per window
  // (otherwise a timestamped window without a timestamp fails and runs the whole temperature fallback).
  bool opens_with_timestamp = false;
};

// The published sizes' shapes, for benchmarks that must cost what a user's model costs.
inline constexpr TinyModelShape kTinyShape{.n_state = 384, .n_head = 6, .n_layer = 4};
inline constexpr TinyModelShape kBaseShape{.n_state = 512, .n_head = 8, .n_layer = 6};
inline constexpr TinyModelShape kSmallShape{.n_state = 768, .n_head = 12, .n_layer = 12};
inline constexpr TinyModelShape kMediumShape{.n_state = 1024, .n_head = 16, .n_layer = 24};

void write_tiny_model(const std::filesystem::path& path, std::uint32_t seed = 1, TinyModelShape shape = {});

// The same layout with every weight left as a hole (all zero): written at once at any size, with more layers and
// then a wider model until the file holds at least `at_least` bytes.
void write_blank_model(const std::filesystem::path& path, std::uint64_t at_least = 0, TinyModelShape shape = {});

// The eleven numbers after the magic, in file order.
enum class HeaderValue {
  n_vocab,
  n_audio_ctx,
  n_audio_state,
  n_audio_head,
  n_audio_layer,
  n_text_ctx,
  n_text_state,
  n_text_head,
  n_text_layer,
  n_mels,
  ftype
};
void set_header_value(const std::filesystem::path& path, HeaderValue which, std::int32_t value);

}  // namespace whisper_engine_test
