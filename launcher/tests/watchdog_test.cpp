// Watchdog, waitPing and freshness rules on an injected clock, so minutes run in microseconds.
#include <gtest/gtest.h>

#include <functional>

#include "browsers.h"
#include "watchdog.h"

namespace {

// Sleeping advances the time; onSleep lets a test make heartbeats arrive.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t start) : now(start) {}
  int64_t nowMs() override { return now; }
  void sleepMs(int64_t ms) override {
    now += ms;
    sleeps++;
    if (onSleep) onSleep(now);
  }
  int64_t now;
  int sleeps = 0;
  std::function<void(int64_t)> onSleep;
};

constexpr int64_t t0 = 1765800000000;  // an ordinary wall-clock time in Unix ms

class Timing : public ::testing::Test {
 protected:
  void SetUp() override { lastPing.store(0); }
  void TearDown() override { lastPing.store(0); }
};

}  // namespace

TEST_F(Timing, FreshnessLimit) {
  EXPECT_FALSE(pageGone(t0 + 4000, t0)) << "4000 ms keeps";
  EXPECT_TRUE(pageGone(t0 + 4001, t0)) << "4001 ms ends";
  EXPECT_FALSE(pageGone(t0 - 10000, t0)) << "a clock set backwards never ends";
}

TEST_F(Timing, WakeDecisions) {
  using V = Watchdog::Verdict;
  struct Case {
    int64_t ping;
    int64_t wakeAt;
    V want;
  };
  const Case cases[] = {
      {0, t0 + 300000, V::keep},
      {0, t0 + 300001, V::neverOpened},
      {t0 + 1000, t0 + 1000 + 150000, V::keep},
      {t0 + 1000, t0 + 1000 + 150001, V::silent},
      {t0 + 999999, t0 + 5000, V::keep},  // heartbeat "in the future": negative difference
  };
  for (const auto& c : cases) {
    lastPing.store(c.ping);
    Watchdog dog(t0);
    // Regular 5 s wakes up to the tested one, so no suspension gap is involved.
    int64_t now = t0;
    V got = V::keep;
    while (now < c.wakeAt && got == V::keep) {
      now = std::min(now + 5000, c.wakeAt);
      got = dog.wake(now);
    }
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.want)) << c.ping << " @ " << c.wakeAt - t0;
  }
}

TEST_F(Timing, SuspensionGapRearmsBothLimits) {
  // A heartbeat long ago, then the computer sleeps: no ending at the wake after the gap.
  lastPing.store(t0);
  Watchdog dog(t0);
  EXPECT_EQ(dog.wake(t0 + 5000), Watchdog::Verdict::keep);
  EXPECT_EQ(dog.wake(t0 + 5000 + 30001 + 200000), Watchdog::Verdict::keep);
  EXPECT_EQ(lastPing.load(), t0 + 5000 + 30001 + 200000) << "the gap counts as a fresh heartbeat";

  // A gap of exactly 30000 ms is not a suspension.
  lastPing.store(t0);
  Watchdog strict(t0);
  EXPECT_EQ(strict.wake(t0 + 130000), Watchdog::Verdict::keep);  // gap 130000: re-armed
  lastPing.store(t0);
  EXPECT_EQ(strict.wake(t0 + 160000), Watchdog::Verdict::silent);  // gap 30000: no re-arm

  // Never pinged: the 300000 ms count starts again at the wake after the gap.
  lastPing.store(0);
  Watchdog never(t0);
  int64_t now = t0 + 280000;
  EXPECT_EQ(never.wake(now), Watchdog::Verdict::keep);
  EXPECT_EQ(lastPing.load(), 0) << "no heartbeat is invented";
  while (never.wake(now + 5000) == Watchdog::Verdict::keep) now += 5000;
  EXPECT_EQ(now + 5000, t0 + 280000 + 305000);
}

TEST_F(Timing, RunWatchdogEndsAtFirstWakeAfterLimit) {
  FakeClock never(t0);
  EXPECT_EQ(runWatchdog(never), Watchdog::Verdict::neverOpened);
  EXPECT_EQ(never.now, t0 + 305000) << "first 5 s wake after 300000 ms";

  FakeClock silent(t0);
  silent.onSleep = [](int64_t now) {
    if (now <= t0 + 62000) lastPing.store(now - 3000);  // pings until about a minute in
  };
  EXPECT_EQ(runWatchdog(silent), Watchdog::Verdict::silent);
  EXPECT_GT(silent.now - (t0 + 60000 - 3000), 150000);
  EXPECT_LE(silent.now - (t0 + 60000 - 3000), 150000 + 5000);
}

TEST_F(Timing, WaitPing) {
  FakeClock none(t0);
  EXPECT_FALSE(waitPing(10000, none));
  EXPECT_EQ(none.now, t0 + 10000);
  EXPECT_EQ(none.sleeps, 50) << "polls every 200 ms";

  FakeClock late(t0);
  late.onSleep = [](int64_t now) {
    if (now == t0 + 10000) lastPing.store(now);  // arrives during the last sleep
  };
  EXPECT_TRUE(waitPing(10000, late)) << "tested again after the last sleep";

  lastPing.store(0);
  FakeClock soon(t0);
  soon.onSleep = [](int64_t now) {
    if (now == t0 + 600) lastPing.store(now);
  };
  EXPECT_TRUE(waitPing(10000, soon));
  EXPECT_EQ(soon.now, t0 + 600) << "returns as soon as a heartbeat exists";

  lastPing.store(t0);
  FakeClock already(t0);
  EXPECT_TRUE(waitPing(10000, already));
  EXPECT_EQ(already.sleeps, 0);
}
