/*
 * Drives Bit3Adaptor against the crate simulator installed as the vendor library, checking the
 * exact lines the adaptor writes and the status it reports. Each test configures the process-wide
 * simulator, builds adaptors, clears the capture and compares the captured texts, so line order is
 * part of what is tested. Table-driven cases cover construction and close under each injected
 * fault, transfers and the initialisation after them, status clearing, and the text and
 * address-modifier helpers.
 */
#include "vme/bit3_adaptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "output/show.h"
#include "vme/bit3_sim.h"

namespace {

using Lines = std::vector<std::string>;

// Text the simulator gives for a call failed by a unitU.fail item, except reads and writes, which
// report the remote bus error they leave pending.
constexpr char kIo[] = "Adaptor did not complete the request";
// What the adaptor writes in place of the error text when bt_strerror itself fails.
constexpr char kNoText[] = "<bt_strerror failed to retrieve bit3 error string>";

// Needed because a string literal plus a char array would be pointer arithmetic, not
// concatenation.
std::string Cat(const std::string& a, const std::string& b) { return a + b; }

class AdaptorTest : public ::testing::Test {
 protected:
  // The simulator is one per process, so each test reinstalls it as vendor and wipes its memory;
  // the configuration is left to Use.
  void SetUp() override {
    bit3::UseBit3Vendor(&bit3::Bit3SimApi());
    bit3::Bit3Simulator::Instance().ClearMemory();
  }
  // An empty list of refused items proves the text was applied; otherwise Configure falls back to
  // the defaults and the case would run without its faults. Fault counters and status words
  // restart with each call.
  void Use(const std::string& config) {
    ASSERT_TRUE(bit3::Bit3Simulator::Instance().Configure(config).empty()) << config;
  }
  // Supervisory data access; for A32 this gives modifier 0x0d, as in the a32ok line.
  static std::unique_ptr<Bit3Adaptor> Make(int unit, Bit3Space space,
                                           Bit3AccessMode mode = Bit3AccessMode::ReadWrite) {
    return std::make_unique<Bit3Adaptor>(unit, space, Bit3Privilege::Supervisory, Bit3Cycle::Data,
                                         mode);
  }
  // Captured lines arrive in write order, each prefixed with a one-letter severity code and '$'.
  output::ScopedCapture cap;
};

// Construction and destruction under each fault of the simulator.
TEST_F(AdaptorTest, ConstructionReportsEveryFault) {
  // Enum values are kept as ints so out-of-range codes such as space 7 or mode 9 can be cast in.
  // From the texts below: space 0..3 is A16, A24, A32, DPM; mode 0..2 is Read, Write, Read/Write;
  // status 0 is working, 1 not opened, 2 opened but not initialised.
  struct Case {
    const char* name;
    const char* config;
    int unit;
    int space, privilege, cycle, mode;
    Lines lines;       // written by the constructor
    int status;
    Lines closeLines;  // written by the destructor
  };
  // a32failed leaves the modifier open: it is 0x00 when the failure comes before the modifier is
  // settled (name building, bt_open) and 0x0d after it (settings, initialisation).
  const std::string a32ok = "I$New Connection to Bit3 Adapt #0 for Read/Write to A32 Space; Addr Modif 0x0d";
  const std::string a32failed = "E$Connection Failed to Bit3 Adapt #0 for Read/Write to A32 Space; Addr Modif ";
  // Destructor lines when no descriptor was obtained: bt_close is still called and the simulator
  // rejects the descriptor.
  const Lines badClose = {"E$CloseBit3Adaptor/bt_close: Invalid Bit3 descriptor",
                          "E$Failure Closing Access to Bit3 Adaptor #0"};
  const Lines initStart = {"I$Initializing the Bit3 Bus Adaptor", "I$InitBit3Adaptor/bt_init: Success"};
  // Written when the status stays bad after bt_init although the crate has power; bt_reset
  // follows.
  const Lines advice = {"I$Power On in remote crate, but Bit3 Status still not cleared",
                        "-$Try Resetting the Remote Bus"};
  const std::string chkBus = "E$CheckBit3Status/bt_chkerr: VME bus error";
  const std::string busLine = "E$CheckBit3Status: Remote bus error ";
  const std::string chkPower = "E$CheckBit3Status/bt_chkerr: Remote bus power off or cable disconnected";
  const std::string powerLine = "E$CheckBit3Status: Remote bus power off or cable ";

  // Sticky case traced: the configured word carries a bus error, the first check reports it,
  // bt_init succeeds but cannot clear a sticky error, the second check reports it again, power is
  // on so the advice follows, and bt_reset clears it, giving status 0. With reset:* that single
  // reset fails and the adaptor stops at status 2. In the strerror:2 case the two failing
  // bt_strerror calls are the one reporting bt_open and the one reporting bt_close.
  const std::vector<Case> cases = {
      {"clean A32", "", 0, 2, 0, 1, 2, {a32ok}, 0, {}},
      {"clean DPM", "", 1, 3, 0, 1, 2,
       {"I$New Connection to Bit3 Adapt #1 for Read/Write to DPM Space; Addr Modif 0x00"}, 0, {}},
      {"A24 non-privileged program, read only", "", 0, 1, 1, 0, 0,
       {"I$New Connection to Bit3 Adapt #0 for Read to A24 Space; Addr Modif 0x3a"}, 0, {}},
      {"A16 program has no modifier", "", 0, 0, 0, 0, 1,
       {"E$Unsupported Address Modifier Requested: Using Bit3 Default.",
        "E$Failure Opening Access to Bit3 Adaptor #0",
        "E$Connection Failed to Bit3 Adapt #0 for Write to A16 Space; Addr Modif 0x00"},
       1, {}},
      {"undefined space", "", 0, 7, 0, 1, 2,
       {"E$BuildBit3AdaptorName/AccessType: Undefined Resource Type",
        "E$Failure Building Device Name for Bit3 Adaptor #0",
        "E$Connection Failed to Bit3 Adapt #0 for Read/Write to A?? Space; Addr Modif 0x00"},
       1, badClose},
      {"undefined access mode", "", 0, 2, 0, 1, 9,
       {"E$BuildBit3AdaptorName/AccessMode: Undefined Access Mode",
        "E$Failure Opening Access to Bit3 Adaptor #0",
        "E$Connection Failed to Bit3 Adapt #0 for RW?? to A32 Space; Addr Modif 0x00"},
       1, badClose},
      {"gen_name fails", "unit0.fail=gen_name", 0, 2, 0, 1, 2,
       {"E$BuildBit3AdaptorName/bt_gen_name: Error, returned NULL pointer ",
        "E$Failure Building Device Name for Bit3 Adaptor #0", a32failed + "0x00"},
       1, badClose},
      {"open fails", "unit0.fail=open", 0, 2, 0, 1, 2,
       {Cat("E$OpenBit3Adaptor/bt_open: ", kIo), "E$Failure Opening Access to Bit3 Adaptor #0",
        a32failed + "0x00"},
       1, badClose},
      {"open fails without error text", "unit0.fail=open;unit0.fail=strerror:2", 0, 2, 0, 1, 2,
       {Cat("E$OpenBit3Adaptor/bt_open: ", kNoText), "E$Failure Opening Access to Bit3 Adaptor #0",
        a32failed + "0x00"},
       1, {Cat("E$CloseBit3Adaptor/bt_close: ", kNoText), "E$Failure Closing Access to Bit3 Adaptor #0"}},
      {"no such adaptor", "units=1", 1, 2, 0, 1, 2,
       {"E$OpenBit3Adaptor/bt_open: No such Bit3 adaptor", "E$Failure Opening Access to Bit3 Adaptor #1",
        "E$Connection Failed to Bit3 Adapt #1 for Read/Write to A32 Space; Addr Modif 0x00"},
       1, {"E$CloseBit3Adaptor/bt_close: Invalid Bit3 descriptor", "E$Failure Closing Access to Bit3 Adaptor #1"}},
      {"swap setting fails", "unit0.fail=set_info", 0, 2, 0, 1, 2,
       {Cat("E$OpenBit3Adaptor/bt_set_info(SWAP): ", kIo), "E$Failure Opening Access to Bit3 Adaptor #0",
        a32failed + "0x0d"},
       1, {}},
      {"every setting fails", "unit0.fail=set_info:*", 0, 2, 0, 1, 2,
       {Cat("E$OpenBit3Adaptor/bt_set_info(SWAP): ", kIo), Cat("E$OpenBit3Adaptor/bt_set_info(MMAP_AMOD): ", kIo),
        Cat("E$OpenBit3Adaptor/bt_set_info(PIO_AMOD): ", kIo), Cat("E$OpenBit3Adaptor/bt_set_info(BLOCK): ", kIo),
        "E$Failure Opening Access to Bit3 Adaptor #0", a32failed + "0x0d"},
       1, {}},
      {"close fails", "unit0.fail=close", 0, 2, 0, 1, 2, {a32ok}, 0,
       {Cat("E$CloseBit3Adaptor/bt_close: ", kIo), "E$Failure Closing Access to Bit3 Adaptor #0"}},
      {"not transmitter, cleared by init", "unit0.status=0x00000000", 0, 2, 0, 1, 2,
       {"E$CheckBit3Status/bt_chkerr: Local node is not transmitter",
        "E$CheckBit3Status: Local node is NOT transmitter ", initStart[0], initStart[1], a32ok},
       0, {}},
      {"every status bit, in order", "unit0.status=0xC70A0000", 0, 2, 0, 1, 2,
       {"E$CheckBit3Status/bt_chkerr: Remote bus was reset", "E$CheckBit3Status: Remote bus was reset ",
        powerLine, "E$CheckBit3Status: Logitudinal Redundancy Check error ",
        "E$CheckBit3Status: Interface timeout ", busLine, "E$CheckBit3Status: Interface parity error ",
        initStart[0], initStart[1], a32ok},
       0, {}},
      {"crate powered off", "unit0.power=off", 0, 2, 0, 1, 2,
       {chkPower, powerLine, initStart[0], initStart[1], chkPower, powerLine,
        "E$Failure Initializing Bit3 Adaptor #0", a32failed + "0x0d"},
       2, {}},
      {"sticky error needs the bus reset", "unit0.status=0x40020000;unit0.sticky=on", 0, 2, 0, 1, 2,
       {chkBus, busLine, initStart[0], initStart[1], chkBus, busLine, advice[0], advice[1],
        "I$InitBit3Adaptor/bt_reset: Success", a32ok},
       0, {}},
      {"bt_init fails, reset clears", "unit0.status=0x40020000;unit0.fail=init", 0, 2, 0, 1, 2,
       {chkBus, busLine, initStart[0], Cat("E$InitBit3Adaptor/bt_init: ", kIo), advice[0], advice[1],
        "I$InitBit3Adaptor/bt_reset: Success", a32ok},
       0, {}},
      {"bt_reset fails once, no retry", "unit0.status=0x40020000;unit0.sticky=on;unit0.fail=reset:*", 0, 2, 0, 1, 2,
       {chkBus, busLine, initStart[0], initStart[1], chkBus, busLine, advice[0], advice[1],
        Cat("E$InitBit3Adaptor/bt_reset: ", kIo), "E$Failure Initializing Bit3 Adaptor #0", a32failed + "0x0d"},
       2, {}},
      {"chkerr fails", "unit0.fail=chkerr", 0, 2, 0, 1, 2,
       {Cat("E$CheckBit3Status/bt_chkerr: ", kIo), initStart[0], initStart[1], a32ok}, 0, {}},
      {"status query fails always", "unit0.fail=status:*", 0, 2, 0, 1, 2,
       {Cat("E$CheckBit3Status/bt_status: ", kIo), initStart[0], initStart[1],
        Cat("E$CheckBit3Status/bt_status: ", kIo), Cat("E$Bit3Powered/bt_status: ", kIo),
        "E$Failure Initializing Bit3 Adaptor #0", a32failed + "0x0d"},
       2, {}},
  };

  // Use restarts the fault counters for each case; the adaptor is reset inside the loop so its
  // close lines are captured apart from its construction lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.config);
    cap.Clear();
    auto adaptor = std::make_unique<Bit3Adaptor>(c.unit, static_cast<Bit3Space>(c.space),
                                                 static_cast<Bit3Privilege>(c.privilege),
                                                 static_cast<Bit3Cycle>(c.cycle),
                                                 static_cast<Bit3AccessMode>(c.mode));
    EXPECT_EQ(cap.Texts(), c.lines);
    EXPECT_EQ(adaptor->GetStatus(), c.status);
    cap.Clear();
    adaptor.reset();
    EXPECT_EQ(cap.Texts(), c.closeLines);
  }
}

