// Data folder, journal, upstream base, failure body, guard and browser candidates.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "launch.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/quorvane-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets environment variables for one test, restoring them afterwards.
class EnvScope {
 public:
  void set(const std::string& name, const char* value) {
    const char* old = getenv(name.c_str());
    saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name.c_str(), value, 1); else unsetenv(name.c_str());
  }
  ~EnvScope() {
    for (auto& [name, value] : saved_)
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(DataDir, RootsInOrder) {
  struct Case { std::string local, config, temp, want; char sep; };
  const Case cases[] = {
      {"C:\\Users\\Zoé\\AppData\\Local", "C:\\Users\\Zoé\\AppData\\Roaming", "C:\\Temp",
       "C:\\Users\\Zoé\\AppData\\Local\\Quorvane", '\\'},
      {"", "C:\\Users\\Zoé\\AppData\\Roaming", "C:\\Temp", "C:\\Users\\Zoé\\AppData\\Roaming\\quorvane", '\\'},
      {"", "", "C:\\Temp\\", "C:\\Temp\\quorvane", '\\'},
      {"/data/local", "/home/u/.config", "/tmp", "/data/local/Quorvane", '/'},
      {"", "/home/u/.config", "/tmp", "/home/u/.config/quorvane", '/'},
      {"", "", "/tmp", "/tmp/quorvane", '/'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dataDirFrom(c.local, c.config, c.temp, c.sep), c.want) << c.local << "|" << c.config;
}

TEST(DataDir, LinuxEnvironmentFallbacks) {
  struct Case { const char* local; const char* xdg; const char* home; const char* tmp; std::string want; };
  const Case cases[] = {
      {"/l", "/x", "/h", "/t", "/l/Quorvane"},
      {"", "/x", "/h", "/t", "/x/quorvane"},
      {nullptr, nullptr, "/h", "/t", "/h/.config/quorvane"},
      {"", "relative", "/h", "/t", "/t/quorvane"},  // a relative XDG folder is no folder at all
      {"", nullptr, "", "/t", "/t/quorvane"},
      {"", nullptr, nullptr, nullptr, "/tmp/quorvane"},
  };
  for (const auto& c : cases) {
    EnvScope env;
    env.set("LocalAppData", c.local);
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    env.set("TMPDIR", c.tmp);
    EXPECT_EQ(dataDir(), c.want);
  }
}

TEST(Journal, LineFormat) {
  EnvScope env;
  env.set("TZ", "UTC");
  tzset();
  EXPECT_EQ(journalLine(0, "x"), "1970-01-01 00:00:00  x\n");
  EXPECT_EQ(journalLine(1765843199999, "déjà lancé : nouvelle fenêtre"),
            "2025-12-15 23:59:59  déjà lancé : nouvelle fenêtre\n");
  env.set("TZ", "Europe/Paris");
  tzset();
  EXPECT_EQ(journalLine(1765843199999, "m"), "2025-12-16 00:59:59  m\n");  // local time
  tzset();
}

TEST(Journal, SizeLimitAtStart) {
  const std::regex firstLine(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  ---- lancement \()" + buildTarget() + R"(\)\n)");
  for (int64_t size : {int64_t{65536}, int64_t{65537}}) {
    TempFolder dir;
    std::string path = dir.path() + "/journal.txt";
    std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), 'a');
    initLogAt(path);
    closeLog();
    std::string text = readAll(path);
    if (size == 65536) {
      EXPECT_EQ(text.substr(0, 65536), std::string(65536, 'a')) << "a journal of exactly the limit stays";
      EXPECT_TRUE(std::regex_match(text.substr(65536), firstLine)) << text.substr(65536);
    } else {
      EXPECT_TRUE(std::regex_match(text, firstLine)) << "one byte over the limit starts afresh: " << text.substr(0, 80);
    }
  }
}

