// The lines of VME accesses and of VME IO command-file runs, as the console
// and the log show them. The executor and the Direct VME Access tool both
// build their lines from here.
#pragma once

#include <cstdint>
#include <string>

#include "util/number.h"

namespace vmeio {

// Access tags, between the "API/A32/D16" prefix and the value.
inline constexpr char kReadTag[] = " Read  : ";
inline constexpr char kWriteTag[] = " Write : ";
inline constexpr char kVerifTag[] = " Verif : ";
inline constexpr char kAtAddress[] = ") @ VME Address ";
inline constexpr char kInsteadOf[] = ") Instead of ";

// Executor lines.
inline constexpr char kFileHeader[] = "%% VME IO Command  File : ";
inline constexpr char kDoneAfter[] = "%%Done after Executing   ";
inline constexpr char kAbortAfter[] = "%%Abort after Executing   ";
inline constexpr char kIoCommands[] = " IO Commands";

// Access method names.
inline constexpr char kMethodApi[] = "API";
inline constexpr char kMethodMemMap[] = "MMAP";

// Decimal value right-aligned in 10 characters.
inline std::string Decimal10(std::uint32_t value) { return FormatNumber(value, 10, 10, ' '); }
// "0x" and eight lower-case hexadecimal digits.
inline std::string Hex8(std::uint32_t value) { return FormatNumber(value, 8, 16, '0'); }

// prefix + tag + decimal + " (=" + hexadecimal + ") @ VME Address " + address,
// for example "API/A32/D16 Read  :        123 (=0x0000007b) @ VME Address 0x00c00000".
inline std::string AccessLine(const std::string& prefix, const char* tag, std::uint32_t value,
                              std::uint32_t address) {
  return prefix + tag + Decimal10(value) + " (=" + Hex8(value) + kAtAddress + Hex8(address);
}

// Mask of a transfer of byte_count bytes (1, 2 or 4).
inline std::uint32_t SizeMask(int byte_count) {
  return byte_count >= 4 ? 0xffffffffu : byte_count == 2 ? 0xffffu : 0xffu;
}

}  // namespace vmeio
