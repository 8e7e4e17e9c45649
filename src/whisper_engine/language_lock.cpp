/*
 * Settles on one language for automatic transcription by counting detections. observe() collects
 * votes until one language has enough, and resolve() then returns that language in place of none.
 * Readers share mutex_, writers take it alone, and reset() returns to detecting.
 */
#include "whisper_engine/language_lock.h"

#include <mutex>

#include "core/log.h"

namespace whisper_engine {

namespace {
constexpr const char* kTarget = "app_lib::whisper_engine::whisper_engine";
}

bool is_automatic(const std::optional<std::string>& preference) { return !preference || *preference == "auto"; }

std::pair<std::optional<std::string>, bool> AutoLanguageLock::resolve(
    const std::optional<std::string>& preference) const {
  // This preference asks for detection and translation whether or not a language is locked.
  if (preference && *preference == "auto-translate") return {std::nullopt, true};
  if (is_automatic(preference)) {
    std::shared_lock lock(mutex_);
    return {locked_language_, false};
  }
  return {*preference, false};
}

void AutoLanguageLock::observe(const std::optional<std::string>& code, double duration_seconds) {
  if (duration_seconds < kMinVoteSeconds || !code) return;
  std::unique_lock lock(mutex_);
  if (locked_language_) return;
  // A new code starts at 0. Votes need not be consecutive: de, en, de at 2 seconds each locks de
  // with its second vote.
  std::uint32_t count = ++votes_[*code];
  if (count >= kVotesToLock) {
    core::log::info(kTarget,
                    "Whisper auto-language locked to '{}' after {} agreeing segments — later segments are "
                    "transcribed in this language instead of being re-detected individually",
                    *code, count);
    // From here on observe() returns early, so the votes are no longer needed.
    locked_language_ = *code;
    votes_.clear();
  } else {
    core::log::debug(kTarget, "Whisper auto-language vote: '{}' ({}/{})", *code, count, kVotesToLock);
  }
}

void AutoLanguageLock::reset() {
  std::unique_lock lock(mutex_);
  if (locked_language_ || !votes_.empty()) core::log::info(kTarget, "Whisper auto-language lock cleared");
  locked_language_.reset();
  votes_.clear();
}

std::optional<std::string> AutoLanguageLock::locked_language() const {
  std::shared_lock lock(mutex_);
  return locked_language_;
}

std::map<std::string, std::uint32_t> AutoLanguageLock::votes() const {
  std::shared_lock lock(mutex_);
  return votes_;
}

}  // namespace whisper_engine
