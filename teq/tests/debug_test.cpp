/*
 * Checks the tracing output: which TEQ_TRACE and TEQ_DEBUG lines appear at each threshold and how
 * their prefix is laid out, that print() output ignores the threshold, and the exact text and
 * megabyte carry of Connection_Info. test::Trace_Capture sets a threshold and collects what is
 * written while it lives. set_debug is called directly only where the prefix flags matter, and is
 * then reset to threshold 0 on std::cout.
 */
#include "teq/connection_handle.h"
#include "teq/debug.h"
#include "teq/ipc_message.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace teq {
namespace {

// Writes one entry trace and one debug line in each of two categories, so that each threshold in
// the test below admits a different subset of them.
void traced_function() {
  TEQ_TRACE("Sample::op(int a, double b)");
  TEQ_DEBUG(TRACE_LIFECYCLE, "value %d", 5);
  TEQ_DEBUG(TRACE_TRAFFIC, "traffic %d", 6);
}

// A final newline adds no empty element but a blank line does, so the trailing "" expected from
// info.text() means that text ends in an empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Debug, LevelsAndPrefixLayout) {
  struct Case {
    int level;
    std::vector<std::string> expected;
  };
  // Level 0 shows nothing, level 1 only the TRACE_LIFECYCLE line, and level 4 the ENTERING line
  // plus both debug lines. The debug lines carry the name cut at "(" and right-aligned in 25
  // columns: 15 spaces plus "Sample::op".
  const Case cases[] = {
      {0, {}},
      {1, {"  TEQ>\t               Sample::op -> value 5"}},
      {4,
       {"  TEQ>\tSample::op(int a, double b) -> ENTERING", "  TEQ>\t               Sample::op -> value 5",
        "  TEQ>\t               Sample::op -> traffic 6"}},
  };
  for (const Case& c : cases) {
    test::Trace_Capture trace(c.level);
    traced_function();
    EXPECT_EQ(lines(trace.text()), c.expected) << "level " << c.level;
  }
}

TEST(Debug, ShortSignatureIsRightAlignedAndPrefixFlagsExpand) {
  std::ostringstream out;
  // The two true flags add the pid and thread to the prefix.
  set_debug(4, out, true, true);
  {
    TEQ_TRACE("A::b()");
  }
  // Restores the default threshold and stream so that later tests are not traced into out.
  set_debug(0, std::cout, false, false);
  // "  TEQ:<pid>:<thread>>\t" then the name right-aligned in 25 columns.
  std::string text = out.str();
  // "A::b()" has 6 characters, so 19 spaces pad it to 25 columns.
  ASSERT_NE(text.find(">\t                   A::b() -> ENTERING\n"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("  TEQ:", 0), 0u);
  // The prefix placeholder must be replaced, never written literally.
  EXPECT_EQ(text.find("%P"), std::string::npos);
}

TEST(Debug, UnconditionalOutputIgnoresTheThreshold) {
  test::Trace_Capture trace(0);
  Connection_Info invalid;
  invalid.print();
  Connection_Info weird;
  weird.valid = true;
  weird.status = 7;
  weird.remote_host = "host";
  weird.remote_port = 99;
  weird.print();
  String_Message("x").print();
  std::string text = trace.text();
  EXPECT_EQ(text.rfind("Connection Info ----> ", 0), 0u);
  // An invalid info prints without a newline, so the next print continues on the same line; the
  // unknown status 7 prints as INIT.
  EXPECT_NE(text.find("Connection Info ---->  not valid Connection Info ---->  Status               = INIT\n"),
            std::string::npos);
  EXPECT_NE(text.find(" Remote host          = host\t and port 99\n"), std::string::npos);
  EXPECT_NE(text.find("IPC_Message: ID=2,\t length=2 \t D - no="), std::string::npos);
}

TEST(Debug, ConnectionInfoLayoutAndMegabyteCarry) {
  Connection_Info info;
  info.valid = true;
  info.status = INFO_OPEN;
  // The carry happens only once the byte count exceeds 0x100000: after 0x100000 + 10 bytes,
  // sent_mbytes is 1 and sent_bytes is 10.
  info.count_sent(0x100000, 1.0);  // exactly one megabyte: no carry
  EXPECT_EQ(info.sent_bytes, 0x100000u);
  EXPECT_EQ(info.sent_mbytes, 0u);
  info.count_sent(10, 2.0);
  EXPECT_EQ(info.sent_bytes, 10u);
  EXPECT_EQ(info.sent_mbytes, 1u);
  EXPECT_EQ(info.sent_messages, 2u);
  // A single large count carries several megabytes at once: 3 * 0x100000 + 5 gives 3 and 5.
  info.count_received(3 * 0x100000 + 5, 3.0);
  EXPECT_EQ(info.recv_bytes, 5u);
  EXPECT_EQ(info.recv_mbytes, 3u);

  std::vector<std::string> expected = {
      "Connection Info ---->  Status               = OPEN",
      " Local port           = 0",
      " Remote host          = \t and port 0",
      " remote TEQ version   = ",
      " remote program name  =    and version ",
      " PID                  = 0",
      " remote executables   = ",
      " reconnected  = 0",
      "                  send  \t:  recv ",
      " messages     = 2  \t:  1",
      " bytes        = 10  \t:  5",
      " Mbytes         1  \t:  3",
      ""};
  EXPECT_EQ(lines(info.text()), expected);
}

}  // namespace
}  // namespace teq
