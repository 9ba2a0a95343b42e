// Text across the Windows boundary: UTF-8 inside the launcher, UTF-16 at every Windows call.
// Shared by platform_windows.cpp and dialog_windows.cpp.
#pragma once

#include <string>

namespace plat {

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

}  // namespace plat
