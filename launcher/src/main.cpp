// Start-up order, single-instance probe, the three routes behind the access guard, the
// streaming analysis relay and the watchdog task.
#include "main.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "content.h"
#include "dialog.h"
#include "launch.h"

namespace {

const char* const textPlain = "text/plain; charset=utf-8";
// Bytes buffered between the page's connection and the service's, in each direction.
constexpr size_t relayBufferBytes = 1 << 20;
// Large enough that a slow upload or a slow reader never trips them; the 180 s budget of
// the upstream client is the relay's real limit.
constexpr time_t socketTimeoutSeconds = 24 * 3600;
constexpr size_t serverThreads = 16;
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
  // Consumer. Bytes copied, 0 at a clean end, -1 when the producer failed.
  int64_t take(char* buf, size_t cap, std::string* why) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return size_ > 0 || ended_; });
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
  Pipe body;    // page → service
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
};

void replyText(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, textPlain);
}

void replyFailure(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(failJSON(message), "application/json");
}

// What is left of a page's unread body must not be read as its next request: the reply
// says "Connection: close", and the server drops the connection once the reply is out.
void closeAfterReply(const httplib::Request& req) {
  auto& headers = const_cast<httplib::Request&>(req).headers;
  headers.erase("Connection");
  headers.emplace("Connection", "close");
}

// A reply on a connection that ends with it. The server library keeps a connection unless
// writing the reply fails, so the body is written whole and then reported as failed.
void replyClosing(const httplib::Request& req, httplib::Response& res, int status,
                  const std::string& text, const char* type) {
  closeAfterReply(req);
  res.status = status;
  auto body = std::make_shared<std::string>(text);
  res.set_content_provider(body->size(), type,
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(body->data() + offset, length);
                             return false;
                           });
}

void replyFailureClosing(const httplib::Request& req, httplib::Response& res, int status,
                         const std::string& message) {
  replyClosing(req, res, status, failJSON(message), "application/json");
}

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
    relay->body.abandon();  // stop the page's upload if the service is gone
    relay->answer.finish(result.ok, result.error);
    std::lock_guard<std::mutex> lock(relay->m);
    relay->finished = true;
    relay->result = result;
    relay->cv.notify_all();
  }).detach();
}

// Parses a Content-Length header; -1 when absent or not a plain decimal number.
int64_t declaredLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return -1;
  std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stoll(text);
}

void relayCheck(plat::HttpClient& client, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
  int64_t length = declaredLength(req);
  if (length > relayBodyLimitBytes) {
    // Reading would go past the limit: fail now, and drop the connection with its body.
    logf("service d'analyse injoignable : corps de requête au-delà de %lld octets",
         static_cast<long long>(relayBodyLimitBytes));
    replyFailureClosing(req, res, 502, relayFailMessage);
    return;
  }
  std::string url = upstreamBase() + upstreamPath;
  std::string contentType = req.get_header_value("Content-Type");
  // The body goes on byte for byte: hide its type from httplib, which would otherwise parse
  // a multipart body itself (and fail without a part handler).
  const_cast<httplib::Request&>(req).headers.erase("Content-Type");
  auto relay = std::make_shared<Relay>();
  relay->answer.setBounded(false);
  startUpstream(relay, client, url, contentType, length);

  int64_t received = 0;
  bool overLimit = false;
  bool read = reader([&](const char* data, size_t len) {
    received += static_cast<int64_t>(len);
    if (received > relayBodyLimitBytes) {
      overLimit = true;
      return false;
    }
    // Once the service stops taking the upload (gone, or answering already), the rest is
    // read and dropped: the page then hears the answer instead of a broken upload, and its
    // connection stays in step for the next request.
    relay->body.put(data, len);
    return true;
  });
  relay->answer.setBounded(true);
  // Past the limit, or the page's connection broke: the rest of the body stays unread.
  bool bodyWhole = read;
  if (read) {
    relay->body.finish(true, "");
  } else {
    if (overLimit) {
      relay->body.finish(false, "corps de requête au-delà de " +
                                    std::to_string(relayBodyLimitBytes) + " octets");
    } else if (!relay->body.abandoned()) {
      relay->pageGone.store(true);
      relay->body.finish(false, "requête abandonnée par la page");
    }
  }

  // While the service thinks, a page that goes away abandons the upstream request.
  auto pageClosed = plat::peerClosedCheck(req.local_port, req.remote_port);
  std::unique_lock<std::mutex> lock(relay->m);
  while (!relay->cv.wait_for(lock, std::chrono::milliseconds(pageCheckMs),
                             [&] { return relay->headKnown || relay->finished; })) {
    if (!relay->pageGone.load() && pageClosed()) relay->pageGone.store(true);
  }
  if (!relay->headKnown) {
    plat::UpstreamResult result = relay->result;
    lock.unlock();
    int status = result.badUrl ? 500 : 502;
    std::string message = result.badUrl ? result.error : relayFailMessage;
    if (!result.badUrl) logf("service d'analyse injoignable : %s", result.error.c_str());
    if (bodyWhole)
      replyFailure(res, status, message);
    else
      replyFailureClosing(req, res, status, message);
    return;
  }
  if (!bodyWhole) closeAfterReply(req);
  res.status = relay->status;
  std::string type = relay->contentType;
  lock.unlock();
  res.set_chunked_content_provider(
      type,
      [relay, bodyWhole](size_t, httplib::DataSink& sink) {
        char buf[64 * 1024];
        int64_t n = relay->answer.take(buf, sizeof buf, nullptr);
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
  if (type.empty()) res.headers.erase("Content-Type");
}

}  // namespace

void configureServer(httplib::Server& server) {
  // The library's default would share the port (SO_REUSEPORT here, SO_REUSEADDR on Windows),
  // letting a second launcher or another program bind the fixed port beside us: the port
  // must stay ours alone, or the single-instance probe is never reached.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
#if defined(_WIN32)
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
#endif
  });
  server.set_read_timeout(socketTimeoutSeconds, 0);
  server.set_write_timeout(socketTimeoutSeconds, 0);
  server.new_task_queue = [] { return new httplib::ThreadPool(serverThreads); };
  // Bounds bodies that routes other than the relay would otherwise read into memory.
  server.set_payload_max_length(static_cast<size_t>(relayBodyLimitBytes));
}

