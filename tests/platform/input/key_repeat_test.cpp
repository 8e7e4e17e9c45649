// The key repeat filter over generated keyboards: holds of letters, digits, function keys and modifiers, alone
// and in chords, for several lengths, under each way the X server repeats a held key at several rates, with
// every event sometimes seen twice. Whatever came in, a hold is one press and one release at its real times.
#include "platform/input/key_repeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace platform::input {
namespace {

// How the server shows the repeats of the last key held to this client.
enum class Repeat { off, presses, pairs, pairs_a_millisecond_apart };
const char* name_of(Repeat r) {
  switch (r) {
    case Repeat::off:
      return "off";
    case Repeat::presses:
      return "presses";
    case Repeat::pairs:
      return "pairs";
    case Repeat::pairs_a_millisecond_apart:
      return "pairs 1 ms apart";
  }
  return "";
}

struct Hold {
  std::uint32_t key;
  std::uint64_t from, to;
};

// Key codes of a PC keyboard under X: letters, digits, F-keys, Space, and the modifier keys.
const std::uint32_t kKeys[] = {38, 40, 54, 10, 19, 67, 76, 96, 65, 23};
const std::uint32_t kModifiers[] = {37, 105, 50, 62, 64, 108, 133, 134};

// One person's session: chords of one to three modifiers and a key (or modifiers alone), pressed a few tens of
// milliseconds apart, held for one of the lengths, let go in some order, with pauses between chords.
std::vector<Hold> person(std::mt19937& random, std::uint64_t hold_ms) {
  std::vector<Hold> holds;
  std::uint64_t now = 1000;
  for (int chord = 0; chord < 4; ++chord) {
    std::vector<std::uint32_t> keys;
    const int modifiers = std::uniform_int_distribution<int>(0, 3)(random);
    for (int m = 0; m < modifiers; ++m) {
      const auto key = kModifiers[random() % std::size(kModifiers)];
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    }
    if (keys.empty() || random() % 4 != 0) {
      const auto key = kKeys[random() % std::size(kKeys)];
      if (std::ranges::find(keys, key) == keys.end()) keys.push_back(key);
    }
    std::vector<std::uint64_t> pressed;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      pressed.push_back(now);
      now += std::uniform_int_distribution<std::uint64_t>(15, 70)(random);
    }
    std::uint64_t release = pressed.back() + hold_ms;
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
    if (random() % 2) std::ranges::shuffle(order, random);
    for (std::size_t i : order) {
      holds.push_back({keys[i], pressed[i], release});
      release += std::uniform_int_distribution<std::uint64_t>(0, 60)(random);
    }
    now = release + std::uniform_int_distribution<std::uint64_t>(40, 400)(random);
  }
  return holds;
}

struct Stamped {
  KeyTransition event;
  int rank;  // order among events of the same millisecond
};

// What the client receives: each real press and release (sometimes twice, as a raw event and as a grab's), and
// the repeats of the key pressed last while it is held.
std::vector<KeyTransition> server(const std::vector<Hold>& holds, Repeat repeat, std::uint64_t delay,
                                  std::uint64_t interval, std::mt19937& random) {
  std::vector<Stamped> out;
  int rank = 0;
  const auto twice = [&](KeyTransition e) {
    out.push_back({e, rank++});
    if (random() % 3 == 0) out.push_back({e, rank++});
  };
  for (const auto& h : holds) {
    twice({h.key, true, h.from});
    twice({h.key, false, h.to});
  }
  if (repeat != Repeat::off)
    for (const auto& h : holds) {
      // The key repeats until it is let go of or another key goes down after it.
      std::uint64_t until = h.to;
      for (const auto& other : holds)
        if (other.from > h.from && other.from < until) until = other.from;
      for (std::uint64_t t = h.from + delay; t < until; t += interval) {
        if (repeat != Repeat::presses) out.push_back({{h.key, false, t}, rank++});
        out.push_back({{h.key, true, t + (repeat == Repeat::pairs_a_millisecond_apart ? 1 : 0)}, rank++});
      }
    }
  std::ranges::stable_sort(out, [](const Stamped& a, const Stamped& b) {
    return std::tie(a.event.time, a.rank) < std::tie(b.event.time, b.rank);
  });
  // The two halves of a repeat are sent together: nothing comes between them.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const auto& e = out[i].event;
    if (e.down) continue;
    for (std::size_t j = i + 1; j < out.size() && out[j].event.time <= e.time + 1; ++j)
      if (out[j].event.key == e.key && out[j].event.down && out[j].event.time > e.time) {
        std::rotate(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, out.begin() + static_cast<std::ptrdiff_t>(j),
                    out.begin() + static_cast<std::ptrdiff_t>(j) + 1);
        break;
      }
  }
  std::vector<KeyTransition> events;
  for (const auto& s : out) events.push_back(s.event);
  return events;
}

