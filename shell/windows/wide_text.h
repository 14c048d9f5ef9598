// Windows speaks UTF-16; the portable part and the hand-over speak UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace lumrik::windows_shell {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace lumrik::windows_shell
