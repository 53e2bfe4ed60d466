// Parts of a gathered write (iovec), advanced past what has gone out.
#pragma once

#include <sys/uio.h>

#include <cstddef>

namespace teq {

// Moves the start of parts past bytes already written: whole parts are skipped, the part
// cut in the middle is trimmed. Returns the first part with bytes left (past the last part
// when bytes covers them all).
inline iovec* skip_written(iovec* parts, std::size_t bytes) {
  while (bytes > 0 && bytes >= parts->iov_len) {
    bytes -= parts->iov_len;
    ++parts;
  }
  if (bytes > 0) {
    parts->iov_base = static_cast<char*>(parts->iov_base) + bytes;
    parts->iov_len -= bytes;
  }
  return parts;
}

}  // namespace teq
