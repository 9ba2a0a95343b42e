// The upstream client on Windows: WinHTTP, every handle owned, one request as a few steps
// (address, request, body, answer head, answer body) under a watch for the page giving up
// and the total time-out.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform.h"
#include "platform_windows.h"

// Newer than some mingw headers: declared here with their documented values.
#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 0x00000800
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace plat {

namespace {

struct InternetClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
// A session, connection or request handle, closed with its owner.
using Internet = std::unique_ptr<void, InternetClose>;

constexpr DWORD chunkBytes = 64 * 1024;
constexpr int64_t watchPollMs = 250;

// Watches one request for the page giving up and for the total time-out. The sender owns
// the request handle and closes it; the watch closes it only while the sender is blocked
// inside a WinHTTP call on it (closing is how a synchronous call is cancelled), and
// otherwise just marks the request stopped, so the sender never calls WinHTTP with a handle
// closed behind its back. The one gap left is the instant between enter() and the call
// itself, which only WinHTTP's asynchronous mode would close.
class RequestWatch {
 public:
  RequestWatch(HINTERNET request, int64_t deadlineMs, const std::function<bool()>& abandoned)
      : request_(request), deadline_(deadlineMs), abandoned_(abandoned) {
    thread_ = std::thread([this] { run(); });
  }
  // Before a WinHTTP call on the handle: false when the request is stopped already.
  bool enter() {
    std::lock_guard<std::mutex> lock(m_);
    if (fired_) return false;
    inCall_ = true;
    return true;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(m_);
    inCall_ = false;
  }
  // Ends the watch; true when the watch closed the handle (the sender must not again).
  bool stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    return closed_;
  }
  bool fired() {
    std::lock_guard<std::mutex> lock(m_);
    return fired_;
  }
  std::string why() {
    std::lock_guard<std::mutex> lock(m_);
    return why_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!done_) {
      cv_.wait_for(lock, std::chrono::milliseconds(watchPollMs));
      if (done_) break;
      if (nowMs() >= deadline_) {
        why_ = "délai total dépassé";
      } else if (abandoned_ && abandoned_()) {
        why_ = "requête abandonnée par la page";
      } else {
        continue;
      }
      fired_ = true;
      if (inCall_) {
        closed_ = true;
        WinHttpCloseHandle(request_);
      }
      break;
    }
  }

  HINTERNET request_;
  int64_t deadline_;
  const std::function<bool()>& abandoned_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  bool inCall_ = false;
  bool closed_ = false;
  std::string why_;
  std::thread thread_;
};

bool isLoopbackHost(const std::wstring& host) {
  return host == L"127.0.0.1" || host == L"localhost" || host == L"::1" || host == L"[::1]";
}

// Internet Options' proxy for one request (systems without the automatic access type):
// an automatic configuration (detection or script) first, else the fixed proxy.
void applyUserProxy(HINTERNET session, HINTERNET request, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
  ZeroMemory(&config, sizeof config);
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
  bool applied = false;
  if (config.fAutoDetect || config.lpszAutoConfigUrl) {
    WINHTTP_AUTOPROXY_OPTIONS options;
    ZeroMemory(&options, sizeof options);
    options.fAutoLogonIfChallenged = TRUE;
    if (config.lpszAutoConfigUrl) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    } else {
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    WINHTTP_PROXY_INFO info;
    ZeroMemory(&info, sizeof info);
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
      applied = WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info) != 0;
      if (info.lpszProxy) GlobalFree(info.lpszProxy);
      if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    }
  }
  if (!applied && config.lpszProxy) {
    WINHTTP_PROXY_INFO info;
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = config.lpszProxy;
    info.lpszProxyBypass = config.lpszProxyBypass;
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
  if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
  if (config.lpszProxy) GlobalFree(config.lpszProxy);
  if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
}

