// Windows side of the platform interface: Win32 calls and WinHTTP for the upstream client.
// Every text is UTF-8 inside the launcher and UTF-16 at each Windows call ("é" in a user
// name must survive both ways).
#include "platform.h"
#include "platform_windows.h"
#include "browsers.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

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

std::wstring widen(const std::string& text) {
  if (text.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

namespace {

// The system's own text for an error code (WinHTTP codes live in winhttp.dll's table).
std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE winhttp = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    winhttp = GetModuleHandleW(L"winhttp.dll");
    if (winhttp) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD n =
      FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : L"";
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return "erreur Windows " + std::to_string(code);
  return narrow(text);
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(widen(path).c_str()); }

bool isFolder(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// ---- environment and folders ------------------------------------------------------------

std::string getEnv(const std::string& name) {
  std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wname.c_str(), &value[0], static_cast<DWORD>(value.size()));
    if (n == 0) return "";
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.assign(n, L'\0');  // n counts the terminating zero when the buffer was too small
  }
}

// The roaming application-data folder, as the environment names it.
std::string configDir() { return getEnv("AppData"); }

std::string tempDir() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  std::wstring path = n > 0 && n <= MAX_PATH + 1 ? std::wstring(buffer, n) : L"C:\\Windows\\Temp";
  // "C:\Temp\" → "C:\Temp", but a drive root keeps its separator.
  while (path.size() > 3 && isSeparator(path.back())) path.pop_back();
  return narrow(path);
}

char pathSeparator() { return '\\'; }

// ---- files ------------------------------------------------------------------------------

bool makeDirs(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error) *error = errorText(ERROR_INVALID_NAME);
    return false;
  }
  if (isFolder(path)) return true;
  size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) {
    std::string parent = path.substr(0, cut);
    // A drive ("C:") or a share root needs no creating; a parent that fails shows again
    // as the failure of the folder itself.
    if (!(parent.size() == 2 && parent[1] == ':')) makeDirs(parent);
  }
  if (CreateDirectoryW(widen(path).c_str(), nullptr)) return true;
  DWORD code = GetLastError();
  if (isFolder(path)) return true;
  if (error) *error = errorText(code);
  return false;
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool removeFile(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0; }

// The file inherits the rights of the data folder, which lies in the user's own profile.
bool writePrivateFile(const std::string& path, const std::string& bytes) {
  std::wstring beside = widen(path + ".new");
  HANDLE file = CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool whole = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
               written == bytes.size();
  whole = CloseHandle(file) && whole;
  if (whole && MoveFileExW(beside.c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  DeleteFileW(beside.c_str());
  return false;
}

bool readSmallFile(const std::string& path, size_t maxBytes, std::string* out) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool fits =
      GetFileSizeEx(file, &size) && size.QuadPart >= 0 && uint64_t(size.QuadPart) <= maxBytes;
  std::string bytes;
  if (fits) {
    bytes.resize(size_t(size.QuadPart));
    DWORD got = 0;
    fits = bytes.empty() ||
           (ReadFile(file, &bytes[0], DWORD(bytes.size()), &got, nullptr) && got == bytes.size());
  }
  CloseHandle(file);
  if (fits) *out = std::move(bytes);
  return fits;
}

std::string randomBytes(size_t n) {
  std::string bytes(n, '\0');
  if (n && !RtlGenRandom(&bytes[0], ULONG(n))) return "";
  return bytes;
}

bool isFile(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// "C:\..." or "C:/..." (a drive and a separator), or a share "\\server\...".
bool isAbsolute(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/'))
    return true;
  return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/');
}

namespace {

class WindowsAppendFile : public AppendFile {
 public:
  explicit WindowsAppendFile(HANDLE file) : file_(file) {}
  ~WindowsAppendFile() override { CloseHandle(file_); }
  void write(const std::string& bytes) override {
    DWORD written = 0;
    WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }

 private:
  HANDLE file_;
};

class WindowsProcess : public Process {
 public:
  explicit WindowsProcess(HANDLE process) : process_(process) {}
  ~WindowsProcess() override { CloseHandle(process_); }
  void wait() override { WaitForSingleObject(process_, INFINITE); }

 private:
  HANDLE process_;
};

// One argument as the C runtime's command-line parser reads it back (CommandLineToArgvW
// rules): quoted when it holds a space, tab or quote; backslashes doubled only before a
// quote.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; i++) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      backslashes++;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back(L'"');
  return out;
}

bool hasSeparator(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// A path as given, then with each executable extension of PATHEXT added.
std::string withExecutableExtension(const std::string& path) {
  size_t lastPart = path.find_last_of("\\/");
  bool hasExtension =
      path.find('.', lastPart == std::string::npos ? 0 : lastPart) != std::string::npos;
  if (hasExtension && isFile(path)) return path;
  std::string extensions = getEnv("PATHEXT");
  if (extensions.empty()) extensions = ".COM;.EXE;.BAT;.CMD";
  size_t start = 0;
  while (start <= extensions.size()) {
    size_t end = extensions.find(';', start);
    if (end == std::string::npos) end = extensions.size();
    std::string ext = extensions.substr(start, end - start);
    if (!ext.empty() && isFile(path + ext)) return path + ext;
    start = end + 1;
  }
  return "";
}

}  // namespace

std::unique_ptr<AppendFile> openAppend(const std::string& path, std::string* error) {
  // Append-only access: every write lands at the current end, even with another launcher
  // writing to the same journal. No delete sharing: a second launcher's size check cannot
  // remove a journal still open here (it appends to it instead).
  HANDLE file =
      CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error) *error = errorText(GetLastError());
    return nullptr;
  }
  return std::make_unique<WindowsAppendFile>(file);
}