// Two paths on one unit and space see the same bytes, and a 2-byte write of 0xbeef lands as 0xbe
// at 0x1000 and 0xef at 0x1001, the VME big-endian order; the 2- and 4-byte reads give back the
// host value.
TEST_F(AdaptorTest, AccessesReachVmeBigEndianAndShareMemory) {
  Use("units=1");
  auto writer = Make(0, Bit3Space::A24);
  auto reader = Make(0, Bit3Space::A24);
  cap.Clear();
  const std::uint16_t d16 = 0xbeef;
  const std::uint32_t d32 = 0x01234567;
  EXPECT_EQ(writer->WriteVmeReg(0x1000, &d16, 2), 0);
  EXPECT_EQ(writer->WriteVmeReg(0x2000, &d32, 4), 0);
  std::uint16_t r16 = 0;
  std::uint8_t r8[2] = {};
  std::uint32_t r32 = 0;
  EXPECT_EQ(reader->ReadVmeReg(0x1000, &r16, 2), 0);
  EXPECT_EQ(reader->ReadVmeReg(0x1000, &r8[0], 1), 0);
  EXPECT_EQ(reader->ReadVmeReg(0x1001, &r8[1], 1), 0);
  EXPECT_EQ(reader->ReadVmeReg(0x2000, &r32, 4), 0);
  EXPECT_EQ(r16, 0xbeef);
  EXPECT_EQ(r8[0], 0xbe);
  EXPECT_EQ(r8[1], 0xef);
  EXPECT_EQ(r32, 0x01234567u);
  EXPECT_TRUE(cap.Texts().empty());
  // With the simulator as vendor, MapVmeWindow gives nullptr and UnmapVmeWindow of nullptr returns
  // the adaptor's current status.
  EXPECT_EQ(reader->MapVmeWindow(0, 4096, 0), nullptr);
  EXPECT_EQ(reader->UnmapVmeWindow(nullptr, 4096), reader->GetStatus());
}

