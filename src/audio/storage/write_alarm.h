#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio::storage {

// The writes into a meeting folder that run while its recording goes on. When one of them starts failing
// (the disk is full, the folder has gone) the handler hears it at once, and again only after that write has
// worked in between, so a full disk is one message and not one per block.
class WriteAlarm {
 public:
  enum class Write { audio, system_audio, transcript, details };
  using Handler = std::function<void(const std::string& message)>;

  // The handler runs on the writing thread, outside the alarm's lock.
  void set_handler(Handler handler);
  void failed(Write write, std::string_view error);
  void succeeded(Write write);
  // What a write could not keep, found when it ends (seconds missing from the system-audio track); the
  // stop's outcome names them.
  void lost(std::string what);
  std::vector<std::string> losses() const;

  // A sentence for the user, naming what could not be saved and the system's reason when `error` names one.
  static std::string message(Write write, std::string_view error);
  // The system's own words for a failed write found in a text ("No space left on device"), if any.
  static std::optional<std::string> system_reason(std::string_view text);

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::array<bool, 4> failing_{};
  std::vector<std::string> losses_;
};

}  // namespace audio::storage
