/*
 * Tests RunVmeIoFile against simulated Bit3 crates by writing a command file into a temporary
 * drive, running it, and checking the captured output lines, the return code and what a dialog was
 * shown. FakeDialog implements VmeIoRun. It lets a test choose the starting adaptor, address space
 * and data size and the invert, read-back, detail and progress switches, and it records each
 * display callback as one text line. Each run gets the fixture's single VmeIoState. Table-driven
 * tests clear the capture before each case, so only that run's lines are checked.
 */
#include "vme/vme_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/show.h"
#include "platform/drive.h"
#include "testing/simulated_crates.h"
#include "testing/temp_drive.h"
#include "vme/bit3_sim.h"

namespace {

using Lines = std::vector<std::string>;

// A dialog that remembers what the executor showed it.
class FakeDialog : public VmeIoRun {
 public:
  // Left unchanged, these give adaptor 0, A32 and D16, which is why most expected access lines
  // read "API/A32/D16".
  int adaptor = 0, space = 32, size = 16;
  bool invert = false, readBack = false, details = true, progress = true;
  Lines shown;

  int StartAdaptor() const override { return adaptor; }
  int StartAddressSpace() const override { return space; }
  int StartDataSize() const override { return size; }
  bool InvertDataOut() const override { return invert; }
  bool ReadAfterWrite() const override { return readBack; }
  bool ShowDetails() const override { return details; }
  bool ShowProgress() const override { return progress; }
  // Records address, data out and data in as decimals. For example, a D8 write of 0x1FF at
  // 0x400000 appears as "access 4194304 255 0".
  void DisplayAccess(std::uint32_t address, std::uint32_t out, std::uint32_t in) override {
    shown.push_back("access " + std::to_string(address) + " " + std::to_string(out) + " " +
                    std::to_string(in));
  }
  void DisplayDataIn(std::uint32_t in) override { shown.push_back("in " + std::to_string(in)); }
  // The cases below only ever see a total of 0, e.g. "count 1 of 0".
  void DisplayCount(int done, int total) override {
    shown.push_back("count " + std::to_string(done) + " of " + std::to_string(total));
  }
};

class VmeIoTest : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test before any run when the temporary drive was not made or the
  // crate spec was refused.
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    ASSERT_TRUE(crates_.refused().empty());
  }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name) << content;
  }
  // The file is always named t.vio and is run by its drive path "\\t.vio", the name the second
  // header line echoes.
  int Run(const std::string& content, VmeIoRun* dialog) {
    Write("t.vio", content);
    return RunVmeIoFile("\\t.vio", state_, dialog);
  }
  // Lines whose text (after the tag) starts with one of the prefixes.
  Lines Matching(std::initializer_list<const char*> prefixes) const {
    Lines found;
    for (const auto& line : cap_.Texts()) {
      for (const char* prefix : prefixes) {
        // Comparing from offset 2 skips the two-character tag ("I$" or "E$"), so one prefix finds
        // both information and error lines.
        if (line.compare(2, std::string(prefix).size(), prefix) == 0) {
          found.push_back(line);
          break;
        }
      }
    }
    return found;
  }
  // Needs a whole-line match, tag included.
  bool Has(const std::string& line) const {
    const auto texts = cap_.Texts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }

  test_support::TempDrive drive_{"vmeio-exec"};
  const std::string dir_ = drive_.path();
  output::ScopedCapture cap_;
  // Two simulated units. Unit 0 reads 65535 at 0x500000, which is what makes the verify-mismatch
  // cases fail.
  test_support::SimulatedCrates crates_{"units=2;unit0.rom=0x500000"};
  VmeIoState state_;
};

