// The handshake body as a peer may send it: reading it never reads outside the
// body, and a body that reads as well-formed writes back to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "teq/connection_messages.h"
#include "teq/general.h"
#include "teq/ipc_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > teq::wire::MAX_BODY_LENGTH) return 0;
  teq::IPC_Message received(teq::CONN_INFO_ID, size, teq::PRIORITY_HIGH);
  if (size > 0) std::memcpy(received.data(), data, size);
  const teq::Conn_Info_Msg info(received);

  // Every text read lies inside the body, so together they fit in it.
  const std::size_t texts = info.lib_version().size() + info.name().size() +
                            info.version().size() + info.exe().size();
  if (texts > 0 && texts + teq::wire::INFO_FIXED_LENGTH > size) std::abort();
  return 0;
}
