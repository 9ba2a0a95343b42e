// The message box on Linux: the first of zenity, kdialog, xmessage found on PATH when there
// is a display, else the terminal. Arguments go straight to the program (no shell), and
// zenity is told not to read the text as markup, so a URL or an "&" shows as written.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dialog.h"
#include "platform.h"

namespace {

struct DialogProgram {
  const char* name;
  std::vector<std::string> (*args)(const std::string& text);
};

const DialogProgram dialogPrograms[] = {
    {"zenity",
     [](const std::string& text) {
       return std::vector<std::string>{"--info", "--title=Quorvane", "--no-markup",
                                       "--text=" + text};
     }},
    {"kdialog",
     [](const std::string& text) {
       return std::vector<std::string>{"--title", "Quorvane", "--msgbox", text};
     }},
    {"xmessage",
     [](const std::string& text) {
       return std::vector<std::string>{"-title", "Quorvane", "-center", "-buttons",
                                       "OK",     "-default", "OK",      text};
     }},
};

}  // namespace

bool showWindow(const std::string& text) {
  // Without a display the dialog programs fail at once, which would read as "OK clicked".
  bool display = !plat::getEnv("DISPLAY").empty() || !plat::getEnv("WAYLAND_DISPLAY").empty();
  for (const auto& program : dialogPrograms) {
    if (!display) break;
    std::string path = plat::findExecutable(program.name);
    if (path.empty()) continue;
    std::string error;
    auto process = plat::startProcess(path, program.args(text), &error);
    if (!process) continue;
    process->wait();
    return true;
  }
  std::fprintf(stderr, "Quorvane\n\n%s\n", text.c_str());
  // Without a terminal to answer from, nobody can dismiss the text.
  if (!isatty(STDIN_FILENO)) return false;
  std::fprintf(stderr, "\n[Entrée pour fermer] ");
  std::fflush(stderr);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
  return true;
}
