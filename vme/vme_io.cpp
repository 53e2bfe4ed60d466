#include "vme/vme_io.h"

#include "util/number.h"
#include "output/show.h"
#include "vme/vme_io_format.h"

using cmdfile::CmdKey;

namespace {

// Highest adaptor number a file may name.
constexpr std::uint32_t kMaxFileAdaptor = 9;

std::string AtLine(const CmdFile& file) { return " at Line #" + FormatSigned(file.lineNumber); }

VmeIoState& StateOf(void* user) { return *static_cast<VmeIoState*>(user); }
VmeIoRun* RunOf(void* caller) { return static_cast<VmeIoRun*>(caller); }

// Reports an IO command as done when it leaves its handler, whatever its
// result: the count the run and its tool show.
class CommandDone {
 public:
  CommandDone(VmeIoState& state, VmeIoRun* run) : state_(state), run_(run) {}
  ~CommandDone() {
    if (run_ != nullptr && run_->ShowProgress()) {
      run_->DisplayCount(state_.commandCount,
                         state_.control != nullptr ? state_.control->total() : 0);
    }
    if (state_.control != nullptr) state_.control->CommandDone(state_.commandCount);
  }
  CommandDone(const CommandDone&) = delete;
  CommandDone& operator=(const CommandDone&) = delete;

 private:
  VmeIoState& state_;
  VmeIoRun* run_;
};

bool Progress(const VmeIoRun* run) { return run != nullptr && run->ShowProgress(); }
bool Details(const VmeIoRun* run) { return run != nullptr && run->ShowDetails(); }

bool LegalSpace(std::int32_t value) { return value == 32 || value == 24 || value == 16 || value == 0; }
bool LegalSize(std::int32_t value) { return value == 32 || value == 16 || value == 8; }

// The starting tool's values for the starting settings of a file.
void SetDefaults(CmdFile& file, const VmeIoRun* run) {
  file.Value(CmdKey::Bit3Adaptor) = run != nullptr ? run->StartAdaptor() : 0;
  file.Value(CmdKey::AddressSpace) = run != nullptr ? run->StartAddressSpace() : 32;
  file.Value(CmdKey::DataSize) = run != nullptr ? run->StartDataSize() : 16;
  file.Value(CmdKey::VmeAddress) = UNSET;
}

// How both writes start: the address must be set and the adaptor ready; the
// command is then counted, the value cut to the transfer size and shown.
int StartWrite(CmdFile& file, VmeIoState& state, VmeIoRun* run, CmdKey key,
               std::uint32_t& value) {
  if (file.Value(CmdKey::VmeAddress) == UNSET) {
    ShowError("_ Missing Keywords before assignment" + AtLine(file));
    return 1;
  }
  if (PrepareAdaptor(file, state, run) != 0) return 1;
  ++state.commandCount;
  value = static_cast<std::uint32_t>(file.Value(key)) & vmeio::SizeMask(state.byteCount);
  if (Progress(run)) {
    run->DisplayAccess(static_cast<std::uint32_t>(file.Value(CmdKey::VmeAddress)), value, 0);
  }
  return 0;
}

}  // namespace

int ReadVmeValue(Bit3Adaptor& adaptor, std::uint32_t address, std::uint32_t& value,
                 int byte_count) {
  value = 0;
  int result = 1;
  // The vendor transfers host-order values of exactly byte_count bytes.
  if (byte_count == 1) {
    std::uint8_t v = 0;
    result = adaptor.ReadVmeReg(address, &v, 1);
    value = v;
  } else if (byte_count == 2) {
    std::uint16_t v = 0;
    result = adaptor.ReadVmeReg(address, &v, 2);
    value = v;
  } else {
    std::uint32_t v = 0;
    result = adaptor.ReadVmeReg(address, &v, 4);
    value = v;
  }
  return result;
}

int WriteVmeValue(Bit3Adaptor& adaptor, std::uint32_t address, std::uint32_t value,
                  int byte_count) {
  if (byte_count == 1) {
    const auto v = static_cast<std::uint8_t>(value);
    return adaptor.WriteVmeReg(address, &v, 1);
  }
  if (byte_count == 2) {
    const auto v = static_cast<std::uint16_t>(value);
    return adaptor.WriteVmeReg(address, &v, 2);
  }
  return adaptor.WriteVmeReg(address, &value, 4);
}

