// The streaming relay of "/api/check" to the detection service: both bodies flow through
// bounded queues between the page's connection and the upstream client, never held whole.
#include "relay.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "journal.h"
#include "reply.h"

const char* const serviceBase = "https://api.sightengine.com";
const char* const upstreamPath = "/1.0/check.json";
const char* const relayUserAgent = "Quorvane/2.0";
const char* const relayFailMessage =
    "Connexion impossible au service d'analyse. Vérifie ta connexion internet.";

namespace {

// The host of an absolute URL "scheme://[userinfo@]host[:port][/...]" without its port, or
// "" when the text is not such a URL. Values with spaces, control characters or
// backslashes are refused: another parser could read a different host out of them.
std::string urlHost(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return "";
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; i++) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 &&
               (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(1, close - 1);
  }
  size_t portAt = authority.find(':');
  if (portAt == std::string::npos) return authority;
  std::string port = authority.substr(portAt + 1);
  if (port.find_first_not_of("0123456789") != std::string::npos) return "";
  return authority.substr(0, portAt);
}

}  // namespace

std::string upstreamBaseFrom(const std::string& override) {
  if (!override.empty()) {
    std::string host = urlHost(override);
    if (host == "127.0.0.1" || host == "localhost") {
      std::string base = override;
      while (!base.empty() && base.back() == '/') base.pop_back();
      return base;
    }
  }
  return serviceBase;
}

std::string upstreamBase() { return upstreamBaseFrom(plat::getEnv("QUORVANE_UPSTREAM")); }

std::string failJSON(const std::string& message) {
  std::string out =
      "{\"status\":\"failure\",\"error\":{\"type\":\"network_error\",\"code\":0,\"message\":\"";
  for (unsigned char c : message) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"}}";
}

namespace {

// Bytes buffered between the page's connection and the service's, in each direction: small,
// since many relays may run at once, and enough to keep both sides busy.
constexpr size_t relayBufferBytes = 128 << 10;
// How often the relay looks whether the page is still there while the service thinks.
constexpr int64_t pageCheckMs = 200;

// A bounded byte queue between two threads; neither side ever holds a whole body.
class Pipe {
 public:
  // Producer. Blocks while full; false once the consumer has given up.
  bool put(const char* data, size_t len) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return size_ < relayBufferBytes || !bounded_ || abandoned_; });
    if (abandoned_) return false;
    chunks_.emplace_back(data, len);
    size_ += len;
    cv_.notify_all();
    return true;
  }
  // Producer: no more data; ok false makes the consumer fail with why.
  void finish(bool ok, const std::string& why) {
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    failed_ = !ok;
    why_ = why;
    cv_.notify_all();
  }
  // Consumer. Bytes copied, 0 at a clean end, -1 when the producer failed, -2 when nothing
  // came within waitMs (negative: wait as long as it takes).
  int64_t take(char* buf, size_t cap, std::string* why, int64_t waitMs = -1) {
    std::unique_lock<std::mutex> lock(m_);
    auto ready = [&] { return size_ > 0 || ended_; };
    if (waitMs < 0) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(waitMs), ready)) {
      return -2;
    }
    if (size_ == 0) {
      if (!failed_) return 0;
      if (why) *why = why_;
      return -1;
    }
    size_t copied = 0;
    while (copied < cap && !chunks_.empty()) {
      std::string& front = chunks_.front();
      size_t n = std::min(cap - copied, front.size() - offset_);
      std::memcpy(buf + copied, front.data() + offset_, n);
      copied += n;
      offset_ += n;
      if (offset_ == front.size()) {
        chunks_.pop_front();
        offset_ = 0;
      }
    }
    size_ -= copied;
    cv_.notify_all();
    return static_cast<int64_t>(copied);
  }
  // While unbounded, put never waits (see Relay::answer).
  void setBounded(bool bounded) {
    std::lock_guard<std::mutex> lock(m_);
    bounded_ = bounded;
    cv_.notify_all();
  }
  // Consumer gives up: the producer's next put fails instead of blocking.
  void abandon() {
    std::lock_guard<std::mutex> lock(m_);
    abandoned_ = true;
    chunks_.clear();
    size_ = 0;
    cv_.notify_all();
  }
  bool abandoned() {
    std::lock_guard<std::mutex> lock(m_);
    return abandoned_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  size_t offset_ = 0;
  size_t size_ = 0;
  bool ended_ = false, failed_ = false, abandoned_ = false, bounded_ = true;
  std::string why_;
};

