/*
 * Tests VmeShellCommand, the headless "vme" command, which acts on the process-wide
 * TheDirectVmeAccess object. Vme splits a line into words, clears answer_, and returns the
 * command's code. Tests then check the answer text, the captured access lines and the object's
 * values. Because that object outlives each test, TearDown resets its values so every test starts
 * from the defaults.
 */
#include "vme/vme_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output/show.h"
#include "testing/simulated_crates.h"
#include "testing/temp_drive.h"
#include "vme/vme_access.h"

namespace {

using Lines = std::vector<std::string>;

class VmeShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    ASSERT_TRUE(crates_.refused().empty());
  }
  void TearDown() override {
    // The tool's values live for the run: leave them as the run starts.
    TheDirectVmeAccess().values() = DirectVmeValues();
    // Rebuilds the text fields from the reset numbers; actions parse those texts, so stale texts
    // would bring old values back.
    TheDirectVmeAccess().ShowValues();
  }

  // Runs one shell line; its answer lands in answer_.
  int Vme(const std::string& line) {
    std::vector<std::string> args;
    std::istringstream words(line);
    // Splitting on whitespace keeps quote characters, so "''" reaches the command as a
    // two-character word.
    for (std::string word; words >> word;) args.push_back(word);
    answer_.str("");
    return VmeShellCommand(args, answer_);
  }
  Lines AccessLines() const {
    Lines found;
    for (const auto& line : cap_.Texts()) {
      // Offset 2 skips the tag; only access lines start with "API/" there.
      if (line.compare(2, 4, "API/") == 0) found.push_back(line);
    }
    return found;
  }

  test_support::TempDrive drive_{"vmeio-shell"};
  const std::string dir_ = drive_.path();
  output::ScopedCapture cap_;
  // No ROM spec, so a read returns what was last written, e.g. 4660 after writing 0x1234.
  test_support::SimulatedCrates crates_{"units=2"};
  std::ostringstream answer_;
};

// Each "set" answers with the one value line it changed; the address shows as eight hex digits in
// groups of four.
TEST_F(VmeShellTest, SetWriteReadShowOnTheOneToolObject) {
  EXPECT_EQ(Vme("vme set address 0xc00000"), 0);
  EXPECT_EQ(answer_.str(), "address   0x 00c0 0000\n");
  EXPECT_EQ(Vme("vme set data 0x1234"), 0);
  EXPECT_EQ(Vme("vme set space a24"), 0);
  EXPECT_EQ(answer_.str(), "space     A24\n");
  EXPECT_EQ(Vme("vme set readback on"), 0);
  EXPECT_EQ(Vme("vme write"), 0);
  EXPECT_EQ(Vme("vme set format hex"), 0);
  EXPECT_EQ(answer_.str(), "format    Hex\n");
  EXPECT_EQ(Vme("vme read"), 0);
  // Three lines: with readback on, the write gives a Write and a Read line, and "vme read" adds
  // one more.
  EXPECT_EQ(AccessLines(),
            (Lines{"I$API/A24/D16 Write :       4660 (=0x00001234) @ VME Address 0x00c00000",
                   "I$API/A24/D16 Read  :       4660 (=0x00001234) @ VME Address 0x00c00000",
                   "I$API/A24/D16 Read  :       4660 (=0x00001234) @ VME Address 0x00c00000"}));

  EXPECT_EQ(Vme("vme show"), 0);
  const std::string shown = answer_.str();
  for (const char* line : {"address   0x 00c0 0000\n", "data      0x 1234\n", "data-in   0x 1234\n",
                           "space     A24\n", "size      D16\n", "readback  on\n",
                           "method    API\n", "progress  on\n", "format    Hex\n"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
  }
  // data-in holds the last value read.
  EXPECT_EQ(TheDirectVmeAccess().values().dataIn, 0x1234u);
}

// "exec" goes through Execute: its banner line, its closing line (with a trailing space) and the
// remembered command file.
TEST_F(VmeShellTest, ExecRunsTheFileAsExecute) {
  std::ofstream(dir_ + "/x.vio") << "VME_Address: 0x10 Write_Verify: 5\n";
  EXPECT_EQ(Vme("vme exec \\x.vio"), 0);
  const Lines texts = cap_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "I$%---- Executing VME IO Command File ----"),
            texts.end());
  EXPECT_EQ(texts.back(), "I$%---- Done Executing VME IO Command File ---- ");
  EXPECT_EQ(TheDirectVmeAccess().values().commandFile, "\\x.vio");

  // A file that cannot be run returns 1 and ends with the error closing line.
  EXPECT_EQ(Vme("vme exec \\missing.vio"), 1);
  EXPECT_EQ(cap_.Texts().back(), "I$%---- Error during VME IO Command File ---- ");
}

