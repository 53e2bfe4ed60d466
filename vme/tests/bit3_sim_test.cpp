/*
 * Drives the built-in Bit3 simulator singleton directly through its vendor-style calls. GenName
 * builds a device name from a unit and a device, Open turns that name into a descriptor, and Read,
 * Write, Status, Init, Reset, ClrErr, ChkErr and Close act on that descriptor. Configure takes
 * semicolon-separated items (units, power, status, sticky, rom, fail) and returns the ones it
 * refused. The instance and its memory are shared across tests, so the fixture clears memory first
 * and closes every descriptor opened through its Open helper afterwards.
 */
#include "vme/bit3_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "output/show.h"
#include "vme/bit3_loader.h"

namespace {

using bit3::Bit3Simulator;

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { Sim().ClearMemory(); }
  void TearDown() override {
    // Only descriptors made by Open below are listed. The descriptor test opens and closes its
    // own.
    for (bt_desc_t d : open_) Sim().Close(d);
  }
  static Bit3Simulator& Sim() { return Bit3Simulator::Instance(); }

  void Use(const std::string& config) { ASSERT_TRUE(Sim().Configure(config).empty()) << config; }

  // Opens unit and device read/write with the adaptor's byte swapping.
  bt_desc_t Open(int unit, int device, int flags = bit3::kOpenReadWrite) {
    char name[bit3::kDeviceNameSize];
    // GenName returns nullptr for an unknown device or a buffer that is too small, as the
    // descriptor test shows.
    EXPECT_NE(Sim().GenName(unit, device, name, sizeof name), nullptr);
    bt_desc_t d = bit3::kBit3NoDesc;
    EXPECT_EQ(Sim().Open(&d, name, flags), bit3::kSuccess);
    EXPECT_EQ(Sim().SetInfo(d, bit3::kInfoSwap, bit3::kSwapValue), bit3::kSuccess);
    open_.push_back(d);
    return d;
  }
  std::uint32_t Word(bt_desc_t d) {
    std::uint32_t w = 0;
    // Status fills in the adaptor's status word. Tests compare it with combinations of the kStatus
    // bits.
    EXPECT_EQ(Sim().Status(d, &w), bit3::kSuccess);
    return w;
  }
  std::vector<bt_desc_t> open_;
};

