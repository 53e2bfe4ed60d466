// The system's number notations: reading and formatting the numbers of
// messages, command files and commands. Thread safe; writes no message.
#pragma once

#include <cstdint>
#include <string>

// Reads a number in the system's notations: decimal, or after "0" one of the
// prefixes b (binary), d (decimal), k (x1000), m (x1000000), g (x1000000000),
// x (hexadecimal), either case. Blanks and commas are ignored; reading stops at
// the first character that is not a digit; a leading "-" gives the two's
// complement; values beyond 32 bits give 4294967295. There is no octal.
std::uint32_t ParseNumber(const char* text);
inline std::uint32_t ParseNumber(const std::string& text) { return ParseNumber(text.c_str()); }

// Formats value in base (2, 10 or 16 in practice) with lower-case digits,
// padded in front with fill to width, grouped with a blank in front of every
// group-th character from the right and in front of the first character when
// group > 0, then "0x" (base 16) or "0b" (base 2) in front.
std::string FormatNumber(std::uint32_t value, int width = 0, int base = 10, char fill = ' ',
                         int group = 0);
// The signed variant (line numbers, counts): a negative value in base 10 gets
// a "-"; in other bases its 32 bits are written unsigned.
std::string FormatSigned(std::int32_t value, int width = 0, int base = 10, char fill = ' ',
                         int group = 0);
