// Data folder and journal.
#include <gtest/gtest.h>
#include <time.h>

#include <regex>

#include "journal.h"
#include "test_support.h"

TEST(DataDir, RootsInOrder) {
  struct Case {
    std::string local, config, temp, want;
    char sep;
  };
  const Case cases[] = {
      {"C:\\Users\\Zoé\\AppData\\Local", "C:\\Users\\Zoé\\AppData\\Roaming", "C:\\Temp",
       "C:\\Users\\Zoé\\AppData\\Local\\Quorvane", '\\'},
      {"", "C:\\Users\\Zoé\\AppData\\Roaming", "C:\\Temp",
       "C:\\Users\\Zoé\\AppData\\Roaming\\quorvane", '\\'},
      {"", "", "C:\\Temp\\", "C:\\Temp\\quorvane", '\\'},
      {"/data/local", "/home/u/.config", "/tmp", "/data/local/Quorvane", '/'},
      {"", "/home/u/.config", "/tmp", "/home/u/.config/quorvane", '/'},
      {"", "", "/tmp", "/tmp/quorvane", '/'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dataDirFrom(c.local, c.config, c.temp, c.sep), c.want) << c.local << "|" << c.config;
}

TEST(DataDir, LinuxEnvironmentFallbacks) {
  struct Case {
    const char* local;
    const char* xdg;
    const char* home;
    const char* tmp;
    std::string want;
  };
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
  const std::regex firstLine(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  ---- lancement \()" +
                             buildTarget() + R"(\)\n)");
  for (int64_t size : {int64_t{65536}, int64_t{65537}}) {
    TempFolder dir;
    std::string path = dir.path() + "/journal.txt";
    std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(size), 'a');
    initLogAt(path);
    closeLog();
    std::string text = readAll(path);
    if (size == 65536) {
      EXPECT_EQ(text.substr(0, 65536), std::string(65536, 'a'))
          << "a journal of exactly the limit stays";
      EXPECT_TRUE(std::regex_match(text.substr(65536), firstLine)) << text.substr(65536);
    } else {
      EXPECT_TRUE(std::regex_match(text, firstLine))
          << "one byte over the limit starts afresh: " << text.substr(0, 80);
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

TEST(Journal, UnopenableJournalSaysWhyAndSkipsLines) {
  std::string error;
  EXPECT_FALSE(initLogAt("/nonexistent-quorvane/folder/journal.txt", &error));
  EXPECT_EQ(error, "No such file or directory");
  logf("nothing %d", 1);  // no journal: skipped without a sound
  closeLog();
}

TEST(DataFolder, NextRootWhenTheFolderCannotBeMadeAndTheFailureJournaled) {
  TempFolder dir;
  std::ofstream(dir.path() + "/file") << "x";
  EnvScope env;
  env.set("LocalAppData", (dir.path() + "/file").c_str());
  env.set("XDG_CONFIG_HOME", (dir.path() + "/config").c_str());
  env.set("TMPDIR", (dir.path() + "/tmp").c_str());
  openDataFolder();
  closeLog();
  EXPECT_EQ(dataFolder(), dir.path() + "/config/quorvane");
  std::string text = readAll(dir.path() + "/config/quorvane/journal.txt");
  EXPECT_NE(text.find("  ---- lancement ("), std::string::npos);
  EXPECT_NE(text.find("  dossier de données impossible à créer : " + dir.path() +
                      "/file/Quorvane : Not a directory\n"),
            std::string::npos)
      << text;
}

TEST(DataFolder, NoRootAtAllGoesToStandardError) {
  TempFolder dir;
  std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  EnvScope env;
  env.set("LocalAppData", file.c_str());
  env.set("XDG_CONFIG_HOME", file.c_str());
  env.set("TMPDIR", file.c_str());
  testing::internal::CaptureStderr();
  openDataFolder();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "Quorvane : dossier de données impossible à créer : " + file +
                      "/Quorvane : Not a directory\n"
                      "Quorvane : dossier de données impossible à créer : " +
                      file + "/quorvane : Not a directory\n");
}
