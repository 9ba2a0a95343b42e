// The relay of "/api/check" to the detection service: both bodies flow through bounded
// queues between the page's connection and the upstream client, never held whole. The page's
// side is in relay_page.cpp.
#include "relay.h"

#include <cctype>
#include <cstdio>
#include <system_error>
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

Answer failureAnswer(bool closing) {
  Answer answer;
  answer.status = 502;
  answer.fields = {{"Content-Type", "application/json"}};
  answer.body = failJSON(relayFailMessage);
  answer.closing = closing;
  return answer;
}

std::string overLimitText() {
  return "corps de requête au-delà de " + std::to_string(relayBodyLimitBytes) + " octets";
}

int64_t declaredLength(const RequestHead& head) {
  auto lengths = head.all("Content-Length");
  if (lengths.empty()) return -1;
  const std::string& text = *lengths[0];
  if (lengths.size() > 1 || text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return -2;
  return std::stoll(text);
}

bool hasBody(const RequestHead& head) {
  return head.has("Content-Length") || head.has("Transfer-Encoding");
}

namespace {

// Why a relay request cannot be sent as the page framed it, or "".
std::string unusableFraming(const RequestHead& head) {
  int64_t length = declaredLength(head);
  if (length == -2) return "longueur de corps illisible";
  if (length > relayBodyLimitBytes) return overLimitText();
  // Two framings of one body: forwarding the length with a chunked body would let the
  // service read a request the page never sent.
  if (length >= 0 && head.has("Transfer-Encoding"))
    return "longueur et découpage du corps annoncés ensemble";
  // The one header passed on must reach the service as one header line.
  if (head.value("Content-Type").find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return "en-tête Content-Type avec un saut de ligne ou un octet nul";
  return "";
}

}  // namespace

std::optional<Answer> relayRefusal(const RequestHead& head, bool pageWaitsForContinue) {
  std::string why = unusableFraming(head);
  if (why.empty()) return std::nullopt;
  // Nothing is sent, and the body goes with its connection.
  logf("service d'analyse injoignable : %s", why.c_str());
  Answer answer = failureAnswer(true);
  answer.dropBodyFirst = declaredLength(head) > relayBodyLimitBytes && !pageWaitsForContinue;
  return answer;
}

void Wake::notify() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!waiting_) {
      pending_ = true;
      return;
    }
    fn = std::move(waiting_);
    waiting_ = nullptr;
  }
  post_(std::move(fn));
}

void Wake::then(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!pending_) {
      waiting_ = std::move(fn);
      return;
    }
    pending_ = false;
  }
  post_(std::move(fn));
}

void Wake::clear() {
  std::lock_guard<std::mutex> lock(m_);
  waiting_ = nullptr;
}

Relay::Relay(Wake::Post post) : wake(std::move(post)) {
  body.setListener([this] { wake.notify(); });
  answer.setListener([this] { wake.notify(); });
}

namespace {

void ended(Relay& relay, const plat::UpstreamResult& result) {
  // Before its answer began, the page's side journals a failure with its answer.
  if (!result.ok && [&] {
        std::lock_guard<std::mutex> lock(relay.m);
        return relay.headKnown;
      }())
    logf("service d'analyse injoignable : %s", result.error.c_str());
  relay.body.abandon();  // stop the page's upload if the service is gone
  relay.answer.finish(result.ok, result.error);
  {
    std::lock_guard<std::mutex> lock(relay.m);
    relay.finished = true;
    relay.result = result;
  }
  relay.wake.notify();
}

}  // namespace

void startUpstream(const std::shared_ptr<Relay>& relay, plat::HttpClient& client,
                   const std::string& contentType, int64_t contentLength) {
  plat::UpstreamRequest request;
  request.url = upstreamBase() + upstreamPath;
  request.contentType = contentType;
  request.userAgent = relayUserAgent;
  request.contentLength = contentLength;
  request.readBody = [relay](char* buf, size_t cap, std::string* why) {
    return relay->body.take(buf, cap, why);
  };
  request.onHead = [relay](int status, const std::string& type) {
    {
      std::lock_guard<std::mutex> lock(relay->m);
      relay->headKnown = true;
      relay->status = status;
      relay->contentType = type;
    }
    relay->wake.notify();
    return !relay->pageGone.load();
  };
  request.onData = [relay](const char* data, size_t len) { return relay->answer.put(data, len); };
  request.abandoned = [relay] { return relay->pageGone.load(); };
  try {
    std::thread([relay, &client, request] { ended(*relay, client.send(request)); }).detach();
  } catch (const std::system_error& e) {
    plat::UpstreamResult failed;
    failed.error = e.what();
    ended(*relay, failed);
  }
}
