#include "runcontrol/zelt_command_handler.h"

int ZeltCommandHandler::Handle(const char* text, char* reply, int capacity) {
  Load(text, reply, capacity);
  if (Parse(*this) != 0) return 1;
  // Run control knows only Ok and Bad.
  return Execute(*this, *this) == 0 ? 0 : 1;
}
