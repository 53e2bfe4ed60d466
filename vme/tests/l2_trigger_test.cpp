/*
 * Tests L2Trigger and L2Crate on the built-in simulator by comparing the exact console lines they
 * write. Building an L2Trigger probes adaptors from unit 0 up, making an L2Crate per unit that
 * opens an A32 and a DPM adaptor. Probing stops at the first unit that is missing, and the lines
 * from that failed probe are expected too. GoodCrate, MissingCrate and Join build the expected
 * lists, and SetUp selects the built-in simulator as vendor.
 */
#include "vme/l2_trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/show.h"
#include "vme/bit3_sim.h"

namespace {

using Lines = std::vector<std::string>;

Lines GoodCrate(int unit) {
  const std::string u = std::to_string(unit);
  return {"I$Creating Object for L2 Crate connected to Bit3 Adapter #" + u,
          "I$New Connection to Bit3 Adapt #" + u + " for Read/Write to A32 Space; Addr Modif 0x0d",
          "I$New Connection to Bit3 Adapt #" + u + " for Read/Write to DPM Space; Addr Modif 0x00"};
}

// For a missing unit the open fails, the A32 connection is reported as failed with modifier 0x00,
// and a close is still tried on the bad descriptor, which adds two more error lines.
Lines MissingCrate(int unit) {
  const std::string u = std::to_string(unit);
  return {"I$Creating Object for L2 Crate connected to Bit3 Adapter #" + u,
          "E$OpenBit3Adaptor/bt_open: No such Bit3 adaptor",
          "E$Failure Opening Access to Bit3 Adaptor #" + u,
          "E$Connection Failed to Bit3 Adapt #" + u + " for Read/Write to A32 Space; Addr Modif 0x00",
          "E$CloseBit3Adaptor/bt_close: Invalid Bit3 descriptor",
          "E$Failure Closing Access to Bit3 Adaptor #" + u};
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class L2TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override { bit3::UseBit3Vendor(&bit3::Bit3SimApi()); }
  void Use(const std::string& config) {
    ASSERT_TRUE(bit3::Bit3Simulator::Instance().Configure(config).empty()) << config;
  }
  output::ScopedCapture cap;
};

TEST_F(L2TriggerTest, ProbingStopsAtTheFirstMissingAdaptor) {
  struct Case {
    const char* config;
    Lines lines;
    int crates;
  };
  // units=8 ends after six crates with no failed probe, so probing also has an upper limit.
  const Case cases[] = {
      {"units=2", Join({GoodCrate(0), GoodCrate(1), MissingCrate(2)}), 2},
      {"units=0", MissingCrate(0), 0},
      {"units=1", Join({GoodCrate(0), MissingCrate(1)}), 1},
      {"units=8", Join({GoodCrate(0), GoodCrate(1), GoodCrate(2), GoodCrate(3), GoodCrate(4), GoodCrate(5)}), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Use(c.config);
    // Cleared after Use so only the constructor's lines are compared.
    cap.Clear();
    {
      L2Trigger trigger;
      EXPECT_EQ(cap.Texts(), c.lines);
      EXPECT_EQ(trigger.CrateCount(), c.crates);
      for (int unit = 0; unit < L2Trigger::kMaxCrates; ++unit) {
        L2Crate* crate = trigger.crate(unit);
        // A crate exists exactly for the units below the count.
        ASSERT_EQ(crate != nullptr, unit < c.crates) << unit;
        if (crate == nullptr) continue;
        EXPECT_EQ(crate->state(), CrateState::Ok);
        EXPECT_EQ(crate->statusText(), " Bit3 Adaptor Detected");
        EXPECT_EQ(crate->unit(), unit);
        EXPECT_EQ(crate->a32Adaptor()->addressModifier(), 0x0D);
      }
      // Cleared before the scope ends so the check below sees only the lines written on
      // destruction.
      cap.Clear();
    }
    // Working crates close without a word.
    EXPECT_TRUE(cap.Texts().empty());
  }
}

TEST_F(L2TriggerTest, UnpoweredCrateStaysAndProbingGoesOn) {
  // The unpowered unit 1 is kept in state Ok with both adaptors at status 2, and probing goes on
  // until unit 3 is found missing, which gives a count of 3.
  Use("units=3;unit1.power=off");
  cap.Clear();
  L2Trigger trigger;
  EXPECT_EQ(trigger.CrateCount(), 3);
  L2Crate* off = trigger.crate(1);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->state(), CrateState::Ok);
  EXPECT_EQ(off->a32Adaptor()->GetStatus(), 2);
  EXPECT_EQ(off->dpmAdaptor()->GetStatus(), 2);
  const Lines texts = cap.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "E$Connection Failed to Bit3 Adapt #1 for Read/Write to A32 Space; Addr Modif 0x0d"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "I$Creating Object for L2 Crate connected to Bit3 Adapter #3"),
            texts.end());
}

TEST_F(L2TriggerTest, CrateWithoutUsableA32PathFails) {
  // A failing set_info makes the A32 path unusable. The crate is marked Failed and no DPM adaptor
  // is made.
  Use("units=2;unit1.fail=set_info");
  cap.Clear();
  L2Crate crate(1);
  EXPECT_EQ(crate.state(), CrateState::Failed);
  EXPECT_EQ(crate.statusText(), " Bit3 Adaptor Not Detected");
  EXPECT_EQ(crate.dpmAdaptor(), nullptr);
}

TEST_F(L2TriggerTest, ProcessTriggerIsCreatedOnce) {
  Use("units=1");
  // Expects that no earlier test in this process created the trigger.
  EXPECT_EQ(GetL2Trigger(), nullptr);
  EXPECT_EQ(CreateL2Trigger(), 0);
  L2Trigger* first = GetL2Trigger();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->CrateCount(), 1);
  cap.Clear();
  // A second call returns 1, keeps the same object and writes nothing.
  EXPECT_EQ(CreateL2Trigger(), 1);
  EXPECT_EQ(GetL2Trigger(), first);
  EXPECT_TRUE(cap.Texts().empty());
}

}  // namespace
