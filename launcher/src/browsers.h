// Browser discovery, the app window, the default browser and launchUI: how the page is shown
// and when the launcher ends after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "watchdog.h"

constexpr int64_t pingPollMs = 200;
constexpr int64_t firstPingBudgetMs = 10000;
constexpr int64_t settleDelayMs = 5000;
constexpr int64_t freshnessLimitMs = 4000;

using EnvLookup = std::function<std::string(const std::string&)>;

// Windows app-browser candidates, a pure function of the environment.
std::vector<std::string> browserCandidates(const EnvLookup& env);

// The first usable app-mode browser of plat::appBrowserCandidates(), or "".
std::string findAppBrowser();

// The six arguments of the app window.
std::vector<std::string> appArgs(const std::string& url, const std::string& profileDir);

// Starts the app window (profile folder created first, with the system's extra arguments
// after the six); nullptr with *error on failure.
std::unique_ptr<plat::Process> startApp(const std::string& browser, const std::string& url,
                                        std::string* error);

// Hands the URL to the default browser, without waiting; a failure goes to the journal.
void openDefault(const std::string& url);

// The fallback message box text for this URL: the page is open in the default browser, or,
// when no browser could be started at all, the address to open by hand.
std::string fallbackText(const std::string& url, bool browserOpened);

// Opens the default browser, waits briefly for its opener's verdict, then shows the message.
void fallbackUI(const std::string& url);

// True as soon as lastPing is non-zero; polls every 200 ms until budgetMs has passed.
bool waitPing(int64_t budgetMs, Clock& clock);

// After the settling delay: true when the last heartbeat is older than 4000 ms.
bool pageGone(int64_t nowMs, int64_t lastPingMs);

// The app window / fallback decision; returns when the launcher should end.
void launchUI(const std::string& url, Clock& clock);
