// The crate simulator: the built-in backend of the Bit3 vendor seam.
//
// It stands for the adaptors of the PC, their cables, the power of the crates
// behind them and the VME memory of each crate: A16 (64 KiB), A24 (16 MiB),
// A32 (4 GiB, allocated as it is written) and the adaptor's dual-port memory
// (128 KiB). Memory is byte-addressed and big-endian as on VME; it belongs to
// the adaptor and space, so every open of the same unit and space sees the
// same bytes, for the life of the process (or until ClearMemory).
//
// The adaptor status word lives per unit. Every bt_open loads the configured
// word (so each new access path meets the configured fault); bt_init clears
// the error bits and sets the transmitter bit, bt_reset does the same and also
// clears sticky errors, bt_clrerr clears non-sticky error bits. The power bit
// of an unpowered crate never clears, and its transfers fail. A transfer
// failure injected by the configuration leaves a remote bus error pending.
//
// Configuration, items separated by ";":
//   units=N              adaptors 0..N-1 exist (default 2, 0 = none)
//   unitU.power=off      crate U unpowered
//   unitU.status=0xWORD  status word after open (default 0x00020000)
//   unitU.sticky=on      status errors survive bt_init and bt_clrerr
//   unitU.fail=OP[:N]    the next N calls of OP fail (N default 1, * always)
//   unitU.rom=0xADDR     writes there are ignored, reads give all ones
// OP is one of gen_name open close set_info status chkerr clrerr init reset
// read write strerror.
//
// Thread safe: every operation locks the simulator's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vme/bit3_api.h"

namespace bit3 {

class Bit3Simulator {
 public:
  enum Op { kGenName, kOpen, kClose, kSetInfo, kStatus, kChkErr, kClrErr, kInit, kReset, kRead,
            kWrite, kStrError, kOpCount };
  static constexpr int kMaxUnits = 16;
  static constexpr int kSpaceCount = 4;  // indexed by logical device code
  static constexpr int kFailAlways = -1;

  struct UnitConfig {
    bool powered = true;
    std::uint32_t status = kStatusTransmitter;
    bool sticky = false;
    int fails[kOpCount] = {};  // calls still to fail; kFailAlways for every call
    std::set<std::uint32_t> rom;
  };
  struct Config {
    int units = 2;
    UnitConfig unit[kMaxUnits];
  };

  // The simulator of this process (of this library when built as one).
  static Bit3Simulator& Instance();

  // Parses text into config. Returns one entry per malformed item, each
  // "<item>: reason"; config is meaningful only when none is returned.
  static std::vector<std::string> Parse(const std::string& text, Config& config);

  // Applies text (see above), or the defaults when any item is malformed.
  // Fault counters and status words start afresh; memory and open
  // descriptors are kept. Returns the malformed items.
  std::vector<std::string> Configure(const std::string& text);
  // True once Configure has run.
  bool configured() const;
  // Forgets the contents of every VME space.
  void ClearMemory();

  // The bt_* operations (see bit3_api.h for the arguments).
  char* GenName(int unit, int logical_device, char* name, std::size_t name_size);
  bt_error_t Open(bt_desc_t* desc, const char* name, int access_flags);
  bt_error_t Close(bt_desc_t desc);
  bt_error_t GetInfo(bt_desc_t desc, int setting, unsigned long* value);
  bt_error_t SetInfo(bt_desc_t desc, int setting, unsigned long value);
  bt_error_t ChkErr(bt_desc_t desc);
  bt_error_t ClrErr(bt_desc_t desc);
  bt_error_t Status(bt_desc_t desc, std::uint32_t* word);
  bt_error_t Init(bt_desc_t desc);
  bt_error_t Reset(bt_desc_t desc);
  bt_error_t Read(bt_desc_t desc, void* buffer, std::uint32_t address, std::size_t count,
                  std::size_t* transferred);
  bt_error_t Write(bt_desc_t desc, const void* buffer, std::uint32_t address, std::size_t count,
                   std::size_t* transferred);
  char* StrError(bt_desc_t desc, bt_error_t code, const char* prefix, char* buffer,
                 std::size_t size);

 private:
  static constexpr std::uint32_t kPageSize = 4096;
  struct Space {
    std::map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> pages;  // by page number
  };
  struct Desc {
    int unit;
    int device;  // logical device code
    int flags;
    std::map<int, unsigned long> settings;
  };

  Bit3Simulator() = default;
  void ApplyLocked(const Config& config);
  bool TakeFaultLocked(int unit, Op op);
  bt_error_t FailLocked(int unit, bt_error_t code);
  Desc* FindLocked(bt_desc_t desc);
  bt_error_t CheckDescLocked(bt_desc_t desc, Op op, Desc** found);
  std::uint32_t CleanWordLocked(int unit) const;
  std::uint8_t PeekLocked(Space& space, std::uint32_t address);
  void PokeLocked(Space& space, std::uint32_t address, std::uint8_t value);
  bt_error_t TransferLocked(bt_desc_t desc, Op op, std::uint8_t* bytes, std::uint32_t address,
                            std::size_t count);

  mutable std::mutex mutex_;
  bool configured_ = false;                        // guarded by mutex_
  Config config_;                                  // guarded by mutex_
  std::uint32_t word_[kMaxUnits] = {};             // guarded by mutex_
  std::map<bt_desc_t, Desc> descs_;                // guarded by mutex_
  bt_desc_t nextDesc_ = kBit3NoDesc + 1;           // guarded by mutex_
  int lastFailedUnit_ = -1;                        // guarded by mutex_
  Space memory_[kMaxUnits][kSpaceCount];           // guarded by mutex_
};

// The bt_* entry points of Bit3Simulator::Instance() as an operation table.
const Bit3Api& Bit3SimApi();

}  // namespace bit3
