/*
 * Tests how the Bit3 vendor backend is chosen and used. With TAVO_BIT3_LIBRARY set,
 * UseBit3Vendor(nullptr) picks the library named there, and Bit3Adaptor then works through
 * whatever Bit3Vendor() returns. SetUp gives the built-in simulator two units and empty memory,
 * and TearDown puts the built-in API back so a loaded or failed library never reaches later tests.
 * The cases cover a simulator library that keeps its own settings and memory, a path that cannot
 * be loaded, and a library lacking the entry points.
 */
#include "vme/bit3_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "output/show.h"
#include "testing/scoped_env.h"
#include "vme/bit3_adaptor.h"
#include "vme/bit3_sim.h"

namespace {

using Lines = std::vector<std::string>;

// Chooses the backend from the environment as start-up does, and puts the
// built-in simulator back afterwards.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Configure returns the items it refused, so an empty result means units=2 is in force.
    ASSERT_TRUE(bit3::Bit3Simulator::Instance().Configure("units=2").empty());
    bit3::Bit3Simulator::Instance().ClearMemory();
  }
  void TearDown() override { bit3::UseBit3Vendor(&bit3::Bit3SimApi()); }
  void ChooseWith(const char* library) {
    setenv("TAVO_BIT3_LIBRARY", library, 1);
    // The setenv above must come first, because this call is where the environment is read to make
    // the choice.
    bit3::UseBit3Vendor(nullptr);
  }
  // The backend settings are the test's own; those of the environment come back afterwards.
  test_support::ScopedEnv library_setting_{"TAVO_BIT3_LIBRARY", nullptr};
  test_support::ScopedEnv sim_setting_{"TAVO_BIT3_SIM", nullptr};
  output::ScopedCapture cap;
};

TEST_F(LoaderTest, LoadedLibraryServesTheAdaptors) {
  // Set before the library is chosen: the library takes its own unit count from here, while the
  // built-in simulator keeps units=2.
  setenv("TAVO_BIT3_SIM", "units=1", 1);
  ChooseWith(TAVO_BIT3SIM_LIBRARY);
  const bit3::Bit3Api& loaded = bit3::Bit3Vendor();
  // A different table address shows that the library replaced the built-in API.
  ASSERT_NE(&loaded, &bit3::Bit3SimApi());

  const std::uint32_t value = 0xcafef00d;
  {
    Bit3Adaptor adaptor(0, Bit3Space::A32, Bit3Privilege::Supervisory, Bit3Cycle::Data,
                        Bit3AccessMode::ReadWrite);
    EXPECT_EQ(adaptor.GetStatus(), 0);
    EXPECT_EQ(adaptor.WriteVmeReg(0x1C020000, &value, 4), 0);
    std::uint32_t back = 0;
    EXPECT_EQ(adaptor.ReadVmeReg(0x1C020000, &back, 4), 0);
    EXPECT_EQ(back, value);
  }
  EXPECT_EQ(cap.Texts(), (Lines{"I$Using Bit3 Vendor Library <" TAVO_BIT3SIM_LIBRARY ">",
                                "I$New Connection to Bit3 Adapt #0 for Read/Write to A32 Space; Addr Modif 0x0d"}));

  // The library read its own TAVO_BIT3_SIM (one adaptor) and keeps its own
  // memory: the simulator built into the program saw nothing.
  cap.Clear();
  {
    Bit3Adaptor second(1, Bit3Space::A32, Bit3Privilege::Supervisory, Bit3Cycle::Data,
                       Bit3AccessMode::ReadWrite);
    // Adaptor 1 exists in the built-in simulator, so status 1 here shows that the library's
    // one-unit setting is the one in force.
    EXPECT_EQ(second.GetStatus(), 1);
  }
  EXPECT_EQ(cap.Texts().at(0), "E$OpenBit3Adaptor/bt_open: No such Bit3 adaptor");

  // Back on the built-in API, the address the library wrote still reads 0, because the two
  // memories are separate.
  bit3::UseBit3Vendor(&bit3::Bit3SimApi());
  Bit3Adaptor builtin(0, Bit3Space::A32, Bit3Privilege::Supervisory, Bit3Cycle::Data,
                      Bit3AccessMode::ReadWrite);
  std::uint32_t seen = 1;
  EXPECT_EQ(builtin.ReadVmeReg(0x1C020000, &seen, 4), 0);
  EXPECT_EQ(seen, 0u);
}

TEST_F(LoaderTest, UnloadableLibraryLeavesNoAdaptor) {
  ChooseWith("/nonexistent/libbit3_vendor.so");
  {
    Bit3Adaptor adaptor(0, Bit3Space::A32, Bit3Privilege::Supervisory, Bit3Cycle::Data,
                        Bit3AccessMode::ReadWrite);
    EXPECT_EQ(adaptor.GetStatus(), 1);
  }
  const Lines texts = cap.Texts();
  ASSERT_GE(texts.size(), 4u);
  // The tail of the load error comes from the system loader and varies, so rfind(..., 0) == 0
  // checks only the start.
  EXPECT_EQ(texts[0].rfind("E$Bit3 Vendor Library </nonexistent/libbit3_vendor.so>: Could not load: ", 0), 0u)
      << texts[0];
  EXPECT_EQ(texts[1], "E$No Bit3 Adaptor can be used in this run");
  EXPECT_EQ(texts[2], "E$OpenBit3Adaptor/bt_open: Bit3 vendor library not loaded");
  EXPECT_EQ(texts[3], "E$Failure Opening Access to Bit3 Adaptor #0");
}

TEST_F(LoaderTest, LibraryWithoutTheEntryPointsIsRefused) {
  bit3::Bit3Api api{};
  // libc loads but has none of the Bit3 names. The loader returns 1 with one line per missing
  // entry point, 13 in all, and api.open stays null.
  EXPECT_EQ(bit3::LoadBit3Library("libc.so.6", api), 1);
  const Lines texts = cap.Texts();
  ASSERT_EQ(texts.size(), 13u);
  EXPECT_EQ(texts[0], "E$Bit3 Vendor Library <libc.so.6>: Missing Entry Point bt_gen_name");
  EXPECT_EQ(texts[12], "E$Bit3 Vendor Library <libc.so.6>: Missing Entry Point bt_strerror");
  EXPECT_EQ(api.open, nullptr);

  cap.Clear();
  // The same table is reused. A good library loads without a word and fills in strerror.
  EXPECT_EQ(bit3::LoadBit3Library(TAVO_BIT3SIM_LIBRARY, api), 0);
  EXPECT_TRUE(cap.Texts().empty());
  EXPECT_NE(api.strerror, nullptr);
}

}  // namespace
