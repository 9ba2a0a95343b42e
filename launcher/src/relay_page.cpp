// The page's side of one relay, on the server's thread: the page's body goes into the
// relay's queue as it comes (waiting, without a thread, while the queue is full), and the
// service's answer is written back as it arrives.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdio>
#include <vector>

#include "connection.h"
#include "journal.h"
#include "relay.h"

namespace asio = boost::asio;

namespace {

// How often the relay looks whether the page is still there while the service thinks.
constexpr int64_t pageCheckMs = 200;
constexpr size_t pieceBytes = 64 << 10;

class RelayPage : public std::enable_shared_from_this<RelayPage> {
 public:
  explicit RelayPage(std::shared_ptr<Connection> connection)
      : c_(std::move(connection)), poll_(c_->socket().get_executor()), piece_(pieceBytes) {}

  void start() {
    auto executor = c_->socket().get_executor();
    relay_ = std::make_shared<Relay>(
        [executor](std::function<void()> fn) { asio::post(executor, std::move(fn)); });
    relay_->answer.setBounded(false);
    const RequestHead& head = c_->head();
    // Without Content-Length or Transfer-Encoding the body is empty (HTTP/1.1 framing):
    // nothing is read, so the request never waits for bytes that will not come.
    bool framed = hasBody(head);
    startUpstream(relay_, c_->site().client, head.value("Content-Type"),
                  framed ? declaredLength(head) : 0);
    if (!framed) return bodyRead(true);
    c_->continueIfAsked([self = shared_from_this()] { self->readPiece(); });
  }

 private:
  void readPiece() {
    c_->readBody(piece_.data(), piece_.size(),
                 [self = shared_from_this()](bool failed, size_t got, bool done) {
                   self->onPiece(failed, got, done);
                 });
  }

  void onPiece(bool failed, size_t got, bool done) {
    if (got > 0 && !overSince_) {
      received_ += static_cast<int64_t>(got);
      if (received_ > relayBodyLimitBytes) {
        overSince_ = plat::nowMs();
        relay_->body.finish(false, overLimitText());
      } else {
        return pass(got, failed, done);
      }
    }
    next(failed, done);
  }

  // Once the service stops taking the upload (gone, or answering already), the rest is read
  // and dropped: the page then hears the answer instead of a broken upload, and its
  // connection stays in step for the next request.
  void pass(size_t got, bool failed, bool done) {
    if (relay_->body.tryPut(piece_.data(), got) == Pipe::Put::full) {
      relay_->wake.then(
          [self = shared_from_this(), got, failed, done] { self->pass(got, failed, done); });
      return;
    }
    next(failed, done);
  }

  void next(bool failed, bool done) {
    // Past the limit the body is read and dropped for a while, then left unread.
    if (overSince_ && plat::nowMs() - overSince_ >= overLimitDrainMs) return bodyRead(false);
    if (failed) return bodyRead(false);
    if (done) return bodyRead(!overSince_);
    readPiece();
  }

  void bodyRead(bool whole) {
    bodyWhole_ = whole;
    relay_->answer.setBounded(true);
    if (whole) {
      relay_->body.finish(true, "");
    } else if (!overSince_ && !relay_->body.abandoned()) {
      relay_->pageGone.store(true);
      relay_->body.finish(false, "requête abandonnée par la page");
    }
    watchPage();
    awaitHead();
  }

  // A page that goes away abandons the upstream request, at any point: while the service
  // thinks, and while its answer is copied.
  void watchPage() {
    if (done_) return;
    poll_.expires_after(std::chrono::milliseconds(pageCheckMs));
    poll_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->done_) return;
      if (!self->relay_->pageGone.load() && self->c_->pageClosed()) {
        if (self->streaming_)
          self->relay_->abandonByPage();
        else
          self->relay_->pageGone.store(true);
      }
      self->watchPage();
    });
  }

  void awaitHead() {
    bool headKnown, finished;
    plat::UpstreamResult result;
    {
      std::lock_guard<std::mutex> lock(relay_->m);
      headKnown = relay_->headKnown;
      finished = relay_->finished;
      result = relay_->result;
      status_ = relay_->status;
      type_ = relay_->contentType;
    }
    if (!headKnown && !finished) {
      relay_->wake.then([self = shared_from_this()] { self->awaitHead(); });
      return;
    }
    if (!headKnown) {
      // An unusable override URL fails like any other send.
      logf("service d'analyse injoignable : %s", result.error.c_str());
      end();
      return c_->send(failureAnswer(!bodyWhole_));
    }
    streaming_ = true;
    keep_ = bodyWhole_ && c_->keepAlive();
    chunked_ = c_->head().version == "HTTP/1.1" && !statusWithoutBody(status_);
    // An HTTP/1.0 page reads the answer to the connection's end.
    if (c_->head().version != "HTTP/1.1") keep_ = false;
    auto head = std::make_shared<std::string>(streamHead(status_, type_, !keep_, chunked_));
    c_->write(head, [self = shared_from_this()](bool ok) {
      if (!ok) return self->pageFailed();
      self->pump();
    });
  }

  void pump() {
    int64_t n = relay_->answer.take(piece_.data(), piece_.size(), nullptr, 0);
    if (n == -2) {
      relay_->wake.then([self = shared_from_this()] { self->pump(); });
      return;
    }
    if (n == -1) {
      // The service's answer broke off: the reply ends early, without its last chunk.
      end();
      return c_->finishRequest(false);
    }
    auto bytes = std::make_shared<std::string>();
    if (n == 0) {
      end();
      if (chunked_) *bytes = "0\r\n\r\n";
      return c_->write(bytes, [c = c_, keep = keep_](bool ok) { c->finishRequest(ok && keep); });
    }
    if (chunked_) {
      char size[24];
      int len = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
      bytes->reserve(static_cast<size_t>(len + n + 2));
      bytes->append(size, static_cast<size_t>(len));
    }
    bytes->append(piece_.data(), static_cast<size_t>(n));
    if (chunked_) bytes->append("\r\n");
    c_->write(bytes, [self = shared_from_this()](bool ok) {
      if (!ok) return self->pageFailed();
      self->pump();
    });
  }

  void pageFailed() {
    relay_->abandonByPage();
    end();
    c_->finishRequest(false);
  }

  void end() {
    done_ = true;
    poll_.cancel();
    relay_->wake.clear();
  }

  std::shared_ptr<Connection> c_;
  asio::steady_timer poll_;
  std::vector<char> piece_;
  std::shared_ptr<Relay> relay_;
  int64_t received_ = 0;
  int64_t overSince_ = 0;  // when the body passed the limit
  bool bodyWhole_ = false;
  bool streaming_ = false;
  bool done_ = false;
  bool keep_ = false;
  bool chunked_ = true;
  int status_ = 0;
  std::string type_;
};

}  // namespace

void serveRelay(const std::shared_ptr<Connection>& connection) {
  std::make_shared<RelayPage>(connection)->start();
}
