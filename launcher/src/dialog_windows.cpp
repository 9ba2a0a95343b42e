// The message box on Windows: MessageBoxW, looked up in user32.dll when it is needed, so the
// executable itself imports nothing from user32.
#include <windows.h>

#include <string>

#include "dialog.h"
#include "platform_windows.h"

namespace {

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Information icon, brought to the foreground (no owner window would otherwise leave it
// behind the browser).
constexpr UINT boxStyle = MB_ICONINFORMATION | MB_SETFOREGROUND;
static_assert(boxStyle == 0x10040, "message box style");

}  // namespace

bool showWindow(const std::string& text) {
  // user32 is one of the system's known DLLs: this name always resolves to the system copy.
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (!user32) return false;
  auto messageBox = reinterpret_cast<MessageBoxWFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  // 0: the box could not be shown (no desktop to show it on).
  if (!messageBox || messageBox(nullptr, plat::widen(text).c_str(), L"Quorvane", boxStyle) == 0)
    return false;
  // user32 stays loaded: freeing it under a live window class would gain nothing.
  return true;
}
