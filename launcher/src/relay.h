// The streaming relay of "/api/check" to the detection service: limits, time-outs and the
// failure answer.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

constexpr int64_t relayBodyLimitBytes = 67108864;
constexpr int64_t relayTimeoutMs = 180000;
// A body over the limit is still read and dropped for this long, so a page that sends
// without waiting for "100 Continue" hears the failure answer instead of a reset.
constexpr int64_t overLimitDrainMs = 10000;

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

// The declared body length of a request: -1 without Content-Length, -2 when the value is no
// plain decimal number that fits.
int64_t declaredLength(const httplib::Request& req);

// True when the request's framing announces a body (Content-Length or Transfer-Encoding);
// without either, HTTP/1.1 says the body is empty.
bool hasBody(const httplib::Request& req);

// A relay request whose declared length is over the limit or unreadable is answered before
// its body is read: the failure answer (502, connection ending) and its journal line. False
// when the request may go on.
bool refuseBeforeBody(const httplib::Request& req, httplib::Response& res);

// Serves one POST "/api/check": streams the page's body to the service through client and
// the service's answer back.
void relayCheck(plat::HttpClient& client, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader);
