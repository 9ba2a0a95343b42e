// Data folder, journal, browser discovery, app window, default browser and launchUI; plus
// the pure decisions of the server and the watchdog, kept here so unit tests reach them
// without sockets or real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

// ---- limits and fixed values ------------------------------------------------------------

constexpr int fixedPort = 47831;
constexpr int64_t journalLimitBytes = 65536;
constexpr int64_t relayBodyLimitBytes = 67108864;
constexpr int64_t relayTimeoutMs = 180000;
constexpr int64_t probeTimeoutMs = 700;
constexpr int64_t pingPollMs = 200;
constexpr int64_t firstPingBudgetMs = 10000;
constexpr int64_t settleDelayMs = 5000;
constexpr int64_t freshnessLimitMs = 4000;
constexpr int64_t watchdogPeriodMs = 5000;
constexpr int64_t suspendGapMs = 30000;
constexpr int64_t silenceLimitMs = 150000;
constexpr int64_t neverOpenedLimitMs = 300000;

extern const char* const serviceBase;     // the detection service's HTTPS API base
extern const char* const upstreamPath;    // "/1.0/check.json"
extern const char* const relayUserAgent;  // "Quorvane/2.0"
extern const char* const relayFailMessage;
extern const char* const fatalMessage;

// Operating system and architecture the launcher was built for, as Go names them
// ("linux/amd64", "windows/386").
std::string buildTarget();

// The port the launcher tries first: 47831, or QUORVANE_PORT when it names a valid port
// (lets tests run several launchers side by side without touching a user's instance).
int chosenFixedPort();

// ---- shared state -----------------------------------------------------------------------

// Time of the latest heartbeat in Unix ms, 0 when none came yet. Atomic loads/stores only.
extern std::atomic<int64_t> lastPing;
static_assert(std::atomic<int64_t>::is_always_lock_free, "lastPing must be lock-free");

// ---- data folder and journal ------------------------------------------------------------

// The data folder from the three roots, in order: "LocalAppData" + "Quorvane", the user
// configuration folder + "quorvane", the temporary folder + "quorvane".
std::string dataDirFrom(const std::string& localAppData, const std::string& configDir,
                        const std::string& tempDir, char separator);
std::string dataDir();

std::string joinPath(const std::string& folder, const std::string& name);

// Opens the journal at path (deleting it first when larger than journalLimitBytes) and
// writes the first line. Replaces any journal opened before.
void initLogAt(const std::string& path);
void initLog();
// Closes the journal (tests).
void closeLog();

// One journal line, printf-style; nothing when the journal is absent.
void logf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "YYYY-MM-DD HH:MM:SS  message\n".
std::string journalLine(int64_t unixMs, const std::string& message);

// ---- server decisions -------------------------------------------------------------------

// The access guard: Host must be "127.0.0.1:{port}" or "localhost:{port}"; a non-empty
// Origin must be "http://" + Host.
bool guardAllows(const std::string& host, const std::string& origin, int port);

// The upstream base for a value of QUORVANE_UPSTREAM: the value without trailing "/" when it
// is a URL on host "127.0.0.1" or "localhost", else the service base.
std::string upstreamBaseFrom(const std::string& override);
std::string upstreamBase();

// The relay's failure body: {"status":"failure","error":{"type":"network_error","code":0,
// "message":...}}.
std::string failJSON(const std::string& message);

// ---- browsers ---------------------------------------------------------------------------

using EnvLookup = std::function<std::string(const std::string&)>;

// Windows app-browser candidates, a pure function of the environment.
std::vector<std::string> browserCandidates(const EnvLookup& env);

// Linux: program names looked up on PATH, in order.
const std::vector<std::string>& linuxBrowserNames();

// The first usable app-mode browser, or "".
std::string findAppBrowser();

// The six arguments of the app window.
std::vector<std::string> appArgs(const std::string& url, const std::string& profileDir);

// Starts the app window (profile folder created first); nullptr with *error on failure.
std::unique_ptr<plat::Process> startApp(const std::string& browser, const std::string& url,
                                        std::string* error);

// Hands the URL to the default browser, without waiting; a failure goes to the journal.
void openDefault(const std::string& url);

// The fallback message box text for this URL.
std::string fallbackText(const std::string& url);
void fallbackUI(const std::string& url);

// ---- time decisions (clock injected so the 150 s / 300 s rules run in milliseconds) ----

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() = 0;
  virtual void sleepMs(int64_t ms) = 0;
};
Clock& systemClock();

// True as soon as lastPing is non-zero; polls every 200 ms until budgetMs has passed.
bool waitPing(int64_t budgetMs, Clock& clock);

// After the settling delay: true when the last heartbeat is older than 4000 ms.
bool pageGone(int64_t nowMs, int64_t lastPingMs);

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

// The app window / fallback decision; returns when the launcher should end.
void launchUI(const std::string& url, Clock& clock);
