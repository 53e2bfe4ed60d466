// The TEQ wire format: the 32-byte message header and the Conn_Info_Msg body.
// Every word is a 32-bit unsigned integer in network byte order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace teq {

// Message header: eight words, then `length` body bytes; no padding, no trailer.
constexpr std::size_t IPC_HEADER_SIZE = 32;
constexpr std::uint32_t IPC_HEADER_MAGIC = 0x1000E823;

namespace wire {

// Word indexes of the header (byte offset = 4 * index).
constexpr std::size_t WORD_MAGIC = 0;
constexpr std::size_t WORD_PRIORITY = 1;
constexpr std::size_t WORD_ID = 2;
constexpr std::size_t WORD_HEADER_SIZE = 3;
constexpr std::size_t WORD_LENGTH = 4;
constexpr std::size_t WORD_NUMBER = 5;        // sender's local no
constexpr std::size_t WORD_REPLY_NUMBER = 6;  // reply_no
constexpr std::size_t WORD_MAGIC_AGAIN = 7;   // written, not checked
constexpr std::size_t HEADER_WORDS = 8;

// Received priorities above this are taken as this.
constexpr std::uint32_t MAX_PRIORITY = 3;

// Largest body a receiver accepts. A header announcing more is a bad header: nothing is
// allocated for it, and the stream that carried it has lost its framing.
constexpr std::uint32_t MAX_BODY_LENGTH = 16u * 1024u * 1024u;

// Conn_Info_Msg body: five words, then four NUL-terminated texts.
constexpr std::size_t INFO_PID = 0;
constexpr std::size_t INFO_LIB_VERSION_LENGTH = 4;
constexpr std::size_t INFO_NAME_LENGTH = 8;
constexpr std::size_t INFO_VERSION_LENGTH = 12;
constexpr std::size_t INFO_EXE_LENGTH = 16;
constexpr std::size_t INFO_TEXTS = 20;
constexpr std::size_t INFO_TEXT_COUNT = 4;
// Body length = the four text lengths + INFO_FIXED_LENGTH (20 bytes of words, 4 NULs).
constexpr std::size_t INFO_FIXED_LENGTH = INFO_TEXTS + INFO_TEXT_COUNT;

// Library version sent in every handshake.
constexpr const char* TEQ_LIB_VERSION = "v00-00-05";

}  // namespace wire
}  // namespace teq
