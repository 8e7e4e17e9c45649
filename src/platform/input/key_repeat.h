#pragma once

#include <cstdint>
#include <vector>

// A held key is one press until its real release. The X server repeats the last key held: to a client that
// did not ask for detectable auto-repeat (or on a server without it) as a release followed at once, at the same
// server time, by a press of the same key; to every client as further presses. And a key seen both as a raw
// event and as the owner of a grab arrives twice. KeyRepeatFilter makes of these the real presses and releases.
namespace platform::input {

struct KeyTransition {
  std::uint32_t key = 0;  // the server's key code
  bool down = false;
  std::uint64_t time = 0;  // the server's milliseconds
  friend bool operator==(const KeyTransition&, const KeyTransition&) = default;
};

class KeyRepeatFilter {
 public:
  // Takes one event as it came and appends the real transitions it settles, in order. A release is held back
  // until it is known not to be half of a repeat: until an event of a later time or of another key, or flush().
  void feed(const KeyTransition& event, std::vector<KeyTransition>& out);
  // Gives out the releases held back: nothing more came with them, so they are real.
  void flush(std::vector<KeyTransition>& out);
  // A key found down before the first event (the source started while it was held).
  void already_down(std::uint32_t key);
  bool holding() const { return !held_back_.empty(); }
  bool down(std::uint32_t key) const;

 private:
  void settle_before(const KeyTransition& event, std::vector<KeyTransition>& out);

  std::vector<std::uint32_t> down_;
  std::vector<KeyTransition> held_back_;
};

}  // namespace platform::input
