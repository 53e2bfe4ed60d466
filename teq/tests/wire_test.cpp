/*
 * Checks TEQ messages against the byte layout of wire_format.h: images built by String_Message and
 * Opaque_Message, headers decoded by IPC_Message, reply numbering, block sharing in the Buffer
 * pool, and Conn_Info_Msg bodies both written and read. Headers for decoding are built by hand
 * with header(), so each case sets every word itself. Several tests compare the Buffer singleton's
 * block numbers and live count, so they rely on no other message being made between the steps they
 * compare.
 */
#include "teq/buffer.h"
#include "teq/connection_messages.h"
#include "teq/ipc_message.h"
#include "teq/wire_format.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace teq {
namespace {

using Bytes = std::vector<unsigned char>;

// Builds a raw header in network order, with the arguments in the order of the wire::WORD_
// indexes; word 7 is always IPC_HEADER_MAGIC, so only word 0 can make a magic check fail.
Bytes header(std::uint32_t magic, std::uint32_t prio, std::uint32_t id, std::uint32_t hsize,
             std::uint32_t length, std::uint32_t number, std::uint32_t reply) {
  std::uint32_t words[8] = {magic, prio, id, hsize, length, number, reply, IPC_HEADER_MAGIC};
  Bytes out(32);
  for (int i = 0; i < 8; ++i) {
    std::uint32_t w = htonl(words[i]);
    std::memcpy(out.data() + 4 * i, &w, 4);
  }
  return out;
}

TEST(Wire, StringMessageImageIsTheFixedBytes) {
  // The pool numbers blocks: make the next id 5.
  Buffer::instance().set_id_counter(4);
  String_Message msg("abc", PRIORITY_DEFAULT);
  ASSERT_EQ(msg.no(), 5u);
  EXPECT_EQ(msg.id(), STRING_MESSAGE_ID);
  EXPECT_EQ(msg.length(), 4u);
  const Bytes expected = {0x10, 0x00, 0xE8, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                          0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05,
                          0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0xE8, 0x23, 0x61, 0x62, 0x63, 0x00};
  const unsigned char* image = reinterpret_cast<const unsigned char*>(msg.message());
  // The block holds header and body together: 32 header bytes plus length 4 gives the 36 expected
  // bytes.
  EXPECT_EQ(Bytes(image, image + IPC_HEADER_SIZE + msg.length()), expected);

  unsigned char local[IPC_HEADER_SIZE];
  msg.write_header(local);
  // write_header into a separate buffer must give the same 32 bytes as the header inside the
  // block.
  EXPECT_EQ(Bytes(local, local + IPC_HEADER_SIZE), Bytes(expected.begin(), expected.begin() + 32));

  unsigned char raw[32] = {};
  Opaque_Message opaque(raw, sizeof raw, PRIORITY_LOW);
  EXPECT_EQ(opaque.id(), OPAQUE_MESSAGE_ID);
  // A 32-byte opaque body plus the 32-byte header makes 64.
  EXPECT_EQ(opaque.length() + IPC_HEADER_SIZE, 64u);
}

TEST(Wire, HeaderDecoding) {
  struct Case {
    const char* name;
    Bytes head;
    bool valid;
    int id;
    PRIORITY priority;
    std::size_t length;
    bool header_is_wrong_trace;
  };
  // Both priority 7 and 0x80000000 expect PRIORITY_HIGH, so a word above wire::MAX_PRIORITY is not
  // read as a negative int. A header size other than 32 is still accepted but traced as "Header is
  // wrong". A wrong magic, or a length above MAX_BODY_LENGTH up to 0xFFFFFFFF, rejects the header.
  const Case cases[] = {
      {"plain", header(IPC_HEADER_MAGIC, 2, 2, 32, 4, 9, 0), true, 2, PRIORITY_MEDIUM, 4, false},
      {"wrong magic", header(0x1000E824, 0, 2, 32, 4, 9, 0), false, -1, PRIORITY_DEFAULT, 0, false},
      {"priority 7", header(IPC_HEADER_MAGIC, 7, 2, 32, 0, 9, 0), true, 2, PRIORITY_HIGH, 0, false},
      {"priority above int range", header(IPC_HEADER_MAGIC, 0x80000000u, 2, 32, 0, 9, 0), true, 2,
       PRIORITY_HIGH, 0, false},
      {"header size 40", header(IPC_HEADER_MAGIC, 1, 77, 40, 3, 9, 0), true, 77, PRIORITY_LOW, 3, true},
      {"length above the limit", header(IPC_HEADER_MAGIC, 0, 2, 32, wire::MAX_BODY_LENGTH + 1, 9, 0),
       false, -1, PRIORITY_DEFAULT, 0, false},
      {"length 0xFFFFFFFF", header(IPC_HEADER_MAGIC, 0, 2, 32, 0xFFFFFFFFu, 9, 0), false, -1,
       PRIORITY_DEFAULT, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before decoding so a rejected header can be shown to leave the live block count
    // unchanged.
    std::size_t live_before = Buffer::instance().live_blocks();
    test::Trace_Capture trace(0);
    IPC_Message m(c.head.data(), Connection_Handle(3));
    EXPECT_EQ(m.valid(), c.valid);
    EXPECT_EQ(m.id(), c.id);
    EXPECT_EQ(m.connection().id(), 3u);
    EXPECT_EQ(trace.text().find("Header is wrong") != std::string::npos, c.header_is_wrong_trace);
    if (c.valid) {
      EXPECT_EQ(m.priority(), c.priority);
      EXPECT_EQ(m.length(), c.length);
      // remote_no is the sender's number from word 5, which is 9 in every case.
      EXPECT_EQ(m.remote_no(), 9u);
      EXPECT_NE(m.data(), nullptr);
    } else {
      // Nothing allocated for a rejected header.
      EXPECT_EQ(m.data(), nullptr);
      EXPECT_EQ(m.no(), 0u);
      EXPECT_EQ(Buffer::instance().live_blocks(), live_before);
    }
  }
}

TEST(Wire, ReplyCarriesTheRequestNumberBack) {
  // Word 5 carries request number 17, and the reply word is 0.
  Bytes head = header(IPC_HEADER_MAGIC, 0, 2, 32, 0, 17, 0);
  IPC_Message request(head.data(), Connection_Handle());
  String_Message answer("ok");
  // No connection 0 exists: the send answers -5, but the numbering is already done.
  EXPECT_EQ(request.reply(answer, 0.1), RESULT_NO_CONNECTION);
  unsigned char out[IPC_HEADER_SIZE];
  answer.write_header(out);
  std::uint32_t word6;
  // Byte offset 24 is word 6, wire::WORD_REPLY_NUMBER, where reply() stored the request's number.
  std::memcpy(&word6, out + 24, 4);
  EXPECT_EQ(ntohl(word6), 17u);
}

TEST(Wire, SharingCountingAndBlocks) {
  IPC_Message empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.no(), 0u);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.message(), nullptr);

