/*
 * Tests a queue between threads: values sent before a close are still delivered, and after them
 * receivers get nullopt. The threaded tests check that a close releases blocked receivers and that
 * many senders lose no value.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Channel, CloseDrainsQueuedValuesThenEnds) {
  core::Channel<int> ch;
  EXPECT_TRUE(ch.send(1));
  EXPECT_TRUE(ch.send(2));
  ch.close();
  // A closed channel refuses new values but keeps the two already queued.
  EXPECT_FALSE(ch.send(3));
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.try_recv(), 2);
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.recv_for(1ms), std::nullopt);
}

TEST(Channel, CloseWakesBlockedReceivers) {
  core::Channel<int> ch;
  std::vector<std::thread> receivers;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    receivers.emplace_back([&] {
      if (!ch.recv()) ++ended;
    });
  }
  // Gives the receivers time to block; one that comes late still ends, because the channel is then
  // closed and empty.
  std::this_thread::sleep_for(20ms);
  ch.close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(ended, 3);
}

TEST(Channel, RecvForTimesOutOnEmptyOpenChannel) {
  core::Channel<std::string> ch;
  EXPECT_EQ(ch.recv_for(10ms), std::nullopt);
  EXPECT_FALSE(ch.closed());
}

TEST(Channel, ManyProducersLoseNothing) {
  core::Channel<int> ch;
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // Producer p sends p * 5000 + 1 to (p + 1) * 5000, so together they cover 1 to 20000 once
      // each and the sum must be 200010000.
      for (int i = 1; i <= kEach; ++i) ch.send(p * kEach + i);
    });
  }
  long long sum = 0;
  int count = 0;
  std::thread consumer([&] {
    while (auto v = ch.recv()) {
      sum += *v;
      ++count;
    }
  });
  for (auto& t : producers) t.join();
  // Closing before the producers are done would refuse their values; without a close the consumer
  // would never end.
  ch.close();
  consumer.join();
  constexpr long long n = kProducers * kEach;
  EXPECT_EQ(count, n);
  EXPECT_EQ(sum, n * (n + 1) / 2);
}

}  // namespace