// One relay request, shared by the page's request thread, the upstream thread and the
// answer's content provider.
struct Relay {
  Pipe body;  // page → service
  // service → page. Unbounded until the page's upload is read whole: a service that answers
  // before reading the whole upload must not stall both directions at once.
  Pipe answer;
  std::atomic<bool> pageGone{false};
  std::mutex m;
  std::condition_variable cv;
  bool headKnown = false;
  int status = 0;
  std::string contentType;
  bool finished = false;
  plat::UpstreamResult result;

  void abandonByPage() {
    pageGone.store(true);
    answer.abandon();
  }
  bool headKnownNow() {
    std::lock_guard<std::mutex> lock(m);
    return headKnown;
  }
};

// Runs the upstream request on its own thread, feeding relay->answer.
void startUpstream(std::shared_ptr<Relay> relay, plat::HttpClient& client, std::string url,
                   std::string contentType, int64_t contentLength) {
  std::thread([relay, &client, url, contentType, contentLength] {
    plat::UpstreamRequest request;
    request.url = url;
    request.contentType = contentType;
    request.userAgent = relayUserAgent;
    request.contentLength = contentLength;
    request.readBody = [relay](char* buf, size_t cap, std::string* why) {
      return relay->body.take(buf, cap, why);
    };
    request.onHead = [relay](int status, const std::string& type) {
      std::lock_guard<std::mutex> lock(relay->m);
      relay->headKnown = true;
      relay->status = status;
      relay->contentType = type;
      relay->cv.notify_all();
      return !relay->pageGone.load();
    };
    request.onData = [relay](const char* data, size_t len) { return relay->answer.put(data, len); };
    request.abandoned = [relay] { return relay->pageGone.load(); };
    plat::UpstreamResult result = client.send(request);
    // Before its answer began, the relay's own thread journals a failure with its answer.
    if (!result.ok && relay->headKnownNow())
      logf("service d'analyse injoignable : %s", result.error.c_str());
    relay->body.abandon();  // stop the page's upload if the service is gone
    relay->answer.finish(result.ok, result.error);
    std::lock_guard<std::mutex> lock(relay->m);
    relay->finished = true;
    relay->result = result;
    relay->cv.notify_all();
  }).detach();
}

void replyFailure(httplib::Response& res, int status, const std::string& message, bool closing) {
  if (closing) {
    replyClosing(res, status, failJSON(message), "application/json");
  } else {
    res.status = status;
    res.set_content(failJSON(message), "application/json");
  }
}

}  // namespace

int64_t declaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return -1;
  std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return -2;
  return std::stoll(text);
}

bool hasBody(const httplib::Request& req) {
  return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
}

namespace {

std::string overLimitText() {
  return "corps de requête au-delà de " + std::to_string(relayBodyLimitBytes) + " octets";
}

// Reads and drops what comes of a body the relay will not send, for at most
// overLimitDrainMs from startMs: a page that sent it without waiting then hears the answer
// instead of a reset. The connection ends after the answer either way.
void dropBody(const httplib::ContentReader& reader, int64_t startMs) {
  reader([startMs](const char*, size_t) { return plat::nowMs() - startMs < overLimitDrainMs; });
}

}  // namespace

namespace {

// Why a relay request cannot be sent as the page framed it, or "".
std::string unusableFraming(const httplib::Request& req) {
  int64_t length = declaredLength(req);
  if (length == -2) return "longueur de corps illisible";
  if (length > relayBodyLimitBytes) return overLimitText();
  // Two framings of one body: forwarding the length with a chunked body would let the
  // service read a request the page never sent.
  if (length >= 0 && req.has_header("Transfer-Encoding"))
    return "longueur et découpage du corps annoncés ensemble";
  // The one header passed on must reach the service as one header line.
  if (req.get_header_value("Content-Type").find_first_of(std::string("\r\n\0", 3)) !=
      std::string::npos)
    return "en-tête Content-Type avec un saut de ligne ou un octet nul";
  return "";
}

}  // namespace