TEST_F(SimTest, MalformedItemsAreNamedAndDefaultsApply) {
  struct Case {
    const char* config;
    const char* refused;  // start of the first refused item, nullptr when accepted
  };
  // Empty items and spaces around items are accepted, and so are read:* and a bare
  // fail=strerror:3. A count of 0, units=17, unit16, a unit with no number, bad hex and a rom
  // address above 32 bits are each refused.
  const Case cases[] = {
      {"units=3; unit2.power=off ;unit0.fail=read:*;unit1.rom=0x100;;", nullptr},
      {"unit0.status=0x40020000;unit0.sticky=on;unit1.fail=strerror:3", nullptr},
      {"units=x", "units=x: "},
      {"units=17", "units=17: "},
      {"unit1.powr=off", "unit1.powr=off: unknown setting"},
      {"unit1.power=maybe", "unit1.power=maybe: "},
      {"unit16.power=off", "unit16.power=off: unit number"},
      {"unit.power=off", "unit.power=off: unit number"},
      {"unit0.fail=frobnicate", "unit0.fail=frobnicate: unknown operation"},
      {"unit0.fail=read:0", "unit0.fail=read:0: "},
      {"unit0.status=0xZZ", "unit0.status=0xZZ: "},
      {"unit0.rom=0x100000000", "unit0.rom=0x100000000: "},
      {"garbage", "garbage: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> refused = Sim().Configure(c.config);
    if (c.refused == nullptr) {
      EXPECT_TRUE(refused.empty()) << c.config;
    } else {
      ASSERT_EQ(refused.size(), 1u) << c.config;
      // Each refusal starts with the item and goes on with a reason such as "unknown setting
      // <powr>", so only the prefix is compared.
      EXPECT_EQ(refused[0].rfind(c.refused, 0), 0u) << refused[0];
    }
  }

  // One bad item throws the whole text away: units=1 is not applied either.
  EXPECT_EQ(Sim().Configure("units=1;unit0.powr=off").size(), 1u);
  // Unit 1 still opens with only the transmitter bit set. Under units=1 it would not exist, so the
  // refused text left the earlier setting in force.
  bt_desc_t d = Open(1, bit3::kDeviceA32);
  EXPECT_EQ(Word(d), bit3::kStatusTransmitter);
}

TEST_F(SimTest, RefusedConfigurationIsReportedOnTheConsole) {
  output::ScopedCapture cap;
  // Every refused item gets its own line naming the variable, then the defaults are announced and
  // 1 is returned. Here two items are refused.
  EXPECT_EQ(bit3::ConfigureBit3Simulator("units=1;unit1.powr=off;unit0.fail=bogus", "TAVO_BIT3_SIM"), 1);
  EXPECT_EQ(cap.Texts(), (std::vector<std::string>{
                             "E$Bit3 Simulator: Refused Item in TAVO_BIT3_SIM: unit1.powr=off: unknown setting <powr>",
                             "E$Bit3 Simulator: Refused Item in TAVO_BIT3_SIM: unit0.fail=bogus: unknown operation <bogus>",
                             "E$Bit3 Simulator: Using Defaults (2 Adaptors, Crates Powered)"}));
  cap.Clear();
  // An accepted text returns 0 and writes nothing.
  EXPECT_EQ(bit3::ConfigureBit3Simulator("units=2", "TAVO_BIT3_SIM"), 0);
  EXPECT_TRUE(cap.Texts().empty());
}

TEST_F(SimTest, MemoryIsBigEndianSharedPerUnitAndSpace) {
  Use("units=2");
  bt_desc_t a32 = Open(0, bit3::kDeviceA32);
  std::size_t n = 0;
  const std::uint16_t h16 = 0x1234;
  ASSERT_EQ(Sim().Write(a32, &h16, 0x10, 2, &n), bit3::kSuccess);
  EXPECT_EQ(n, 2u);
  const std::uint32_t h32 = 0xdeadbeef;
  // 0xfffffffc is the last 4-byte slot of A32, so a transfer that ends exactly at the top of the
  // space is allowed.
  ASSERT_EQ(Sim().Write(a32, &h32, 0xfffffffc, 4, &n), bit3::kSuccess);

  std::uint16_t r16 = 0;
  std::uint8_t bytes[4] = {};
  ASSERT_EQ(Sim().Read(a32, &r16, 0x10, 2, &n), bit3::kSuccess);
  EXPECT_EQ(r16, 0x1234);
  // Byte reads give 0x12 at 0x10 and 0x34 at 0x11: the high byte is stored first (big-endian). The
  // 16-bit read still returns 0x1234 because Open set byte swapping.
  ASSERT_EQ(Sim().Read(a32, &bytes[0], 0x10, 1, &n), bit3::kSuccess);
  ASSERT_EQ(Sim().Read(a32, &bytes[1], 0x11, 1, &n), bit3::kSuccess);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
  // The two bytes at 0xfffffffe are the low half of 0xdeadbeef written at 0xfffffffc, which is
  // 0xbeef.
  ASSERT_EQ(Sim().Read(a32, &r16, 0xfffffffe, 2, &n), bit3::kSuccess);
  EXPECT_EQ(r16, 0xbeef);

  // Another open of the same adaptor and space sees the same bytes; other
  // spaces and other adaptors do not.
  std::uint16_t other = 0;
  // Descriptors opened inline are still recorded in open_ and closed in TearDown.
  ASSERT_EQ(Sim().Read(Open(0, bit3::kDeviceA32), &other, 0x10, 2, &n), bit3::kSuccess);
  EXPECT_EQ(other, 0x1234);
  ASSERT_EQ(Sim().Read(Open(0, bit3::kDeviceA24), &other, 0x10, 2, &n), bit3::kSuccess);
  EXPECT_EQ(other, 0);
  ASSERT_EQ(Sim().Read(Open(1, bit3::kDeviceA32), &other, 0x10, 2, &n), bit3::kSuccess);
  EXPECT_EQ(other, 0);

  // ClearMemory zeroes memory even while descriptors to it are open.
  Sim().ClearMemory();
  ASSERT_EQ(Sim().Read(a32, &r16, 0x10, 2, &n), bit3::kSuccess);
  EXPECT_EQ(r16, 0);
}

TEST_F(SimTest, TransfersStayInsideTheirSpace) {
  struct Case {
    int device;
    std::uint32_t address;
    std::size_t count;
    bt_error_t expected;
  };
  // Each pair puts the last valid byte of a space against a transfer that runs past it. For
  // example, 2 bytes at A16 0xffff would need 0x10000, and 2 bytes at A32 0xffffffff would wrap
  // past 2^32, so both give kErrRange.
  const Case cases[] = {
      {bit3::kDeviceA16, 0xfffe, 2, bit3::kSuccess},   {bit3::kDeviceA16, 0xffff, 2, bit3::kErrRange},
      {bit3::kDeviceA24, 0xfffffc, 4, bit3::kSuccess}, {bit3::kDeviceA24, 0x1000000, 1, bit3::kErrRange},
      {bit3::kDeviceDpm, 0x1ffff, 1, bit3::kSuccess},  {bit3::kDeviceDpm, 0x20000, 1, bit3::kErrRange},
      {bit3::kDeviceA32, 0xffffffff, 1, bit3::kSuccess}, {bit3::kDeviceA32, 0xffffffff, 2, bit3::kErrRange},
  };
  Use("units=1");
  for (const Case& c : cases) {
    bt_desc_t d = Open(0, c.device);
    std::uint32_t value = 0x01020304;
    std::size_t n = 0;
    EXPECT_EQ(Sim().Write(d, &value, c.address, c.count, &n), c.expected) << c.device << " " << c.address;
    // Reads keep the same bounds as writes.
    EXPECT_EQ(Sim().Read(d, &value, c.address, c.count, &n), c.expected) << c.device << " " << c.address;
  }
}

TEST_F(SimTest, RomAddressIgnoresWritesAndReadsAllOnes) {
  // Only the rom item is given, so the default unit count applies and unit 0 exists.
  Use("unit0.rom=0x100");
  bt_desc_t d = Open(0, bit3::kDeviceA16);
  std::size_t n = 0;
  const std::uint16_t v = 0x1234;
  // A write to the ROM address reports success but stores nothing.
  ASSERT_EQ(Sim().Write(d, &v, 0x100, 2, &n), bit3::kSuccess);
  std::uint16_t r16 = 0;
  std::uint8_t r8 = 0;
  std::uint32_t r32 = 0;
  ASSERT_EQ(Sim().Read(d, &r16, 0x100, 2, &n), bit3::kSuccess);
  ASSERT_EQ(Sim().Read(d, &r8, 0x100, 1, &n), bit3::kSuccess);
  // A 4-byte read that starts at the ROM address returns all ones, even though 0x101 read alone
  // gives 0 below.
  ASSERT_EQ(Sim().Read(d, &r32, 0x100, 4, &n), bit3::kSuccess);
  EXPECT_EQ(r16, 0xffff);
  EXPECT_EQ(r8, 0xff);
  EXPECT_EQ(r32, 0xffffffffu);
  // Its neighbour is ordinary memory that was not written.
  ASSERT_EQ(Sim().Read(d, &r8, 0x101, 1, &n), bit3::kSuccess);
  EXPECT_EQ(r8, 0);
}

TEST_F(SimTest, StatusWordFollowsPowerStickyInitResetAndClear) {
  Use("units=2;unit0.status=0x40020000;unit0.sticky=on;unit1.power=off");
  bt_desc_t sticky = Open(0, bit3::kDeviceA32);
  // The configured word is loaded at open, and ChkErr reports kErrBus for it.
  EXPECT_EQ(Word(sticky), 0x40020000u);
  EXPECT_EQ(Sim().ChkErr(sticky), bit3::kErrBus);
  // With sticky on, Init and ClrErr leave the word as it is. Only Reset brings it back to the
  // transmitter bit alone.
  EXPECT_EQ(Sim().Init(sticky), bit3::kSuccess);
  EXPECT_EQ(Sim().ClrErr(sticky), bit3::kSuccess);
  EXPECT_EQ(Word(sticky), 0x40020000u);
  EXPECT_EQ(Sim().Reset(sticky), bit3::kSuccess);
  EXPECT_EQ(Word(sticky), bit3::kStatusTransmitter);
  EXPECT_EQ(Sim().ChkErr(sticky), bit3::kSuccess);

  bt_desc_t off = Open(1, bit3::kDeviceA32);
  // An unpowered unit shows the transmitter and power bits. Init, Reset and ClrErr succeed without
  // changing them, and every transfer fails with kErrPower.
  EXPECT_EQ(Word(off), bit3::kStatusTransmitter | bit3::kStatusPower);
  EXPECT_EQ(Sim().Init(off), bit3::kSuccess);
  EXPECT_EQ(Sim().Reset(off), bit3::kSuccess);
  EXPECT_EQ(Sim().ClrErr(off), bit3::kSuccess);
  EXPECT_EQ(Word(off), bit3::kStatusTransmitter | bit3::kStatusPower);
  std::uint32_t v = 0;
  std::size_t n = 0;
  EXPECT_EQ(Sim().Read(off, &v, 0, 4, &n), bit3::kErrPower);
  EXPECT_EQ(Sim().Write(off, &v, 0, 4, &n), bit3::kErrPower);

  // A fresh open loads the configured word again.
  Use("units=1;unit0.status=0x00000000");
  bt_desc_t quiet = Open(0, bit3::kDeviceA24);
  // A zero word lacks the transmitter bit, which ChkErr reports. ClrErr leaves the word at 0, but
  // Init sets the transmitter bit.
  EXPECT_EQ(Sim().ChkErr(quiet), bit3::kErrNotTransmitter);
  EXPECT_EQ(Sim().ClrErr(quiet), bit3::kSuccess);
  EXPECT_EQ(Word(quiet), 0u);
  EXPECT_EQ(Sim().Init(quiet), bit3::kSuccess);
  EXPECT_EQ(Word(quiet), bit3::kStatusTransmitter);
}

TEST_F(SimTest, InjectedFaultsCountDownOrStay) {
  // init:2 fails twice and then passes, read:* fails every time, and a bare fail=write fails only
  // once.
  Use("unit0.fail=init:2;unit0.fail=read:*;unit1.fail=write");
  bt_desc_t d = Open(0, bit3::kDeviceA32);
  EXPECT_EQ(Sim().Init(d), bit3::kErrIo);
  EXPECT_EQ(Sim().Init(d), bit3::kErrIo);
  EXPECT_EQ(Sim().Init(d), bit3::kSuccess);
  std::uint32_t v = 0;
  std::size_t n = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Sim().Read(d, &v, 0, 4, &n), bit3::kErrBus);
  // The failed cycle leaves a bus error pending until the adaptor is initialised.
  EXPECT_EQ(Word(d), bit3::kStatusTransmitter | bit3::kStatusBusError);
  // Init clears the pending bus error bit.
  EXPECT_EQ(Sim().Init(d), bit3::kSuccess);
  EXPECT_EQ(Word(d), bit3::kStatusTransmitter);

  bt_desc_t w = Open(1, bit3::kDeviceA32);
  EXPECT_EQ(Sim().Write(w, &v, 0, 4, &n), bit3::kErrBus);
  EXPECT_EQ(Sim().Write(w, &v, 0, 4, &n), bit3::kSuccess);

  // Open flags are honoured.
  bt_desc_t ro = Open(1, bit3::kDeviceA24, bit3::kOpenRead);
  EXPECT_EQ(Sim().Write(ro, &v, 0, 4, &n), bit3::kErrAccess);
  EXPECT_EQ(Sim().Read(ro, &v, 0, 4, &n), bit3::kSuccess);
}