  std::uint32_t no;
  {
    String_Message a("some text");
    no = a.no();
    IPC_Message b(a);
    // Copying shares the block and raises its count instead of duplicating the body.
    EXPECT_EQ(a.ref_count(), 2);
    b = b;  // self-assignment changes nothing
    b = a;  // same body: nothing either
    EXPECT_EQ(a.ref_count(), 2);
    EXPECT_EQ(b.data(), a.data());  // no bytes copied
    EXPECT_TRUE(Buffer::instance().exists(no));
  }
  EXPECT_FALSE(Buffer::instance().exists(no));  // the last handle returned the block

  Opaque_Message m("0123456789", 10);
  std::uint32_t first = m.no();
  // Resizing moves the body to a new block with a new number and returns the old block to the
  // pool.
  m.length(100);
  EXPECT_NE(m.no(), first);
  EXPECT_EQ(m.length(), 100u);
  EXPECT_FALSE(Buffer::instance().exists(first));

  // Conn_Stop_Msg has no body block, so its number stays 0 and data() is null.
  Conn_Stop_Msg note;
  EXPECT_EQ(note.id(), CONN_STOP_ID);
  EXPECT_EQ(note.priority(), PRIORITY_HIGH);
  EXPECT_EQ(note.no(), 0u);
  EXPECT_EQ(note.data(), nullptr);
}

