#include "platform/input/fake_key_source.h"

#include <algorithm>

namespace platform::input {

bool FakeKeySource::inject(Shared& shared, const RawKeyEvent& event) {
  EventCallback callback;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.running) return false;
    callback = shared.callback;
  }
  if (event.type == RawKeyEvent::Type::key_down) ++shared.key_downs;
  return callback(event);
}

bool FakeKeySource::permitted() {
  std::lock_guard lock(shared_->mutex);
  return shared_->permitted;
}

std::expected<void, std::string> FakeKeySource::start(EventCallback callback) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->start_failure) return std::unexpected(*shared_->start_failure);
  shared_->callback = std::move(callback);
  shared_->running = true;
  return {};
}

void FakeKeySource::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->running = false;
  shared_->callback = nullptr;
  shared_->grabs.clear();
}

std::expected<void, std::string> FakeKeySource::grab(const KeyGrab& grab) {
  std::lock_guard lock(shared_->mutex);
  if (std::ranges::find(shared_->refused, grab) != shared_->refused.end())
    return std::unexpected(std::string("BadAccess: the combination is grabbed by another client"));
  shared_->grabs.push_back(grab);
  return {};
}

void FakeKeySource::ungrab(const KeyGrab& grab) {
  std::lock_guard lock(shared_->mutex);
  std::erase(shared_->grabs, grab);
}

std::uint32_t FakeKeySource::current_flags() {
  std::lock_guard lock(shared_->mutex);
  return shared_->flags;
}

}  // namespace platform::input
