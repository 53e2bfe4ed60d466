/*
 * Drives one VME bus adaptor through a table of vendor calls. The constructor builds the device
 * name, opens the device and initializes it in that order, then reports the connection, and the
 * destructor closes the descriptor. The member status_ is shared: the constructor,
 * CheckBit3Status, Bit3Powered and InitBit3Adaptor reset it to 0, and faults in the setup and
 * status methods set it to 1. Each register read or write is followed by InitBit3Adaptor, which
 * checks the status and escalates to a vendor init and then a remote reset. GetBit3ErrorText turns
 * vendor codes into text and passes the current descriptor along.
 */
#include "vme/bit3_adaptor.h"

#include "util/number.h"
#include "output/show.h"

namespace {

// Address modifiers by space (A16, A24, A32) and by privilege and cycle
// (Supervisory Program, Supervisory Data, NonPrivileged Program,
// NonPrivileged Data); 0 where none exists.
constexpr int kModifiers[3][4] = {
    {0x00, 0x2D, 0x00, 0x29},
    {0x3E, 0x3D, 0x3A, 0x39},
    {0x0E, 0x0D, 0x0A, 0x09},
};

// GetBit3ErrorText returns this when the vendor's strerror gives null.
constexpr char kNoErrorText[] = "<bt_strerror failed to retrieve bit3 error string>";

struct StatusBit {
  std::uint32_t bit;
  bool errorWhenSet;  // the transmitter bit is an error when clear
  const char* text;
};
// CheckBit3Status walks every row and reports each bit whose state equals errorWhenSet, so one
// status word can produce several messages.
constexpr StatusBit kStatusBits[] = {
    {bit3::kStatusTransmitter, false, "CheckBit3Status: Local node is NOT transmitter "},
    {bit3::kStatusRemoteReset, true, "CheckBit3Status: Remote bus was reset "},
    {bit3::kStatusPower, true, "CheckBit3Status: Remote bus power off or cable "},
    {bit3::kStatusLrc, true, "CheckBit3Status: Logitudinal Redundancy Check error "},
    {bit3::kStatusTimeout, true, "CheckBit3Status: Interface timeout "},
    {bit3::kStatusBusError, true, "CheckBit3Status: Remote bus error "},
    {bit3::kStatusParity, true, "CheckBit3Status: Interface parity error "},
};

}  // namespace

const char* Bit3SpaceText(Bit3Space space) {
  switch (space) {
    case Bit3Space::A16: return "A16";
    case Bit3Space::A24: return "A24";
    case Bit3Space::A32: return "A32";
    case Bit3Space::DPM: return "DPM";
  }
  return "A??";
}

const char* Bit3AccessModeText(Bit3AccessMode mode) {
  switch (mode) {
    case Bit3AccessMode::Read: return "Read";
    case Bit3AccessMode::Write: return "Write";
    case Bit3AccessMode::ReadWrite: return "Read/Write";
  }
  return "RW??";
}

int Bit3AddressModifier(Bit3Space space, Bit3Privilege privilege, Bit3Cycle cycle) {
  const int s = static_cast<int>(space);
  const int p = static_cast<int>(privilege);
  const int c = static_cast<int>(cycle);
  // Values outside the 3 by 4 table give 0, the same result as a combination that has no modifier.
  if (s < 0 || s > 2 || p < 0 || p > 1 || c < 0 || c > 1) return 0;
  // For example, privilege 1 with cycle 0 selects column 2.
  return kModifiers[s][p * 2 + c];
}

