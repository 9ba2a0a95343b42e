// The loopback server: two threads run every connection asynchronously (an idle connection
// holds no thread), each request meeting the checks of guard.h before its body is touched.
#pragma once

#include <memory>
#include <string>

#include "platform.h"

class Server {
 public:
  // page and client must outlive the server.
  Server(const std::string& page, plat::HttpClient& client);
  ~Server();
  // Binds 127.0.0.1 on port (0: a port of the system's choice), the port the launcher's
  // own alone. The port bound, or -1 with the system's words in *error.
  int bind(int port, std::string* error);
  // Serves on the calling thread and one more, for good.
  void run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
