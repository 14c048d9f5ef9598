/*
 * Turns a null-terminated list of locale names into language tags, keeping the first of each; a
 * null list gives an empty result.
 */
#include "linux/languages.h"

#include <algorithm>
#include <string_view>

namespace lumrik::linux_shell {

std::vector<std::string> preferredLanguages(const char* const* localeNames) {
  std::vector<std::string> languages;
  for (const char* const* name = localeNames; name != nullptr && *name != nullptr; ++name) {
    std::string_view locale(*name);
    // Cut before the test below, so "C.UTF-8" is skipped like "C". "sr_RS@latin" becomes "sr-RS".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") continue;
    std::string language(locale);
    std::replace(language.begin(), language.end(), '_', '-');
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
      languages.push_back(std::move(language));
    }
  }
  return languages;
}

}  // namespace lumrik::linux_shell
