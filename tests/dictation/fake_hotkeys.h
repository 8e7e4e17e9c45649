/*
 * Stands in for the system's hotkey backend so that tests can bind, press and release shortcuts
 * without a keyboard. The state sits in a shared block that outlives the backend object: the test
 * queues events and raises the key-down count there, while the thread under test registers, polls
 * and unregisters through the backend. One mutex guards the map, the refusals and the queue.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "dictation/global_keys/manager.h"

namespace dictation::testing_hotkeys {

using global_keys::Error;
using global_keys::ErrorKind;
using global_keys::Hotkey;
using global_keys::HotkeyEvent;
using global_keys::HotkeyId;
using global_keys::HotkeyState;

// A manager the test drives: registrations are recorded, events are queued by hand.
struct FakeBackend final : global_keys::HotkeyBackend {
  struct Shared {
    std::mutex mutex;
    std::map<std::uint32_t, Hotkey> registered;
    std::set<std::string> refused;  // display texts whose registration fails
    std::deque<HotkeyEvent> queue;
    std::atomic<std::uint32_t> key_downs{0};
    std::atomic<int> passes{0};
    std::uint32_t next = 0;
    std::optional<std::uint32_t> id_of(const std::string& text) {
      std::lock_guard lock(mutex);
      // The text is parsed and compared as a hotkey, so spelling variants match; it must be
      // parsable, since the result is dereferenced unchecked.
      for (const auto& [id, hotkey] : registered)
        if (hotkey == *Hotkey::from_str(text)) return id;
      return std::nullopt;
    }
    void push(const std::string& text, HotkeyState state) {
      // Looked up before the lock is taken, because id_of locks the same non-recursive mutex.
      auto id = id_of(text);
      ASSERT_TRUE(id) << text << " is not bound";
      std::lock_guard lock(mutex);
      queue.push_back({HotkeyId{*id}, state});
    }
    bool queue_empty() {
      std::lock_guard lock(mutex);
      return queue.empty();
    }
    std::size_t bound() {
      std::lock_guard lock(mutex);
      return registered.size();
    }
  };
  explicit FakeBackend(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
  std::expected<HotkeyId, Error> register_hotkey(const Hotkey& hotkey) override {
    std::lock_guard lock(shared->mutex);
    if (shared->refused.contains(hotkey.to_string()))
      return std::unexpected(Error{ErrorKind::GrabRefused, hotkey.to_string() + " (BadAccess)"});
    shared->registered[shared->next] = hotkey;
    // Ids count up and are not reused, so binding a shortcut again gives it a new id.
    return HotkeyId{shared->next++};
  }
  std::expected<void, Error> unregister(HotkeyId id) override {
    std::lock_guard lock(shared->mutex);
    if (!shared->registered.erase(id.value)) return std::unexpected(Error{ErrorKind::HotkeyNotFound, id.to_string()});
    return {};
  }
  std::optional<HotkeyEvent> try_recv() override {
    std::lock_guard lock(shared->mutex);
    if (shared->queue.empty()) {
      // A pass counts when the queue is found empty, which means that every earlier event has been
      // taken.
      ++shared->passes;
      return std::nullopt;
    }
    auto e = shared->queue.front();
    shared->queue.pop_front();
    return e;
  }
  std::uint32_t key_down_count() override {
    // Waiting for the mutex lets a test change the count and the queue as one step.
    std::lock_guard lock(shared->mutex);
    return shared->key_downs;
  }
  std::shared_ptr<Shared> shared;
};

template <class F>
bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dictation::testing_hotkeys
