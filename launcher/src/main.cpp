// Start-up order and the single-instance probe: reads like the start-up list, nothing more.
#include "main.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <future>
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

bool alreadyRunning(int port) {
  // The library's time-outs count each step alone (a port holder trickling bytes would pass
  // them all): the probe runs on a thread of its own and is given 0.7 s in all. A probe
  // still waiting then is left to end by its own time-outs.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> said = answer->get_future();
  std::thread([port, answer] {
    httplib::Client probe("127.0.0.1", port);
    probe.set_connection_timeout(0, probeTimeoutMs * 1000);
    probe.set_read_timeout(0, probeTimeoutMs * 1000);
    probe.set_write_timeout(0, probeTimeoutMs * 1000);
    auto reply = probe.Get("/ping");
    // Header values are compared as received (the library keeps them undecoded).
    answer->set_value(reply && reply->get_header_value("X-App") == "quorvane");
  }).detach();
  return said.wait_for(std::chrono::milliseconds(probeTimeoutMs)) == std::future_status::ready &&
         said.get();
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
  static httplib::Server server;
  configureServer(server);
  buildRoutes(server, page, *client);

  int port = chosenFixedPort();
  if (!server.bind_to_port("127.0.0.1", port)) {
    if (alreadyRunning(port)) {
      handOff(port);
      // Ended like every other path, without tearing down: a probe given up on may still be
      // running on its own thread.
      plat::exitProcess(0);
    }
    // A failed bind leaves the server refusing every later one until stop() re-arms it.
    server.stop();
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
      logf("impossible d'ouvrir un port local : %s", plat::lastSocketError().c_str());
      showWindow(fatalMessage);
      return 1;
    }
  }
  std::string url = localUrl(port);
  logf("serveur local sur %s", url.c_str());
  // A terminal user (or scripts/run.sh without a display) reads the address here.
  std::printf("Quorvane : %s\n", url.c_str());
  std::fflush(stdout);
  guard(server, port);
  std::thread([] { server.listen_after_bind(); }).detach();
  std::thread([] {
    runWatchdog(systemClock());
    plat::exitProcess(0);
  }).detach();
  launchUI(url, systemClock());
  // Server threads are still running: end without tearing them down.
  plat::exitProcess(0);
}
