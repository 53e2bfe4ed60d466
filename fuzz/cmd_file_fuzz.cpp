// A VME IO command file as an operator may write it, read by the command-file
// reader and run by the VME IO executor on the crate simulator.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "output/show.h"
#include "testing/simulated_crates.h"
#include "testing/temp_drive.h"
#include "vme/vme_io.h"

namespace {

// A file that sleeps does what it says, for as long as it says: not a fault,
// only time the fuzzer would spend waiting.
bool Sleeps(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text.find("sleep") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  if (Sleeps(content)) return 0;

  static test_support::TempDrive drive("fuzz-cmdfile");
  static test_support::SimulatedCrates crates("units=2;unit0.rom=0x500000");
  std::ofstream(drive.path() + "/t.vio", std::ios::binary | std::ios::trunc) << content;

  bit3::Bit3Simulator::Instance().ClearMemory();  // each file starts on empty crates
  output::ScopedCapture console;
  VmeIoState state;
  RunVmeIoFile("\\t.vio", state, nullptr);
  return 0;
}
