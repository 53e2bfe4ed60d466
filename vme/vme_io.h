// The VME IO command-file executor: runs one ".vio" file of VME reads and
// writes through a Bit3Adaptor and reports how many IO commands ran.
//
// Runs on the caller's thread (the main thread) and blocks it until the file
// ends. Started by the Direct VME Access tool (which passes itself as the
// VmeIoRun: its settings, options and progress display) and by the resynch
// procedure (none: the executor's own defaults, no progress).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmdfile/cmd_file.h"
#include "cmdfile/file_run.h"
#include "vme/bit3_adaptor.h"
#include "vme/vme_io_run.h"

// The state of one file run, owned by the caller. Files run by "Call_File:"
// share it, so they share the adaptor and the command count.
struct VmeIoState {
  std::int32_t commandCount = 0;         // IO commands started in this run
  std::int32_t unit = 0;                 // adaptor number in use
  std::unique_ptr<Bit3Adaptor> adaptor;  // access path in use, none between runs
  std::int32_t byteCount = 2;            // transfer size: 4, 2 or 1
  std::string spaceText;                 // "A32", "A24", "A16" or "DPM"
  std::string sizeText;                  // "D32", "D16" or "D8 "
  std::string accessModeText;            // "API": every access is one vendor call
  Bit3Space space = Bit3Space::A32;
  // The station's control of its file runs (stop, pauses, progress); none:
  // the file runs to its end.
  FileRunControl* control = nullptr;

  // "API/A24/D16": the prefix of the access lines.
  std::string Prefix() const { return accessModeText + "/" + spaceText + "/" + sizeText; }
};

// Runs the VME IO command file file_name with state; run (the tool that
// started it) may be null.
// 0 when the file ran to its end, 1 when it was aborted. Writes the header,
// the reader's and accesses' lines and the "%%Done/%%Abort after Executing"
// summary. The adaptor is closed before it returns.
// With state.control, the run can be followed ("n of N commands") and stopped
// after any IO command, as by a failure: "%%Abort after Executing" with the
// commands done.
int RunVmeIoFile(const std::string& file_name, VmeIoState& state, VmeIoRun* run);

// Makes state's adaptor the one for the file's current "Bit3_Adaptor:" and
// "Address_Space:" (re-opened when either changed; a size change keeps it)
// and sets the transfer size. 0 when ready, 1 on failure (line written).
int PrepareAdaptor(CmdFile& file, VmeIoState& state, VmeIoRun* run);

// The keyword handlers RunVmeIoFile installs (user = VmeIoState*, caller =
// VmeIoRun* or null). "VME_Address:" has none: it only stores the address.
int VmeIoBit3AdaptorHandler(CmdFile& file, void* user, void* caller);
int VmeIoAddressSpaceHandler(CmdFile& file, void* user, void* caller);
int VmeIoDataSizeHandler(CmdFile& file, void* user, void* caller);
int VmeIoReadVmeHandler(CmdFile& file, void* user, void* caller);
int VmeIoWriteValueHandler(CmdFile& file, void* user, void* caller);
int VmeIoWriteVerifyHandler(CmdFile& file, void* user, void* caller);
// onBegin and onEnd: nothing to do; 0.
int VmeIoFileBoundary(CmdFile& file, void* user, void* caller);

// One transfer of byte_count bytes (1, 2 or 4) at address; the value is the
// low byte_count bytes of value. 0 on success, 1 on failure (reported by the
// adaptor). ReadVmeValue stores 0 in value before it reads.
int ReadVmeValue(Bit3Adaptor& adaptor, std::uint32_t address, std::uint32_t& value,
                 int byte_count);
int WriteVmeValue(Bit3Adaptor& adaptor, std::uint32_t address, std::uint32_t value,
                  int byte_count);
