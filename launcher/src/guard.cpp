// The checks every request meets once its head is read.
#include "guard.h"

#include "relay.h"

namespace {

using Refusal = std::optional<Answer>;

// Refused requests keep their bodies unread: on the connection, those bytes would be taken
// for requests of their own, with the Host and Origin they claim.
Refusal foreignHostOrOrigin(const CheckedRequest& r) {
  auto hosts = r.head.all("Host");
  auto origins = r.head.all("Origin");
  // One Host and at most one Origin: with two, readers could disagree on which counts.
  bool allowed = hosts.size() == 1 && origins.size() <= 1 &&
                 guardAllows(*hosts[0], origins.empty() ? "" : *origins[0], r.port);
  if (allowed) return std::nullopt;
  return closingAnswer(403, "interdit", textPlain);
}

// Two framings of one body (a length that is not 0 beside chunks): request smuggling's
// classic shape.
Refusal lengthBesideChunks(const CheckedRequest& r) {
  if (!r.head.has("Transfer-Encoding") || !r.head.has("Content-Length")) return std::nullopt;
  if (declaredLength(r.head) == 0) return std::nullopt;
  return closingAnswer(400, "", textPlain);
}

// A relay request whose body cannot be sent as framed: the relay's own failure answer.
Refusal relayCannotForward(const CheckedRequest& r) {
  if (!isRelayRequest(r.head)) return std::nullopt;
  return relayRefusal(r.head, expectsContinue(r.head));
}

Refusal unreadableHead(const CheckedRequest& r) {
  bool known = r.head.version == "HTTP/1.1" || r.head.version == "HTTP/1.0";
  if (!r.strictParseFailed && !r.head.lineUnreadable && known) return std::nullopt;
  return closingAnswer(400, "", textPlain);
}

// A transfer coding other than chunked last leaves the body's end unknown (RFC 9112, 6.3).
Refusal bodyOfUnknownLength(const CheckedRequest& r) {
  auto codings = r.head.all("Transfer-Encoding");
  if (codings.empty()) return std::nullopt;
  const std::string& last = *codings.back();
  size_t comma = last.rfind(',');
  std::string coding = last.substr(comma == std::string::npos ? 0 : comma + 1);
  while (!coding.empty() && (coding[0] == ' ' || coding[0] == '\t')) coding.erase(0, 1);
  for (char& c : coding) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (coding == "chunked") return std::nullopt;
  return closingAnswer(400, "", textPlain);
}

// In this order: the guard answers before any other check, so a foreign page learns nothing
// from a 400 or a 502; the relay's refusals come before the parser's own.
Refusal (*const checks[])(const CheckedRequest&) = {
    foreignHostOrOrigin, lengthBesideChunks,  relayCannotForward,
    unreadableHead,      bodyOfUnknownLength,
};

}  // namespace

bool guardAllows(const std::string& host, const std::string& origin, int port) {
  std::string portText = std::to_string(port);
  if (host != "127.0.0.1:" + portText && host != "localhost:" + portText) return false;
  return origin.empty() || origin == "http://" + host;
}

std::optional<Answer> firstRefusal(const CheckedRequest& request) {
  for (auto check : checks)
    if (auto refusal = check(request)) return refusal;
  return std::nullopt;
}

bool isRelayRequest(const RequestHead& head) {
  return head.method == "POST" && head.path == "/api/check";
}

bool expectsContinue(const RequestHead& head) {
  std::string value = head.value("Expect");
  for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return value == "100-continue";
}
