// The loopback server: the three routes behind the Host/Origin guard, one thread for each
// connection.
#include "server.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "relay.h"
#include "reply.h"
#include "watchdog.h"

#include <functional>

namespace {

// Large enough that a slow upload or a slow reader never trips them; the 180 s budget of
// the upstream client is the relay's real limit.
constexpr time_t socketTimeoutSeconds = 24 * 3600;
// Connections served at once; past it a new one waits in the system's queue for a thread.
constexpr size_t maxConnections = 512;

// One thread for each connection: an idle kept-alive connection holds only its own thread,
// so a new client (the page's heartbeat above all) never waits behind it.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  bool enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return running_ < maxConnections; });
      running_++;
    }
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([this, task] {
        (*task)();
        ended();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve it here rather than drop it (the next accept waits).
      (*task)();
      ended();
    }
    return true;
  }
  void shutdown() override {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  void ended() {
    std::lock_guard<std::mutex> lock(m_);
    running_--;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  size_t running_ = 0;
};

// An answer already made, turned into the connection's last. One without a body only says
// so: what is left unread on its connection still meets the guard as requests of its own.
void makeClosing(httplib::Response& res) {
  if (res.body.empty()) return closeAfterReply(res);
  std::string type = res.get_header_value("Content-Type");
  std::string body = std::move(res.body);
  res.headers.erase("Content-Type");
  res.body.clear();
  replyClosing(res, res.status, body, type.c_str());
}

}  // namespace

bool guardAllows(const std::string& host, const std::string& origin, int port) {
  std::string portText = std::to_string(port);
  if (host != "127.0.0.1:" + portText && host != "localhost:" + portText) return false;
  return origin.empty() || origin == "http://" + host;
}

void configureServer(httplib::Server& server) {
  server.set_socket_options(
      [](socket_t sock) { plat::keepPortExclusive(static_cast<std::intptr_t>(sock)); });
  server.set_read_timeout(socketTimeoutSeconds, 0);
  server.set_write_timeout(socketTimeoutSeconds, 0);
  server.new_task_queue = [] { return new ThreadPerConnection; };
  // Every route reads its body through its own bounded reader: the library never holds one.
  server.set_payload_max_length(std::numeric_limits<size_t>::max());
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    // An answer that ends its connection says so once, and alone.
    if (res.get_header_value("Connection") == "close") {
      res.headers.erase("Keep-Alive");
      res.headers.erase("Connection");
      res.set_header("Connection", "close");
    }
    // A service answer without a type goes on without one (the library would name one).
    if (res.has_header(untypedMark)) {
      res.headers.erase(untypedMark);
      res.headers.erase("Content-Type");
    }
  });
}

namespace {

// The answer by path alone, for any method; set by buildRoutes.
std::function<void(const httplib::Request&, httplib::Response&)> answerByPath;

// Methods whose bodies the routes read (through the relay, or read and dropped).
bool routesReadBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Methods the routes take without a body.
bool routesWithoutBody(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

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
    // No other route needs a body: it is read and dropped, up to the relay's limit. A body
    // without Content-Length or Transfer-Encoding is empty, and nothing is waited for.
    int64_t seen = 0;
    bool whole = !hasBody(req) || reader([&seen](const char*, size_t len) {
      seen += static_cast<int64_t>(len);
      return seen <= relayBodyLimitBytes;
    });
    route(req, res);
    if (!whole) makeClosing(res);
  };
  answerByPath = route;
  server.Get(".*", route);
  server.Options(".*", route);
  server.Delete(".*", routeWithBody);
  server.Post(".*", routeWithBody);
  server.Put(".*", routeWithBody);
  server.Patch(".*", routeWithBody);
}

namespace {

// The refused request's body is never read: kept on the connection, its bytes would be taken
// for requests of their own, with the Host and Origin they claim.
bool refuseForeign(const httplib::Request& req, httplib::Response& res, int port) {
  if (guardAllows(req.get_header_value("Host"), req.get_header_value("Origin"), port)) return false;
  replyClosing(res, 403, "interdit", textPlain);
  return true;
}

}  // namespace

void guard(httplib::Server& server, int port) {
  // Runs first of all, before the library's own checks of the request (see
  // httplib-guard-first.patch), and again before routing.
  server.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    if (refuseForeign(req, res, port)) return httplib::Server::HandlerResponse::Handled;
    if (routesReadBody(req.method) || (routesWithoutBody(req.method) && !hasBody(req)))
      return httplib::Server::HandlerResponse::Unhandled;
    // Any other method ("/ping" counts it, "/" answers it, "/api/check" refuses it), or a
    // body on a method whose route reads none: answered here, and the connection ends with
    // the body unread rather than the library holding it.
    answerByPath(req, res);
    makeClosing(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // A client waiting for "100 Continue" hears a refusal instead, before it sends its body.
  server.set_expect_100_continue_handler(
      [port](const httplib::Request& req, httplib::Response& res) {
        if (refuseForeign(req, res, port)) return res.status;
        if (req.path == "/api/check" && req.method == "POST" && refuseBeforeBody(req, res))
          return res.status;
        return 100;
      });
}
