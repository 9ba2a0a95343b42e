// The loopback server: the three routes behind the Host/Origin guard.
#pragma once

#include <string>

#include "platform.h"

namespace httplib {
class Server;
}

// The access guard: Host must be "127.0.0.1:{port}" or "localhost:{port}"; a non-empty
// Origin must be "http://" + Host.
bool guardAllows(const std::string& host, const std::string& origin, int port);

// Registers "/" (serving page), "/ping" and "/api/check" (relaying through client).
// page and client must outlive the server.
void buildRoutes(httplib::Server& server, const std::string& page, plat::HttpClient& client);

// Puts the Host/Origin guard in front of every route, for the port actually bound.
void guard(httplib::Server& server, int port);

// Server settings the launcher relies on: the port its own, no practical read/write
// time-outs, one thread for each connection.
void configureServer(httplib::Server& server);
