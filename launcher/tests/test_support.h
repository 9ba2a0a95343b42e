// Temporary folders and environment changes for the launcher's unit tests.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace testing_support {

inline std::string readAll(const std::string& path) {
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
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  ~EnvScope() {
    for (auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testing_support

using testing_support::EnvScope;
using testing_support::readAll;
using testing_support::TempFolder;
