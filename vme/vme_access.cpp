/*
 * Holds the values and actions of the direct VME access tool. values_ keeps each number alongside
 * its display text. Every action first calls ReadControls, which pulls from an attached view and
 * parses the texts into numbers, and ends with ShowValues, which formats the numbers back and
 * pushes them to the view. Read and Write build a Bit3Adaptor for one call and print a single
 * access line before any silent repeats. Execute runs a command file through RunVmeIoFile with
 * this object as the VmeIoRun, so the file's starting settings and its progress come from and go
 * to values_.
 */
#include "vme/vme_access.h"

#include <algorithm>

#include "cmdfile/file_utils.h"
#include "util/number.h"
#include "output/log_file.h"
#include "output/show.h"
#include "vme/vme_io.h"
#include "vme/vme_io_format.h"

namespace {

constexpr char kCommandFileKind[] = "VME IO Command File";
constexpr char kExecutingStatus[] = "Executing Command File";
// With kDocPrefix, names the document SyntaxRules opens through OpenInNotepad.
constexpr char kSyntaxRules[] = "Syntax_Rules_Vme_IO.vio";
constexpr char kDocPrefix[] = "%DOC%";
// The filter Find hands to FindFile.
constexpr char kFileExtension[] = "vio*";

const char* SpaceName(int space) {
  switch (space) {
    case DirectVmeValues::kA32: return "A32";
    case DirectVmeValues::kA24: return "A24";
    case DirectVmeValues::kA16: return "A16";
    case DirectVmeValues::kDpm: return "DPM";
  }
  return "A??";
}

const char* SizeName(int size) {
  switch (size) {
    case DirectVmeValues::kD32: return "D32";
    case DirectVmeValues::kD16: return "D16";
    // Padded to three characters so every prefix has the same width, giving "D8  Write" with two
    // spaces.
    case DirectVmeValues::kD8: return "D8 ";
  }
  return "D??";
}

}  // namespace

// Fills the texts from the initial numbers, so the first ReadControls parses real values.
DirectVmeAccess::DirectVmeAccess() { ShowValues(); }

DirectVmeAccess& TheDirectVmeAccess() {
  // A function-local static, built on first use and kept to process end, so values persist between
  // openings.
  static DirectVmeAccess access;
  return access;
}

int DirectVmeAccess::ReadControls() {
  if (view_ != nullptr) view_->PullControls(values_);
  // The texts override the numbers. A number set directly is lost at the next action unless
  // ShowValues formatted it first, which is why the shell test's TearDown calls ShowValues.
  values_.address = ParseNumber(values_.addressText);
  values_.repeat = static_cast<int>(ParseNumber(values_.repeatText));
  values_.dataOut = ParseNumber(values_.dataOutText);
  values_.dataIn = ParseNumber(values_.dataInText);
  // Checked after parsing, so the parsed numbers are already stored when 1 is returned.
  if (values_.adaptor < 0 || values_.adaptor > DirectVmeValues::kMaxAdaptor) {
    ShowError("Bit3 Adaptor Number must be between 0 and " +
              FormatSigned(DirectVmeValues::kMaxAdaptor));
    return 1;
  }
  return 0;
}

void DirectVmeAccess::ShowValues() {
  DirectVmeValues& v = values_;
  // Address: eight hex digits in groups of four, e.g. "0x 00c0 0000". Repeat: six decimal places,
  // space filled.
  v.addressText = FormatNumber(v.address, 8, 16, '0', 4);
  v.repeatText = FormatSigned(v.repeat, 6, 10, ' ', 3);
  // The data boxes follow the base, width, fill and grouping that SetFormat chose.
  v.dataOutText = FormatNumber(v.dataOut, v.dataWidth, v.dataBase, v.dataFill, v.dataGroup);
  v.dataInText = FormatNumber(v.dataIn, v.dataWidth, v.dataBase, v.dataFill, v.dataGroup);
  if (view_ != nullptr) view_->PushControls(values_);
}

// Used by the VmeIoRun callbacks, which run while a file keeps the main thread busy.
void DirectVmeAccess::Refresh() {
  ShowValues();
  if (view_ != nullptr) view_->Repaint();
}

