// Data folder, journal, browser discovery, app window, default browser, launchUI and the
// watchdog's decisions.
#include "launch.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "dialog.h"

const char* const serviceBase = "https://api.sightengine.com";
const char* const upstreamPath = "/1.0/check.json";
const char* const relayUserAgent = "Quorvane/2.0";
const char* const relayFailMessage =
    "Connexion impossible au service d'analyse. Vérifie ta connexion internet.";
const char* const fatalMessage =
    "Quorvane n'a pas pu démarrer : aucun port local disponible.\n\n"
    "Vérifie qu'un pare-feu ou un antivirus ne bloque pas le programme, puis relance-le.";

std::atomic<int64_t> lastPing{0};

std::string buildTarget() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__linux__)
  std::string os = "linux";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "/amd64";
#elif defined(__i386__) || defined(_M_IX86)
  return os + "/386";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "/arm64";
#else
  return os + "/unknown";
#endif
}

int chosenFixedPort() {
  std::string value = plat::getEnv("QUORVANE_PORT");
  if (value.empty() || value.size() > 5 || value.find_first_not_of("0123456789") != std::string::npos)
    return fixedPort;
  int port = std::atoi(value.c_str());
  return port >= 1 && port <= 65535 ? port : fixedPort;
}

// ---- data folder and journal ------------------------------------------------------------

std::string joinPath(const std::string& folder, const std::string& name) {
  char sep = plat::pathSeparator();
  if (folder.empty()) return name;
  if (folder.back() == sep || folder.back() == '/') return folder + name;
  return folder + sep + name;
}

std::string dataDirFrom(const std::string& localAppData, const std::string& configDir,
                        const std::string& tempDir, char separator) {
  auto join = [separator](const std::string& folder, const char* name) {
    if (!folder.empty() && (folder.back() == separator || folder.back() == '/'))
      return folder + name;
    return folder + separator + name;
  };
  if (!localAppData.empty()) return join(localAppData, "Quorvane");
  if (!configDir.empty()) return join(configDir, "quorvane");
  return join(tempDir, "quorvane");
}

std::string dataDir() {
  return dataDirFrom(plat::getEnv("LocalAppData"), plat::configDir(), plat::tempDir(),
                     plat::pathSeparator());
}

namespace {
// Set during start-up before other threads exist (tests reopen it between cases).
std::unique_ptr<plat::AppendFile> logFile;
}  // namespace

std::string journalLine(int64_t unixMs, const std::string& message) {
  return plat::localTimeText(unixMs) + "  " + message + "\n";
}

void initLogAt(const std::string& path) {
  // A journal over the limit starts afresh; exactly the limit is kept.
  if (plat::fileSize(path) > journalLimitBytes) plat::removeFile(path);
  logFile = plat::openAppend(path);
  logf("---- lancement (%s)", buildTarget().c_str());
}

void initLog() { initLogAt(joinPath(dataDir(), "journal.txt")); }

void closeLog() { logFile.reset(); }

void logf(const char* format, ...) {
  if (!logFile) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int need = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string message;
  if (need < 0) {
    message = format;
  } else if (static_cast<size_t>(need) < sizeof small) {
    message.assign(small, static_cast<size_t>(need));
  } else {
    message.resize(static_cast<size_t>(need) + 1);
    std::vsnprintf(&message[0], message.size(), format, again);
    message.resize(static_cast<size_t>(need));
  }
  va_end(again);
  // One write per line, formatted whole first, so lines of different threads never mix.
  logFile->write(journalLine(plat::nowMs(), message));
}

// ---- server decisions -------------------------------------------------------------------

bool guardAllows(const std::string& host, const std::string& origin, int port) {
  std::string portText = std::to_string(port);
  if (host != "127.0.0.1:" + portText && host != "localhost:" + portText) return false;
  return origin.empty() || origin == "http://" + host;
}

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
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
  }
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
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
  std::string out = "{\"status\":\"failure\",\"error\":{\"type\":\"network_error\",\"code\":0,\"message\":\"";
  for (unsigned char c : message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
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

// ---- browsers ---------------------------------------------------------------------------

std::vector<std::string> browserCandidates(const EnvLookup& env) {
  static const char* const programs[] = {
      "Microsoft\\Edge\\Application\\msedge.exe",
      "Google\\Chrome\\Application\\chrome.exe",
      "BraveSoftware\\Brave-Browser\\Application\\brave.exe",
  };
  auto under = [](const std::string& folder, const char* rest) {
    return !folder.empty() && folder.back() == '\\' ? folder + rest : folder + "\\" + rest;
  };
  std::vector<std::string> out;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles", "ProgramW6432"}) {
    std::string folder = env(variable);
    if (folder.empty()) continue;
    for (const char* program : programs) out.push_back(under(folder, program));
  }
  std::string local = env("LocalAppData");
  if (!local.empty()) out.push_back(under(local, programs[1]));
  return out;
}

const std::vector<std::string>& linuxBrowserNames() {
  static const std::vector<std::string> names = {
      "microsoft-edge", "microsoft-edge-stable", "google-chrome",  "google-chrome-stable",
      "chromium",       "chromium-browser",      "brave-browser",
  };
  return names;
}