TEST_F(SimTest, DescriptorsAreRejectedOnceClosed) {
  Use("units=1");
  char name[bit3::kDeviceNameSize];
  ASSERT_NE(Sim().GenName(0, bit3::kDeviceA32, name, sizeof name), nullptr);
  EXPECT_EQ(Sim().GenName(0, 9, name, sizeof name), nullptr);
  EXPECT_EQ(Sim().GenName(0, bit3::kDeviceA32, name, 4), nullptr);
  bt_desc_t d = bit3::kBit3NoDesc;
  ASSERT_EQ(Sim().Open(&d, name, bit3::kOpenReadWrite), bit3::kSuccess);
  EXPECT_NE(d, bit3::kBit3NoDesc);
  EXPECT_EQ(Sim().Close(d), bit3::kSuccess);
  // A second Close, kBit3NoDesc, and any call on a closed descriptor all get kErrDescriptor.
  EXPECT_EQ(Sim().Close(d), bit3::kErrDescriptor);
  EXPECT_EQ(Sim().Close(bit3::kBit3NoDesc), bit3::kErrDescriptor);
  std::uint32_t w = 0;
  EXPECT_EQ(Sim().Status(d, &w), bit3::kErrDescriptor);

  // GenName does not check that the unit exists. Open is what reports kErrNoDevice for unit 1
  // under units=1.
  ASSERT_NE(Sim().GenName(1, bit3::kDeviceA32, name, sizeof name), nullptr);
  EXPECT_EQ(Sim().Open(&d, name, bit3::kOpenReadWrite), bit3::kErrNoDevice);
  // A name not made by GenName is rejected as kErrInvalid.
  EXPECT_EQ(Sim().Open(&d, "somewhere else", bit3::kOpenReadWrite), bit3::kErrInvalid);
}

TEST_F(SimTest, ConcurrentPathsKeepTheirOwnWords) {
  Use("units=2");
  constexpr int kThreads = 4;
  std::vector<bt_desc_t> descs;
  // Threads 0 and 2 share unit 0, and threads 1 and 3 share unit 1.
  for (int t = 0; t < kThreads; ++t) descs.push_back(Open(t % 2, bit3::kDeviceA32));
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 2000; ++i) {
        // t << 24 gives each thread its own 16 MiB block, and 2000 words of 4 bytes stay inside
        // it. A mismatch therefore means transfers were mixed up, not that two threads overlapped.
        const std::uint32_t address = (static_cast<std::uint32_t>(t) << 24) + i * 4;
        // The XOR gives each address a different value.
        const std::uint32_t value = address ^ 0xa5a5a5a5u;
        std::uint32_t back = 0;
        std::size_t n = 0;
        Sim().Write(descs[t], &value, address, 4, &n);
        Sim().Read(descs[t], &back, address, 4, &n);
        // Each thread writes only its own counter, so the counters need no lock.
        if (back != value) ++mismatches[t];
      }
    });
  }
  // All threads are joined before the counters are read.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

}  // namespace