// Every WinHTTP call on a request goes through here: none starts once the watch has stopped
// the request, and a call that the watch cut short reports the watch's reason. The first
// failure is kept.
class Calls {
 public:
  explicit Calls(RequestWatch& watch) : watch_(watch) {}
  bool run(const std::function<bool()>& call) {
    if (!watch_.enter()) return fail(watch_.why());
    bool ok = call();
    DWORD code = GetLastError();
    watch_.leave();
    if (watch_.fired()) return fail(watch_.why());
    return ok || fail(errorText(code));
  }
  bool fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
    return false;
  }
  std::string failure() const { return failure_.empty() ? "échec de la requête" : failure_; }

 private:
  RequestWatch& watch_;
  std::string failure_;
};

// The parts of the service's address a request needs.
struct Target {
  std::wstring url, host, path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

bool crackUrl(const std::string& text, Target* target) {
  target->url = widen(text);
  URL_COMPONENTS parts;
  ZeroMemory(&parts, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(target->url.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
      parts.dwHostNameLength == 0)
    return false;
  target->host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target->path =
      std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
      std::wstring(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  if (target->path.empty()) target->path = L"/";
  target->port = parts.nPort;
  target->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// Query of one answer header as text, "" when absent.
std::string answerHeader(HINTERNET request, DWORD query) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, &value[0], &size,
                           WINHTTP_NO_HEADER_INDEX))
    return "";
  value.resize(size / sizeof(wchar_t));
  return narrow(value);
}

// Writes all of data, in as many calls as WinHTTP needs.
bool writeAll(HINTERNET request, const char* data, size_t len) {
  while (len > 0) {
    DWORD written = 0;
    DWORD part = static_cast<DWORD>(std::min<size_t>(len, 0x7fffffff));
    if (!WinHttpWriteData(request, data, part, &written) || written == 0) return false;
    data += written;
    len -= written;
  }
  return true;
}

bool isChunked(const UpstreamRequest& req) { return req.method == "POST" && req.contentLength < 0; }

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(int64_t timeoutMs) : timeoutMs_(timeoutMs) {
    // The system's proxy settings (Windows 8.1 and later); older systems refuse this access
    // type, and then the user's Internet Options proxy is applied to each request.
    session_.reset(WinHttpOpen(L"Quorvane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) {
      session_.reset(WinHttpOpen(L"Quorvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
      perRequestProxy_ = session_ != nullptr;
    }
    if (!session_) return;
    // TLS 1.2 (and 1.3 where known); older defaults stop at TLS 1.0, which the service refuses.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof protocols);
    }
  }

  UpstreamResult send(const UpstreamRequest& req) override;

 private:
  Internet openRequest(HINTERNET connection, const Target& target, const UpstreamRequest& req);
  static bool sendBody(Calls& calls, HINTERNET request, const UpstreamRequest& req);
  static bool receiveHead(Calls& calls, HINTERNET request, const UpstreamRequest& req);
  static bool copyAnswer(Calls& calls, HINTERNET request, const UpstreamRequest& req);

  int64_t timeoutMs_;
  Internet session_;
  bool perRequestProxy_ = false;
};

// The request handle with its time-outs, redirect policy, proxy and the headers sent.
Internet WinHttpClient::openRequest(HINTERNET connection, const Target& target,
                                    const UpstreamRequest& req) {
  Internet request(WinHttpOpenRequest(connection, widen(req.method).c_str(), target.path.c_str(),
                                      nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return request;
  HINTERNET handle = request.get();
  // Every phase may use the whole budget; the watch enforces the total.
  int phase = static_cast<int>(std::min<int64_t>(timeoutMs_, 0x7fffffff));
  WinHttpSetTimeouts(handle, phase, phase, phase, phase);
  // The answer is copied as the service gave it: a redirect is passed on, never followed
  // (a streamed body could not be sent twice anyway).
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  if (isLoopbackHost(target.host)) {
    WINHTTP_PROXY_INFO direct = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    WinHttpSetOption(handle, WINHTTP_OPTION_PROXY, &direct, sizeof direct);
  } else if (perRequestProxy_) {
    applyUserProxy(session_.get(), handle, target.url);
  }
  std::wstring headers = L"User-Agent: " + widen(req.userAgent) + L"\r\n";
  if (!req.contentType.empty()) headers += L"Content-Type: " + widen(req.contentType) + L"\r\n";
  if (isChunked(req)) headers += L"Transfer-Encoding: chunked\r\n";
  WinHttpAddRequestHeaders(handle, headers.c_str(), static_cast<DWORD>(-1),
                           WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  return request;
}

// Sends the request and its body as the page sends it (chunks framed here when its length
// is unknown).
bool WinHttpClient::sendBody(Calls& calls, HINTERNET request, const UpstreamRequest& req) {
  bool chunked = isChunked(req);
  DWORD total = chunked || req.contentLength < 0 ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH
                                                 : static_cast<DWORD>(req.contentLength);
  if (!calls.run([&] {
        return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  WINHTTP_NO_REQUEST_DATA, 0, total, 0) != FALSE;
      }))
    return false;
  auto write = [&](const char* data, size_t len) {
    return calls.run([&] { return writeAll(request, data, len); });
  };
  std::vector<char> buffer(chunkBytes);
  while (req.readBody) {
    std::string why;
    int64_t n = req.readBody(buffer.data(), buffer.size(), &why);
    if (n < 0) return calls.fail(why.empty() ? "envoi du corps abandonné" : why);
    if (n == 0) return !chunked || write("0\r\n\r\n", 5);
    if (!chunked) {
      if (!write(buffer.data(), static_cast<size_t>(n))) return false;
      continue;
    }
    char size[24];
    int len = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
    if (!write(size, static_cast<size_t>(len)) || !write(buffer.data(), static_cast<size_t>(n)) ||
        !write("\r\n", 2))
      return false;
  }
  return true;
}

// Waits for the answer and hands its status and Content-Type on.
bool WinHttpClient::receiveHead(Calls& calls, HINTERNET request, const UpstreamRequest& req) {
  if (!calls.run([&] { return WinHttpReceiveResponse(request, nullptr) != FALSE; })) return false;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!calls.run([&] {
        return WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                   WINHTTP_NO_HEADER_INDEX) != FALSE;
      }))
    return false;
  std::string type;
  if (!calls.run([&] {
        type = answerHeader(request, WINHTTP_QUERY_CONTENT_TYPE);
        return true;
      }))
    return false;
  if (req.onHead && !req.onHead(static_cast<int>(status), type))
    return calls.fail("réponse abandonnée");
  return true;
}

// The answer's body, as it arrives.
bool WinHttpClient::copyAnswer(Calls& calls, HINTERNET request, const UpstreamRequest& req) {
  std::vector<char> buffer(chunkBytes);
  for (;;) {
    DWORD got = 0;
    if (!calls.run([&] {
          return WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got) !=
                 FALSE;
        }))
      return false;
    if (got == 0) return true;
    if (req.onData && !req.onData(buffer.data(), got))
      return calls.fail("copie de la réponse interrompue");
  }
}

UpstreamResult WinHttpClient::send(const UpstreamRequest& req) {
  UpstreamResult result;
  if (!session_) {
    result.error = "initialisation du client HTTP impossible : " + errorText(GetLastError());
    return result;
  }
  int64_t deadline = nowMs() + timeoutMs_;
  Target target;
  if (!crackUrl(req.url, &target)) {
    result.error = req.url + " : adresse inutilisable";
    return result;
  }
  Internet connection(WinHttpConnect(session_.get(), target.host.c_str(), target.port, 0));
  Internet request = connection ? openRequest(connection.get(), target, req) : Internet();
  if (!request) {
    result.error = errorText(GetLastError());
    return result;
  }
  RequestWatch watch(request.get(), deadline, req.abandoned);
  Calls calls(watch);
  result.ok = sendBody(calls, request.get(), req) && receiveHead(calls, request.get(), req) &&
              copyAnswer(calls, request.get(), req);
  // A handle the watch closed to cut a call short is not closed again.
  if (watch.stop()) request.release();
  if (!result.ok) result.error = calls.failure();
  return result;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(int64_t totalTimeoutMs) {
  return std::make_unique<WinHttpClient>(totalTimeoutMs);
}

}  // namespace plat