TEST_F(AdaptorTest, EveryAccessIsFollowedByInitialisation) {
  struct Case {
    const char* name;
    const char* config;
    bool write;
    Bit3AccessMode mode;
    Lines lines;
    int status;  // after the access
  };
  // An injected read or write failure leaves a remote bus error pending, which the check finds and
  // bt_init clears.
  const Lines busInit = {"E$CheckBit3Status/bt_chkerr: VME bus error", "E$CheckBit3Status: Remote bus error ",
                         "I$Initializing the Bit3 Bus Adaptor", "I$InitBit3Adaptor/bt_init: Success"};
  // With power off the bit survives bt_init, so the check after it reports the fault again.
  const Lines powerInit = {"E$CheckBit3Status/bt_chkerr: Remote bus power off or cable disconnected",
                           "E$CheckBit3Status: Remote bus power off or cable ",
                           "I$Initializing the Bit3 Bus Adaptor", "I$InitBit3Adaptor/bt_init: Success",
                           "E$CheckBit3Status/bt_chkerr: Remote bus power off or cable disconnected",
                           "E$CheckBit3Status: Remote bus power off or cable "};
  // with prepends the transfer's own line to a shared block; plus appends a closing line.
  auto with = [](std::string first, Lines rest) {
    rest.insert(rest.begin(), std::move(first));
    return rest;
  };
  auto plus = [](Lines a, const std::string& last) {
    a.push_back(last);
    return a;
  };
  // A clean check writes nothing, so the refused write on a read path shows only its own line;
  // with power off the status ends at 1 after the access.
  const std::vector<Case> cases = {
      {"failed read", "unit0.fail=read", false, Bit3AccessMode::ReadWrite,
       with("E$ReadVmeReg/bt_read: VME bus error", busInit), 0},
      {"failed write", "unit0.fail=write", true, Bit3AccessMode::ReadWrite,
       with("E$WriteVmeReg/bt_write: VME bus error", busInit), 0},
      {"write on a read path", "", true, Bit3AccessMode::Read,
       {"E$WriteVmeReg/bt_write: Transfer not allowed by the open mode"}, 0},
      {"crate powered off", "unit0.power=off", false, Bit3AccessMode::ReadWrite,
       plus(with("E$ReadVmeReg/bt_read: Remote bus power off or cable disconnected", powerInit),
            "E$Failure Initializing Bit3 Adaptor #0"),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.config);
    auto adaptor = Make(0, Bit3Space::A32, c.mode);
    cap.Clear();
    std::uint32_t value = 0x11223344;
    // Reads and writes both use 4 bytes at 0x100, so the cases differ only in direction, mode and
    // fault.
    const int result = c.write ? adaptor->WriteVmeReg(0x100, &value, 4) : adaptor->ReadVmeReg(0x100, &value, 4);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cap.Texts(), c.lines);
    EXPECT_EQ(adaptor->GetStatus(), c.status);
    // The fault was one-off: the next access is clean unless the crate is off.
    cap.Clear();
    const int again = c.write ? adaptor->WriteVmeReg(0x100, &value, 4) : adaptor->ReadVmeReg(0x100, &value, 4);
    // Succeeds only on a working, writable path: the injected fault was used up, but the read-only
    // path still refuses and the unpowered crate still fails.
    EXPECT_EQ(again == 0, c.status == 0 && c.mode != Bit3AccessMode::Read);
  }
}

