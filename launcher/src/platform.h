// The few operating-system facilities the launcher needs, behind one small interface.
// platform_posix.cpp implements it for Linux, platform_windows.cpp for Windows.
// Every text crossing this interface is UTF-8; the Windows side converts to and from UTF-16.
// Failures are values: functions return false / -1 / "" and, where useful, an error text in
// the system's words (journal lines print it as is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// ---- environment and folders ------------------------------------------------------------

// Value of an environment variable, "" when unset.
std::string getEnv(const std::string& name);

// The user's configuration folder (Windows: roaming AppData; Linux: XDG_CONFIG_HOME when
// absolute, else $HOME/.config), or "" when it cannot be determined.
std::string configDir();

// The system's temporary folder (never empty).
std::string tempDir();

// The separator used to join paths ('\\' on Windows, '/' elsewhere).
char pathSeparator();

// ---- files ------------------------------------------------------------------------------

// Creates a folder and its parents (permission octal 755 where the system has them).
// True when the folder exists afterwards; otherwise *error (when given) says why.
bool makeDirs(const std::string& path, std::string* error = nullptr);

// Size in bytes, or -1 when the file cannot be examined (missing, no permission).
int64_t fileSize(const std::string& path);

// Deletes a file. True on success.
bool removeFile(const std::string& path);

// True when the path exists and is not a folder.
bool isFile(const std::string& path);

// True when the path is absolute for this system.
bool isAbsolute(const std::string& path);

// A file opened write-only, created if missing (octal 644), every write appended at the end.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Hands the bytes to the system in one write call, so concurrent lines never interleave.
  // Errors are ignored by design (the journal never stops the launcher).
  virtual void write(const std::string& bytes) = 0;
};

// Opens path for appending; nullptr on failure, with the reason in *error when given.
std::unique_ptr<AppendFile> openAppend(const std::string& path, std::string* error = nullptr);

// ---- processes --------------------------------------------------------------------------

// A started process. Destroying it neither waits for nor kills the process, and never
// leaves anything behind (the POSIX side reaps it in the background).
class Process {
 public:
  virtual ~Process() = default;
  // Blocks until the process has ended. Its exit status is not needed by the launcher.
  virtual void wait() = 0;
  // Waits at most ms for the process to end: true once it has, with its exit status in
  // *status (a process ended by a signal counts as a failure: non-zero); false while it runs.
  virtual bool waitFor(int64_t ms, int* status) = 0;
};

// Starts program with exactly these arguments (no shell, no quoting surprises), without
// waiting. program is a path, or a bare name searched on the executable search path.
// nullptr on failure, with the reason in *error.
std::unique_ptr<Process> startProcess(const std::string& program,
                                      const std::vector<std::string>& args, std::string* error);

// Full path of an executable found on the search path (PATH), or "" when none.
// A name containing a separator is tested relative to the current folder instead.
std::string findExecutable(const std::string& name);

// ---- browsers ---------------------------------------------------------------------------

// The app-mode browsers of this system, in order of preference: absolute paths to test for
// existence, or bare names to look up on the search path.
std::vector<std::string> appBrowserCandidates();

// Arguments the app-mode browser needs on this system beyond the app window's own.
std::vector<std::string> appBrowserExtraArgs();

// A program and its arguments that hand url to the system's default browser.
struct Command {
  std::string program;
  std::vector<std::string> args;
};
Command defaultBrowserCommand(const std::string& url);

// ---- time -------------------------------------------------------------------------------

// Wall-clock time in Unix milliseconds.
int64_t nowMs();

// Sleeps the calling thread.
void sleepMs(int64_t ms);

// Local date and time to the second: "YYYY-MM-DD HH:MM:SS".
std::string localTimeText(int64_t unixMs);

// Ends the whole process at once with this code (no destructors, other threads stop).
[[noreturn]] void exitProcess(int code);

// Operating system the launcher was built for, in the journal's words ("windows", "linux").
const char* osName();

// Makes a listening socket the port's only owner: no second program or launcher may bind
// the same address beside it (the single-instance probe relies on the bind failing).
void keepPortExclusive(std::intptr_t socket);

// Text of a socket error code in the system's words (for "impossible d'ouvrir un port
// local : {error}").
std::string socketErrorText(int code);

// Lets the process hold as many connections as the system allows it (the page's own, plus
// idle ones from other local programs), raising the soft limit on open files to the hard one.
void raiseOpenFileLimit();

// ---- upstream HTTP client (libcurl on Linux, WinHTTP on Windows) -------------------------

// One request to the detection service. Both bodies are streamed through callbacks, so no
// body is ever held whole. readBody, onHead and onData run on the thread that called
// HttpClient::send; `abandoned` may also be polled from a watch thread (the Windows client
// blocks inside WinHTTP while waiting), so it must only read thread-safe state.
struct UpstreamRequest {
  std::string method = "POST";
  std::string url;
  std::string contentType;  // "" sends no Content-Type
  std::string userAgent;
  int64_t contentLength = -1;  // -1: length unknown, the body is sent chunked
  // Fills buf with up to cap bytes of the request body. Returns the count written, 0 at the
  // end of the body, -1 to abandon the request (cancellation, body limit); *why then says why.
  std::function<int64_t(char* buf, size_t cap, std::string* why)> readBody;
  // The answer's status line and Content-Type ("" when absent), once, before any data.
  // Return false to abandon.
  std::function<bool(int status, const std::string& contentType)> onHead;
  // A piece of the answer body as it arrives. Return false to abandon.
  std::function<bool(const char* data, size_t len)> onData;
  // Polled regularly (at least every second) while the request runs, also while waiting
  // for the answer; true abandons it (the page went away).
  std::function<bool()> abandoned;
};

// Outcome of one send.
struct UpstreamResult {
  bool ok = false;    // an answer of any status arrived and was copied whole
  std::string error;  // what failed, in the system's words, when !ok
};

// One client shared by all relay requests; safe for concurrent use; keeps connections to
// the service open between requests; uses the system's proxy and certificate settings.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request and streams its answer through the callbacks. The total time-out
  // covers connecting, sending the body and reading the whole answer.
  virtual UpstreamResult send(const UpstreamRequest& request) = 0;
};

std::unique_ptr<HttpClient> makeHttpClient(int64_t totalTimeoutMs);

}  // namespace plat
