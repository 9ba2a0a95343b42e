// Start-up routine, single-instance probe and the guarded loopback server with its relay.
#pragma once

#include <string>

#include "platform.h"

namespace httplib {
class Server;
}

// True when a launcher answers on this port (header "X-App: quorvane" on /ping).
bool alreadyRunning(int port);

// Registers "/" (serving page), "/ping" and "/api/check" (relaying through client).
// page and client must outlive the server.
void buildRoutes(httplib::Server& server, const std::string& page, plat::HttpClient& client);

// Puts the Host/Origin guard in front of every route, for the port actually bound.
void guard(httplib::Server& server, int port);

// Server settings the launcher relies on (no read/write time-outs, enough worker threads).
void configureServer(httplib::Server& server);

// The whole launcher; returns the process exit code.
int launcherMain();