// ClearBit3Status returns 0 when the status is clean after bt_clrerr, even if bt_clrerr failed;
// otherwise it goes through initialisation. With power off the fault is reported three times,
// bt_init succeeding in between, and the result is 1.
TEST_F(AdaptorTest, ClearBit3StatusFallsBackToInitialisation) {
  struct Case {
    const char* name;
    const char* config;
    Lines lines;
    int result;
  };
  const std::vector<Case> cases = {
      {"clean", "", {"I$Clearing Bit3 Model 617 Adaptor Errors"}, 0},
      {"clrerr fails, status clean", "unit0.fail=clrerr",
       {"I$Clearing Bit3 Model 617 Adaptor Errors", Cat("E$ClearBit3Status/bt_clrerr: ", kIo)}, 0},
      {"crate off never clears", "unit0.power=off",
       {"I$Clearing Bit3 Model 617 Adaptor Errors",
        "E$CheckBit3Status/bt_chkerr: Remote bus power off or cable disconnected",
        "E$CheckBit3Status: Remote bus power off or cable ",
        "E$CheckBit3Status/bt_chkerr: Remote bus power off or cable disconnected",
        "E$CheckBit3Status: Remote bus power off or cable ", "I$Initializing the Bit3 Bus Adaptor",
        "I$InitBit3Adaptor/bt_init: Success",
        "E$CheckBit3Status/bt_chkerr: Remote bus power off or cable disconnected",
        "E$CheckBit3Status: Remote bus power off or cable "},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.config);
    auto adaptor = Make(0, Bit3Space::A32);
    cap.Clear();
    EXPECT_EQ(adaptor->ClearBit3Status(), c.result);
    EXPECT_EQ(cap.Texts(), c.lines);
  }
}

