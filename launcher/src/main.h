// Start-up order and the single-instance probe.
#pragma once

#include <cstdint>

constexpr int fixedPort = 47831;
constexpr int64_t probeTimeoutMs = 700;

extern const char* const fatalMessage;

// The port the launcher tries first: 47831, or QUORVANE_PORT when it names a valid port
// (lets tests run several launchers side by side without touching a user's instance).
int chosenFixedPort();

// True when a launcher answers on this port (header "X-App: quorvane" on /ping).
bool alreadyRunning(int port);

// The whole launcher; returns the process exit code.
int launcherMain();
