#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/transcription/transcription_provider.h"
#include "database/repositories/endpoint_records.h"

// The client of a user-configured transcription endpoint, in the OpenAI-style multipart form or the
// Deepgram-style raw WAV form.
namespace audio::transcription::cloud_provider {

using database::repositories::CustomTranscriptConfig;

inline constexpr std::size_t kMinSamples = 4800;  // 0.3 s at 16 kHz
inline constexpr float kSilencePeak = 0.002f;

// 16-bit PCM mono WAV at 16 kHz: 44 header bytes, then each sample clamped, scaled by 32767, truncated.
std::string encode_wav(const std::vector<float>& samples);
// Two or three ASCII letters after trimming and lower-casing; anything else (including "auto") is none.
std::optional<std::string> normalize_language(const std::optional<std::string>& language);

class CloudTranscriptionProvider : public TranscriptionProvider {
 public:
  explicit CloudTranscriptionProvider(CustomTranscriptConfig config);

  std::expected<TranscriptResult, TranscriptionError> transcribe(std::vector<float> audio,
                                                                 std::optional<std::string> language) override;
  bool is_model_loaded() override { return true; }
  std::optional<std::string> get_current_model() override;
  const char* provider_name() const override { return "Custom endpoint"; }

  const CustomTranscriptConfig& config() const { return config_; }

 private:
  std::expected<TranscriptResult, TranscriptionError> transcribe_openai(std::string wav,
                                                                        const std::optional<std::string>& language);
  std::expected<TranscriptResult, TranscriptionError> transcribe_deepgram(std::string wav,
                                                                          const std::optional<std::string>& language);

  CustomTranscriptConfig config_;
};

}  // namespace audio::transcription::cloud_provider
