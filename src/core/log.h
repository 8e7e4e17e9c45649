#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One process-wide logger. Every line carries a level, a target (the module path of its origin) and the
// message. The level comes from PARVOLEN_LOG, which main() forces to "info".
namespace core::log {

enum class Level { trace, debug, info, warn, error, off };

inline constexpr const char* kLevelVariable = "PARVOLEN_LOG";

// Starts the standard-error sink with the level named by PARVOLEN_LOG (info when unset or unknown).
void init_from_env();
void set_max_level(Level level);
Level max_level();
bool enabled(Level level);
Level parse_level(std::string_view text);  // unknown text -> info

void write(Level level, std::string_view target, std::string_view message);

// How a line shows a text that may be absent: Some("text") or None.
std::string show(const std::optional<std::string>& value);
// How a line tells of a text it must not carry (a reply body, a meeting's words): its size alone, "12 bytes".
std::string size_of(std::string_view text);

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::trace)) write(Level::trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::debug)) write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::info)) write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::warn)) write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::error)) write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Collects every line written while it lives (tests). Several may exist at once.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  bool contains(std::string_view message_part) const;
  bool contains(Level level, std::string_view message_part) const;
  void clear();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace core::log
