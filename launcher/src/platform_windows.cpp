// Windows side of the platform interface: Win32 calls (the upstream client is in
// upstream_winhttp.cpp).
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
#include <cstdio>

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

// The system's own text for an error code (WinHTTP codes live in winhttp.dll's table).
std::string errorText(unsigned long code) {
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

namespace {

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
  bool waitFor(int64_t ms, int* status) override {
    if (WaitForSingleObject(process_, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return false;
    DWORD code = 1;
    GetExitCodeProcess(process_, &code);
    *status = static_cast<int>(code);
    return true;
  }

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

// The browsers' sandbox works for every Windows user: nothing to add.
std::vector<std::string> appBrowserExtraArgs() { return {}; }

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

std::string socketErrorText(int code) {
  return code ? errorText(static_cast<DWORD>(code)) : "port local indisponible";
}

// Windows has no such per-process limit on sockets.
void raiseOpenFileLimit() {}

}  // namespace plat
