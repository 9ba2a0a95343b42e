// Browser candidates, the app window's arguments and the search on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "browsers.h"
#include "test_support.h"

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
            (std::vector<std::string>{
                "--app=http://127.0.0.1:47831/", "--user-data-dir=/d/Quorvane/profile",
                "--window-size=1180,880", "--no-first-run", "--no-default-browser-check",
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
