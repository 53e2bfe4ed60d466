// Bit3Adaptor: one open access path through one Bit3 Model 617 adaptor into
// one VME address space of the crate cabled to it.
//
// Every vendor failure is written where it happens (ShowError, "E$") as
// routine name, "/", vendor operation, ": " and the vendor's text; progress of
// initialisation is written with ShowText ("I$"). Nothing is thrown.
//
// Not thread safe and without a lock: an object is used by one thread at a
// time (start-up, the VME IO executor and the Direct VME Access tool all run
// on the main thread). Several objects may be open on one adaptor at once,
// one per address space.
#pragma once

#include <cstdint>
#include <string>

#include "vme/bit3_api.h"

enum class Bit3Space : int { A16 = 0, A24 = 1, A32 = 2, DPM = 3 };
enum class Bit3Privilege : int { Supervisory = 0, NonPrivileged = 1 };
enum class Bit3Cycle : int { Program = 0, Data = 1 };
enum class Bit3AccessMode : int { Read = 0, Write = 1, ReadWrite = 2 };

// "A16", "A24", "A32", "DPM"; "A??" for any other value.
const char* Bit3SpaceText(Bit3Space space);
// "Read", "Write", "Read/Write"; "RW??" for any other value.
const char* Bit3AccessModeText(Bit3AccessMode mode);
// VME address modifier for space, privilege and cycle; 0 when none applies
// (A16 program cycles, DPM, values out of range).
int Bit3AddressModifier(Bit3Space space, Bit3Privilege privilege, Bit3Cycle cycle);

class Bit3Adaptor {
 public:
  // Builds the device name, opens it and initialises the adaptor, then writes
  // the connection line ("New Connection to ..." or "Connection Failed to ...").
  // The object always exists afterwards; look at GetStatus.
  Bit3Adaptor(int unit, Bit3Space space, Bit3Privilege privilege, Bit3Cycle cycle,
              Bit3AccessMode accessMode);
  // Closes the path (also when it never opened) and reports a failed close.
  ~Bit3Adaptor();

  Bit3Adaptor(const Bit3Adaptor&) = delete;
  Bit3Adaptor& operator=(const Bit3Adaptor&) = delete;

  // 0 usable, 1 failed, 2 opened but the initialisation at construction failed.
  int GetStatus() const { return status_; }

  // The steps of the construction sequence; each returns 0 on success,
  // nonzero on failure, and rewrites the status as its routine describes.
  int BuildBit3AdaptorName();
  int OpenBit3Adaptor();
  int CloseBit3Adaptor();
  // One bt_init and at most one bt_reset; silent when the status is clean.
  int InitBit3Adaptor();
  // Reports every error bit of the status word, in a fixed order. 0 = clean.
  int CheckBit3Status();
  // bt_clrerr, falling back to InitBit3Adaptor. 0 when the adaptor is clear.
  int ClearBit3Status();
  // 0 when the remote crate is powered and cabled.
  int Bit3Powered();

  // One vendor transfer of byteCount bytes (1, 2 or 4: a D8, D16 or D32
  // cycle) between buffer and vmeAddress, followed by InitBit3Adaptor.
  // 0 on success, 1 on failure.
  int ReadVmeReg(std::uint32_t vmeAddress, void* buffer, int byteCount);
  int WriteVmeReg(std::uint32_t vmeAddress, const void* buffer, int byteCount);

  // No memory-mapped window is offered: always nullptr. Use ReadVmeReg and
  // WriteVmeReg instead.
  void* MapVmeWindow(std::uint32_t vmeAddress, std::uint32_t length, int flags);
  // Does nothing; returns the status.
  int UnmapVmeWindow(void* window, std::uint32_t length);

  // The vendor's text for code; "<bt_strerror failed to retrieve bit3 error
  // string>" when the vendor gives none.
  std::string GetBit3ErrorText(bt_error_t code);

  int unit() const { return unit_; }
  Bit3Space space() const { return space_; }
  Bit3Privilege privilege() const { return privilege_; }
  Bit3Cycle cycle() const { return cycle_; }
  Bit3AccessMode accessMode() const { return accessMode_; }
  // Modifier chosen by OpenBit3Adaptor; 0 when none was chosen.
  int addressModifier() const { return addressModifier_; }
  const char* deviceName() const { return deviceName_; }

 private:
  // "Bit3 Adaptor #" + unit.
  std::string AdaptorText() const;
  // bt_close of the handle; 0 when the vendor closed it, else 1 after the
  // error line. The handle holds no descriptor afterwards.
  int CloseHandle();

  char deviceName_[bit3::kDeviceNameSize] = {};
  int status_ = 0;
  int unit_;
  Bit3Space space_;
  Bit3Privilege privilege_;
  Bit3Cycle cycle_;
  int addressModifier_ = 0;
  Bit3AccessMode accessMode_;
  bt_desc_t handle_ = bit3::kBit3NoDesc;
};