Bit3Adaptor::Bit3Adaptor(int unit, Bit3Space space, Bit3Privilege privilege, Bit3Cycle cycle,
                         Bit3AccessMode accessMode)
    : unit_(unit), space_(space), privilege_(privilege), cycle_(cycle), accessMode_(accessMode) {
  status_ = 0;
  // Each step runs only when the one before it succeeded; a name or open failure gives status 1,
  // an initialization failure 2.
  if (BuildBit3AdaptorName() != 0) {
    ShowError("Failure Building Device Name for " + AdaptorText());
    status_ = 1;
  } else if (OpenBit3Adaptor() != 0) {
    ShowError("Failure Opening Access to " + AdaptorText());
    status_ = 1;
  } else if (InitBit3Adaptor() != 0) {
    ShowError("Failure Initializing " + AdaptorText());
    status_ = 2;
  }

  // The summary is built whether or not setup failed, with addressModifier_ in hexadecimal padded
  // to two digits.
  const std::string connection = "Bit3 Adapt #" + FormatSigned(unit_) + " for " +
                                 Bit3AccessModeText(accessMode_) + " to " + Bit3SpaceText(space_) +
                                 " Space; Addr Modif " +
                                 FormatNumber(static_cast<std::uint32_t>(addressModifier_), 2, 16, '0');
  if (status_ == 0) {
    ShowText("New Connection to " + connection);
  } else {
    ShowError("Connection Failed to " + connection);
  }
}

Bit3Adaptor::~Bit3Adaptor() {
  // Judged by the close itself: an object that failed earlier but closes
  // cleanly has nothing to report here.
  if (CloseHandle() != 0) {
    ShowError("Failure Closing Access to " + AdaptorText());
    status_ = 1;
  }
}

std::string Bit3Adaptor::AdaptorText() const { return "Bit3 Adaptor #" + FormatSigned(unit_); }

std::string Bit3Adaptor::GetBit3ErrorText(bt_error_t code) {
  char text[bit3::kErrorTextSize] = {};
  // The current handle_ goes to the vendor together with the code; the buffer starts zeroed.
  if (bit3::Bit3Vendor().strerror(handle_, code, "", text, sizeof text) == nullptr) {
    return kNoErrorText;
  }
  // Forces a terminator in case the vendor filled the whole buffer.
  text[sizeof text - 1] = '\0';
  return text;
}

int Bit3Adaptor::BuildBit3AdaptorName() {
  int device;
  switch (space_) {
    case Bit3Space::A16: device = bit3::kDeviceA16; break;
    case Bit3Space::A24: device = bit3::kDeviceA24; break;
    case Bit3Space::A32: device = bit3::kDeviceA32; break;
    case Bit3Space::DPM: device = bit3::kDeviceDpm; break;
    default:
      ShowError("BuildBit3AdaptorName/AccessType: Undefined Resource Type");
      status_ = 1;
      return 1;
  }
  if (bit3::Bit3Vendor().gen_name(unit_, device, deviceName_, sizeof deviceName_) == nullptr) {
    ShowError("BuildBit3AdaptorName/bt_gen_name: Error, returned NULL pointer ");
    status_ = 1;
    return 1;
  }
  deviceName_[sizeof deviceName_ - 1] = '\0';
  // Returns status_, which the constructor zeroed just before the call.
  return status_;
}

