/*
 * Builds the one line a failed start leaves and writes it straight to the process's error handle;
 * describe supplies the words for an HRESULT that a caller may put into that line.
 */
#include "windows/failure.h"

#include <cstdio>

#include "identity.h"
#include "windows/wide_text.h"

namespace lumrik::windows_shell {

void reportFailure(std::string_view hostError) {
  const HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
  // A windowed program may have no error handle at all; the line is then dropped.
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  const std::string line = std::string(identity::FAILURE_MESSAGE) + ": " + std::string(hostError) + "\n";
  DWORD written = 0;
  WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string describe(HRESULT result) {
  wchar_t* text = nullptr;
  // The system allocates the text and stores its address in `text`, hence the cast and the
  // LocalFree.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(result), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text),
      0, nullptr);
  std::wstring what = length != 0 ? std::wstring(text, length) : L"unknown error";
  if (text != nullptr) LocalFree(text);
  // System texts usually end in ".\r\n", which would break the line before the code.
  while (!what.empty() && (what.back() == L'\n' || what.back() == L'\r' || what.back() == L' ' ||
                           what.back() == L'.')) {
    what.pop_back();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return narrow(what) + " (" + code + ")";
}

}  // namespace lumrik::windows_shell
