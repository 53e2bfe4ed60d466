/*
 * Tests DirectVmeAccess, which drives a direct VME read/write tool. Its DirectVmeValues hold the
 * typed texts and choices. Read, Write and Execute parse those texts, run transfers through
 * Bit3Adaptor on the simulated crates and log result lines, while SetFormat, Find, SyntaxRules and
 * the view and run-control hooks link it to a window, a file chooser and a viewer. Fixture members
 * are built in declaration order, so the temporary drive and the two-unit crates exist before
 * access_. Peek and Poke use their own adaptor to check or prepare crate memory.
 */
#include "vme/vme_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "output/show.h"
#include "platform/file_ui.h"
#include "testing/recording_viewer.h"
#include "testing/scoped_env.h"
#include "testing/simulated_crates.h"
#include "testing/temp_drive.h"
#include "vme/bit3_sim.h"
#include "vme/vme_io.h"

namespace {

using Lines = std::vector<std::string>;

class ChooserStub : public platform::FileChooser {
 public:
  // An empty answer stands for a cancelled choice: Choose returns false and leaves chosen
  // untouched. extension_ records the filter that was asked for.
  explicit ChooserStub(std::string answer) : answer_(std::move(answer)) {}
  bool Choose(const std::string& extension, const std::string&, std::string& chosen) override {
    extension_ = extension;
    if (answer_.empty()) return false;
    chosen = answer_;
    return true;
  }
  std::string extension_;

 private:
  std::string answer_;
};

class DirectVmeAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    ASSERT_TRUE(crates_.refused().empty());
  }

  // What the crate holds, read outside the tool.
  std::uint32_t Peek(Bit3Space space, std::uint32_t address, int bytes) {
    Bit3Adaptor adaptor(0, space, Bit3Privilege::Supervisory, Bit3Cycle::Data,
                        Bit3AccessMode::ReadWrite);
    std::uint32_t value = 0;
    ReadVmeValue(adaptor, address, value, bytes);
    return value;
  }
  void Poke(Bit3Space space, std::uint32_t address, std::uint32_t value, int bytes) {
    Bit3Adaptor adaptor(0, space, Bit3Privilege::Supervisory, Bit3Cycle::Data,
                        Bit3AccessMode::ReadWrite);
    WriteVmeValue(adaptor, address, value, bytes);
  }
  Lines Matching(const char* prefix) const {
    Lines found;
    for (const auto& line : cap_.Texts()) {
      // Position 2 skips the "I$" or "E$" level mark, so one prefix matches lines of either level.
      if (line.compare(2, std::string(prefix).size(), prefix) == 0) found.push_back(line);
    }
    return found;
  }
  long Count(const char* prefix) const { return static_cast<long>(Matching(prefix).size()); }

  test_support::TempDrive drive_{"vmeio-access"};
  const std::string dir_ = drive_.path();
  output::ScopedCapture cap_;
  test_support::SimulatedCrates crates_{"units=2"};
  DirectVmeAccess access_;
};

TEST_F(DirectVmeAccessTest, InitialValues) {
  const DirectVmeValues& v = access_.values();
  EXPECT_EQ(v.addressText, "0x 0000 0000");
  EXPECT_EQ(v.dataOutText, "     0");
  EXPECT_EQ(v.dataInText, "     0");
  EXPECT_EQ(v.repeat, 1);
  EXPECT_EQ(v.version, "V1_0_F");
  EXPECT_EQ(v.commandFile, "\\Orvex");
  EXPECT_EQ(v.format, DirectVmeValues::kDec);
  EXPECT_EQ(v.space, DirectVmeValues::kA32);
  EXPECT_EQ(v.size, DirectVmeValues::kD16);
  EXPECT_EQ(v.cycle, DirectVmeValues::kData);
  EXPECT_EQ(v.showProgress, 1);
  EXPECT_EQ(v.showDetails + v.invert + v.readAfterWrite + v.adaptor + v.method + v.privilege, 0);
  // The prefix is made from method, space and size: API, A32 and D16 by default.
  EXPECT_EQ(access_.AccessPrefix(), "API/A32/D16");
}

TEST_F(DirectVmeAccessTest, ReadWithInitialValues) {
  Poke(Bit3Space::A32, 0xc00000, 123, 2);
  cap_.Clear();
  access_.values().addressText = "0xc00000";
  access_.values().repeatText = "3";
  EXPECT_EQ(access_.Read(), 0);
  // A repeat of 3 still gives one connection line and one result line.
  EXPECT_EQ(cap_.Texts(),
            (Lines{"I$New Connection to Bit3 Adapt #0 for Read/Write to A32 Space; Addr Modif 0x0d",
                   "I$API/A32/D16 Read  :        123 (=0x0000007b) @ VME Address 0x00c00000"}));
  EXPECT_EQ(access_.values().dataIn, 123u);
  EXPECT_EQ(access_.values().dataInText, "   123");
  // Read also rewrites the typed address in the grouped form.
  EXPECT_EQ(access_.values().addressText, "0x 00c0 0000");
}

