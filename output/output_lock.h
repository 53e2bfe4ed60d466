// The one lock of the output subsystem. The console writers and the log file
// share it: a console line and its log record belong together, and the log's
// flood notices are themselves console lines, so one recursive lock orders
// both without any chance of the two waiting for each other.
#pragma once

#include <mutex>

namespace output::detail {
std::recursive_mutex& OutputMutex();
}  // namespace output::detail