// ---- processes --------------------------------------------------------------------------

std::unique_ptr<Process> startProcess(const std::string& program,
                                      const std::vector<std::string>& args, std::string* error) {
  std::string path = hasSeparator(program) ? program : findExecutable(program);
  if (path.empty()) {
    if (error) *error = program + ": " + errorText(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // argv[0] is read without escapes, so plain quotes suffice (paths hold no quote).
  std::wstring commandLine = L"\"" + widen(path) + L"\"";
  for (const auto& arg : args) commandLine += L" " + quoteArgument(widen(arg));
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  // No handle is inherited: a browser outliving the launcher must not keep its listening
  // socket (and so the fixed port) busy.
  if (!CreateProcessW(widen(path).c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    if (error) *error = program + ": " + errorText(GetLastError());
    return nullptr;
  }
  CloseHandle(info.hThread);
  return std::make_unique<WindowsProcess>(info.hProcess);
}

// PATH only, never the current folder first: a program planted beside the user's files
// must not stand in for rundll32.
std::string findExecutable(const std::string& name) {
  if (name.empty()) return "";
  if (hasSeparator(name)) return withExecutableExtension(name);
  std::string path = getEnv("PATH");
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      char last = dir.back();
      std::string found =
          withExecutableExtension(last == '\\' || last == '/' ? dir + name : dir + "\\" + name);
      if (!found.empty()) return found;
    }
    start = end + 1;
  }
  return "";
}

// ---- browsers ---------------------------------------------------------------------------

std::vector<std::string> appBrowserCandidates() { return browserCandidates(getEnv); }

// rundll32's URL handler hands the URL to whatever the user chose for its scheme.
Command defaultBrowserCommand(const std::string& url) {
  return {"rundll32", {"url.dll,FileProtocolHandler", url}};
}

// ---- time -------------------------------------------------------------------------------

namespace {
// 100 ns ticks between 1601-01-01 (FILETIME) and 1970-01-01 (Unix).
constexpr int64_t unixEpochTicks = 116444736000000000LL;
}  // namespace

int64_t nowMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - unixEpochTicks) / 10000;
}

void sleepMs(int64_t ms) {
  if (ms > 0) Sleep(static_cast<DWORD>(std::min<int64_t>(ms, 0x7fffffff)));
}