std::string findAppBrowser() {
#if defined(_WIN32)
  for (const auto& candidate : browserCandidates(plat::getEnv)) {
    if (plat::isAbsolute(candidate)) {
      if (plat::isFile(candidate)) return candidate;
    } else {
      std::string found = plat::findExecutable(candidate);
      if (!found.empty()) return found;
    }
  }
  return "";
#else
  for (const auto& name : linuxBrowserNames()) {
    std::string found = plat::findExecutable(name);
    if (!found.empty()) return found;
  }
  return "";
#endif
}

std::vector<std::string> appArgs(const std::string& url, const std::string& profileDir) {
  return {"--app=" + url,
          "--user-data-dir=" + profileDir,
          "--window-size=1180,880",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-features=Translate"};
}

std::unique_ptr<plat::Process> startApp(const std::string& browser, const std::string& url,
                                        std::string* error) {
  std::string profile = joinPath(dataDir(), "profile");
  plat::makeDirs(profile);
  return plat::startProcess(browser, appArgs(url, profile), error);
}

void openDefault(const std::string& url) {
#if defined(_WIN32)
  const std::string program = "rundll32";
  const std::vector<std::string> args = {"url.dll,FileProtocolHandler", url};
#else
  const std::string program = "xdg-open";
  const std::vector<std::string> args = {url};
#endif
  std::string error;
  if (!plat::startProcess(program, args, &error))
    logf("ouverture du navigateur par défaut impossible : %s", error.c_str());
}

std::string fallbackText(const std::string& url) {
  return "Quorvane est ouvert dans ton navigateur.\n\n"
         "Si la page ne s'est pas ouverte, copie cette adresse dans ton navigateur :\n" +
         url +
         "\n\n"
         "Laisse cette fenêtre ouverte pendant que tu utilises l'appli.\n"
         "Quand tu as fini, clique sur OK : le programme se ferme.";
}

void fallbackUI(const std::string& url) {
  logf("ouverture dans le navigateur par défaut");
  openDefault(url);
  showWindow(fallbackText(url));
}

// ---- time decisions ---------------------------------------------------------------------

namespace {
class SystemClock : public Clock {
 public:
  int64_t nowMs() override { return plat::nowMs(); }
  void sleepMs(int64_t ms) override { plat::sleepMs(ms); }
};
}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

bool waitPing(int64_t budgetMs, Clock& clock) {
  int64_t start = clock.nowMs();
  while (clock.nowMs() - start < budgetMs) {
    if (lastPing.load() != 0) return true;
    clock.sleepMs(pingPollMs);
  }
  return lastPing.load() != 0;
}

bool pageGone(int64_t nowMs, int64_t lastPingMs) { return nowMs - lastPingMs > freshnessLimitMs; }

Watchdog::Watchdog(int64_t startMs) : start_(startMs), lastWake_(startMs) {}

Watchdog::Verdict Watchdog::wake(int64_t now) {
  // A long gap means the computer slept: both limits count again from this wake.
  if (now - lastWake_ > suspendGapMs) {
    if (lastPing.load() != 0) lastPing.store(now);
    start_ = now;
  }
  lastWake_ = now;
  int64_t ping = lastPing.load();
  if (ping != 0 && now - ping > silenceLimitMs) return Verdict::silent;
  if (ping == 0 && now - start_ > neverOpenedLimitMs) return Verdict::neverOpened;
  return Verdict::keep;
}

Watchdog::Verdict runWatchdog(Clock& clock) {
  Watchdog dog(clock.nowMs());
  for (;;) {
    clock.sleepMs(watchdogPeriodMs);
    Watchdog::Verdict verdict = dog.wake(clock.nowMs());
    if (verdict == Watchdog::Verdict::silent) {
      logf("plus de signal de la page : arrêt");
      return verdict;
    }
    if (verdict == Watchdog::Verdict::neverOpened) {
      logf("la page ne s'est jamais ouverte : arrêt");
      return verdict;
    }
  }
}

void launchUI(const std::string& url, Clock& clock) {
  if (plat::getEnv("QUORVANE_NO_APP").empty()) {
    std::string browser = findAppBrowser();
    if (browser.empty()) {
      logf("aucun navigateur compatible trouvé");
    } else {
      std::string error;
      auto process = startApp(browser, url, &error);
      if (!process) {
        logf("lancement de la fenêtre impossible : %s", error.c_str());
      } else {
        logf("fenêtre d'application lancée avec %s", browser.c_str());
        process->wait();
        if (!waitPing(firstPingBudgetMs, clock)) {
          logf("aucun signal de la page : plan B");
        } else {
          clock.sleepMs(settleDelayMs);
          if (pageGone(clock.nowMs(), lastPing.load())) {
            logf("fenêtre fermée : arrêt");
            return;
          }
          logf("la page répond encore après la fin du processus : on continue");
          // Only the watchdog ends the process from here on.
          for (;;) clock.sleepMs(60000);
        }
      }
    }
  }
  fallbackUI(url);
}
