/*
 * Answers questions about whichever engine the variant holds and puts transcription errors into
 * words. Each method visits the variant, so callers need not know which kind is in use, and an
 * empty pointer gets a plain answer instead of a crash.
 */
#include "audio/transcription/transcription_engine.h"

#include <fmt/format.h>

#include "core/overloaded.h"
#include "parakeet_engine/parakeet_engine.h"
#include "whisper_engine/whisper_engine.h"

namespace audio::transcription {

// There is no catch-all branch, so a new error kind will not compile until it has a text here.
// Zero samples with a minimum of 1600 read "Audio too short: 0 samples (minimum 1600)".
std::string TranscriptionError::display() const {
  return std::visit(core::Overloaded{
                        [](const NoModelLoaded&) { return std::string("No transcription model is loaded"); },
                        [](const AudioTooShort& e) {
                          return fmt::format("Audio too short: {} samples (minimum {})", e.samples, e.minimum);
                        },
                        [](const EngineFailed& e) { return fmt::format("Transcription engine failed: {}", e.message); },
                        [](const UnsupportedLanguage& e) {
                          return fmt::format("Language '{}' is not supported by this provider", e.language);
                        },
                    },
                    kind);
}

bool TranscriptionEngine::is_model_loaded() const {
  // An empty pointer counts as no model loaded.
  return std::visit([](const auto& e) { return e && e->is_model_loaded(); }, engine);
}

std::optional<std::string> TranscriptionEngine::get_current_model() const {
  return std::visit([](const auto& e) { return e ? e->get_current_model() : std::nullopt; }, engine);
}

std::string TranscriptionEngine::display_name() const {
  return std::visit(
      core::Overloaded{
          [](const std::shared_ptr<whisper_engine::WhisperEngine>&) { return std::string("Whisper (direct)"); },
          [](const std::shared_ptr<parakeet_engine::ParakeetEngine>&) { return std::string("Parakeet (direct)"); },
          [](const std::shared_ptr<TranscriptionProvider>& p) {
            // Only the provider is asked for its name, so only this branch needs the null check.
            return std::string(p ? p->provider_name() : "unknown");
          },
      },
      engine);
}

}  // namespace audio::transcription