void buildRoutes(httplib::Server& server, const std::string& page, plat::HttpClient& client) {
  // Every method reaches one dispatcher (httplib would otherwise try its body-reading
  // handlers first and let a catch-all pattern shadow the exact paths).
  auto route = [&page](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/ping") {
      lastPing.store(plat::nowMs());
      res.set_header("X-App", "quorvane");
      res.status = 204;
    } else if (req.path == "/api/check") {
      replyText(res, 405, "POST uniquement");
    } else if (req.path == "/") {
      res.set_header("Cache-Control", "no-store");
      res.set_content(page, "text/html; charset=utf-8");
    } else {
      replyText(res, 404, "404 page not found");
    }
  };
  auto routeWithBody = [route, &client](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    if (req.path == "/api/check" && req.method == "POST") {
      relayCheck(client, req, res, reader);
      return;
    }
    reader([](const char*, size_t) { return true; });  // drained: no other route needs a body
    route(req, res);
  };
  server.Get(".*", route);
  server.Delete(".*", route);
  server.Options(".*", route);
  server.Post(".*", routeWithBody);
  server.Put(".*", routeWithBody);
  server.Patch(".*", routeWithBody);
}

void guard(httplib::Server& server, int port) {
  server.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    if (!guardAllows(req.get_header_value("Host"), req.get_header_value("Origin"), port)) {
      // The refused request's body is never read: kept on the connection, its bytes would
      // be taken for requests of their own, with the Host and Origin they claim.
      replyClosing(req, res, 403, "interdit", textPlain);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Answers go out byte for byte as the service (or the build) made them: no transport
    // compression, which would also cost a full brotli pass over the page on every load.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

bool alreadyRunning(int port) {
  httplib::Client probe("127.0.0.1", port);
  int64_t start = plat::nowMs();
  probe.set_connection_timeout(0, probeTimeoutMs * 1000);
  probe.set_read_timeout(0, probeTimeoutMs * 1000);
  probe.set_write_timeout(0, probeTimeoutMs * 1000);
  auto answer = probe.Get("/ping");
  if (!answer || plat::nowMs() - start > probeTimeoutMs) return false;
  return answer->get_header_value("X-App") == "quorvane";
}

int launcherMain() {
  plat::makeDirs(dataDir());
  initLog();
  static const std::string page(reinterpret_cast<const char*>(pageBytes), pageSize);
  static auto client = plat::makeHttpClient(relayTimeoutMs);
  static httplib::Server server;
  configureServer(server);
  buildRoutes(server, page, *client);

  int port = chosenFixedPort();
  if (!server.bind_to_port("127.0.0.1", port)) {
    if (alreadyRunning(port)) {
      logf("déjà lancé : nouvelle fenêtre");
      std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
      std::string browser = findAppBrowser();
      std::string error;
      if (browser.empty() || !startApp(browser, url, &error)) openDefault(url);
      return 0;
    }
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      logf("impossible d'ouvrir un port local : %s", plat::lastSocketError().c_str());
      showWindow(fatalMessage);
      return 1;
    }
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  logf("serveur local sur %s", url.c_str());
  // A terminal user (or scripts/run.sh without a display) reads the address here.
  std::printf("Quorvane : %s\n", url.c_str());
  std::fflush(stdout);
  guard(server, port);
  std::thread([] { server.listen_after_bind(); }).detach();
  std::thread([] {
    runWatchdog(systemClock());
    plat::exitProcess(0);
  }).detach();
  launchUI(url, systemClock());
  // Server threads are still running: end without tearing them down.
  plat::exitProcess(0);
}
