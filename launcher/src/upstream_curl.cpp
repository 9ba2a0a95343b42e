// The upstream client on Linux: libcurl, one shared connection cache, every handle owned.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include "platform.h"

namespace plat {

namespace {

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct ShareFree {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;
using Share = std::unique_ptr<CURLSH, ShareFree>;

// Appends a line to an owned list; the list stays whole when curl cannot.
void append(HeaderList& list, const std::string& line) {
  if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
    list.release();
    list.reset(grown);
  }
}

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(int64_t timeoutMs) : timeoutMs_(timeoutMs) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // One share object keeps connections, DNS answers and TLS sessions across requests.
    share_.reset(curl_share_init());
    CURLSH* share = share_.get();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  UpstreamResult send(const UpstreamRequest& request) override;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CurlClient*>(self)->locks_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CurlClient*>(self)->locks_[static_cast<size_t>(data) % kLocks].unlock();
  }

  static constexpr size_t kLocks = 16;
  int64_t timeoutMs_;
  std::array<std::mutex, kLocks> locks_;
  Share share_;  // last: cleaned up before the locks it uses
};

// What one transfer needs inside libcurl's callbacks.
struct Transfer {
  const UpstreamRequest* request;
  CURL* easy;
  bool headDelivered = false;
  bool stoppedByUs = false;
  std::string why;

  bool deliverHead() {
    if (headDelivered) return true;
    headDelivered = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
    if (request->onHead && !request->onHead(static_cast<int>(status), type ? type : "")) {
      stoppedByUs = true;
      why = "réponse abandonnée";
      return false;
    }
    return true;
  }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  // The blank line ends a header block; interim answers (100 Continue) are skipped.
  if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && !t->deliverHead()) return 0;
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * count;
  if (!t->deliverHead()) return 0;
  if (t->request->onData && !t->request->onData(data, len)) {
    t->stoppedByUs = true;
    if (t->why.empty()) t->why = "copie de la réponse interrompue";
    return 0;
  }
  return len;
}

size_t onRead(char* buf, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->request->readBody) return 0;
  int64_t n = t->request->readBody(buf, size * count, &t->why);
  if (n < 0) {
    t->stoppedByUs = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(n);
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->abandoned && t->request->abandoned()) {
    t->stoppedByUs = true;
    if (t->why.empty()) t->why = "requête abandonnée par la page";
    return 1;
  }
  return 0;
}

// curl's own defaults would add a form Content-Type, an Accept and an Expect pause: the
// service gets only what the page sent plus our User-Agent.
HeaderList requestHeaders(const UpstreamRequest& request) {
  HeaderList headers;
  append(headers,
         request.contentType.empty() ? "Content-Type:" : "Content-Type: " + request.contentType);
  append(headers, "Expect:");
  append(headers, "Accept:");
  if (request.method == "POST" && request.contentLength < 0)
    append(headers, "Transfer-Encoding: chunked");
  return headers;
}

void setOptions(CURL* easy, const UpstreamRequest& request, Transfer& t, curl_slist* headers) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, &t);
    if (request.contentLength >= 0)
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.contentLength));
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
}

UpstreamResult CurlClient::send(const UpstreamRequest& request) {
  UpstreamResult result;
  Easy easy(curl_easy_init());
  if (!easy) {
    result.error = "initialisation du client HTTP impossible";
    return result;
  }
  Transfer t{&request, easy.get()};
  char errorText[CURL_ERROR_SIZE] = {0};
  HeaderList headers = requestHeaders(request);
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_.get());
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_));
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errorText);
  setOptions(easy.get(), request, t, headers.get());

  CURLcode rc = curl_easy_perform(easy.get());
  if (rc == CURLE_OK) result.ok = t.deliverHead() || t.headDelivered;
  if (!result.ok) {
    if (t.stoppedByUs && !t.why.empty())
      result.error = t.why;
    else
      result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
  }
  return result;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(int64_t totalTimeoutMs) {
  return std::make_unique<CurlClient>(totalTimeoutMs);
}

}  // namespace plat