TEST(Journal, FormatsArgumentsAndLongLines) {
  TempFolder dir;
  std::string path = dir.path() + "/journal.txt";
  initLogAt(path);
  std::string longText(3000, 'e');
  logf("serveur local sur %s", "http://127.0.0.1:47831/");
  logf("service d'analyse injoignable : %s", longText.c_str());
  closeLog();
  logf("after close");  // an absent journal is skipped without a sound
  std::string text = readAll(path);
  EXPECT_NE(text.find("  serveur local sur http://127.0.0.1:47831/\n"), std::string::npos);
  EXPECT_NE(text.find("  service d'analyse injoignable : " + longText + "\n"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
}

TEST(Journal, UnwritableFolderIsSilent) {
  initLogAt("/nonexistent-quorvane/folder/journal.txt");
  logf("nothing %d", 1);
  closeLog();
  SUCCEED();
}

TEST(UpstreamBase, OnlyLoopbackOverrides) {
  const std::string service = "https://api.sightengine.com";
  const std::pair<std::string, std::string> cases[] = {
      {"", service},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080///", "http://127.0.0.1:8080"},
      {"http://localhost:9/base/", "http://localhost:9/base"},
      {"http://localhost", "http://localhost"},
      {"https://127.0.0.1/", "https://127.0.0.1"},
      {"http://LOCALHOST:9", service},             // case-sensitive host
      {"http://Localhost:9", service},
      {"http://127.0.0.1.example.com:9", service},
      {"http://127.0.0.1@example.com", service},   // userinfo, real host elsewhere
      {"http://example.com@127.0.0.1:5", "http://example.com@127.0.0.1:5"},
      {"http://[::1]:5", service},
      {"http://127.0.0.2:5", service},
      {"127.0.0.1:8080", service},                 // no scheme: not a URL with a host
      {"//127.0.0.1:8080", service},
      {"http://localhost:abc", service},            // bad port: does not parse
      {"http://127.0.0.1\\@example.com", service},  // parsers disagree on backslashes
      {"http://127.0.0.1 /", service},
      {"https://example.com/", service},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(upstreamBaseFrom(value), want) << value;
}

TEST(FailJSON, CompactShapeAndEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"Connexion impossible au service d'analyse. Vérifie ta connexion internet.",
       R"({"status":"failure","error":{"type":"network_error","code":0,"message":"Connexion impossible au service d'analyse. Vérifie ta connexion internet."}})"},
      {"a\"b\\c", R"({"status":"failure","error":{"type":"network_error","code":0,"message":"a\"b\\c"}})"},
      {"l1\nl2\r\t\x01\x1f end",
       R"({"status":"failure","error":{"type":"network_error","code":0,"message":"l1\nl2\r\t\u0001\u001f end"}})"},
      {"", R"({"status":"failure","error":{"type":"network_error","code":0,"message":""}})"},
  };
  for (const auto& [message, want] : cases) EXPECT_EQ(failJSON(message), want);
}

TEST(Guard, HostAndOrigin) {
  struct Case { std::string host, origin; bool allowed; };
  const Case cases[] = {
      {"127.0.0.1:47831", "", true},
      {"localhost:47831", "", true},
      {"127.0.0.1:47831", "http://127.0.0.1:47831", true},
      {"localhost:47831", "http://localhost:47831", true},
      {"127.0.0.1", "", false},
      {"localhost:47832", "", false},
      {"LOCALHOST:47831", "", false},
      {"127.0.0.1:047831", "", false},
      {"evil.example:47831", "", false},
      {"", "", false},
      {"127.0.0.1:47831", "http://localhost:47831", false},
      {"127.0.0.1:47831", "null", false},
      {"127.0.0.1:47831", "https://127.0.0.1:47831", false},
      {"127.0.0.1:47831", "http://127.0.0.1:47831/", false},
      {"127.0.0.1:47831", "http://evil.example", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guardAllows(c.host, c.origin, 47831), c.allowed) << c.host << " / " << c.origin;
}

TEST(Browsers, WindowsCandidatesInOrder) {
  auto envOf = [](std::map<std::string, std::string> values) {
    return [values](const std::string& name) {
      auto it = values.find(name);
      return it == values.end() ? std::string() : it->second;
    };
  };
  const std::vector<std::string> all = browserCandidates(envOf({
      {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
      {"ProgramFiles", "C:\\Program Files"},
      {"ProgramW6432", "C:\\Program Files"},
      {"LocalAppData", "C:\\Users\\Zoé\\AppData\\Local"},
  }));
  const std::vector<std::string> want = {
      "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",
      "C:\\Program Files (x86)\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
      "C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      // the same folder again: duplicates are kept
      "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
      "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
      "C:\\Program Files\\BraveSoftware\\Brave-Browser\\Application\\brave.exe",
      "C:\\Users\\Zoé\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
  };
  EXPECT_EQ(all, want);
  EXPECT_EQ(browserCandidates(envOf({{"ProgramFiles", ""}, {"LocalAppData", "D:\\L"}})),
            std::vector<std::string>{"D:\\L\\Google\\Chrome\\Application\\chrome.exe"});
  EXPECT_TRUE(browserCandidates(envOf({})).empty());
}

TEST(Browsers, AppWindowArguments) {
  EXPECT_EQ(appArgs("http://127.0.0.1:47831/", "/d/Quorvane/profile"),
            (std::vector<std::string>{"--app=http://127.0.0.1:47831/",
                                      "--user-data-dir=/d/Quorvane/profile",
                                      "--window-size=1180,880", "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-features=Translate"}));
}

TEST(Browsers, LinuxSearchOrderOnPath) {
  TempFolder dir;
  EnvScope env;
  env.set("PATH", (dir.path() + "/a:" + dir.path() + "/b").c_str());
  plat::makeDirs(dir.path() + "/a");
  plat::makeDirs(dir.path() + "/b");
  auto put = [&](const std::string& where, const std::string& name, bool executable) {
    std::string path = dir.path() + "/" + where + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), executable ? 0755 : 0644);
  };
  EXPECT_EQ(findAppBrowser(), "");
  put("b", "brave-browser", true);
  EXPECT_EQ(findAppBrowser(), dir.path() + "/b/brave-browser");
  put("b", "chromium", true);
  put("a", "google-chrome", false);  // not executable: skipped
  EXPECT_EQ(findAppBrowser(), dir.path() + "/b/chromium");
  put("b", "microsoft-edge-stable", true);
  EXPECT_EQ(findAppBrowser(), dir.path() + "/b/microsoft-edge-stable");
}
