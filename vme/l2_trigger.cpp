/*
 * Probes Bit3 adaptors at start-up. Each L2Crate opens an A32 path, then a DPM path, and maps a
 * 4096-byte window through each. L2Trigger builds crates from unit 0 upward until one fails, and
 * the single L2Trigger is published through an atomic pointer that any thread can read.
 */
#include "vme/l2_trigger.h"

#include <atomic>

#include "util/number.h"
#include "output/show.h"

L2Crate::L2Crate(int unit) : unit_(unit) {
  ShowText("Creating Object for L2 Crate connected to Bit3 Adapter #" + FormatSigned(unit_));

  // Status 2 (opened, initialisation failed, e.g. crate powered off) still
  // counts as an adaptor that is there.
  a32Adaptor_ = std::make_unique<Bit3Adaptor>(unit_, Bit3Space::A32, Bit3Privilege::Supervisory,
                                              Bit3Cycle::Data, Bit3AccessMode::ReadWrite);
  // GetStatus 1 means the open failed; 0 and 2 let construction continue.
  if (a32Adaptor_->GetStatus() != 1) {
    dpmAdaptor_ = std::make_unique<Bit3Adaptor>(unit_, Bit3Space::DPM, Bit3Privilege::Supervisory,
                                                Bit3Cycle::Data, Bit3AccessMode::ReadWrite);
    if (dpmAdaptor_->GetStatus() != 1) {
      a32Window_ = a32Adaptor_->MapVmeWindow(kA32WindowAddress, kWindowLength, 0);
      dpmWindow_ = dpmAdaptor_->MapVmeWindow(0, kWindowLength, 0);
      state_ = CrateState::Ok;
      statusText_ = " Bit3 Adaptor Detected";
      return;
    }
  }
  // Paths already opened stay owned here and are closed by the destructor.
  state_ = CrateState::Failed;
  statusText_ = " Bit3 Adaptor Not Detected";
}

L2Crate::~L2Crate() {
  if (a32Adaptor_) a32Adaptor_->UnmapVmeWindow(a32Window_, kWindowLength);
  if (dpmAdaptor_) dpmAdaptor_->UnmapVmeWindow(dpmWindow_, kWindowLength);
  a32Adaptor_.reset();
  dpmAdaptor_.reset();
}

L2Trigger::L2Trigger() {
  for (int unit = 0; unit < kMaxCrates; ++unit) {
    crates_[unit] = std::make_unique<L2Crate>(unit);
    // A failed crate is destroyed at once and later units are never probed, so kept crates always
    // occupy indices 0 to CrateCount()-1.
    if (crates_[unit]->state() != CrateState::Ok) {
      crates_[unit].reset();
      break;
    }
  }
}

L2Trigger::~L2Trigger() = default;

L2Crate* L2Trigger::crate(int unit) const {
  if (unit < 0 || unit >= kMaxCrates) return nullptr;
  return crates_[unit].get();
}

int L2Trigger::CrateCount() const {
  int count = 0;
  for (const auto& c : crates_) count += c != nullptr;
  return count;
}

namespace {

std::atomic<L2Trigger*>& TheL2Trigger() {
  static std::atomic<L2Trigger*> trigger{nullptr};
  return trigger;
}

}  // namespace

int CreateL2Trigger() {
  // The pointer is stored only after the constructor has probed the adaptors, so GetL2Trigger
  // never returns a half-built trigger.
  if (TheL2Trigger().load() != nullptr) return 1;
  // Lives until the process ends; it is never deleted.
  TheL2Trigger().store(new L2Trigger());
  return 0;
}

L2Trigger* GetL2Trigger() { return TheL2Trigger().load(); }