int Bit3Adaptor::OpenBit3Adaptor() {
  const bit3::Bit3Api& bt = bit3::Bit3Vendor();
  int flags;
  switch (accessMode_) {
    case Bit3AccessMode::Read: flags = bit3::kOpenRead; break;
    case Bit3AccessMode::Write: flags = bit3::kOpenWrite; break;
    case Bit3AccessMode::ReadWrite: flags = bit3::kOpenReadWrite; break;
    default:
      ShowError("BuildBit3AdaptorName/AccessMode: Undefined Access Mode");
      status_ = 1;
      return 1;
  }

  // Opened into a local: a failed open must leave the handle at its
  // no-descriptor value, whatever the vendor wrote.
  bt_desc_t opened = bit3::kBit3NoDesc;
  if (bt_error_t err = bt.open(&opened, deviceName_, flags)) {
    ShowError("OpenBit3Adaptor/bt_open: " + GetBit3ErrorText(err));
    status_ = 1;
    return 1;
  }
  // From here on handle_ is held: later setting failures make the open return 1, but the
  // destructor still closes the descriptor.
  handle_ = opened;

  unsigned long current = 0;
  bt.get_info(handle_, bit3::kInfoSwap, &current);
  // A setting failure is reported and recorded in status_ but does not stop the remaining
  // settings.
  if (bt_error_t err = bt.set_info(handle_, bit3::kInfoSwap, bit3::kSwapValue)) {
    ShowError("OpenBit3Adaptor/bt_set_info(SWAP): " + GetBit3ErrorText(err));
    status_ = 1;
  }

  bt.get_info(handle_, bit3::kInfoMmapAmod, &current);
  bt.get_info(handle_, bit3::kInfoPioAmod, &current);
  // For DPM the value is computed but not applied.
  addressModifier_ = Bit3AddressModifier(space_, privilege_, cycle_);

  if (space_ != Bit3Space::DPM) {
    // 0 means the table has no modifier for this combination, and the vendor's current modifier
    // stays in place.
    if (addressModifier_ == 0) {
      ShowError("Unsupported Address Modifier Requested: Using Bit3 Default.");
      status_ = 1;
    } else {
      const unsigned long modifier = static_cast<unsigned long>(addressModifier_);
      if (bt_error_t err = bt.set_info(handle_, bit3::kInfoMmapAmod, modifier)) {
        ShowError("OpenBit3Adaptor/bt_set_info(MMAP_AMOD): " + GetBit3ErrorText(err));
        status_ = 1;
      }
      if (bt_error_t err = bt.set_info(handle_, bit3::kInfoPioAmod, modifier)) {
        ShowError("OpenBit3Adaptor/bt_set_info(PIO_AMOD): " + GetBit3ErrorText(err));
        status_ = 1;
      }
    }
  }

  bt.get_info(handle_, bit3::kInfoBlock, &current);
  if (bt_error_t err = bt.set_info(handle_, bit3::kInfoBlock, 0)) {
    ShowError("OpenBit3Adaptor/bt_set_info(BLOCK): " + GetBit3ErrorText(err));
    status_ = 1;
  }
  return status_;
}

int Bit3Adaptor::CloseHandle() {
  const bt_error_t err = bit3::Bit3Vendor().close(handle_);
  // Closed or not, the descriptor is not ours any more: a second close must
  // not reach a path someone else may have opened since.
  const std::string text = err != bit3::kSuccess ? GetBit3ErrorText(err) : std::string();
  handle_ = bit3::kBit3NoDesc;
  if (err == bit3::kSuccess) return 0;
  ShowError("CloseBit3Adaptor/bt_close: " + text);
  status_ = 1;
  return 1;
}

int Bit3Adaptor::CloseBit3Adaptor() {
  // Returns status_, not the close result: a clean close after an earlier failure still returns 1.
  CloseHandle();
  return status_;
}

int Bit3Adaptor::CheckBit3Status() {
  const bit3::Bit3Api& bt = bit3::Bit3Vendor();
  status_ = 0;
  // A chkerr failure is recorded, but the status word is still read.
  if (bt_error_t err = bt.chkerr(handle_)) {
    ShowError("CheckBit3Status/bt_chkerr: " + GetBit3ErrorText(err));
    status_ = 1;
  }
  std::uint32_t word = 0;
  if (bt_error_t err = bt.status(handle_, &word)) {
    ShowError("CheckBit3Status/bt_status: " + GetBit3ErrorText(err));
    status_ = 1;
    // Without a status word there are no bits to judge.
    return 1;
  }
  for (const StatusBit& s : kStatusBits) {
    const bool set = (word & s.bit) != 0;
    if (set == s.errorWhenSet) {
      ShowError(s.text);
      status_ = 1;
    }
  }
  return status_;
}

int Bit3Adaptor::Bit3Powered() {
  status_ = 0;
  std::uint32_t word = 0;
  if (bt_error_t err = bit3::Bit3Vendor().status(handle_, &word)) {
    ShowError("Bit3Powered/bt_status: " + GetBit3ErrorText(err));
    status_ = 1;
  } else if (word & bit3::kStatusPower) {
    status_ = 1;
  }
  return status_;
}

