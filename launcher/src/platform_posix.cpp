// Linux side of the platform interface: POSIX calls and libcurl for the upstream client.
#include "platform.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace plat {

std::string getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

// XDG_CONFIG_HOME when it is an absolute path (a relative one names no folder), else
// ~/.config; "" without a home folder.
std::string configDir() {
  std::string xdg = getEnv("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg[0] == '/' ? xdg : "";
  std::string home = getEnv("HOME");
  return home.empty() ? "" : home + "/.config";
}

std::string tempDir() {
  std::string tmp = getEnv("TMPDIR");
  return tmp.empty() ? "/tmp" : tmp;
}

char pathSeparator() { return '/'; }

bool makeDirs(const std::string& path, std::string* error) {
  auto fail = [error](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  if (path.empty()) return fail(ENOENT);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || fail(ENOTDIR);
  // A parent that cannot be made shows again as the failure of the folder itself.
  size_t cut = path.find_last_of('/');
  if (cut != std::string::npos && cut > 0) makeDirs(path.substr(0, cut));
  if (mkdir(path.c_str(), 0755) == 0) return true;
  int code = errno;
  if (code == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return fail(code);
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool isFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

static bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool writePrivateFile(const std::string& path, const std::string& bytes) {
  std::string beside = path + ".new";
  unlink(beside.c_str());
  int fd = open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = writeAll(fd, bytes);
  written = close(fd) == 0 && written;
  if (written && rename(beside.c_str(), path.c_str()) == 0) return true;
  unlink(beside.c_str());
  return false;
}

bool readSmallFile(const std::string& path, size_t maxBytes, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool mine = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
              (info.st_mode & 077) == 0 && size_t(info.st_size) <= maxBytes;
  std::string bytes;
  if (mine) {
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, &bytes[done], bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    mine = done == bytes.size();
  }
  close(fd);
  if (mine) *out = std::move(bytes);
  return mine;
}

std::string randomBytes(size_t n) {
  std::string bytes(n, '\0');
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fd, &bytes[done], n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  close(fd);
  return done == n ? bytes : "";
}

namespace {

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { close(fd_); }
  void write(const std::string& bytes) override {
    ssize_t ignored = ::write(fd_, bytes.data(), bytes.size());
    (void)ignored;
  }

 private:
  int fd_;
};

class PosixProcess : public Process {
 public:
  explicit PosixProcess(pid_t pid) : pid_(pid) {}
  ~PosixProcess() override {
    if (reaped_) return;
    // Reap in the background so an unwaited child never lingers as a zombie.
    pid_t pid = pid_;
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  void wait() override {
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace

std::unique_ptr<AppendFile> openAppend(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd);
}

std::unique_ptr<Process> startProcess(const std::string& program,
                                      const std::vector<std::string>& args, std::string* error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child must not inherit the listening socket or relay connections: a browser that
  // outlives the launcher would otherwise keep the fixed port busy.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = program.find('/') == std::string::npos
               ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (error) *error = program + ": " + std::strerror(rc);
    return nullptr;
  }
  return std::make_unique<PosixProcess>(pid);
}

static bool isExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string findExecutable(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : "";
  std::string path = getEnv("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// ---- browsers ---------------------------------------------------------------------------

// Bare program names, looked up on PATH: the Chromium family as Linux distributions name it.
std::vector<std::string> appBrowserCandidates() {
  return {"microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable",
          "chromium",       "chromium-browser",      "brave-browser"};
}

// xdg-open hands the URL to the desktop's default handler for its scheme.
Command defaultBrowserCommand(const std::string& url) { return {"xdg-open", {url}}; }

// ---- time -------------------------------------------------------------------------------

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void sleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string localTimeText(int64_t unixMs) {
  time_t seconds = static_cast<time_t>(unixMs / 1000);
  struct tm local;
  if (!localtime_r(&seconds, &local)) return "0000-00-00 00:00:00";
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void exitProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}

const char* osName() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// SO_REUSEADDR alone, so a port left in TIME_WAIT binds again at once; the library's default
// SO_REUSEPORT would let a second program bind the same port beside ours.
void keepPortExclusive(std::intptr_t socket) {
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string lastSocketError() { return std::strerror(errno); }

// ---- libcurl client ----------------------------------------------------------------------

namespace {

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(int64_t timeoutMs) : timeoutMs_(timeoutMs) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // One share object keeps connections, DNS answers and TLS sessions across requests.
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~CurlClient() override { curl_share_cleanup(share_); }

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
  CURLSH* share_;
  std::array<std::mutex, kLocks> locks_;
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

UpstreamResult CurlClient::send(const UpstreamRequest& request) {
  UpstreamResult result;
  CURL* easy = curl_easy_init();
  if (!easy) {
    result.error = "initialisation du client HTTP impossible";
    return result;
  }
  Transfer t{&request, easy};
  char errorText[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = nullptr;
  // curl's own defaults would add a form Content-Type, an Accept and an Expect pause: the
  // service gets only what the page sent plus our User-Agent.
  headers = curl_slist_append(headers, request.contentType.empty()
                                           ? "Content-Type:"
                                           : ("Content-Type: " + request.contentType).c_str());
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Accept:");
  bool post = request.method == "POST";
  if (post && request.contentLength < 0)
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");

  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (post) {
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

  CURLcode rc = curl_easy_perform(easy);
  if (rc == CURLE_OK) {
    result.ok = t.deliverHead() || t.headDelivered;
  }
  if (!result.ok) {
    if (t.stoppedByUs && !t.why.empty())
      result.error = t.why;
    else
      result.error = errorText[0] ? errorText : curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(int64_t totalTimeoutMs) {
  return std::make_unique<CurlClient>(totalTimeoutMs);
}

}  // namespace plat