// A clean unit initialises, reports power and checks status silently; Bit3Powered returns 1 for
// the unpowered unit without writing a line, and GetBit3ErrorText gives the simulator's text for a
// code.
TEST_F(AdaptorTest, CleanInitialisationIsSilentAndPowerIsReported) {
  Use("units=2;unit1.power=off");
  auto on = Make(0, Bit3Space::A32);
  auto off = Make(1, Bit3Space::A32);
  cap.Clear();
  EXPECT_EQ(on->InitBit3Adaptor(), 0);
  EXPECT_EQ(on->Bit3Powered(), 0);
  EXPECT_EQ(on->CheckBit3Status(), 0);
  EXPECT_TRUE(cap.Texts().empty());
  EXPECT_EQ(off->Bit3Powered(), 1);
  EXPECT_TRUE(cap.Texts().empty());
  EXPECT_EQ(on->GetBit3ErrorText(bit3::kErrTimeout), "Interface timeout");
}

TEST(Bit3AdaptorTexts, SpacesModesAndModifiers) {
  struct Case {
    int space, privilege, cycle;
    int modifier;
  };
  const Case cases[] = {
      {0, 0, 0, 0x00}, {0, 0, 1, 0x2D}, {0, 1, 0, 0x00}, {0, 1, 1, 0x29},
      {1, 0, 0, 0x3E}, {1, 0, 1, 0x3D}, {1, 1, 0, 0x3A}, {1, 1, 1, 0x39},
      {2, 0, 0, 0x0E}, {2, 0, 1, 0x0D}, {2, 1, 0, 0x0A}, {2, 1, 1, 0x09},
      {3, 0, 1, 0x00}, {2, 2, 1, 0x00}, {2, 0, -1, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bit3AddressModifier(static_cast<Bit3Space>(c.space), static_cast<Bit3Privilege>(c.privilege),
                                  static_cast<Bit3Cycle>(c.cycle)),
              c.modifier)
        << c.space << c.privilege << c.cycle;
  }
  EXPECT_STREQ(Bit3SpaceText(static_cast<Bit3Space>(4)), "A??");
  EXPECT_STREQ(Bit3AccessModeText(static_cast<Bit3AccessMode>(3)), "RW??");
  EXPECT_STREQ(Bit3AccessModeText(Bit3AccessMode::ReadWrite), "Read/Write");
}

}  // namespace
