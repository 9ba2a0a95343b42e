// Start-up order and the single-instance probe: reads like the start-up list, nothing more.
#include "main.h"

#include <cstdio>
#include <memory>
#include <thread>

#include "browsers.h"
#include "content.h"
#include "dialog.h"
#include "journal.h"
#include "relay.h"
#include "server.h"
#include "watchdog.h"

const char* const fatalMessage =
    "Quorvane n'a pas pu démarrer : aucun port local disponible.\n\n"
    "Vérifie qu'un pare-feu ou un antivirus ne bloque pas le programme, puis relance-le.";

int chosenFixedPort() {
  std::string value = plat::getEnv("QUORVANE_PORT");
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return fixedPort;
  int port = std::stoi(value);
  return port >= 1 && port <= 65535 ? port : fixedPort;
}

namespace {

std::string localUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// Second start while a launcher serves the fixed port: a new window on it, nothing waited for.
void handOff(int port) {
  logf("déjà lancé : nouvelle fenêtre");
  std::string url = localUrl(port);
  std::string browser = findAppBrowser();
  std::string error;
  if (browser.empty() || !startApp(browser, url, &error)) openDefault(url);
}

}  // namespace

int launcherMain() {
  openDataFolder();
  static const std::string page(reinterpret_cast<const char*>(pageBytes), pageSize);
  static auto client = plat::makeHttpClient(relayTimeoutMs);
  static Server server(page, *client);
  plat::raiseOpenFileLimit();

  int fixed = chosenFixedPort();
  int port = server.bind(fixed, nullptr);
  if (port < 0) {
    if (alreadyRunning(fixed)) {
      handOff(fixed);
      // Ended like every other path, without tearing down.
      plat::exitProcess(0);
    }
    std::string error;
    port = server.bind(0, &error);
    if (port < 0) {
      logf("impossible d'ouvrir un port local : %s", error.c_str());
      showWindow(fatalMessage);
      return 1;
    }
  }
  std::string url = localUrl(port);
  logf("serveur local sur %s", url.c_str());
  // A terminal user (or scripts/run.sh without a display) reads the address here.
  std::printf("Quorvane : %s\n", url.c_str());
  std::fflush(stdout);
  std::thread([] { server.run(); }).detach();
  std::thread([] {
    runWatchdog(systemClock());
    plat::exitProcess(0);
  }).detach();
  launchUI(url, systemClock());
  // The server's and relays' threads are still running: end without tearing them down.
  plat::exitProcess(0);
}
