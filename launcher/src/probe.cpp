// The single-instance probe: asks the fixed port's holder for "/ping" and reads the answer's
// head, all within probeTimeoutMs however the holder trickles its bytes.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <chrono>

#include "main.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

bool alreadyRunning(int port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  bool answered = false;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  socket.async_connect(endpoint, [&](boost::system::error_code ec) {
    if (ec) return;
    asio::async_write(socket, asio::buffer(request), [&](boost::system::error_code ec, size_t) {
      if (ec) return;
      http::async_read_header(socket, buffer, parser,
                              [&](boost::system::error_code ec, size_t) { answered = !ec; });
    });
  });
  // One budget for every step: a holder trickling bytes gets no more time in all.
  io.run_for(std::chrono::milliseconds(probeTimeoutMs));
  // Header values are compared as received (the parser keeps them undecoded).
  return answered && parser.get()["X-App"] == "quorvane";
}
