#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The interface behind which a remote transcription service stands, with its result and error records.
namespace audio::transcription {

struct TranscriptResult {
  std::string text;                                   // untrimmed; empty when the service gave none
  std::vector<std::pair<std::string, double>> words;  // word and its start in seconds from the segment start
  std::optional<float> confidence;
  bool is_partial = false;
};

struct TranscriptionError {
  struct NoModelLoaded {};
  struct AudioTooShort {
    std::uint64_t samples = 0;
    std::uint64_t minimum = 0;
  };
  struct EngineFailed {
    std::string message;
  };
  struct UnsupportedLanguage {
    std::string language;
  };
  std::variant<NoModelLoaded, AudioTooShort, EngineFailed, UnsupportedLanguage> kind;

  static TranscriptionError no_model_loaded() { return {NoModelLoaded{}}; }
  static TranscriptionError audio_too_short(std::uint64_t samples, std::uint64_t minimum) {
    return {AudioTooShort{samples, minimum}};
  }
  static TranscriptionError engine_failed(std::string message) { return {EngineFailed{std::move(message)}}; }
  static TranscriptionError unsupported_language(std::string language) {
    return {UnsupportedLanguage{std::move(language)}};
  }

  std::string display() const;
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
};

// Shared and thread-safe; calls change nothing in the provider.
class TranscriptionProvider {
 public:
  virtual ~TranscriptionProvider() = default;
  virtual std::expected<TranscriptResult, TranscriptionError> transcribe(std::vector<float> audio,
                                                                         std::optional<std::string> language) = 0;
  virtual bool is_model_loaded() = 0;
  virtual std::optional<std::string> get_current_model() = 0;
  virtual const char* provider_name() const = 0;
};

}  // namespace audio::transcription
