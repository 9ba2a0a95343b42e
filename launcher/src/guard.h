// The checks every request meets once its head is read, before anything is decided about
// its body: a table run in order, the first refusal answers and ends the connection.
#pragma once

#include <optional>
#include <string>

#include "reply.h"
#include "request_head.h"

// The access guard: Host must be "127.0.0.1:{port}" or "localhost:{port}"; a non-empty
// Origin must be "http://" + Host.
bool guardAllows(const std::string& host, const std::string& origin, int port);

// What the server knows of a request when the checks run.
struct CheckedRequest {
  const RequestHead& head;
  int port;                // the port actually bound
  bool strictParseFailed;  // the HTTP parser refused the head
};

// The answer of the first check that refuses the request, or nothing when all pass.
std::optional<Answer> firstRefusal(const CheckedRequest& request);

// Requests the relay serves.
bool isRelayRequest(const RequestHead& head);

// True when the client waits for "100 Continue" before sending its body.
bool expectsContinue(const RequestHead& head);
