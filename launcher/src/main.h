// Start-up order and the single-instance probe.
#pragma once

#include <cstdint>

constexpr int fixedPort = 47831;
constexpr int64_t probeTimeoutMs = 700;

extern const char* const fatalMessage;

// The port the launcher tries first: 47831, or QUORVANE_PORT when it names a valid port
// (lets tests run several launchers side by side without touching a user's instance).
int chosenFixedPort();

// True when this user's launcher answers on this port: "X-App: quorvane" on /ping, and the
// proof of a fresh challenge made with the token in this user's data folder.
bool alreadyRunning(int port);

// The whole launcher; returns the process exit code.
int launcherMain();