// Each case checks the return code, the two header lines, the final summary line and, when given,
// one error line. The counts show the rules. A Write_Verify counts as one command. A command that
// fails to open its adaptor is not counted. An error after one read reports 1.
TEST_F(VmeIoTest, ValueChecksAndSummariesWithoutDialog) {
  struct Case {
    const char* title;
    std::string content;
    int result;
    std::string error;  // the executor's or reader's error line, if any
    std::string summary;
  };
  const Case cases[] = {
      {"empty file", "", 0, "", "I$%%Done after Executing   0 IO Commands"},
      {"read needs no address", "Read_VME: 0x100\n", 0, "",
       "I$%%Done after Executing   1 IO Commands"},
      {"write before any address", "Data_Size: 8\nWrite_Value: 5\n", 1,
       "E$_ Missing Keywords before assignment at Line #2",
       "E$%%Abort after Executing   0 IO Commands"},
      {"adaptor 10", "Bit3_Adaptor: 9 Bit3_Adaptor: 10\n", 1,
       "E$_ Illegal Bit3_Adaptor Value at Line #1", "E$%%Abort after Executing   0 IO Commands"},
      {"negative adaptor", "Bit3_Adaptor: -1\n", 1, "E$_ Illegal Bit3_Adaptor Value at Line #1",
       "E$%%Abort after Executing   0 IO Commands"},
      {"space 20", "Read_VME: 0\nAddress_Space: 20\n", 1,
       "E$_ Illegal Address_Space Value at Line #2", "E$%%Abort after Executing   1 IO Commands"},
      {"size 12", "Data_Size: 12\n", 1, "E$_ Illegal Data_Size Value at Line #1",
       "E$%%Abort after Executing   0 IO Commands"},
      {"other keywords are illegal", "Vertical_Master: 1\n", 1,
       "E$_ Keyword Illegal in this context at Line #1",
       "E$%%Abort after Executing   0 IO Commands"},
      {"verified write counts once", "VME_Address: 0x400000 Write_Verify: 0x1234\n", 0, "",
       "I$%%Done after Executing   1 IO Commands"},
      {"verify mismatch at a rom address", "VME_Address: 0x500000 Write_Verify: 0x1234\n", 1,
       "E$API/A32/D16 Verif : 65535 (=0xffff) Instead of 4660 (=0x1234) @ VME Address 0x00500000",
       "E$%%Abort after Executing   1 IO Commands"},
      {"missing adaptor is not counted", "Bit3_Adaptor: 5\nRead_VME: 0\n", 1,
       "E$_ Error Initializing Bit3 Adaptor Object at Line #2",
       "E$%%Abort after Executing   0 IO Commands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    cap_.Clear();
    EXPECT_EQ(Run(c.content, nullptr), c.result);
    const Lines texts = cap_.Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "I$");
    EXPECT_EQ(texts[1], "I$%% VME IO Command  File : \\t.vio");
    EXPECT_EQ(texts.back(), c.summary);
    if (!c.error.empty()) {
      EXPECT_TRUE(Has(c.error));
    }
    // Without a dialog no access line is written.
    EXPECT_TRUE(Matching({"API/"}).size() == (c.error.rfind("E$API/", 0) == 0 ? 1u : 0u));
    // After every run, including aborted ones, the state holds no adaptor.
    EXPECT_EQ(state_.adaptor, nullptr);
  }
}