// Every refusal returns 1 with an answer starting "vme: " and leaves adaptor 0 and A32. Valid sets
// write nothing to the output capture.
TEST_F(VmeShellTest, RefusedCommandsChangeNothing) {
  for (const char* line : {"vme set adaptor 8", "vme set adaptor -1", "vme set adaptor x",
                           "vme set space A64", "vme set cycle block", "vme set invert maybe",
                           "vme set bogus 1", "vme set address", "vme frob", "vme",
                           "vme exec"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Vme(line), 1);
    EXPECT_EQ(answer_.str().rfind("vme: ", 0), 0u);
  }
  EXPECT_EQ(TheDirectVmeAccess().values().adaptor, 0);
  EXPECT_EQ(TheDirectVmeAccess().values().space, DirectVmeValues::kA32);
  EXPECT_EQ(Vme("vme set adaptor 7"), 0);
  EXPECT_EQ(Vme("vme set cycle program"), 0);
  EXPECT_EQ(TheDirectVmeAccess().values().cycle, DirectVmeValues::kProgram);
  EXPECT_TRUE(cap_.Texts().empty());
}

// A typo must never become 0: "vme set address zz" followed by "vme write"
// would write at address 0.
TEST_F(VmeShellTest, ValuesThatDoNotParseAreRefusedAndChangeNothing) {
  ASSERT_EQ(Vme("vme set address 0x100"), 0);
  ASSERT_EQ(Vme("vme set data 0x55"), 0);
  ASSERT_EQ(Vme("vme set repeat 3"), 0);
  const DirectVmeValues before = TheDirectVmeAccess().values();
  // Each value, including one too wide for 32 bits, is refused by quoting it back; the stored
  // address, data and repeat texts must stay as they were.
  for (const char* line :
       {"vme set address zz", "vme set address 0x", "vme set address 0xfg", "vme set address 12ab",
        "vme set address 0x1ffffffff", "vme set address 0g5", "vme set address -0x10",
        "vme set data 0b102", "vme set data 1.5", "vme set repeat x", "vme set repeat ''"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Vme(line), 1);
    const std::string value = std::string(line).substr(std::string(line).rfind(' ') + 1);
    EXPECT_EQ(answer_.str().rfind("vme: <" + value + "> is not a number for ", 0), 0u)
        << answer_.str();
  }
  const DirectVmeValues& after = TheDirectVmeAccess().values();
  EXPECT_EQ(after.address, before.address);
  EXPECT_EQ(after.addressText, before.addressText);
  EXPECT_EQ(after.dataOutText, before.dataOutText);
  EXPECT_EQ(after.repeatText, before.repeatText);
  // The write still goes to 0x100 with 0x55 (85), proving the refusals changed nothing.
  EXPECT_EQ(Vme("vme write"), 0);
  EXPECT_EQ(AccessLines(),
            Lines{"I$API/A32/D16 Write :         85 (=0x00000055) @ VME Address 0x00000100"});

  // Every notation the system reads is still taken.
  for (const char* value : {"16", "0x10", "0X1F", "0b101", "0d12", "0k4", "0m1", "0g4", "1,000",
                            "-1", "+5", "0xffffffff"}) {
    // Prints the answer alongside the value when a notation is refused.
    EXPECT_EQ(Vme(std::string("vme set address ") + value), 0) << value << ": " << answer_.str();
  }
}

// Verbs and values match in any case. A word past a complete command is refused by quoting the
// last word, and no access runs.
TEST_F(VmeShellTest, VerbsInAnyCaseAndExtraWordsRefused) {
  EXPECT_EQ(Vme("VME SET ADDRESS 0x20"), 0);
  EXPECT_EQ(answer_.str(), "address   0x 0000 0020\n");
  EXPECT_EQ(Vme("vme Set Space A16"), 0);
  EXPECT_EQ(Vme("VME SHOW"), 0);
  EXPECT_NE(answer_.str().find("space     A16\n"), std::string::npos);
  for (const char* line : {"vme read now", "vme write 5", "vme show all", "vme set address 1 2",
                           "vme exec a.vio b.vio"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Vme(line), 1);
    const std::string extra = std::string(line).substr(std::string(line).rfind(' ') + 1);
    EXPECT_EQ(answer_.str().rfind("vme: <" + extra + "> is not expected after ", 0), 0u)
        << answer_.str();
  }
  EXPECT_EQ(TheDirectVmeAccess().values().address, 0x20u);
  EXPECT_TRUE(AccessLines().empty());
}

}  // namespace
