/*
 * Picks the key source for the process: the X11 one when it opens, otherwise one that refuses to
 * start and reports no keys.
 */
#include "platform/input/key_source.h"

#include "platform/input/x11_key_source.h"

namespace platform::input {
namespace {

// No display: nothing may be listened to.
class AbsentKeySource final : public KeySource {
 public:
  bool permitted() override { return false; }
  std::expected<void, std::string> start(EventCallback) override { return std::unexpected(std::string("no display")); }
  void stop() override {}
  // Grabbing succeeds without doing anything, so the missing display shows through permitted() and
  // start().
  std::expected<void, std::string> grab(const KeyGrab&) override { return {}; }
  void ungrab(const KeyGrab&) override {}
  std::uint32_t current_flags() override { return 0; }
  std::uint32_t key_down_count() override { return 0; }
};

}  // namespace

std::unique_ptr<KeySource> make_key_source() {
  if (auto x11 = open_x11_key_source()) return x11;
  return std::make_unique<AbsentKeySource>();
}

}  // namespace platform::input
