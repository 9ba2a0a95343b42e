// The message box on Windows: MessageBoxW, looked up in user32.dll when it is needed, so the
// executable itself imports nothing from user32.
#include <windows.h>

#include <string>

#include "dialog.h"

namespace {

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Information icon, brought to the foreground (no owner window would otherwise leave it
// behind the browser).
constexpr UINT boxStyle = MB_ICONINFORMATION | MB_SETFOREGROUND;
static_assert(boxStyle == 0x10040, "message box style");

std::wstring utf16(const std::string& text) {
  if (text.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

}  // namespace

void showWindow(const std::string& text) {
  // user32 is one of the system's known DLLs: this name always resolves to the system copy.
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (!user32) return;
  auto messageBox = reinterpret_cast<MessageBoxWFunction>(
      reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (messageBox) messageBox(nullptr, utf16(text).c_str(), L"Quorvane", boxStyle);
  // user32 stays loaded: freeing it under a live window class would gain nothing.
}
