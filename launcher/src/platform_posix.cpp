// Linux side of the platform interface: POSIX calls (the upstream client is in
// upstream_curl.cpp).
#include "platform.h"

#include <sys/socket.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
  bool waitFor(int64_t ms, int* status) override {
    int64_t deadline = nowMs() + ms;
    for (;;) {
      int raw = 0;
      pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped_ = true;
        *status = done == pid_ && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return true;
      }
      if (nowMs() >= deadline) return false;
      sleepMs(50);
    }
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

// Chromium refuses to start as root unless its sandbox is switched off. Root is a
// developer's machine (the README's run command), never the product's: only then is the
// switch added, and a normal user keeps the sandbox.
std::vector<std::string> appBrowserExtraArgs() {
  if (geteuid() == 0) return {"--no-sandbox"};
  return {};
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

// SO_REUSEADDR alone, so a port left in TIME_WAIT binds again at once; SO_REUSEPORT would
// let a second program bind the same port beside ours.
void keepPortExclusive(std::intptr_t socket) {
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string socketErrorText(int code) { return std::strerror(code); }

void raiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace plat
