// The loopback server: accepts connections and hands each to its Connection.
#include "server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <thread>

#include "connection.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Threads running the connections: two, so relays' page sides use both cores of a small
// machine and a busy one never holds up the heartbeat alone. Each connection's handlers run
// in order on its own strand, never two at once.
constexpr int serverThreads = 2;
// After a failed accept (no descriptor left, say), the next waits this long.
constexpr int64_t acceptRetryMs = 100;

}  // namespace

struct Server::State {
  State(const std::string& page, plat::HttpClient& client)
      : site{page, client, 0}, acceptor(io), retry(io) {}

  void accept() {
    acceptor.async_accept(
        asio::make_strand(io), [this](boost::system::error_code ec, tcp::socket socket) {
          if (!ec) {
            // Started on its own strand, like every later step of it.
            auto connection = std::make_shared<Connection>(std::move(socket), site);
            asio::post(connection->socket().get_executor(), [connection] { connection->start(); });
            return accept();
          }
          retry.expires_after(std::chrono::milliseconds(acceptRetryMs));
          retry.async_wait([this](boost::system::error_code) { accept(); });
        });
  }

  asio::io_context io{serverThreads};
  Site site;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
};

Server::Server(const std::string& page, plat::HttpClient& client)
    : state_(std::make_unique<State>(page, client)) {}

Server::~Server() = default;

int Server::bind(int port, std::string* error) {
  tcp::acceptor& acceptor = state_->acceptor;
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) {
    plat::keepPortExclusive(static_cast<std::intptr_t>(acceptor.native_handle()));
    acceptor.bind(endpoint, ec);
  }
  // As many pending connections as the system keeps: a page opens many at once, and other
  // local programs' connections must not crowd the heartbeat out of a short queue.
  if (!ec) acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  if (!ec) {
    int bound = acceptor.local_endpoint(ec).port();
    if (!ec) {
      state_->site.port = bound;
      return bound;
    }
  }
  if (error) *error = plat::socketErrorText(ec.value());
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return -1;
}

void Server::run() {
  state_->accept();
  // Work that never ends: run() returns only if a handler throws, which the launcher's code
  // never lets happen.
  auto work = asio::make_work_guard(state_->io);
  auto serve = [this] { state_->io.run(); };
  for (int i = 1; i < serverThreads; i++) std::thread(serve).detach();
  serve();
}
