// The crate simulator in place of the vendor library while the object lives,
// for the tests of VME access and of what runs on it.
#pragma once

#include <string>
#include <vector>

#include "vme/bit3_api.h"
#include "vme/bit3_sim.h"

namespace test_support {

class SimulatedCrates {
 public:
  // Makes the simulator the backend of the process, configured by config
  // (as TAVO_BIT3_SIM, e.g. "units=2"), with every VME space cleared.
  explicit SimulatedCrates(const std::string& config) {
    bit3::UseBit3Vendor(&bit3::Bit3SimApi());
    refused_ = bit3::Bit3Simulator::Instance().Configure(config);
    bit3::Bit3Simulator::Instance().ClearMemory();
  }
  // Puts the simulator's defaults back and lets the next access choose the
  // backend from the environment again. No adaptor object may be open then.
  ~SimulatedCrates() {
    bit3::Bit3Simulator::Instance().Configure("");
    bit3::UseBit3Vendor(nullptr);
  }
  SimulatedCrates(const SimulatedCrates&) = delete;
  SimulatedCrates& operator=(const SimulatedCrates&) = delete;

  // The items of config the simulator refused; empty when it took them all.
  const std::vector<std::string>& refused() const { return refused_; }

 private:
  std::vector<std::string> refused_;
};

}  // namespace test_support
