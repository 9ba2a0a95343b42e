// One page connection on the server's thread: reads each request's head as raw bytes,
// runs the checks, decides about the body, answers; idle, it holds no thread at all.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform.h"
#include "reply.h"
#include "request_head.h"

// A connection that sends no complete request line this long after it opened (or after its
// previous answer) is closed; its whole head must have come within headTimeoutMs.
constexpr int64_t requestLineTimeoutMs = 5000;
constexpr int64_t headTimeoutMs = 10000;

// What every connection shares.
struct Site {
  const std::string& page;
  plat::HttpClient& client;
  int port;  // the port actually bound
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using BodyParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

  Connection(Socket socket, const Site& site);
  void start() { awaitRequest(); }

  // For the relay, once the checks have passed.
  const Site& site() const { return site_; }
  const RequestHead& head() const { return head_; }
  Socket& socket() { return socket_; }
  // Reads the next piece of the body into buf; then(failed, got, done). done: the body is
  // whole (also at once when it was empty).
  void readBody(char* buf, size_t cap,
                std::function<void(bool failed, size_t got, bool done)> then);
  // Sends "100 Continue" when the page waits for it, then calls next.
  void continueIfAsked(std::function<void()> next);
  // Writes bytes; then(ok).
  void write(std::shared_ptr<std::string> bytes, std::function<void(bool ok)> then);
  // Sends a whole answer, then goes on with the next request or ends the connection.
  void send(Answer answer);
  // The request is answered: the next one when keep, else the connection ends.
  void finishRequest(bool keep);
  // The client keeps the connection after this request (HTTP/1.1 without "close").
  bool keepAlive() const { return keepAlive_; }
  // True once the page has closed its side (looked at without reading anything).
  bool pageClosed();

 private:
  void awaitRequest();
  void scan();
  void readMore();
  // After ms the socket's pending read is cancelled, and unless cancelOnly the connection
  // closed.
  void armDeadline(int64_t ms, bool cancelOnly = false);
  void disarmDeadline();
  void refuseHead(int status);
  void handleHead(size_t headBytes);
  void dropBodyThenSend(Answer answer);
  void dropBody(std::shared_ptr<Answer> answer, int64_t left);
  void drainThenAnswer();
  void endAfterAnswer();

  Socket socket_;
  const Site& site_;
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer deadline_;
  unsigned deadlineGeneration_ = 0;
  bool lineSeen_ = false;
  std::chrono::steady_clock::time_point requestStart_;
  RequestHead head_;
  std::unique_ptr<BodyParser> parser_;
  bool keepAlive_ = false;
  bool closed_ = false;
};

// The page's side of one POST "/api/check": streams the page's body to the service and the
// service's answer back (relay_page.cpp).
void serveRelay(const std::shared_ptr<Connection>& connection);
