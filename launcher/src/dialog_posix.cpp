// The message box on Linux: the first of zenity, kdialog, xmessage found on PATH when there
// is a display, else the terminal. Arguments go straight to the program (no shell), and
// zenity is told not to read the text as markup, so a URL or an "&" shows as written.
// zenity and kdialog read UTF-8; xmessage draws its text in a Latin-1 font, so it is handed
// Latin-1 bytes.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dialog.h"
#include "platform.h"

namespace {

struct Replacement {
  char32_t code;
  const char* latin1;
};

// Characters a French text may hold beyond Latin-1, and what stands for them.
const Replacement latin1Replacements[] = {
    {U'\u2018', "'"},    {U'\u2019', "'"},    {U'\u201A', ","},  {U'\u201B', "'"},
    {U'\u2032', "'"},    {U'\u201C', "\""},   {U'\u201D', "\""}, {U'\u201E', "\""},
    {U'\u2033', "\""},   {U'\u2026', "..."},  {U'\u2010', "-"},  {U'\u2011', "-"},
    {U'\u2012', "-"},    {U'\u2013', "-"},    {U'\u2014', "-"},  {U'\u2212', "-"},
    {U'\u202F', "\xA0"}, {U'\u2007', "\xA0"}, {U'\u2002', " "},  {U'\u2003', " "},
    {U'\u2009', " "},    {U'\u200A', " "},    {U'\u200B', ""},   {U'\uFEFF', ""},
    {U'\u2022', "\xB7"}, {U'\u0152', "OE"},   {U'\u0153', "oe"}, {U'\u0178', "Y"},
    {U'\u20AC', "EUR"},  {U'\u2192', "->"},
};

// The code point starting at text[i] and its length in bytes; length 0 for bytes that are no
// well-formed UTF-8 (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::pair<char32_t, size_t> decodeUtf8(const std::string& text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead > 0xF4 || length == 0 || i + length > text.size()) return {0, 0};
  char32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; k++) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
    return {0, 0};
  return {code, length};
}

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
                                       "OK",     "-default", "OK",      latin1Text(text)};
     }},
};

}  // namespace

std::string latin1Text(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    auto [code, length] = decodeUtf8(utf8, i);
    if (length == 0) {
      out += '?';
      i++;
      continue;
    }
    i += length;
    if (code <= 0xFF) {
      out += static_cast<char>(code);
      continue;
    }
    const char* stand = "?";
    for (const auto& r : latin1Replacements)
      if (r.code == code) stand = r.latin1;
    out += stand;
  }
  return out;
}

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
