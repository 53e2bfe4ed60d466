// The number notations: any text reads without fault, and every formatted
// value reads back as itself in each base, with and without grouping.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::uint32_t value = ParseNumber(text);  // stops at the first NUL

  // The first bytes choose how the value read is written back.
  const int width = size > 0 ? data[0] % 48 : 0;
  const int group = size > 1 ? data[1] % 9 : 0;
  const char fill = size > 2 && data[2] % 2 ? '0' : ' ';
  for (int base : {2, 10, 16}) {
    const std::string written = FormatNumber(value, width, base, fill, group);
    if (ParseNumber(written) != value) std::abort();
    const std::string plain = FormatNumber(value, 0, base);
    if (ParseNumber(plain) != value) std::abort();
    FormatSigned(static_cast<std::int32_t>(value), width, base, fill, group);
  }
  return 0;
}
