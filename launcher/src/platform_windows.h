// Text across the Windows boundary: UTF-8 inside the launcher, UTF-16 at every Windows call.
// Shared by platform_windows.cpp, dialog_windows.cpp and upstream_winhttp.cpp.
#pragma once

#include <string>

namespace plat {

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// The system's own text for an error code, WinHTTP's included.
std::string errorText(unsigned long code);

}  // namespace plat
