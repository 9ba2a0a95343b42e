// The modal message box: caption "Quorvane", information icon, one OK button, brought to
// the foreground. dialog_posix.cpp and dialog_windows.cpp implement it.
#pragma once
#include <string>

// Returns when the user dismisses the box: true. False at once when nobody can see it (no
// display, no terminal, no message box on this system).
bool showWindow(const std::string& text);

#ifndef _WIN32
// xmessage draws Latin-1 only: the UTF-8 text with every character outside Latin-1 replaced
// by a close equivalent (typographic quotes, dashes, ellipsis, narrow spaces, the French
// ligatures), "?" for any other and for bytes that are no UTF-8.
std::string latin1Text(const std::string& utf8);
#endif
