// The heartbeat clock and the watchdog's two silence limits.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int64_t watchdogPeriodMs = 5000;
constexpr int64_t suspendGapMs = 30000;  // a longer gap between two wakes: the computer slept
constexpr int64_t silenceLimitMs = 150000;
constexpr int64_t neverOpenedLimitMs = 300000;

// Time of the latest heartbeat in Unix ms, 0 when none came yet. Atomic loads/stores only.
extern std::atomic<int64_t> lastPing;
static_assert(std::atomic<int64_t>::is_always_lock_free, "lastPing must be lock-free");

// Time, injected so the 150 s / 300 s rules are tested in milliseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() = 0;
  virtual void sleepMs(int64_t ms) = 0;
};
Clock& systemClock();

// The watchdog's state between wakes.
class Watchdog {
 public:
  enum class Verdict { keep, silent, neverOpened };
  explicit Watchdog(int64_t startMs);
  // One wake at nowMs (after a 5 s sleep); may re-arm lastPing after a suspension gap.
  Verdict wake(int64_t nowMs);

 private:
  int64_t start_;
  int64_t lastWake_;
};

// Runs the watchdog until a limit is reached; writes the journal line and returns the
// verdict (the caller ends the process).
Watchdog::Verdict runWatchdog(Clock& clock);