void DirectVmeAccess::Open() {
  ShowText(" ");
  ShowText(" ******************** Direct VME Access Dialog ********************");
  ShowText(" ");
  values_.status = "_";
  history_.clear();
  ShowValues();
}

void DirectVmeAccess::Close() { FlushLogFile(); }

std::string DirectVmeAccess::AccessPrefix() const {
  // Only kMemMap selects the MemMap name; any other method value gives the API name.
  const char* method =
      values_.method == DirectVmeValues::kMemMap ? vmeio::kMethodMemMap : vmeio::kMethodApi;
  return std::string(method) + "/" + SpaceName(values_.space) + "/" + SizeName(values_.size);
}

int DirectVmeAccess::ByteCount() const {
  switch (values_.size) {
    case DirectVmeValues::kD32: return 4;
    case DirectVmeValues::kD8: return 1;
  }
  // D16 and any unknown size both give 2 bytes.
  return 2;
}

Bit3Space DirectVmeAccess::AdaptorSpace() const {
  switch (values_.space) {
    case DirectVmeValues::kA24: return Bit3Space::A24;
    case DirectVmeValues::kA16: return Bit3Space::A16;
    case DirectVmeValues::kDpm: return Bit3Space::DPM;
  }
  // kA32 and any unknown space both map to A32.
  return Bit3Space::A32;
}

int DirectVmeAccess::RefuseMemMap(const char* what) {
  if (values_.method != DirectVmeValues::kMemMap) return 0;
  ShowError(AccessPrefix() + " " + what +
            " refused: MemMap Access Method unavailable, no VME window @ VME Address " +
            vmeio::Hex8(values_.address));
  return 1;
}

int DirectVmeAccess::Read() {
  if (ReadControls() != 0) return 1;
  // ShowValues still runs, so the boxes show what was parsed before the refusal.
  if (RefuseMemMap("Read") != 0) {
    ShowValues();
    return 1;
  }
  DirectVmeValues& v = values_;
  // privilege and cycle integers are passed through unchanged as Bit3Privilege and Bit3Cycle
  // values.
  Bit3Adaptor adaptor(v.adaptor, AdaptorSpace(), static_cast<Bit3Privilege>(v.privilege),
                      static_cast<Bit3Cycle>(v.cycle), Bit3AccessMode::ReadWrite);
  const int bytes = ByteCount();

  // The line shows dataIn even when the read failed. Repeats OR their results in, so any failure
  // makes the result 1.
  int result = ReadVmeValue(adaptor, v.address, v.dataIn, bytes);
  ShowText(vmeio::AccessLine(AccessPrefix(), vmeio::kReadTag, v.dataIn, v.address));
  ShowValues();

  // repeat 1 or less means no repeats; repeat 3 gives two more reads (three in all) but only one
  // line.
  for (int done = 1; done < v.repeat; ++done) {
    result |= ReadVmeValue(adaptor, v.address, v.dataIn, bytes);
  }
  return result;
}

int DirectVmeAccess::Write() {
  if (ReadControls() != 0) return 1;
  if (RefuseMemMap("Write") != 0) {
    ShowValues();
    return 1;
  }
  DirectVmeValues& v = values_;
  Bit3Adaptor adaptor(v.adaptor, AdaptorSpace(), static_cast<Bit3Privilege>(v.privilege),
                      static_cast<Bit3Cycle>(v.cycle), Bit3AccessMode::ReadWrite);
  const int bytes = ByteCount();
  // The complement within the size; bits above it stay as typed.
  const std::uint32_t invert = v.invert != 0 ? vmeio::SizeMask(bytes) : 0;

  v.dataOut ^= invert;
  const std::uint32_t written = v.dataOut;
  // Printed before the write, so the line appears even when the write fails.
  ShowText(vmeio::AccessLine(AccessPrefix(), vmeio::kWriteTag, written, v.address));
  int result = WriteVmeValue(adaptor, v.address, written, bytes);
  if (v.readAfterWrite != 0) {
    result |= ReadVmeValue(adaptor, v.address, v.dataIn, bytes);
    ShowText(vmeio::AccessLine(AccessPrefix(), vmeio::kReadTag, v.dataIn, v.address));
  }
  // The box keeps showing the value as typed.
  v.dataOut ^= invert;
  ShowValues();

  // The repeats write data out as the box shows it, not complemented.
  for (int done = 1; done < v.repeat; ++done) {
    result |= WriteVmeValue(adaptor, v.address, v.dataOut, bytes);
    if (v.readAfterWrite != 0) result |= ReadVmeValue(adaptor, v.address, v.dataIn, bytes);
  }
  return result;
}

