/*
 * Turns text and JSON values into doubles by the number rules of JavaScript. numberFromText checks
 * the whole grammar itself and leaves only the conversion of accepted decimal text to strtod.
 */
#include "relayd/js_number.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace relayd {

namespace {

bool isJsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

double numberFromText(std::string_view s) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  while (!s.empty() && isJsWhitespace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isJsWhitespace(s.back())) s.remove_suffix(1);
  // Blank or empty text counts as zero, not as NaN.
  if (s.empty()) return 0;
  // A bare "0x" is too short for this branch and ends as NaN below, because the x is left over.
  if (s.size() > 2 && s[0] == '0') {
    int base = (s[1] == 'x' || s[1] == 'X') ? 16 : (s[1] == 'o' || s[1] == 'O') ? 8
             : (s[1] == 'b' || s[1] == 'B') ? 2 : 0;
    if (base) {
      double v = 0;
      // "0x1F" gives 1 * 16 + 15 = 31, while "0b12" stops at the 2. Summing in a double lets long
      // input round instead of wrapping.
      for (char c : s.substr(2)) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        if (d >= base) return NaN;
        v = v * base + d;
      }
      return v;
    }
  }
  std::string_view body = s;
  bool negative = false;
  // Signs are taken after the prefix test, so "-0x10" is NaN.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == "Infinity") return negative ? -INFINITY : INFINITY;
  // digits [. digits] or . digits, then an optional exponent.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  // "5." and ".5" pass, but "." and a lone sign have no digit.
  if (!digits) return NaN;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++expDigits;
    if (!expDigits) return NaN;
  }
  // Anything left over, as in "12px", spoils the whole text.
  if (i != body.size()) return NaN;
  // The copy supplies the terminator strtod needs, and it keeps the sign.
  std::string text(s);
  return std::strtod(text.c_str(), nullptr);
}

double numberOf(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return numberFromText(v.get_ref<const std::string&>());
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace relayd
