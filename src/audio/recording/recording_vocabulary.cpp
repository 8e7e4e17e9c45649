#include <string>
#include <vector>

#include "audio/recording/recording_control.h"
#include "core/json.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "parakeet_engine/vocabulary.h"
#include "whisper_engine/shared_engine.h"

namespace audio::recording {
namespace {

// Unicode white space, as the stored terms may come from any keyboard.
bool is_space(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `at` (the text is valid UTF-8: it came out of a JSON parser).
char32_t decode(const std::string& text, std::size_t at, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) {
    length = 1;
    return b;
  }
  length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return c;
}

std::string trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  std::size_t length = 0;
  while (begin < end && is_space(decode(text, begin, length))) begin += length;
  std::size_t last_kept = begin;
  for (std::size_t at = begin; at < end; at += length) {
    if (!is_space(decode(text, at, length))) last_kept = at + length;
  }
  return text.substr(begin, last_kept - begin);
}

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
    if (!entry.is_string()) return {};
    if (auto term = trim(entry.get<std::string>()); !term.empty()) terms.push_back(std::move(term));
  }
  return terms;
}

void apply_custom_vocabulary(app::AppHandle& app) {
  auto terms = load_custom_vocabulary(app);
  std::optional<std::string> bias;
  if (!terms.empty()) bias = join(terms);
  if (whisper_engine::engine()) whisper_engine::set_whisper_vocabulary_bias(bias);
  parakeet_engine::vocabulary::set_active_vocabulary(std::move(terms));
}

}  // namespace audio::recording
