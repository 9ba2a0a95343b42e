// The relay of "/api/check" to the detection service: limits, time-outs, the failure answer,
// and the state one relay shares between the server's thread and its upstream thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pipe.h"
#include "platform.h"
#include "reply.h"
#include "request_head.h"

constexpr int64_t relayBodyLimitBytes = 67108864;
constexpr int64_t relayTimeoutMs = 180000;
// A body over the limit is still read and dropped for this long, so a page that sends
// without waiting for "100 Continue" hears the failure answer instead of a reset.
constexpr int64_t overLimitDrainMs = 10000;
// Bytes buffered between the page's connection and the service's, in each direction: small,
// since many relays may run at once, and enough to keep both sides busy.
constexpr size_t relayBufferBytes = 128 << 10;

extern const char* const serviceBase;     // the detection service's HTTPS API base
extern const char* const upstreamPath;    // "/1.0/check.json"
extern const char* const relayUserAgent;  // "Quorvane/2.0"
extern const char* const relayFailMessage;

// The upstream base for a value of QUORVANE_UPSTREAM: the value without trailing "/" when it
// is a URL on host "127.0.0.1" or "localhost", else the service base.
std::string upstreamBaseFrom(const std::string& override);
std::string upstreamBase();

// The relay's failure body: {"status":"failure","error":{"type":"network_error","code":0,
// "message":...}}.
std::string failJSON(const std::string& message);
// The failure answer (502 and that body).
Answer failureAnswer(bool closing);
std::string overLimitText();

// The declared body length of a request: -1 without Content-Length, -2 when the value is no
// plain decimal number that fits (or Content-Length is sent twice).
int64_t declaredLength(const RequestHead& head);

// True when the request's framing announces a body (Content-Length or Transfer-Encoding);
// without either, HTTP/1.1 says the body is empty.
bool hasBody(const RequestHead& head);

// A relay request whose declared length is over the limit or unreadable is answered before
// its body is read: the failure answer (connection ending) and its journal line. A body
// declared over the limit is read and dropped first unless the page waits for "100 Continue".
std::optional<Answer> relayRefusal(const RequestHead& head, bool pageWaitsForContinue);

// Tells the server's thread that a relay changed: the upstream thread notifies, the server's
// thread asks to be called after the next change.
class Wake {
 public:
  using Post = std::function<void(std::function<void()>)>;
  explicit Wake(Post post) : post_(std::move(post)) {}
  void notify();
  // fn runs (posted to the server's thread) after the next change, or at once when one came
  // since the last call.
  void then(std::function<void()> fn);
  void clear();

 private:
  std::mutex m_;
  Post post_;
  std::function<void()> waiting_;
  bool pending_ = false;
};

// One relay request, shared by the page's connection and the upstream thread.
struct Relay {
  explicit Relay(Wake::Post post);
  Pipe body{relayBufferBytes};  // page → service
  // service → page. Unbounded until the page's upload is read whole: a service that answers
  // before reading the whole upload must not stall both directions at once.
  Pipe answer{relayBufferBytes};
  std::atomic<bool> pageGone{false};
  Wake wake;

  std::mutex m;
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

// Runs the upstream request on its own thread, feeding relay->answer.
void startUpstream(const std::shared_ptr<Relay>& relay, plat::HttpClient& client,
                   const std::string& contentType, int64_t contentLength);
