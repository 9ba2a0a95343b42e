// Data folder and journal.
#include "journal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform.h"

std::string buildTarget() {
#if defined(__x86_64__) || defined(_M_X64)
  const char* arch = "amd64";
#elif defined(__i386__) || defined(_M_IX86)
  const char* arch = "386";
#elif defined(__aarch64__) || defined(_M_ARM64)
  const char* arch = "arm64";
#else
  const char* arch = "unknown";
#endif
  return std::string(plat::osName()) + "/" + arch;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  char sep = plat::pathSeparator();
  if (folder.empty()) return name;
  if (folder.back() == sep || folder.back() == '/') return folder + name;
  return folder + sep + name;
}

namespace {

std::string joinWith(const std::string& folder, const char* name, char separator) {
  if (!folder.empty() && (folder.back() == separator || folder.back() == '/')) return folder + name;
  return folder + separator + name;
}

// Set during start-up before other threads exist (tests reopen it between cases).
std::unique_ptr<plat::AppendFile> logFile;
std::string chosenFolder;

}  // namespace

std::string dataDirFrom(const std::string& localAppData, const std::string& configDir,
                        const std::string& tempDir, char separator) {
  if (!localAppData.empty()) return joinWith(localAppData, "Quorvane", separator);
  if (!configDir.empty()) return joinWith(configDir, "quorvane", separator);
  return joinWith(tempDir, "quorvane", separator);
}

std::string dataDir() {
  return dataDirFrom(plat::getEnv("LocalAppData"), plat::configDir(), plat::tempDir(),
                     plat::pathSeparator());
}

std::string dataFolder() { return chosenFolder.empty() ? dataDir() : chosenFolder; }

void openDataFolder() {
  chosenFolder.clear();
  closeLog();
  char sep = plat::pathSeparator();
  // The data folder's rule, then each later root of it in turn.
  std::vector<std::string> folders;
  auto add = [&folders](const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  add(dataDir());
  std::string config = plat::configDir();
  if (!config.empty()) add(dataDirFrom("", config, "", sep));
  add(dataDirFrom("", "", plat::tempDir(), sep));

  std::vector<std::string> failures;
  for (const auto& folder : folders) {
    std::string error;
    if (!plat::makeDirs(folder, &error)) {
      failures.push_back("dossier de données impossible à créer : " + folder + " : " + error);
      continue;
    }
    std::string journal = joinPath(folder, "journal.txt");
    if (!initLogAt(journal, &error)) {
      failures.push_back("journal impossible à ouvrir : " + journal + " : " + error);
      continue;
    }
    chosenFolder = folder;
    for (const auto& failure : failures) logf("%s", failure.c_str());
    return;
  }
  // No journal anywhere: standard error is the only trace left (a terminal, a service log).
  for (const auto& failure : failures) std::fprintf(stderr, "Quorvane : %s\n", failure.c_str());
}

std::string journalLine(int64_t unixMs, const std::string& message) {
  return plat::localTimeText(unixMs) + "  " + message + "\n";
}

bool initLogAt(const std::string& path, std::string* error) {
  // A journal over the limit starts afresh; exactly the limit is kept. A failed deletion
  // leaves lines appended to the large file.
  if (plat::fileSize(path) > journalLimitBytes) plat::removeFile(path);
  logFile = plat::openAppend(path, error);
  if (!logFile) return false;
  logf("---- lancement (%s)", buildTarget().c_str());
  return true;
}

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
