#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/transcription/transcription_provider.h"

namespace whisper_engine {
class WhisperEngine;
}
namespace parakeet_engine {
class ParakeetEngine;
}

namespace audio::transcription {

// The engine a recording's worker holds; copies share the engine, never create or destroy one.
struct TranscriptionEngine {
  std::variant<std::shared_ptr<whisper_engine::WhisperEngine>, std::shared_ptr<parakeet_engine::ParakeetEngine>,
               std::shared_ptr<TranscriptionProvider>>
      engine;

  bool is_model_loaded() const;
  std::optional<std::string> get_current_model() const;
  // "Whisper (direct)", "Parakeet (direct)" or the provider's name, for log lines.
  std::string display_name() const;
};

}  // namespace audio::transcription