int Bit3Adaptor::InitBit3Adaptor() {
  const bit3::Bit3Api& bt = bit3::Bit3Vendor();
  status_ = 0;
  bool ok = true;

  // Escalates in steps: a status check, then a vendor init and a recheck, then, below, a remote
  // reset and a final recheck.
  if (CheckBit3Status() != 0) {
    ShowText("Initializing the Bit3 Bus Adaptor");
    if (bt_error_t err = bt.init(handle_)) {
      ShowError("InitBit3Adaptor/bt_init: " + GetBit3ErrorText(err));
      ok = false;
    } else {
      ShowText("InitBit3Adaptor/bt_init: Success");
      if (CheckBit3Status() != 0) ok = false;
    }
  }

  // A remote bus reset only helps a crate that is powered and cabled.
  if (!ok && Bit3Powered() == 0) {
    ShowText(
        "Power On in remote crate, but Bit3 Status still not cleared\n"
        "Try Resetting the Remote Bus");
    if (bt_error_t err = bt.reset(handle_)) {
      ShowError("InitBit3Adaptor/bt_reset: " + GetBit3ErrorText(err));
      ok = false;
    } else {
      ShowText("InitBit3Adaptor/bt_reset: Success");
      ok = true;
      if (CheckBit3Status() != 0) ok = false;
    }
  }

  // CheckBit3Status and Bit3Powered overwrite status_ along the way, so ok carries the outcome;
  // when ok is true, the last check has just left status_ at 0.
  if (!ok) status_ = 1;
  return status_;
}

int Bit3Adaptor::ClearBit3Status() {
  ShowText("Clearing Bit3 Model 617 Adaptor Errors");
  bool cleared = false;
  if (bt_error_t err = bit3::Bit3Vendor().clrerr(handle_)) {
    ShowError("ClearBit3Status/bt_clrerr: " + GetBit3ErrorText(err));
  } else {
    cleared = CheckBit3Status() == 0;
  }
  // A failed clear, or a status still bad after it, falls back to the full initialization
  // sequence.
  if (!cleared) return InitBit3Adaptor() != 0 ? 1 : 0;
  return 0;
}

int Bit3Adaptor::ReadVmeReg(std::uint32_t vmeAddress, void* buffer, int byteCount) {
  // Negative counts are refused before the cast to size_t, where -1 would become the largest size.
  if (byteCount < 0) {
    ShowError("ReadVmeReg: Invalid Byte Count " + FormatSigned(byteCount));
    return 1;
  }
  int result = 0;
  std::size_t transferred = 0;
  if (bt_error_t err = bit3::Bit3Vendor().read(handle_, buffer, vmeAddress,
                                               static_cast<std::size_t>(byteCount), &transferred)) {
    ShowError("ReadVmeReg/bt_read: " + GetBit3ErrorText(err));
    result = 1;
  }
  // Every access is followed by a status check, so that a fault it caused is
  // met (and the bus reset, if need be) at once.
  if (InitBit3Adaptor() != 0) {
    ShowError("Failure Initializing " + AdaptorText());
    result = 1;
  }
  return result;
}

int Bit3Adaptor::WriteVmeReg(std::uint32_t vmeAddress, const void* buffer, int byteCount) {
  if (byteCount < 0) {
    ShowError("WriteVmeReg: Invalid Byte Count " + FormatSigned(byteCount));
    return 1;
  }
  int result = 0;
  std::size_t transferred = 0;
  if (bt_error_t err = bit3::Bit3Vendor().write(handle_, buffer, vmeAddress,
                                                static_cast<std::size_t>(byteCount), &transferred)) {
    ShowError("WriteVmeReg/bt_write: " + GetBit3ErrorText(err));
    result = 1;
  }
  // As in ReadVmeReg, a failed transfer and a failed check each give 1, and both are reported.
  if (InitBit3Adaptor() != 0) {
    ShowError("Failure Initializing " + AdaptorText());
    result = 1;
  }
  return result;
}

void* Bit3Adaptor::MapVmeWindow(std::uint32_t vmeAddress, std::uint32_t length, int flags) {
  return nullptr;
}

int Bit3Adaptor::UnmapVmeWindow(void* window, std::uint32_t length) { return status_; }
