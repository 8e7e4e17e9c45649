#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

namespace whisper_engine {

inline constexpr double kMinVoteSeconds = 1.5;
inline constexpr std::uint32_t kVotesToLock = 2;

// Votes over the languages Whisper detects in pieces of a recording and locks one once two agree.
class AutoLanguageLock {
 public:
  // (language for whisper.cpp or none to detect, translate)
  std::pair<std::optional<std::string>, bool> resolve(const std::optional<std::string>& preference) const;
  // `code` is the detected language's code, none when the id had no code.
  void observe(const std::optional<std::string>& code, double duration_seconds);
  void reset();

  std::optional<std::string> locked_language() const;
  std::map<std::string, std::uint32_t> votes() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> locked_language_;
  std::map<std::string, std::uint32_t> votes_;
};

// True when the preference asks for detection feeding the lock: absent or exactly "auto".
bool is_automatic(const std::optional<std::string>& preference);

}  // namespace whisper_engine