// Parses with the old base before changing it, so typed texts keep their values. An unknown
// format, or a failed ReadControls, changes nothing.
void DirectVmeAccess::SetFormat(int format) {
  if (ReadControls() != 0) return;
  DirectVmeValues& v = values_;
  switch (format) {
    case DirectVmeValues::kDec:
      v.dataBase = 10, v.dataWidth = 6, v.dataFill = ' ', v.dataGroup = 0;
      break;
    case DirectVmeValues::kHex:
      v.dataBase = 16, v.dataWidth = 4, v.dataFill = '0', v.dataGroup = 4;
      break;
    case DirectVmeValues::kBin:
      v.dataBase = 2, v.dataWidth = 16, v.dataFill = '0', v.dataGroup = 4;
      break;
    default:
      return;
  }
  v.format = format;
  ShowValues();
}

int DirectVmeAccess::Find() {
  if (ReadControls() != 0) return 1;
  values_.status = "_";
  std::string path;
  const int result = FindFile(path, kFileExtension, "");
  if (result == 0) {
    values_.commandFile = path;
    // Removing before inserting keeps the history free of duplicates, newest first: choosing A, B,
    // A leaves [A, B].
    history_.erase(std::remove(history_.begin(), history_.end(), path), history_.end());
    history_.insert(history_.begin(), path);
  }
  ShowValues();
  return result;
}

int DirectVmeAccess::Execute() {
  if (ReadControls() != 0) return 1;
  ShowText("");
  ShowText(std::string("%---- Executing ") + kCommandFileKind + " ----");
  values_.status = kExecutingStatus;
  // Refresh, not only ShowValues, so the window repaints the status before the file takes the main
  // thread.
  Refresh();

  // A new state for each Execute; control_ may be null, in which case files run to their end.
  VmeIoState state;
  state.control = control_;
  const int result = RunVmeIoFile(values_.commandFile, state, this);

  ShowText("");
  // The same text forms the closing line, e.g. "%---- Done Executing VME IO Command File ---- ".
  values_.status = std::string(result != 0 ? "Error during " : "Done Executing ") + kCommandFileKind;
  ShowText("%---- " + values_.status + " ---- ");
  ShowValues();
  FlushLogFile();
  return result;
}

int DirectVmeAccess::SyntaxRules() { return OpenInNotepad(kSyntaxRules, kDocPrefix); }

int DirectVmeAccess::StartAdaptor() const { return values_.adaptor; }

int DirectVmeAccess::StartAddressSpace() const {
  switch (values_.space) {
    case DirectVmeValues::kA24: return 24;
    case DirectVmeValues::kA16: return 16;
    // DPM maps to 0, the value a run reads as DPM space.
    case DirectVmeValues::kDpm: return 0;
  }
  return 32;
}

int DirectVmeAccess::StartDataSize() const {
  switch (values_.size) {
    case DirectVmeValues::kD32: return 32;
    case DirectVmeValues::kD8: return 8;
  }
  return 16;
}

void DirectVmeAccess::DisplayAccess(std::uint32_t address, std::uint32_t data_out,
                                    std::uint32_t data_in) {
  // Each callback stores what the file run reached and repaints at once.
  values_.address = address;
  values_.dataOut = data_out;
  values_.dataIn = data_in;
  Refresh();
}

void DirectVmeAccess::DisplayCount(int done, int total) {
  // ProgressText gives the "3 of 40 commands" part.
  values_.status = std::string(kExecutingStatus) + ": " + ProgressText(done, total);
  Refresh();
}

void DirectVmeAccess::DisplayDataIn(std::uint32_t data_in) {
  values_.dataIn = data_in;
  Refresh();
}
