// The modal message box: caption "Quorvane", information icon, one OK button, brought to
// the foreground. Returns when the user dismisses it. dialog_posix.cpp and
// dialog_windows.cpp implement it.
#pragma once
#include <string>

void showWindow(const std::string& text);