bool refuseBeforeBody(const httplib::Request& req, httplib::Response& res) {
  std::string why = unusableFraming(req);
  if (why.empty()) return false;
  // Nothing is sent, and the body goes with its connection.
  logf("service d'analyse injoignable : %s", why.c_str());
  replyFailure(res, 502, relayFailMessage, true);
  return true;
}

void relayCheck(plat::HttpClient& client, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
  int64_t length = declaredLength(req);
  if (length > relayBodyLimitBytes) dropBody(reader, plat::nowMs());
  if (refuseBeforeBody(req, res)) return;
  // Without Content-Length or Transfer-Encoding the body is empty (HTTP/1.1 framing):
  // nothing is read, so the request never waits for bytes that will not come.
  bool framed = hasBody(req);
  std::string url = upstreamBase() + upstreamPath;
  auto relay = std::make_shared<Relay>();
  relay->answer.setBounded(false);
  startUpstream(relay, client, url, req.get_header_value("Content-Type"), framed ? length : 0);

  int64_t received = 0;
  int64_t overSince = 0;  // when a body without a declared length passed the limit
  bool read = !framed || reader([&](const char* data, size_t len) {
    if (overSince) return plat::nowMs() - overSince < overLimitDrainMs;
    received += static_cast<int64_t>(len);
    if (received > relayBodyLimitBytes) {
      overSince = plat::nowMs();
      relay->body.finish(false, overLimitText());
      return true;
    }
    // Once the service stops taking the upload (gone, or answering already), the rest is
    // read and dropped: the page then hears the answer instead of a broken upload, and its
    // connection stays in step for the next request.
    relay->body.put(data, len);
    return true;
  });
  relay->answer.setBounded(true);
  // Past the limit, or the page's connection broke: the rest of the body stays unread.
  bool bodyWhole = read && !overSince;
  if (bodyWhole) {
    relay->body.finish(true, "");
  } else if (!overSince && !relay->body.abandoned()) {
    relay->pageGone.store(true);
    relay->body.finish(false, "requête abandonnée par la page");
  }

  // A page that goes away abandons the upstream request, at any point: while the service
  // thinks, and while its answer is copied.
  std::function<bool()> pageClosed = req.is_connection_closed;
  std::unique_lock<std::mutex> lock(relay->m);
  while (!relay->cv.wait_for(lock, std::chrono::milliseconds(pageCheckMs),
                             [&] { return relay->headKnown || relay->finished; })) {
    if (!relay->pageGone.load() && pageClosed()) relay->pageGone.store(true);
  }
  if (!relay->headKnown) {
    plat::UpstreamResult result = relay->result;
    lock.unlock();
    // An unusable override URL fails like any other send.
    logf("service d'analyse injoignable : %s", result.error.c_str());
    replyFailure(res, 502, relayFailMessage, !bodyWhole);
    return;
  }
  if (!bodyWhole) closeAfterReply(res);
  res.status = relay->status;
  std::string type = relay->contentType;
  lock.unlock();
  res.set_chunked_content_provider(
      type,
      [relay, bodyWhole, pageClosed](size_t, httplib::DataSink& sink) {
        char buf[64 * 1024];
        int64_t n;
        while ((n = relay->answer.take(buf, sizeof buf, nullptr, pageCheckMs)) == -2) {
          if (pageClosed()) {
            relay->abandonByPage();
            return false;
          }
        }
        if (n > 0) {
          if (sink.write(buf, static_cast<size_t>(n))) return true;
          relay->abandonByPage();
          return false;
        }
        if (n == 0) {
          sink.done();
          return bodyWhole;  // false drops the connection after the last chunk
        }
        return false;  // the service's answer broke off: end the reply early
      },
      [relay](bool success) {
        if (!success) relay->abandonByPage();
      });
  if (type.empty()) res.set_header(untypedMark, "1");
}
