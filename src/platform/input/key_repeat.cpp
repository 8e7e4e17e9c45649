#include "platform/input/key_repeat.h"

#include <algorithm>

namespace platform::input {
namespace {

// The server stamps the release and the press of one repeat separately: they may lie a millisecond apart.
constexpr std::uint64_t kPairSlack = 1;

}  // namespace

bool KeyRepeatFilter::down(std::uint32_t key) const { return std::ranges::find(down_, key) != down_.end(); }

void KeyRepeatFilter::already_down(std::uint32_t key) {
  if (!down(key)) down_.push_back(key);
}

// A held-back release stays only while the event could still be its repeat's press: the same key, no later.
void KeyRepeatFilter::settle_before(const KeyTransition& event, std::vector<KeyTransition>& out) {
  for (auto it = held_back_.begin(); it != held_back_.end();) {
    if (it->key == event.key && event.time <= it->time + kPairSlack) {
      ++it;
      continue;
    }
    out.push_back(*it);
    std::erase(down_, it->key);
    it = held_back_.erase(it);
  }
}

void KeyRepeatFilter::feed(const KeyTransition& event, std::vector<KeyTransition>& out) {
  settle_before(event, out);
  auto held = std::ranges::find(held_back_, event.key, &KeyTransition::key);
  if (event.down) {
    if (held != held_back_.end()) {
      held_back_.erase(held);  // a repeat: the key never went up
      return;
    }
    if (down(event.key)) return;  // a repeat, or the same press seen twice
    down_.push_back(event.key);
    out.push_back(event);
    return;
  }
  if (!down(event.key) || held != held_back_.end()) return;  // the same release seen twice
  held_back_.push_back(event);
}

void KeyRepeatFilter::flush(std::vector<KeyTransition>& out) {
  for (const auto& release : held_back_) {
    out.push_back(release);
    std::erase(down_, release.key);
  }
  held_back_.clear();
}

}  // namespace platform::input