TEST(Wire, ConnInfoBodies) {
  set_program_info("", "", "");
  Conn_Info_Msg plain;
  // Body length is INFO_FIXED_LENGTH 24 plus the four text lengths: 24 + 9 for "v00-00-05" with
  // three empty texts gives 33.
  ASSERT_EQ(plain.length(), 33u);
  EXPECT_EQ(plain.id(), CONN_INFO_ID);
  EXPECT_EQ(plain.priority(), PRIORITY_HIGH);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(plain.data());
  const Bytes tail_33 = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         'v', '0', '0', '-', '0', '0', '-', '0', '5', 0, 0, 0, 0};
  // Starting at offset 4 skips the pid word, which differs from process to process.
  EXPECT_EQ(Bytes(p + 4, p + 33), tail_33);

  set_program_info("Tavo", "V9_2_K", "Tavo");
  Conn_Info_Msg tavo;
  // 24 + 9 + 4 + 6 + 4 = 47 for the library version, "Tavo", "V9_2_K" and "Tavo".
  ASSERT_EQ(tavo.length(), 47u);
  p = reinterpret_cast<const unsigned char*>(tavo.data());
  std::uint32_t pid_word;
  std::memcpy(&pid_word, p, 4);
  EXPECT_EQ(static_cast<int>(ntohl(pid_word)), tavo.pid());
  const Bytes tail_47 = {0, 0, 0, 9, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0, 4,
                         'v', '0', '0', '-', '0', '0', '-', '0', '5', 0,
                         'T', 'a', 'v', 'o', 0, 'V', '9', '_', '2', '_', 'K', 0, 'T', 'a', 'v', 'o', 0};
  EXPECT_EQ(Bytes(p + 4, p + 47), tail_47);

  // Reads the body back through the IPC_Message base, as a receiver sees it.
  Conn_Info_Msg back(static_cast<const IPC_Message&>(tavo));
  EXPECT_EQ(back.pid(), tavo.pid());
  EXPECT_EQ(back.lib_version(), "v00-00-05");
  EXPECT_EQ(back.name(), "Tavo");
  EXPECT_EQ(back.version(), "V9_2_K");
  EXPECT_EQ(back.exe(), "Tavo");
  // Clears the program info so later tests build the 33-byte body again.
  set_program_info("", "", "");
}

TEST(Wire, ConnInfoReadingNeverLeavesTheBody) {
  // Builds a body from words in network order, followed by the text bytes unchanged.
  auto body = [](std::vector<std::uint32_t> words, const std::string& texts) {
    Bytes b;
    for (std::uint32_t w : words) {
      std::uint32_t n = htonl(w);
      b.insert(b.end(), reinterpret_cast<unsigned char*>(&n), reinterpret_cast<unsigned char*>(&n) + 4);
    }
    b.insert(b.end(), texts.begin(), texts.end());
    return b;
  };
  using namespace std::string_literals;
  struct Case {
    const char* name;
    Bytes bytes;
    bool texts_read;
  };
  // Texts are read only when each declared length fits in the body and its NUL falls exactly at
  // that length. A length of 0x7FFFFFFF, a last text without a NUL, a NUL at index 1 of a text
  // declared 3 long, and bodies of 20, 7 or 0 bytes all fail.
  const Case cases[] = {
      {"well formed", body({42, 1, 1, 1, 1}, "a\0b\0c\0d\0"s), true},
      {"length past the body", body({42, 1, 1, 1, 0x7FFFFFFF}, "a\0b\0c\0d\0"s), false},
      {"missing terminator", body({42, 1, 1, 1, 1}, "a\0b\0c\0dd"s), false},
      {"terminator earlier than declared", body({42, 3, 1, 1, 1}, "a\0\0\0b\0c\0d\0"s), false},
      {"words only", body({42, 0, 0, 0, 0}, ""), false},
      {"short body", Bytes(7, 0xFF), false},
      {"empty body", Bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size block, as a receiver allocates it.
    Opaque_Message raw(c.bytes.data(), c.bytes.size());
    Conn_Info_Msg info(static_cast<const IPC_Message&>(raw));
    if (c.texts_read) {
      EXPECT_EQ(info.pid(), 42);
      EXPECT_EQ(info.lib_version(), "a");
      EXPECT_EQ(info.exe(), "d");
    } else {
      EXPECT_EQ(info.lib_version(), "");
      EXPECT_EQ(info.name(), "");
      EXPECT_EQ(info.version(), "");
      EXPECT_EQ(info.exe(), "");
    }
  }
}

}  // namespace
}  // namespace teq
