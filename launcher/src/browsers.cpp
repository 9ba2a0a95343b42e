// Browser discovery, the app window, the default browser and launchUI.
#include "browsers.h"

#include "dialog.h"
#include "journal.h"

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

// An absolute candidate is usable when it exists and is no folder; any other is looked up as
// an executable (on the search path, or relative to the current folder when it holds a
// separator).
std::string findAppBrowser() {
  for (const auto& candidate : plat::appBrowserCandidates()) {
    if (plat::isAbsolute(candidate)) {
      if (plat::isFile(candidate)) return candidate;
    } else {
      std::string found = plat::findExecutable(candidate);
      if (!found.empty()) return found;
    }
  }
  return "";
}

std::vector<std::string> appArgs(const std::string& url, const std::string& profileDir) {
  return {"--app=" + url,   "--user-data-dir=" + profileDir, "--window-size=1180,880",
          "--no-first-run", "--no-default-browser-check",    "--disable-features=Translate"};
}

std::unique_ptr<plat::Process> startApp(const std::string& browser, const std::string& url,
                                        std::string* error) {
  std::string profile = joinPath(dataFolder(), "profile");
  // A profile folder that cannot be made is the browser's to report: it starts all the same.
  plat::makeDirs(profile);
  std::vector<std::string> args = appArgs(url, profile);
  for (const auto& extra : plat::appBrowserExtraArgs()) args.push_back(extra);
  return plat::startProcess(browser, args, error);
}

namespace {

// The opener hands the URL over and ends; xdg-open ends with a non-zero status when no
// browser would start, which takes seconds on a loaded machine. One still running after
// this long, or while the page already pings, has handed the page to a browser.
constexpr int64_t openerVerdictMs = 10000;

std::unique_ptr<plat::Process> startDefault(const std::string& url) {
  plat::Command command = plat::defaultBrowserCommand(url);
  std::string error;
  auto process = plat::startProcess(command.program, command.args, &error);
  if (!process) logf("ouverture du navigateur par défaut impossible : %s", error.c_str());
  return process;
}

// False when the default browser surely did not open: not started, or its opener failed.
bool defaultOpened(const std::string& url, Clock& clock) {
  auto opener = startDefault(url);
  if (!opener) return false;
  int64_t start = clock.nowMs();
  int status = 0;
  while (!opener->waitFor(pingPollMs, &status)) {
    if (lastPing.load() != 0 || clock.nowMs() - start >= openerVerdictMs) return true;
  }
  if (status == 0) return true;
  logf("le navigateur par défaut n'a pas ouvert la page (code %d)", status);
  return false;
}

}  // namespace

void openDefault(const std::string& url) { startDefault(url); }

std::string fallbackText(const std::string& url, bool browserOpened) {
  std::string head = browserOpened
                         ? "Quorvane a demandé à ton navigateur d'ouvrir la page.\n\n"
                           "Si la page ne s'est pas ouverte, copie cette adresse dans ton "
                           "navigateur :\n"
                         : "Quorvane n'a pas pu ouvrir ton navigateur.\n\n"
                           "Ouvre ton navigateur toi-même et copie cette adresse dans sa barre "
                           "d'adresse :\n";
  return head + url +
         "\n\n"
         "Laisse cette fenêtre ouverte pendant que tu utilises l'appli.\n"
         "Quand tu as fini, clique sur OK : le programme se ferme.";
}

namespace {
// Only the watchdog ends the process from here on.
[[noreturn]] void serveUntilWatchdog(Clock& clock) {
  for (;;) clock.sleepMs(60000);
}
}  // namespace

void fallbackUI(const std::string& url) {
  logf("ouverture dans le navigateur par défaut");
  bool opened = defaultOpened(url, systemClock());
  // With no display and no terminal (a service manager, a container) nobody can click OK:
  // keep serving as if the box were left open.
  if (!showWindow(fallbackText(url, opened))) serveUntilWatchdog(systemClock());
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
          serveUntilWatchdog(clock);
        }
      }
    }
  }
  fallbackUI(url);
}
