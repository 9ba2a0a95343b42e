// One page connection on the server's thread.
#include "connection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

#include "guard.h"
#include "relay.h"
#include "routes.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Bytes asked of the socket at once while a head is read.
constexpr size_t headReadBytes = 16 << 10;
// After an answer that ends its connection, what the page still sends is read and dropped
// for this long (at most lingerBytes), so the answer is not lost to a reset.
constexpr int64_t lingerMs = 500;
constexpr size_t lingerBytes = 1 << 20;

// Methods whose bodies the routes read (through the relay, or read and dropped).
bool routesReadBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Methods the routes take without a body.
bool routesWithoutBody(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

Connection::Connection(Socket socket, const Site& site)
    : socket_(std::move(socket)), site_(site), deadline_(socket_.get_executor()) {
  boost::system::error_code ignored;
  // Lets pageClosed look at the socket without waiting.
  socket_.non_blocking(true, ignored);
}

void Connection::armDeadline(int64_t ms, bool cancelOnly) {
  unsigned generation = ++deadlineGeneration_;
  deadline_.expires_after(std::chrono::milliseconds(ms));
  deadline_.async_wait(
      [self = shared_from_this(), generation, cancelOnly](boost::system::error_code ec) {
        if (ec || generation != self->deadlineGeneration_) return;
        boost::system::error_code ignored;
        // Cancelling ends the read that waits, with an error its handler acts on.
        self->socket_.cancel(ignored);
        if (cancelOnly) return;
        self->closed_ = true;
        self->socket_.close(ignored);
      });
}

void Connection::disarmDeadline() {
  ++deadlineGeneration_;
  deadline_.cancel();
}

void Connection::awaitRequest() {
  head_ = RequestHead();
  parser_.reset();
  lineSeen_ = false;
  requestStart_ = std::chrono::steady_clock::now();
  armDeadline(requestLineTimeoutMs);
  scan();
}

void Connection::scan() {
  auto bytes = buffer_.data();
  HeadScan found = scanHead(static_cast<const char*>(bytes.data()), bytes.size());
  if (found.lineComplete && !lineSeen_) {
    lineSeen_ = true;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - requestStart_);
    armDeadline(std::max<int64_t>(headTimeoutMs - spent.count(), 0));
  }
  switch (found.state) {
    case HeadScan::State::complete:
      disarmDeadline();
      return handleHead(found.headBytes);
    case HeadScan::State::lineTooLong:
      return refuseHead(414);
    case HeadScan::State::headTooLarge:
      return refuseHead(431);
    case HeadScan::State::bareLineFeed:
      return refuseHead(400);
    case HeadScan::State::incomplete:
      return readMore();
  }
}

void Connection::readMore() {
  socket_.async_read_some(buffer_.prepare(headReadBytes),
                          [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                            if (ec) return self->endAfterAnswer();
                            self->buffer_.commit(n);
                            self->scan();
                          });
}

// A head that cannot be read whole: no guard can run on it, and nothing of it is served.
void Connection::refuseHead(int status) {
  disarmDeadline();
  Answer answer;
  answer.status = status;
  answer.closing = true;
  send(std::move(answer));
}

void Connection::handleHead(size_t headBytes) {
  const char* data = static_cast<const char*>(buffer_.data().data());
  head_ = splitHead(data, headBytes);
  parser_ = std::make_unique<BodyParser>();
  parser_->header_limit(static_cast<std::uint32_t>(headLimitBytes));
  // Every route reads its body through its own bounded reader: the parser holds none.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::system::error_code ec;
  parser_->put(asio::buffer(data, headBytes), ec);
  bool strictParseFailed = ec || !parser_->is_header_done();
  buffer_.consume(headBytes);
  keepAlive_ = !strictParseFailed && parser_->keep_alive() && head_.version == "HTTP/1.1";

  if (auto refusal = firstRefusal({head_, site_.port, strictParseFailed})) {
    if (refusal->dropBodyFirst) return dropBodyThenSend(std::move(*refusal));
    return send(std::move(*refusal));
  }
  const std::string& method = head_.method;
  if (isRelayRequest(head_)) return serveRelay(shared_from_this());
  if (routesReadBody(method) && hasBody(head_)) return drainThenAnswer();
  Answer answer = answerByPath(head_.path, site_.page);
  // Any other method, or a body on a method whose route reads none: answered, and the
  // connection ends with the body unread.
  if (!routesReadBody(method) && !(routesWithoutBody(method) && !hasBody(head_)))
    answer.closing = true;
  send(std::move(answer));
}

void Connection::readBody(char* buf, size_t cap,
                          std::function<void(bool failed, size_t got, bool done)> then) {
  if (parser_->is_done()) return then(false, 0, true);
  auto& body = parser_->get().body();
  body.data = buf;
  body.size = cap;
  body.more = true;
  http::async_read_some(socket_, buffer_, *parser_,
                        [self = shared_from_this(), cap, then = std::move(then)](
                            boost::system::error_code ec, size_t) {
                          size_t got = cap - self->parser_->get().body().size;
                          if (ec == http::error::need_buffer) ec = {};
                          then(static_cast<bool>(ec), got, !ec && self->parser_->is_done());
                        });
}

