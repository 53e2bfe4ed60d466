// The remote console hook of the line writers.
//
// ShowText hands every line to SendRemoteConsole. The remote console server
// (run control) installs itself here once it exists; until then every line
// is dropped and SendRemoteConsole answers 0.
#pragma once

class RemoteConsoleTarget {
 public:
  virtual ~RemoteConsoleTarget() = default;
  // Hands one console line (tag included, no newline) to the remote console.
  // 0 when handed over, 1 when there is no usable remote console.
  // Called on every thread that writes console lines; must not block.
  virtual int SendLine(const char* line) = 0;
};

// 0 when there is no server or the line was handed over; 1 when the server
// has no usable peer. Thread safe.
int SendRemoteConsole(const char* line);

namespace output {
// Installs the remote console (nullptr removes it). Waits for lines being
// handed to the old target, so it may be destroyed once this returns.
// Thread safe.
void SetRemoteConsoleTarget(RemoteConsoleTarget* target);
}  // namespace output
