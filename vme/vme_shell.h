// The "vme" commands of the headless operator shell. Each acts on the one
// Direct VME Access object as the matching control or button of the "VME IO"
// dialog would:
//   vme set NAME VALUE   address, data, repeat, adaptor, space, size, privilege,
//                        cycle, method, invert, readback, details, progress, format
//   vme show             the values, one per line
//   vme read | vme write "Read" | "Write"
//   vme exec FILE        "Execute" with FILE as the command file
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Usage line for the shell's "help".
extern const char kVmeShellUsage[];

// Runs one "vme" command; args[0] is "vme". Answers go to out as plain lines,
// the accesses' lines to the console. 0 on success, 1 on a usage error or a
// failed access or file. Main thread only.
int VmeShellCommand(const std::vector<std::string>& args, std::ostream& out);