void Connection::continueIfAsked(std::function<void()> next) {
  if (!expectsContinue(head_) || parser_->is_done()) return next();
  write(std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n"),
        [next = std::move(next)](bool) { next(); });
}

void Connection::write(std::shared_ptr<std::string> bytes, std::function<void(bool ok)> then) {
  asio::async_write(
      socket_, asio::buffer(*bytes),
      [bytes, then = std::move(then)](boost::system::error_code ec, size_t) { then(!ec); });
}

// No other route needs a body: it is read and dropped, up to the relay's limit; past it the
// answer ends the connection with the rest unread.
void Connection::drainThenAnswer() {
  continueIfAsked([self = shared_from_this()] {
    auto scratch = std::make_shared<std::vector<char>>(64 << 10);
    auto seen = std::make_shared<int64_t>(0);
    auto step = std::make_shared<std::function<void()>>();
    *step = [self, scratch, seen, step] {
      self->readBody(scratch->data(), scratch->size(),
                     [self, seen, step](bool failed, size_t got, bool done) {
                       *seen += static_cast<int64_t>(got);
                       bool over = *seen > relayBodyLimitBytes;
                       if (done || failed || over) {
                         Answer answer = answerByPath(self->head_.path, self->site_.page);
                         answer.closing = !done;
                         *step = nullptr;  // ends the cycle
                         return self->send(std::move(answer));
                       }
                       (*step)();
                     });
    };
    (*step)();
  });
}

void Connection::dropBodyThenSend(Answer answer) {
  // The declared length bounds what is read; the time bounds how long.
  int64_t left = declaredLength(head_) - static_cast<int64_t>(buffer_.size());
  buffer_.consume(buffer_.size());
  armDeadline(overLimitDrainMs, true);
  dropBody(std::make_shared<Answer>(std::move(answer)), left);
}

void Connection::dropBody(std::shared_ptr<Answer> answer, int64_t left) {
  if (left <= 0 || closed_) {
    disarmDeadline();
    if (closed_) return;
    return send(std::move(*answer));
  }
  socket_.async_read_some(buffer_.prepare(64 << 10), [self = shared_from_this(), answer, left](
                                                         boost::system::error_code ec, size_t n) {
    self->buffer_.consume(self->buffer_.size());
    // An error here is the page gone or the drain's time up (the deadline cancels the read).
    if (ec) {
      self->disarmDeadline();
      if (self->closed_) return;
      return self->send(std::move(*answer));
    }
    self->dropBody(answer, left - static_cast<int64_t>(n));
  });
}

void Connection::send(Answer answer) {
  if (!keepAlive_) answer.closing = true;
  auto out = std::make_shared<Answer>(std::move(answer));
  auto head = std::make_shared<std::string>(answerHead(*out));
  std::vector<asio::const_buffer> parts{asio::buffer(*head)};
  bool withBody = head_.method != "HEAD" && !statusWithoutBody(out->status);
  if (withBody && !out->content().empty()) parts.push_back(asio::buffer(out->content()));
  asio::async_write(socket_, parts,
                    [self = shared_from_this(), out, head](boost::system::error_code ec, size_t) {
                      self->finishRequest(!ec && !out->closing);
                    });
}

void Connection::finishRequest(bool keep) {
  if (keep) return awaitRequest();
  endAfterAnswer();
}

// Half-closes, then reads and drops what still comes for a moment: closing with unread
// bytes would send a reset that can overtake the answer on its way to the page. Nothing
// read here is ever parsed.
void Connection::endAfterAnswer() {
  if (closed_) return;
  boost::system::error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  armDeadline(lingerMs);
  auto dropped = std::make_shared<size_t>(0);
  auto step = std::make_shared<std::function<void()>>();
  *step = [self = shared_from_this(), dropped, step] {
    self->buffer_.consume(self->buffer_.size());
    self->socket_.async_read_some(self->buffer_.prepare(64 << 10),
                                  [self, dropped, step](boost::system::error_code ec, size_t n) {
                                    *dropped += n;
                                    if (ec || *dropped > lingerBytes) {
                                      *step = nullptr;
                                      self->disarmDeadline();
                                      self->closed_ = true;
                                      boost::system::error_code ignored;
                                      self->socket_.close(ignored);
                                      return;
                                    }
                                    (*step)();
                                  });
  };
  (*step)();
}

bool Connection::pageClosed() {
  if (closed_ || !socket_.is_open()) return true;
  char probe;
  boost::system::error_code ec;
  socket_.receive(asio::buffer(&probe, 1), Socket::message_peek, ec);
  return ec && ec != asio::error::would_block && ec != asio::error::try_again;
}