int PrepareAdaptor(CmdFile& file, VmeIoState& state, VmeIoRun* /*run*/) {
  // Another adaptor number needs another adaptor.
  const std::int32_t unit = file.Value(CmdKey::Bit3Adaptor);
  bool renew = state.adaptor == nullptr || state.adaptor->unit() != unit;
  state.unit = unit;

  // So does another space.
  switch (file.Value(CmdKey::AddressSpace)) {
    case 32: state.space = Bit3Space::A32; state.spaceText = "A32"; break;
    case 24: state.space = Bit3Space::A24; state.spaceText = "A24"; break;
    case 16: state.space = Bit3Space::A16; state.spaceText = "A16"; break;
    case 0: state.space = Bit3Space::DPM; state.spaceText = "DPM"; break;
    default:
      ShowInternal("_ Illegal Address_Space Value" + AtLine(file));
      return 1;
  }
  if (state.adaptor != nullptr && state.adaptor->space() != state.space) renew = true;

  // The size is the transfer's own business.
  switch (file.Value(CmdKey::DataSize)) {
    case 32: state.sizeText = "D32"; state.byteCount = 4; break;
    case 16: state.sizeText = "D16"; state.byteCount = 2; break;
    case 8: state.sizeText = "D8 "; state.byteCount = 1; break;
    default:
      ShowInternal("_ Illegal Data_Size Value" + AtLine(file));
      return 1;
  }

  // Close the old path before opening the new one.
  if (renew) {
    state.adaptor.reset();
    state.adaptor = std::make_unique<Bit3Adaptor>(state.unit, state.space,
                                                  Bit3Privilege::Supervisory, Bit3Cycle::Data,
                                                  Bit3AccessMode::ReadWrite);
    // Status 2 (opened, initialisation failed) is usable: the first access
    // initialises again.
    if (state.adaptor->GetStatus() == 1) {
      ShowError("_ Error Initializing Bit3 Adaptor Object" + AtLine(file));
      return 1;
    }
  }
  return 0;
}

int VmeIoBit3AdaptorHandler(CmdFile& file, void*, void*) {
  if (static_cast<std::uint32_t>(file.Value(CmdKey::Bit3Adaptor)) > kMaxFileAdaptor) {
    ShowError("_ Illegal Bit3_Adaptor Value" + AtLine(file));
    return 1;
  }
  return 0;
}

int VmeIoAddressSpaceHandler(CmdFile& file, void*, void*) {
  if (!LegalSpace(file.Value(CmdKey::AddressSpace))) {
    ShowError("_ Illegal Address_Space Value" + AtLine(file));
    return 1;
  }
  return 0;
}

int VmeIoDataSizeHandler(CmdFile& file, void*, void*) {
  if (!LegalSize(file.Value(CmdKey::DataSize))) {
    ShowError("_ Illegal Data_Size Value" + AtLine(file));
    return 1;
  }
  return 0;
}

int VmeIoReadVmeHandler(CmdFile& file, void* user, void* caller) {
  VmeIoState& state = StateOf(user);
  VmeIoRun* run = RunOf(caller);
  if (PrepareAdaptor(file, state, run) != 0) return 1;

  ++state.commandCount;
  const CommandDone done(state, run);
  file.Value(CmdKey::VmeAddress) = file.Value(CmdKey::ReadVme);
  const auto address = static_cast<std::uint32_t>(file.Value(CmdKey::ReadVme));

  std::uint32_t value = 0;
  int result = 0;
  if (ReadVmeValue(*state.adaptor, address, value, state.byteCount) != 0) {
    ShowError(" Register Read Failed ");
    result = 1;
  }
  if (Progress(run)) run->DisplayAccess(address, 0, value);
  if (Details(run)) ShowText(vmeio::AccessLine(state.Prefix(), vmeio::kReadTag, value, address));
  return result;
}

namespace {

// The write both "Write_Value:" and "Write_Verify:" make: value, inverted
// within the transfer size with "Invert Data Out" (so value holds what went
// to VME afterwards), the " Write : " line with "Show Details", the access.
// 0, or 1 when the write failed.
int WriteOut(VmeIoState& state, VmeIoRun* run, std::uint32_t address, std::uint32_t& value) {
  if (run != nullptr && run->InvertDataOut()) value ^= vmeio::SizeMask(state.byteCount);
  if (Details(run)) ShowText(vmeio::AccessLine(state.Prefix(), vmeio::kWriteTag, value, address));
  if (WriteVmeValue(*state.adaptor, address, value, state.byteCount) != 0) {
    ShowError(" Register Write Failed ");
    return 1;
  }
  return 0;
}

}  // namespace

