/*
 * Reads the user's vocabulary from the settings store as a JSON array and hands it to both speech
 * engines. apply_custom_vocabulary loads the terms afresh on each call, then gives Whisper one
 * comma-separated text and Parakeet the list itself.
 */
#include <string>
#include <vector>

#include "audio/recording/recording_control.h"
#include "core/json.h"
#include "core/unicode_text.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "parakeet_engine/vocabulary.h"
#include "whisper_engine/shared_engine.h"

namespace audio::recording {
namespace {

std::string join(const std::vector<std::string>& terms) {
  std::string joined;
  for (const auto& term : terms) {
    if (!joined.empty()) joined += ", ";
    joined += term;
  }
  return joined;
}

}  // namespace

std::vector<std::string> load_custom_vocabulary(app::AppHandle& app) {
  // Before the database exists (first launch) there is no vocabulary either.
  auto state = database::app_state(app);
  if (!state) return {};
  auto stored = database::repositories::SettingsRepository::get_custom_vocabulary(state->db_manager.pool());
  if (!stored || !*stored) return {};
  core::Json parsed = core::Json::parse(**stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> terms;
  for (const auto& entry : parsed) {
    // One entry that is not text voids the whole list, while a blank one is only dropped: ["a", "
    // ", "b"] gives two terms.
    if (!entry.is_string()) return {};
    if (auto term = core::unicode::trim(entry.get_ref<const std::string&>()); !term.empty()) terms.emplace_back(term);
  }
  return terms;
}

void apply_custom_vocabulary(app::AppHandle& app) {
  auto terms = load_custom_vocabulary(app);
  std::optional<std::string> bias;
  // With no terms the bias stays nullopt rather than becoming an empty text.
  if (!terms.empty()) bias = join(terms);
  if (whisper_engine::engine()) whisper_engine::set_whisper_vocabulary_bias(bias);
  parakeet_engine::vocabulary::set_active_vocabulary(std::move(terms));
}

}  // namespace audio::recording
