/*
 * Builds and parses the connection-info handshake message: a process id and four NUL-terminated
 * texts (library version, program name, program version, executable). The constructor fills the
 * body from program_info() and the process id, writing each 32-bit field in network byte order at
 * offsets given by wire. The copying constructor parses a received message with read_body. The
 * texts lie one after another from INFO_TEXTS, and each has its length in a word of its own.
 */
#include "teq/connection_messages.h"

#include "teq/debug.h"
#include "teq/wire_format.h"

#include <ace/OS_NS_unistd.h>
#include <arpa/inet.h>

#include <cstring>

namespace teq {

namespace {

// memcpy writes the big-endian word at any offset, whatever its alignment.
void put_word(char* body, std::size_t offset, std::uint32_t value) {
  std::uint32_t word = htonl(value);
  std::memcpy(body + offset, &word, 4);
}

std::uint32_t get_word(const char* body, std::size_t offset) {
  std::uint32_t word;
  std::memcpy(&word, body + offset, 4);
  return ntohl(word);
}

}  // namespace

Conn_Info_Msg::Conn_Info_Msg() : IPC_Message(CONN_INFO_ID, PRIORITY_HIGH) {
  TEQ_TRACE("Conn_Info_Msg()");
  Program_Info program = program_info();
  pid_ = static_cast<int>(ACE_OS::getpid());
  lib_version_ = wire::TEQ_LIB_VERSION;
  name_ = program.name;
  version_ = program.version;
  exe_ = program.exe;

  // The order of texts matches length_words and the read[0..3] order in read_body.
  const std::string* texts[wire::INFO_TEXT_COUNT] = {&lib_version_, &name_, &version_, &exe_};
  std::size_t body_length = wire::INFO_FIXED_LENGTH;
  for (const std::string* t : texts) body_length += t->size();
  length(body_length);

  char* body = data();
  put_word(body, wire::INFO_PID, static_cast<std::uint32_t>(pid_));
  const std::size_t length_words[wire::INFO_TEXT_COUNT] = {
      wire::INFO_LIB_VERSION_LENGTH, wire::INFO_NAME_LENGTH, wire::INFO_VERSION_LENGTH,
      wire::INFO_EXE_LENGTH};
  std::size_t at = wire::INFO_TEXTS;
  for (std::size_t i = 0; i < wire::INFO_TEXT_COUNT; ++i) {
    put_word(body, length_words[i], static_cast<std::uint32_t>(texts[i]->size()));
    // size() + 1 also copies the terminating NUL, which read_body requires right after each
    // declared length.
    std::memcpy(body + at, texts[i]->c_str(), texts[i]->size() + 1);
    at += texts[i]->size() + 1;
  }
}

Conn_Info_Msg::Conn_Info_Msg(const IPC_Message& msg) : IPC_Message(msg) { read_body(); }

void Conn_Info_Msg::read_body() {
  const char* body = data();
  std::size_t size = length();
  // A missing or short body leaves every field at its default.
  if (body == nullptr || size < wire::INFO_TEXTS) return;
  pid_ = static_cast<int>(get_word(body, wire::INFO_PID));

  // Each text must lie inside the body with its declared length and end in a NUL exactly
  // there. A body where one does not is not a well-formed handshake: all texts stay empty.
  const std::size_t length_words[wire::INFO_TEXT_COUNT] = {
      wire::INFO_LIB_VERSION_LENGTH, wire::INFO_NAME_LENGTH, wire::INFO_VERSION_LENGTH,
      wire::INFO_EXE_LENGTH};
  std::string read[wire::INFO_TEXT_COUNT];
  std::size_t at = wire::INFO_TEXTS;
  for (std::size_t i = 0; i < wire::INFO_TEXT_COUNT; ++i) {
    // Example: size 40, at 24, declared 5: 5 < 16, body[29] must be NUL and body[24..28] must hold
    // none, and the next text starts at 30. at >= size is tested first so size - at cannot wrap.
    std::size_t declared = get_word(body, length_words[i]);
    if (at >= size || declared >= size - at || body[at + declared] != '\0' ||
        std::memchr(body + at, '\0', declared) != nullptr) {
      return;
    }
    read[i].assign(body + at, declared);
    at += declared + 1;
  }
  // The fields are set only after all four texts pass, so a bad body never leaves them half
  // filled.
  lib_version_ = read[0];
  name_ = read[1];
  version_ = read[2];
  exe_ = read[3];
}

void Conn_Info_Msg::print() const {
  trace_out("Connection info message : PID=%d version '%s'   - name '%s' version '%s'  : exe '%s'\n",
            pid_, lib_version_.c_str(), name_.c_str(), version_.c_str(), exe_.c_str());
}

}  // namespace teq
