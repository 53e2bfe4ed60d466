/*
 * Reads and writes 32-bit numbers in the system's notations. ParseNumber drops blanks and commas,
 * picks a base or multiplier from a "0" prefix, and hands the digits to ReadDigits. The formatters
 * build bare digits with Digits and pass them to Finish for padding, grouping and the base prefix.
 */
#include "util/number.h"

#include <string>

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

// Reads digits of base from text, as strtoul would after an optional sign:
// stops at the first character that is not a digit, saturates beyond 32 bits,
// and gives the two's complement for a leading "-".
std::uint32_t ReadDigits(const std::string& text, int base) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t value = 0;
  bool saturated = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
    else break;
    if (digit >= base) break;
    value = value * base + digit;
    if (value > kMax32) saturated = true;
    // Once past 32 bits the value is pinned at 2^32, so "99999999999999999999" ends saturated and
    // gives 4294967295.
    if (saturated) value = kMax32 + 1;  // keep it from overflowing 64 bits
  }
  if (saturated) return 0xFFFFFFFFu;
  std::uint32_t result = static_cast<std::uint32_t>(value);
  // Negation wraps modulo 2^32: "-5" gives 0u - 5 = 4294967291.
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::string Digits(std::uint32_t value, int base) {
  if (base < 2 || base > 36) base = 10;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % base]);
    value /= base;
  } while (value != 0);
  return out;
}

std::string Finish(std::string text, int width, int base, char fill, int group) {
  // Padding comes before grouping, so fill characters are grouped with the digits: 171 in base 16,
  // width 8, fill '0', group 4 goes "ab" to "000000ab" to " 0000 00ab" to "0x 0000 00ab".
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), fill);
  if (group > 0) {
    std::string grouped;
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
      const int from_right = n - i;  // 1-based position counted from the right end
      if (i == 0 || from_right % group == 0) grouped += ' ';
      grouped += text[i];
    }
    text = grouped;
  }
  if (base == 16) return "0x" + text;
  if (base == 2) return "0b" + text;
  return text;
}

}  // namespace

std::uint32_t ParseNumber(const char* text) {
  if (text == nullptr) return 0;
  std::string s;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != ' ' && *p != ',') s += *p;
  }
  // Two characters or fewer, or no leading 0, is read as plain decimal: "0x" stops at x and gives
  // 0, and "010" gives 10.
  if (s.size() <= 2 || s[0] != '0') return ReadDigits(s, 10);
  const std::string rest = s.substr(2);
  switch (s[1]) {
    case 'b': case 'B': return ReadDigits(rest, 2);
    case 'd': case 'D': return ReadDigits(rest, 10);
    // The multiplication wraps in 32 bits: "0g5" gives 5000000000 mod 2^32 = 705032704, and a
    // saturated value times a multiplier wraps too.
    case 'k': case 'K': return ReadDigits(rest, 10) * 1000u;
    case 'm': case 'M': return ReadDigits(rest, 10) * 1000000u;
    case 'g': case 'G': return ReadDigits(rest, 10) * 1000000000u;
    case 'x': case 'X': return ReadDigits(rest, 16);
    default: return ReadDigits(s, 10);
  }
}

std::string FormatNumber(std::uint32_t value, int width, int base, char fill, int group) {
  return Finish(Digits(value, base), width, base, fill, group);
}

std::string FormatSigned(std::int32_t value, int width, int base, char fill, int group) {
  if (base == 10 && value < 0) {
    const std::uint32_t magnitude = 0u - static_cast<std::uint32_t>(value);
    // The minus is part of the text before padding, so fill goes in front of it: -5 at width 4
    // with fill '0' gives "00-5".
    return Finish("-" + Digits(magnitude, 10), width, base, fill, group);
  }
  return Finish(Digits(static_cast<std::uint32_t>(value), base), width, base, fill, group);
}
