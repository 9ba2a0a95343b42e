// The modal message box: caption "Quorvane", information icon, one OK button, brought to
// the foreground. dialog_posix.cpp and dialog_windows.cpp implement it.
#pragma once
#include <string>

// Returns when the user dismisses the box: true. False at once when nobody can see it (no
// display, no terminal, no message box on this system).
bool showWindow(const std::string& text);
