// Choosing the Bit3 backend of the process: the built-in simulator, or a
// vendor library loaded at run time by path (TAVO_BIT3_LIBRARY).
//
// Bit3Vendor() and UseBit3Vendor() (bit3_api.h) are defined here; these are
// the pieces they are made of, open to tests.
#pragma once

#include <string>

#include "vme/bit3_api.h"

namespace bit3 {

// Loads the library at path and fills api with its bt_* entry points, looked
// up by name. The library stays loaded for the life of the process.
// 0 on success; 1 with an error line naming the library and what is missing.
// Any thread; takes no lock of ours.
int LoadBit3Library(const std::string& path, Bit3Api& api);

// Configures the process simulator from text; origin names where the text came
// from in the error lines. Each malformed item gets one error line naming it,
// then the simulator runs with its defaults. 0 when accepted, 1 when refused.
int ConfigureBit3Simulator(const std::string& text, const char* origin);

// The backend used when TAVO_BIT3_LIBRARY names a library that cannot be
// loaded: no adaptor exists, every bt_open fails.
const Bit3Api& Bit3AbsentApi();

}  // namespace bit3