int VmeIoWriteValueHandler(CmdFile& file, void* user, void* caller) {
  VmeIoState& state = StateOf(user);
  VmeIoRun* run = RunOf(caller);
  std::uint32_t value = 0;
  if (StartWrite(file, state, run, CmdKey::WriteValue, value) != 0) return 1;
  const CommandDone done(state, run);
  const auto address = static_cast<std::uint32_t>(file.Value(CmdKey::VmeAddress));

  int result = WriteOut(state, run, address, value);

  // A failed read-back is reported but does not fail the write.
  if (run != nullptr && run->ReadAfterWrite()) {
    std::uint32_t back = 0;
    if (ReadVmeValue(*state.adaptor, address, back, state.byteCount) != 0) {
      ShowError(" Register Read (after Write) Failed ");
    }
    if (Progress(run)) run->DisplayDataIn(back);
    if (Details(run)) ShowText(vmeio::AccessLine(state.Prefix(), vmeio::kReadTag, back, address));
  }
  return result;
}

int VmeIoWriteVerifyHandler(CmdFile& file, void* user, void* caller) {
  VmeIoState& state = StateOf(user);
  VmeIoRun* run = RunOf(caller);
  std::uint32_t value = 0;
  if (StartWrite(file, state, run, CmdKey::WriteVerify, value) != 0) return 1;
  const CommandDone done(state, run);
  const auto address = static_cast<std::uint32_t>(file.Value(CmdKey::VmeAddress));

  // With "Invert Data Out" the complement goes to VME, and the read-back is
  // compared with what was written, not with the value in the file.
  int result = WriteOut(state, run, address, value);
  std::uint32_t back = 0;
  const bool read = ReadVmeValue(*state.adaptor, address, back, state.byteCount) == 0;
  if (!read) {
    ShowError(" Register Read Failed ");
    result = 1;
  }
  if (Progress(run)) run->DisplayDataIn(back);

  // A read-back that failed has nothing to compare.
  if (!read) return result;
  if (back != value) {
    ShowError(state.Prefix() + vmeio::kVerifTag + FormatNumber(back) + " (=" +
              FormatNumber(back, 0, 16) + vmeio::kInsteadOf + FormatNumber(value) + " (=" +
              FormatNumber(value, 0, 16) + vmeio::kAtAddress + vmeio::Hex8(address));
    return 1;
  }
  if (Details(run)) ShowText(vmeio::AccessLine(state.Prefix(), vmeio::kVerifTag, back, address));
  return result;
}

int VmeIoFileBoundary(CmdFile&, void*, void*) { return 0; }

int RunVmeIoFile(const std::string& file_name, VmeIoState& state, VmeIoRun* run) {
  // The header line, before anything of the file is read.
  ShowText("");
  ShowText(vmeio::kFileHeader + file_name);

  // A fresh reader with the VME IO handlers, the tool's starting settings,
  // and the run's state back to no commands and no access path.
  CmdFile file;
  ResetCmdFile(&file);
  file.fileName = file_name;
  file.onBegin = &VmeIoFileBoundary;
  file.onEnd = &VmeIoFileBoundary;
  file.Handler(CmdKey::Bit3Adaptor) = &VmeIoBit3AdaptorHandler;
  file.Handler(CmdKey::AddressSpace) = &VmeIoAddressSpaceHandler;
  file.Handler(CmdKey::DataSize) = &VmeIoDataSizeHandler;
  file.Handler(CmdKey::VmeAddress) = nullptr;
  file.Handler(CmdKey::ReadVme) = &VmeIoReadVmeHandler;
  file.Handler(CmdKey::WriteValue) = &VmeIoWriteValueHandler;
  file.Handler(CmdKey::WriteVerify) = &VmeIoWriteVerifyHandler;
  SetDefaults(file, run);
  state.accessModeText = vmeio::kMethodApi;
  state.commandCount = 0;
  state.adaptor.reset();
  file.control = state.control;
  if (state.control != nullptr) {
    state.control->Begin(CountFileCommands(
        file_name, {CmdKey::ReadVme, CmdKey::WriteValue, CmdKey::WriteVerify}));
  }

  const int result = ReadCommandFile(&file, &state, static_cast<void*>(run));
  if (state.control != nullptr) state.control->End();

  // The access path never outlives the run.
  state.adaptor.reset();

  // The summary counts the IO commands the run started.
  const std::string count = FormatSigned(state.commandCount);
  if (result != 0) {
    ShowError(vmeio::kAbortAfter + count + vmeio::kIoCommands);
    return 1;
  }
  ShowText(vmeio::kDoneAfter + count + vmeio::kIoCommands);
  return 0;
}
