// The L2 crate objects: one L2Crate per Bit3 adaptor that can be opened, all
// owned by the single L2Trigger of the process.
//
// The L2Trigger is made once at start-up (CreateL2Trigger) on the main thread
// and never deleted. Neither class has a lock: after start-up nothing changes
// them, and the operator tools open access paths of their own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vme/bit3_adaptor.h"

enum class CrateState : int { Ok = 0, Failed = 1 };

// The crate behind one adaptor: an access path into its A32 space and one
// into the adaptor's dual-port memory.
class L2Crate {
 public:
  static constexpr std::uint32_t kA32WindowAddress = 0x1C020000;
  static constexpr std::uint32_t kWindowLength = 4096;

  // Writes the creation line, then opens the A32 path and, when that is
  // usable (status 0 or 2), the DPM path. Main thread.
  explicit L2Crate(int unit);
  // Releases the windows, then closes the A32 path and the DPM path.
  ~L2Crate();

  L2Crate(const L2Crate&) = delete;
  L2Crate& operator=(const L2Crate&) = delete;

  CrateState state() const { return state_; }
  // " Bit3 Adaptor Detected" or " Bit3 Adaptor Not Detected".
  const std::string& statusText() const { return statusText_; }
  int unit() const { return unit_; }
  // The crate's paths; nullptr when not created.
  Bit3Adaptor* a32Adaptor() const { return a32Adaptor_.get(); }
  Bit3Adaptor* dpmAdaptor() const { return dpmAdaptor_.get(); }

 private:
  CrateState state_ = CrateState::Failed;
  std::string statusText_;
  int unit_;
  std::unique_ptr<Bit3Adaptor> a32Adaptor_;
  std::unique_ptr<Bit3Adaptor> dpmAdaptor_;
  void* a32Window_ = nullptr;
  void* dpmWindow_ = nullptr;
};

class L2Trigger {
 public:
  static constexpr int kMaxCrates = 6;

  // Probes adaptors 0 to 5 in order, keeping one crate per adaptor and
  // stopping at the first crate that fails. Never fails. Main thread.
  L2Trigger();
  ~L2Trigger();

  L2Trigger(const L2Trigger&) = delete;
  L2Trigger& operator=(const L2Trigger&) = delete;

  // Crate of unit, nullptr when there is none.
  L2Crate* crate(int unit) const;
  // Number of crates kept.
  int CrateCount() const;

 private:
  std::array<std::unique_ptr<L2Crate>, kMaxCrates> crates_;
};

// Start-up: creates the L2Trigger of the process, which probes the adaptors
// and writes its own lines. 0 when created; 1 (and nothing done) when it
// already exists. Main thread, once.
int CreateL2Trigger();
// The L2Trigger of the process; nullptr before CreateL2Trigger. Any thread.
L2Trigger* GetL2Trigger();