TEST_F(DirectVmeAccessTest, WriteWithInvertDataOut) {
  struct Case {
    int size;
    std::uint32_t dataOut;
    std::string line;       // the write line
    std::uint32_t crate;    // what the crate holds afterwards, at the size
  };
  // Invert complements only within the transfer size. For D8, 0x1234 ^ 0xff is 0x12cb in the line,
  // but the crate gets the byte 0xcb.
  const Case cases[] = {
      {DirectVmeValues::kD16, 0x1234,
       "I$API/A32/D16 Write :      60875 (=0x0000edcb) @ VME Address 0x00000100", 0xedcb},
      {DirectVmeValues::kD32, 0,
       "I$API/A32/D32 Write : 4294967295 (=0xffffffff) @ VME Address 0x00000100", 0xffffffff},
      {DirectVmeValues::kD8, 0x1234,
       "I$API/A32/D8  Write :       4811 (=0x000012cb) @ VME Address 0x00000100", 0xcb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    cap_.Clear();
    DirectVmeValues& v = access_.values();
    v.size = c.size;
    v.invert = 1;
    v.addressText = "0x100";
    v.dataOutText = std::to_string(c.dataOut);
    EXPECT_EQ(access_.Write(), 0);
    // One line, no read after write.
    EXPECT_EQ(Matching("API/"), Lines{c.line});
    // The box keeps the value as typed.
    EXPECT_EQ(v.dataOut, c.dataOut);
    // Peek uses ByteCount so the crate is read at the case's size.
    EXPECT_EQ(Peek(Bit3Space::A32, 0x100, access_.ByteCount()), c.crate);
  }
}

TEST_F(DirectVmeAccessTest, RepeatedWriteWithReadAfterWriteWritesLinesOnce) {
  // Every transfer fails here, so each one leaves its vendor line to count.
  ASSERT_TRUE(
      bit3::Bit3Simulator::Instance().Configure("unit0.fail=write:5;unit0.fail=read:5").empty());
  DirectVmeValues& v = access_.values();
  v.repeatText = "5";
  v.readAfterWrite = 1;
  v.dataOutText = "0x1234";
  // Write returns 1 when transfers fail. Each of the 5 failed writes and reads leaves its own
  // vendor line, but each result line appears once.
  EXPECT_EQ(access_.Write(), 1);
  EXPECT_EQ(Count("WriteVmeReg/bt_write: "), 5);
  EXPECT_EQ(Count("ReadVmeReg/bt_read: "), 5);
  EXPECT_EQ(Count("API/A32/D16 Write : "), 1);
  EXPECT_EQ(Count("API/A32/D16 Read  : "), 1);
}

// Only the first write is complemented; the repeats send the value as typed.
TEST_F(DirectVmeAccessTest, RepeatsAfterAnInvertedWriteSendTheTypedValue) {
  DirectVmeValues& v = access_.values();
  v.repeatText = "3";
  v.invert = 1;
  v.readAfterWrite = 1;
  v.addressText = "0x200";
  v.dataOutText = "0x1234";
  EXPECT_EQ(access_.Write(), 0);
  EXPECT_EQ(Matching("API/"),
            (Lines{"I$API/A32/D16 Write :      60875 (=0x0000edcb) @ VME Address 0x00000200",
                   "I$API/A32/D16 Read  :      60875 (=0x0000edcb) @ VME Address 0x00000200"}));
  // The logged write and read show the complemented first pass, but the crate and dataIn end with
  // 0x1234 from the repeats.
  EXPECT_EQ(Peek(Bit3Space::A32, 0x200, 2), 0x1234u);
  EXPECT_EQ(v.dataIn, 0x1234u);
  EXPECT_EQ(v.dataOut, 0x1234u);
}

TEST_F(DirectVmeAccessTest, DisplayFormats) {
  struct Case {
    int format;
    std::string dataOut;
  };
  // Each switch redraws dataOutText from the stored 123, so going back and forth between formats
  // never changes the number.
  const Case cases[] = {
      {DirectVmeValues::kHex, "0x 007b"},
      {DirectVmeValues::kBin, "0b 0000 0000 0111 1011"},
      {DirectVmeValues::kDec, "   123"},
      {DirectVmeValues::kBin, "0b 0000 0000 0111 1011"},
      {DirectVmeValues::kHex, "0x 007b"},
  };
  access_.values().dataOutText = "123";
  for (const Case& c : cases) {
    access_.SetFormat(c.format);
    EXPECT_EQ(access_.values().format, c.format);
    EXPECT_EQ(access_.values().dataOutText, c.dataOut);
    EXPECT_EQ(access_.values().dataOut, 123u);
  }
}

TEST_F(DirectVmeAccessTest, RefusedAccessesTouchNothing) {
  Poke(Bit3Space::A32, 0x300, 0x55, 2);
  cap_.Clear();
  DirectVmeValues& v = access_.values();
  v.addressText = "0x300";
  v.dataOutText = "0x77";
  v.method = DirectVmeValues::kMemMap;
  // MemMap is refused before any transfer, so dataIn stays 0 and the crate keeps 0x55.
  EXPECT_EQ(access_.Read(), 1);
  EXPECT_EQ(access_.Write(), 1);
  EXPECT_EQ(cap_.Texts(),
            (Lines{"E$MMAP/A32/D16 Read refused: MemMap Access Method unavailable, no VME window "
                   "@ VME Address 0x00000300",
                   "E$MMAP/A32/D16 Write refused: MemMap Access Method unavailable, no VME window "
                   "@ VME Address 0x00000300"}));
  EXPECT_EQ(v.dataIn, 0u);

  cap_.Clear();
  v.method = DirectVmeValues::kBit3Api;
  v.adaptor = 8;
  // Adaptor 8 is refused before any connection is made, so the error is the only line.
  EXPECT_EQ(access_.Write(), 1);
  EXPECT_EQ(cap_.Texts(), Lines{"E$Bit3 Adaptor Number must be between 0 and 7"});
  EXPECT_EQ(Peek(Bit3Space::A32, 0x300, 2), 0x55u);
}

TEST_F(DirectVmeAccessTest, ExecuteRunsTheFileWithTheToolsSettings) {
  // The files go in the drive's directory, which the tool reaches by the names \x.vio and
  // \bad.vio.
  std::ofstream(dir_ + "/x.vio") << "VME_Address: 0x40 Write_Value: 0x99\nRead_VME: 0x40\n";
  std::ofstream(dir_ + "/bad.vio") << "Bogus: 1\n";
  DirectVmeValues& v = access_.values();
  v.space = DirectVmeValues::kA24;
  v.commandFile = "\\x.vio";
  v.showDetails = 1;
  EXPECT_EQ(access_.Execute(), 0);
  const Lines texts = cap_.Texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(Lines(texts.begin(), texts.begin() + 2),
            (Lines{"I$", "I$%---- Executing VME IO Command File ----"}));
  EXPECT_EQ(Lines(texts.end() - 3, texts.end()),
            (Lines{"I$%%Done after Executing   2 IO Commands", "I$",
                   "I$%---- Done Executing VME IO Command File ---- "}));
  // Both lines are A24, because the file's commands run with the tool's own space setting.
  EXPECT_EQ(Matching("API/"),
            (Lines{"I$API/A24/D16 Write :        153 (=0x00000099) @ VME Address 0x00000040",
                   "I$API/A24/D16 Read  :        153 (=0x00000099) @ VME Address 0x00000040"}));
  // Progress went to the tool's values.
  EXPECT_EQ(v.address, 0x40u);
  EXPECT_EQ(v.dataIn, 0x99u);
  EXPECT_EQ(v.status, "Done Executing VME IO Command File");

  cap_.Clear();
  v.commandFile = "\\bad.vio";
  // An unknown keyword makes Execute return 1 and end with the error banner and status.
  EXPECT_EQ(access_.Execute(), 1);
  EXPECT_EQ(cap_.Texts().back(), "I$%---- Error during VME IO Command File ---- ");
  EXPECT_EQ(v.status, "Error during VME IO Command File");
}

// A window that keeps every status text it was given.
class StatusView : public DirectVmeView {
 public:
  void PullControls(DirectVmeValues&) override {}
  void PushControls(const DirectVmeValues& values) override {
    // Only changes are kept, so repeated pushes of the same status add nothing.
    if (statuses.empty() || statuses.back() != values.status) statuses.push_back(values.status);
  }
  void Repaint() override {}
  Lines statuses;
};

TEST_F(DirectVmeAccessTest, AFileIsFollowedAndStoppedUnderTheStationsControl) {
  std::ofstream(dir_ + "/five.vio") << "Read_VME: 0x10\nRead_VME: 0x14\n"
                                       "VME_Address: 0x20 Write_Value: 1 Write_Verify: 2\n"
                                       "Read_VME: 0x18\n";
  struct Case {
    bool showProgress;
    int abortAt;  // the command after which the operator aborts; 0: never
    int result;
    std::string summary;
    Lines statuses;
    std::vector<std::pair<int, int>> progress;
  };
  // The third file line counts as two commands, giving 5 in all. Aborting after command 2 returns
  // 1, and the progress calls then end with kRunEnded. Per-command statuses appear only when
  // showProgress is on.
  const Case cases[] = {
      {true, 2, 1, "E$%%Abort after Executing   2 IO Commands",
       {"Executing Command File", "Executing Command File: 1 of 5 commands",
        "Executing Command File: 2 of 5 commands", "Error during VME IO Command File"},
       {{1, 5}, {2, 5}, {FileRunControl::kRunEnded, 5}}},
      {false, 0, 0, "I$%%Done after Executing   5 IO Commands",
       {"Executing Command File", "Done Executing VME IO Command File"},
       {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {FileRunControl::kRunEnded, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.abortAt);
    cap_.Clear();
    FileRunControl control;
    std::vector<std::pair<int, int>> progress;
    control.SetProgress([&](int done, int total) {
      progress.emplace_back(done, total);
      // Abort is called from inside the progress callback while the run is going, and it must
      // return true.
      if (done == c.abortAt) EXPECT_TRUE(control.Abort());
    });
    StatusView view;
    access_.SetView(&view);
    access_.SetRunControl(&control);
    access_.values().showProgress = c.showProgress ? 1 : 0;
    access_.values().commandFile = "\\five.vio";
    EXPECT_EQ(access_.Execute(), c.result);
    // The view is detached before it goes out of scope at the end of the loop, because access_
    // lives on.
    access_.SetView(nullptr);
    EXPECT_FALSE(control.running());
    const Lines summaries = Matching(c.result != 0 ? "%%Abort" : "%%Done");
    EXPECT_EQ(summaries, Lines{c.summary});
    EXPECT_EQ(view.statuses, c.statuses);
    EXPECT_EQ(progress, c.progress);
  }
}

TEST_F(DirectVmeAccessTest, FindAndSyntaxRules) {
  auto chooser = std::make_unique<ChooserStub>(dir_ + "/a.vio");
  ChooserStub* seen = chooser.get();
  platform::InstallFileChooser(std::move(chooser));
  access_.Open();
  EXPECT_EQ(access_.values().status, "_");
  EXPECT_EQ(access_.Find(), 0);
  // Find asks the chooser for files matching "vio*".
  EXPECT_EQ(seen->extension_, "vio*");
  EXPECT_EQ(access_.values().commandFile, dir_ + "/a.vio");
  platform::InstallFileChooser(std::make_unique<ChooserStub>(dir_ + "/b.vio"));
  EXPECT_EQ(access_.Find(), 0);
  platform::InstallFileChooser(std::make_unique<ChooserStub>(dir_ + "/a.vio"));
  EXPECT_EQ(access_.Find(), 0);
  // Each chosen file is kept once, most recent first: choosing a, b, then a gives {a, b}.
  EXPECT_EQ(access_.history(), (Lines{dir_ + "/a.vio", dir_ + "/b.vio"}));
  platform::InstallFileChooser(std::make_unique<ChooserStub>(""));
  // A cancelled choice returns 1 and keeps the previous commandFile.
  EXPECT_EQ(access_.Find(), 1);
  EXPECT_EQ(access_.values().commandFile, dir_ + "/a.vio");
  platform::InstallFileChooser(nullptr);

  std::filesystem::create_directory(dir_ + "/Doc");
  std::ofstream(dir_ + "/Doc/Syntax_Rules_Vme_IO.vio") << "! rules\n";
  // With DOC set to \Doc, SyntaxRules hands the viewer the rules file under the drive's Doc
  // directory.
  test_support::ScopedEnv doc("DOC", "\\Doc");
  std::vector<std::string> shown;
  platform::InstallTextViewer(std::make_unique<test_support::RecordingViewer>(&shown));
  EXPECT_EQ(access_.SyntaxRules(), 0);
  platform::InstallTextViewer(nullptr);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), dir_ + "/Doc/Syntax_Rules_Vme_IO.vio");
}

TEST(DirectVmeAccessSingleton, OneObjectForTheRun) {
  TheDirectVmeAccess().values().repeat = 4;
  EXPECT_EQ(&TheDirectVmeAccess(), &TheDirectVmeAccess());
  EXPECT_EQ(TheDirectVmeAccess().values().repeat, 4);
  // The object lives for the whole run, so repeat is set back to 1 for any later user.
  TheDirectVmeAccess().values().repeat = 1;
}

}  // namespace
