// A run-control command text through the lexer, the rule and the handler,
// with a reply area of exactly the capacity the handler is given: a write past
// it is a heap overflow the sanitizer reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "output/show.h"
#include "runcontrol/zelt_command_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the reply capacity, the rest is the command text.
  const int capacity = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  output::ScopedCapture console;  // the lines go nowhere but here
  static ZeltCommandHandler handler;
  auto reply = std::make_unique<char[]>(static_cast<std::size_t>(capacity) + 1);
  const int result = handler.Handle(text.c_str(), reply.get(), capacity);
  if (result != 0 && result != 1) std::abort();
  if (std::strlen(reply.get()) > static_cast<std::size_t>(capacity)) std::abort();
  return 0;
}
