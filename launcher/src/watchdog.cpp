// Heartbeat clock and the watchdog's two silence limits.
#include "watchdog.h"

#include "journal.h"
#include "platform.h"

std::atomic<int64_t> lastPing{0};

namespace {
class SystemClock : public Clock {
 public:
  int64_t nowMs() override { return plat::nowMs(); }
  void sleepMs(int64_t ms) override { plat::sleepMs(ms); }
};
}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Watchdog::Watchdog(int64_t startMs) : start_(startMs), lastWake_(startMs) {}

Watchdog::Verdict Watchdog::wake(int64_t now) {
  // A long gap means the computer slept: both limits count again from this wake.
  if (now - lastWake_ > suspendGapMs) {
    if (lastPing.load() != 0) lastPing.store(now);
    start_ = now;
  }
  lastWake_ = now;
  int64_t ping = lastPing.load();
  if (ping != 0 && now - ping > silenceLimitMs) return Verdict::silent;
  if (ping == 0 && now - start_ > neverOpenedLimitMs) return Verdict::neverOpened;
  return Verdict::keep;
}

Watchdog::Verdict runWatchdog(Clock& clock) {
  Watchdog dog(clock.nowMs());
  for (;;) {
    clock.sleepMs(watchdogPeriodMs);
    Watchdog::Verdict verdict = dog.wake(clock.nowMs());
    if (verdict == Watchdog::Verdict::silent) {
      logf("plus de signal de la page : arrêt");
      return verdict;
    }
    if (verdict == Watchdog::Verdict::neverOpened) {
      logf("la page ne s'est jamais ouverte : arrêt");
      return verdict;
    }
  }
}