std::vector<KeyTransition> real(const std::vector<Hold>& holds) {
  std::vector<Stamped> out;
  int rank = 0;
  for (const auto& h : holds) {
    out.push_back({{h.key, true, h.from}, rank++});
    out.push_back({{h.key, false, h.to}, rank++});
  }
  std::ranges::stable_sort(out, [](const Stamped& a, const Stamped& b) {
    return std::tie(a.event.time, a.rank) < std::tie(b.event.time, b.rank);
  });
  std::vector<KeyTransition> events;
  for (const auto& s : out) events.push_back(s.event);
  return events;
}

std::string describe(const std::vector<KeyTransition>& events) {
  std::string out;
  for (const auto& e : events) out += std::to_string(e.key) + (e.down ? "v" : "^") + std::to_string(e.time) + " ";
  return out;
}

TEST(KeyRepeatFilter, EveryHoldIsOnePressAndOneReleaseWhateverTheRepeat) {
  std::mt19937 random(20261218);
  const std::pair<std::uint64_t, std::uint64_t> rates[] = {{660, 40}, {250, 20}, {500, 100}, {200, 10}};
  for (Repeat repeat : {Repeat::off, Repeat::presses, Repeat::pairs, Repeat::pairs_a_millisecond_apart})
    for (const auto& [delay, interval] : rates)
      for (std::uint64_t hold : {30u, 280u, 700u, 1500u, 4000u})
        for (int run = 0; run < 6; ++run) {
          const auto holds = person(random, hold);
          const auto events = server(holds, repeat, delay, interval, random);
          KeyRepeatFilter filter;
          std::vector<KeyTransition> out;
          for (std::size_t i = 0; i < events.size(); ++i) {
            filter.feed(events[i], out);
            // The source flushes once nothing has come for a while.
            if (i + 1 == events.size() || events[i + 1].time > events[i].time + 5) filter.flush(out);
          }
          ASSERT_EQ(describe(out), describe(real(holds)))
              << "repeat " << name_of(repeat) << ", " << delay << "/" << interval << " ms, held " << hold
              << " ms\nin: " << describe(events);
          EXPECT_FALSE(filter.holding());
        }
}

// A key let go of and pressed again later is two presses, even when the source flushes nothing in between.
TEST(KeyRepeatFilter, APressAfterTheReleaseIsANewPress) {
  KeyRepeatFilter filter;
  std::vector<KeyTransition> out;
  filter.feed({40, true, 100}, out);
  filter.feed({40, false, 300}, out);
  filter.feed({40, true, 330}, out);
  filter.feed({40, false, 400}, out);
  filter.feed({40, false, 400}, out);
  filter.flush(out);
  EXPECT_EQ(describe(out), "40v100 40^300 40v330 40^400 ");
}

// Keys held when the source started are let go of once.
TEST(KeyRepeatFilter, AKeyHeldBeforeTheStartIsReleasedOnce) {
  KeyRepeatFilter filter;
  filter.already_down(50);
  std::vector<KeyTransition> out;
  filter.feed({50, false, 10}, out);
  filter.feed({50, false, 10}, out);
  filter.feed({51, false, 12}, out);
  filter.flush(out);
  EXPECT_EQ(describe(out), "50^10 ");
}

}  // namespace
}  // namespace platform::input
