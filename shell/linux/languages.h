// The user's languages for the web view, from the locale names GLib derives
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG. WebKit reads only the C
// library's current locale, which falls back to English wherever the
// user's locale is not installed; the page picks its language from these.
#pragma once

#include <string>
#include <vector>

namespace lumrik::linux_shell {

// "ko_KR.UTF-8", "ko_KR", "ko", "C" → "ko-KR", "ko": encodings and
// modifiers dropped, duplicates and the C locale left out, order kept.
std::vector<std::string> preferredLanguages(const char* const* localeNames);

}  // namespace lumrik::linux_shell