std::string localTimeText(int64_t unixMs) {
  int64_t ticks = unixMs * 10000 + unixEpochTicks;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return "0000-00-00 00:00:00";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

void exitProcess(int code) {
  std::fflush(nullptr);
  // Abrupt on purpose: server and relay threads may be blocked anywhere, and the journal
  // is written unbuffered.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

const char* osName() { return "windows"; }

// Windows' default would let another program bind the same port beside ours.
void keepPortExclusive(std::intptr_t socket) {
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

std::string lastSocketError() {
  int code = WSAGetLastError();
  if (code == 0) code = static_cast<int>(GetLastError());
  return code ? errorText(static_cast<DWORD>(code)) : "port local indisponible";
}

// ---- WinHTTP client ---------------------------------------------------------------------

namespace {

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

class WinHttpClient : public HttpClient {
 public:
  explicit WinHttpClient(int64_t timeoutMs) : timeoutMs_(timeoutMs) {
    // The system's proxy settings (Windows 8.1 and later); older systems refuse this access
    // type, and then the user's Internet Options proxy is applied to each request.
    session_ = WinHttpOpen(L"Quorvane", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session_) {
      session_ = WinHttpOpen(L"Quorvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
      perRequestProxy_ = session_ != nullptr;
    }
    if (!session_) return;
    // TLS 1.2 (and 1.3 where known); older defaults stop at TLS 1.0, which the service refuses.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
  }
  ~WinHttpClient() override {
    if (session_) WinHttpCloseHandle(session_);
  }

  UpstreamResult send(const UpstreamRequest& request) override;

 private:
  void applyUserProxy(HINTERNET request, const std::wstring& url);

  int64_t timeoutMs_;
  HINTERNET session_ = nullptr;
  bool perRequestProxy_ = false;
};

// Internet Options' proxy for one request (systems without the automatic access type):
// an automatic configuration (detection or script) first, else the fixed proxy.
void WinHttpClient::applyUserProxy(HINTERNET request, const std::wstring& url) {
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
    if (WinHttpGetProxyForUrl(session_, url.c_str(), &options, &info)) {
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

UpstreamResult WinHttpClient::send(const UpstreamRequest& req) {
  UpstreamResult result;
  if (!session_) {
    result.error = "initialisation du client HTTP impossible : " + errorText(GetLastError());
    return result;
  }
  int64_t deadline = nowMs() + timeoutMs_;

  std::wstring url = widen(req.url);
  URL_COMPONENTS parts;
  ZeroMemory(&parts, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
      parts.dwHostNameLength == 0) {
    result.error = req.url + " : adresse inutilisable";
    return result;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target =
      std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
      std::wstring(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  HINTERNET connection = WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
  if (!connection) {
    result.error = errorText(GetLastError());
    return result;
  }
  HINTERNET request =
      WinHttpOpenRequest(connection, widen(req.method).c_str(), target.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  if (!request) {
    result.error = errorText(GetLastError());
    WinHttpCloseHandle(connection);
    return result;
  }

  // Every phase may use the whole budget; the watch below enforces the total.
  int phase = static_cast<int>(std::min<int64_t>(timeoutMs_, 0x7fffffff));
  WinHttpSetTimeouts(request, phase, phase, phase, phase);
  // The answer is copied as the service gave it: a redirect is passed on, never followed
  // (a streamed body could not be sent twice anyway).
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
  if (isLoopbackHost(host)) {
    WINHTTP_PROXY_INFO direct = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &direct, sizeof direct);
  } else if (perRequestProxy_) {
    applyUserProxy(request, url);
  }

  std::wstring headers = L"User-Agent: " + widen(req.userAgent) + L"\r\n";
  if (!req.contentType.empty()) headers += L"Content-Type: " + widen(req.contentType) + L"\r\n";
  bool chunked = req.method == "POST" && req.contentLength < 0;
  if (chunked) headers += L"Transfer-Encoding: chunked\r\n";
  WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1),
                           WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);

  RequestWatch watch(request, deadline, req.abandoned);
  std::string failure;  // set by the first step that fails
  auto fail = [&](const std::string& why) {
    if (failure.empty()) failure = why;
    return false;
  };
  // Every WinHTTP call on the request goes through here: none starts once the watch has
  // stopped the request, and a call that the watch cut short reports the watch's reason.
  auto onRequest = [&](const std::function<bool()>& call) {
    if (!watch.enter()) return fail(watch.why());
    bool ok = call();
    DWORD code = GetLastError();
    watch.leave();
    if (watch.fired()) return fail(watch.why());
    return ok || fail(errorText(code));
  };

  DWORD total = chunked || req.contentLength < 0 ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH
                                                 : static_cast<DWORD>(req.contentLength);
  bool going = onRequest([&] {
    return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              total, 0) != FALSE;
  });
  auto write = [&](const char* data, size_t len) {
    return onRequest([&] { return writeAll(request, data, len); });
  };

  // The body, as the page sends it.
  std::vector<char> buffer(chunkBytes);
  while (going && req.readBody) {
    std::string why;
    int64_t n = req.readBody(buffer.data(), buffer.size(), &why);
    if (n < 0) {
      going = fail(why.empty() ? "envoi du corps abandonné" : why);
      break;
    }
    if (n == 0) {
      if (chunked) going = write("0\r\n\r\n", 5);
      break;
    }
    if (chunked) {
      char size[24];
      int len = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(n));
      going = write(size, static_cast<size_t>(len)) &&
              write(buffer.data(), static_cast<size_t>(n)) && write("\r\n", 2);
    } else {
      going = write(buffer.data(), static_cast<size_t>(n));
    }
  }

  if (going) going = onRequest([&] { return WinHttpReceiveResponse(request, nullptr) != FALSE; });
  if (going) {
    DWORD status = 0;
    DWORD size = sizeof status;
    going = onRequest([&] {
      return WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX) != FALSE;
    });
    std::string type;
    if (going) {
      going = onRequest([&] {
        type = answerHeader(request, WINHTTP_QUERY_CONTENT_TYPE);
        return true;
      });
    }
    if (going && req.onHead && !req.onHead(static_cast<int>(status), type))
      going = fail("réponse abandonnée");
  }
  // The answer, as it arrives.
  while (going) {
    DWORD got = 0;
    going = onRequest([&] {
      return WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got) !=
             FALSE;
    });
    if (!going || got == 0) break;
    if (req.onData && !req.onData(buffer.data(), got))
      going = fail("copie de la réponse interrompue");
  }

  if (!watch.stop()) WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  result.ok = going;
  if (!going) result.error = failure.empty() ? "échec de la requête" : failure;
  return result;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(int64_t totalTimeoutMs) {
  return std::make_unique<WinHttpClient>(totalTimeoutMs);
}

}  // namespace plat
