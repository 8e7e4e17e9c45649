#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/input/key_source.h"

// The synthetic key source: the test injects events on its own thread and reads the answers; grabs are
// recorded and may be refused.
namespace platform::input {

class FakeKeySource final : public KeySource {
 public:
  struct Shared {
    std::mutex mutex;
    bool permitted = true;
    std::optional<std::string> start_failure;
    std::vector<KeyGrab> refused;  // grab() fails for these
    std::vector<KeyGrab> grabs;
    std::uint32_t flags = 0;
    EventCallback callback;
    bool running = false;
    std::atomic<std::uint32_t> key_downs{0};
  };
  // The test keeps `shared` to drive the source after handing it to a listener.
  explicit FakeKeySource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~FakeKeySource() override { stop(); }

  // Delivers one event as the system would; returns whether it was withheld (false when not running).
  static bool inject(Shared& shared, const RawKeyEvent& event);

  bool permitted() override;
  std::expected<void, std::string> start(EventCallback callback) override;
  void stop() override;
  std::expected<void, std::string> grab(const KeyGrab& grab) override;
  void ungrab(const KeyGrab& grab) override;
  std::uint32_t current_flags() override;
  std::uint32_t key_down_count() override { return shared_->key_downs; }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::input
