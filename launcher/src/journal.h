// The per-user data folder and the journal, the launcher's only trace (it has no console on
// Windows).
#pragma once

#include <cstdint>
#include <string>

constexpr int64_t journalLimitBytes = 65536;  // a larger journal starts afresh at start-up

// "windows/386", "linux/amd64": what the launcher was built for (the journal's first line).
std::string buildTarget();

// The data folder from the three roots, in order: "LocalAppData" + "Quorvane", the user
// configuration folder + "quorvane", the temporary folder + "quorvane".
std::string dataDirFrom(const std::string& localAppData, const std::string& configDir,
                        const std::string& tempDir, char separator);
std::string dataDir();

std::string joinPath(const std::string& folder, const std::string& name);

// Start-up: creates the data folder and opens its journal, then writes the first line. When
// the folder or its journal cannot be made, the next root of the data folder's rule is tried
// (configuration folder, then temporary folder) and the failures are journaled there; when
// no root works, each failure goes to standard error as one line.
void openDataFolder();

// The data folder the start-up settled on (dataDir() before it ran).
std::string dataFolder();

// Opens the journal at path (deleting it first when larger than journalLimitBytes) and
// writes the first line. Replaces any journal opened before. False, with *error, when the
// file cannot be opened.
bool initLogAt(const std::string& path, std::string* error = nullptr);
// Closes the journal (tests).
void closeLog();

// One journal line, printf-style; nothing when the journal is absent.
void logf(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// "YYYY-MM-DD HH:MM:SS  message\n".
std::string journalLine(int64_t unixMs, const std::string& message);