// The dialog's switches decide which access lines appear and what it is shown. In the first case a
// D8 Write_Value of 0x1FF is cut to 255, and the D32 verify reports the value it read as "in
// 305419896".
TEST_F(VmeIoTest, AccessLinesAndProgressWithDialog) {
  struct Case {
    const char* title;
    bool invert, readBack, details, progress;
    std::string content;
    int result;
    Lines access;  // access lines in order
    Lines shown;   // what the dialog was shown
  };
  // The invert case shows the complement within the size: 0x1234 at D16 is written as 0xedcb
  // (60875), and the verify compares against that written value, so it passes. With details off,
  // no access lines appear at all.
  const Case cases[] = {
      {"size cut, read, verify", false, false, true, true,
       "Address_Space: 24 Data_Size: 8 VME_Address: 0x400000 Write_Value: 0x1FF\n"
       "Read_VME: 0x400000\nData_Size: 32 Write_Verify: 0x12345678\n",
       0,
       {"I$API/A24/D8  Write :        255 (=0x000000ff) @ VME Address 0x00400000",
        "I$API/A24/D8  Read  :        255 (=0x000000ff) @ VME Address 0x00400000",
        "I$API/A24/D32 Write :  305419896 (=0x12345678) @ VME Address 0x00400000",
        "I$API/A24/D32 Verif :  305419896 (=0x12345678) @ VME Address 0x00400000"},
       {"access 4194304 255 0", "count 1 of 0", "access 4194304 0 255", "count 2 of 0",
        "access 4194304 305419896 0", "in 305419896", "count 3 of 0"}},
      {"invert, then verify against what was written", true, false, true, false,
       "VME_Address: 0x400000 Write_Verify: 0x1234\nRead_VME: 0x400000\n", 0,
       {"I$API/A32/D16 Write :      60875 (=0x0000edcb) @ VME Address 0x00400000",
        "I$API/A32/D16 Verif :      60875 (=0x0000edcb) @ VME Address 0x00400000",
        "I$API/A32/D16 Read  :      60875 (=0x0000edcb) @ VME Address 0x00400000"},
       {}},
      {"read after write", false, true, true, true,
       "Data_Size: 32 VME_Address: 0x10 Write_Value: 0xBEEF\n", 0,
       {"I$API/A32/D32 Write :      48879 (=0x0000beef) @ VME Address 0x00000010",
        "I$API/A32/D32 Read  :      48879 (=0x0000beef) @ VME Address 0x00000010"},
       {"access 16 48879 0", "in 48879", "count 1 of 0"}},
      {"no details: no lines", false, true, false, false,
       "VME_Address: 0x10 Write_Value: 1 Write_Verify: 2 Read_VME: 0x10\n", 0, {}, {}},
      {"mismatch shows the write, then the error", false, false, true, false,
       "VME_Address: 0x500000 Write_Verify: 0x1234 Read_VME: 0\n", 1,
       {"I$API/A32/D16 Write :       4660 (=0x00001234) @ VME Address 0x00500000",
        "E$API/A32/D16 Verif : 65535 (=0xffff) Instead of 4660 (=0x1234) @ VME Address "
        "0x00500000"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    cap_.Clear();
    // A new dialog for each case, so shown holds only that run's callbacks.
    FakeDialog dialog;
    dialog.invert = c.invert;
    dialog.readBack = c.readBack;
    dialog.details = c.details;
    dialog.progress = c.progress;
    EXPECT_EQ(Run(c.content, &dialog), c.result);
    EXPECT_EQ(Matching({"API/"}), c.access);
    EXPECT_EQ(dialog.shown, c.shown);
  }
}

// Space 0 starts the run in DPM space with address modifier 0x00, and size 8 gives D8, with no
// keyword in the file.
TEST_F(VmeIoTest, DialogGivesTheStartingSettings) {
  FakeDialog dialog;
  dialog.adaptor = 1;
  dialog.space = 0;
  dialog.size = 8;
  EXPECT_EQ(Run("Read_VME: 0x20\n", &dialog), 0);
  EXPECT_EQ(Matching({"New Connection"}),
            Lines{"I$New Connection to Bit3 Adapt #1 for Read/Write to DPM Space; Addr Modif 0x00"});
  EXPECT_EQ(Matching({"API/"}),
            Lines{"I$API/DPM/D8  Read  :          0 (=0x00000000) @ VME Address 0x00000020"});
}

// Five reads give only three connection lines: the first open, the change to A24, and the change
// to adaptor 1. The two Data_Size changes reuse the open connection.
TEST_F(VmeIoTest, SpaceOrAdaptorChangeReopensSizeChangeDoesNot) {
  EXPECT_EQ(Run("Read_VME: 0x100\n"
                "Data_Size: 32 Read_VME: 0x100\n"
                "Address_Space: 24 Read_VME: 0x100\n"
                "Data_Size: 8 Read_VME: 0x100\n"
                "Bit3_Adaptor: 1 Read_VME: 0x100\n",
                nullptr),
            0);
  EXPECT_EQ(Matching({"New Connection"}),
            (Lines{"I$New Connection to Bit3 Adapt #0 for Read/Write to A32 Space; Addr Modif 0x0d",
                   "I$New Connection to Bit3 Adapt #0 for Read/Write to A24 Space; Addr Modif 0x3d",
                   "I$New Connection to Bit3 Adapt #1 for Read/Write to A24 Space; Addr Modif 0x3d"}));
  EXPECT_EQ(cap_.Texts().back(), "I$%%Done after Executing   5 IO Commands");
}

// The called file's A24 accesses appear first; the caller's read is back in A32. Count 3 = the
// called verified write (one) + the read + the write; the Bogus keyword then aborts with result 1.
TEST_F(VmeIoTest, CalledFilesShareTheRunState) {
  Write("sub.vio", "Address_Space: 24 VME_Address: 0x40 Write_Verify: 7\n");
  FakeDialog dialog;
  dialog.progress = false;
  // The called file's space and address do not come back; its accesses count.
  EXPECT_EQ(Run("Call_File: \\sub.vio\nRead_VME: 0x40\nWrite_Value: 1\nBogus: 0\n", &dialog), 1);
  EXPECT_EQ(Matching({"API/"}),
            (Lines{"I$API/A24/D16 Write :          7 (=0x00000007) @ VME Address 0x00000040",
                   "I$API/A24/D16 Verif :          7 (=0x00000007) @ VME Address 0x00000040",
                   "I$API/A32/D16 Read  :          0 (=0x00000000) @ VME Address 0x00000040",
                   "I$API/A32/D16 Write :          1 (=0x00000001) @ VME Address 0x00000040"}));
  EXPECT_EQ(cap_.Texts().back(), "E$%%Abort after Executing   3 IO Commands");
}

TEST_F(VmeIoTest, FailedTransfersAreCountedAndReported) {
  // Configure answers with an empty string when it accepted the spec. "read:*" makes unit 0's
  // reads fail, and the failed read still counts as one command.
  ASSERT_TRUE(bit3::Bit3Simulator::Instance().Configure("unit0.fail=read:*").empty());
  EXPECT_EQ(Run("Read_VME: 0x100\n", nullptr), 1);
  EXPECT_TRUE(Has("E$ Register Read Failed "));
  EXPECT_EQ(cap_.Texts().back(), "E$%%Abort after Executing   1 IO Commands");

  cap_.Clear();
  // The same for writes: the failed write is counted and reported, and the run returns 1.
  ASSERT_TRUE(bit3::Bit3Simulator::Instance().Configure("unit0.fail=write:*").empty());
  EXPECT_EQ(Run("VME_Address: 0 Write_Value: 1\n", nullptr), 1);
  EXPECT_TRUE(Has("E$ Register Write Failed "));
  EXPECT_EQ(cap_.Texts().back(), "E$%%Abort after Executing   1 IO Commands");
}

}  // namespace

namespace {

// The VME IO files shipped in the drive template run to their end.
TEST_F(VmeIoTest, ShippedFilesRun) {
  // Pointing the drive root at the parent of the source Orvex directory lets the "\\Orvex\\..."
  // names below resolve.
  const std::filesystem::path orvex = TAVO_SOURCE_ORVEX;
  platform::SetDriveRoot(orvex.parent_path().string());
  for (const char* file : {"\\Orvex\\Doc\\Syntax_Rules_Vme_IO.vio",
                           "\\Orvex\\Q7_Config\\Auxi_Pre_ReSynch_L2TS.vio",
                           "\\Orvex\\Q7_Config\\Auxi_Post_ReSynch_L2TS.vio"}) {
    SCOPED_TRACE(file);
    cap_.Clear();
    FakeDialog dialog;
    EXPECT_EQ(RunVmeIoFile(file, state_, &dialog), 0);
    // No line of a shipped file's run may be an error line, and each run must end with a Done
    // summary.
    for (const auto& line : cap_.Texts()) EXPECT_NE(line.rfind("E$", 0), 0u) << line;
    EXPECT_EQ(cap_.Texts().back().rfind("I$%%Done after Executing   ", 0), 0u);
  }
}

}  // namespace
