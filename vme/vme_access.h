// Direct VME Access: the values and actions of the "VME IO" tool, without a
// toolkit. Single reads and writes of one VME location by hand, and VME IO
// command files handed to RunVmeIoFile.
//
// One object exists for the whole run (TheDirectVmeAccess), so its values
// persist between openings. A window (the Qt dialog) attaches itself as the
// view: the object pulls the control values from it before an action and
// pushes them back after; the headless shell sets the values directly.
//
// Not thread safe: the object and its view are used on the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmdfile/file_run.h"
#include "vme/bit3_adaptor.h"
#include "vme/vme_io_run.h"

// The values of the tool, in the order of the dialog, with their initial values.
struct DirectVmeValues {
  enum Format { kDec = 0, kHex = 1, kBin = 2 };
  enum Space { kA32 = 0, kA24 = 1, kA16 = 2, kDpm = 3 };
  enum Method { kBit3Api = 0, kMemMap = 1 };
  enum Size { kD32 = 0, kD16 = 1, kD8 = 2 };
  enum Privilege { kSupervisory = 0, kNonPrivileged = 1 };
  enum Cycle { kProgram = 0, kData = 1, kBlockTransfer = 2 };
  static constexpr int kMaxAdaptor = 7;

  std::string repeatText;
  int format = kDec;
  std::string addressText;
  int readAfterWrite = 0;
  std::string dataInText;
  std::string dataOutText;
  std::string version = "V1_0_F";
  int space = kA32;
  int method = kBit3Api;
  int size = kD16;
  int adaptor = 0;
  int invert = 0;
  std::string status;
  std::string commandFile = "\\Orvex";
  int showDetails = 0;
  int showProgress = 1;
  int privilege = kSupervisory;
  int cycle = kData;
  std::uint32_t address = 0;
  int repeat = 1;
  // Display format of the data boxes.
  int dataWidth = 6;
  int dataBase = 10;
  char dataFill = ' ';
  int dataGroup = 0;
  std::uint32_t dataOut = 0;
  std::uint32_t dataIn = 0;
};

// The window of the tool, when one is open.
class DirectVmeView {
 public:
  virtual ~DirectVmeView() = default;
  // Copies what the operator set in the controls into values.
  virtual void PullControls(DirectVmeValues& values) = 0;
  // Puts values into the controls.
  virtual void PushControls(const DirectVmeValues& values) = 0;
  // Repaints at once (while a command file keeps the main thread busy).
  virtual void Repaint() = 0;
};

class DirectVmeAccess : public VmeIoRun {
 public:
  DirectVmeAccess();

  DirectVmeValues& values() { return values_; }
  const DirectVmeValues& values() const { return values_; }
  // Command files chosen with Find since the last opening, newest first.
  const std::vector<std::string>& history() const { return history_; }
  // Attaches the open window; nullptr when it closes.
  void SetView(DirectVmeView* view) { view_ = view; }
  // The station's control of its file runs, given to every file Execute
  // runs (none: files run to their end). Lives longer than the object's use.
  void SetRunControl(FileRunControl* control) { control_ = control; }
  FileRunControl* run_control() const { return control_; }

  // Takes the values from the view (if any), then converts the four number
  // texts with ParseNumber. 0; 1 when the adaptor number is outside 0 to 7
  // (error line written; the action does not go on).
  int ReadControls();
  // Formats the numbers into their texts and puts the values into the view.
  void ShowValues();

  // The tool opens: its banner lines, status "_", an empty history.
  void Open();
  // The tool closes: the log file is flushed.
  void Close();

  // "Read": one read of the chosen size at the address into data in, its
  // access line, then the repeats without lines. 0, or 1 when a read failed
  // or was refused. Opens and closes its own adaptor.
  int Read();
  // "Write": data out (complemented within the size with invert data out) to
  // the address, its access line, the read after write; then the repeats
  // without lines, which write data out as typed. 0, or 1 when an access
  // failed or was refused.
  int Write();
  // "Dec", "Hex", "Bin": re-reads the values, changes the display format of
  // the data boxes and shows the values again.
  void SetFormat(int format);
  // "Find...": lets the operator choose a ".vio" file as the command file.
  // 0 when one was chosen, 1 when cancelled.
  int Find();
  // "Execute": runs the command file with RunVmeIoFile, between its
  // "%---- " lines; the log is flushed after. 0 done, 1 aborted.
  int Execute();
  // "Syntax Rules": shows "%DOC%Syntax_Rules_Vme_IO.vio" and waits. 0.
  int SyntaxRules();

  // The "API/A32/D16" prefix of the access lines for the current choices.
  std::string AccessPrefix() const;
  // Transfer size in bytes for the current data size.
  int ByteCount() const;

  // VmeIoRun: a command file run started by Execute.
  int StartAdaptor() const override;
  int StartAddressSpace() const override;
  int StartDataSize() const override;
  bool InvertDataOut() const override { return values_.invert != 0; }
  bool ReadAfterWrite() const override { return values_.readAfterWrite != 0; }
  bool ShowDetails() const override { return values_.showDetails != 0; }
  bool ShowProgress() const override { return values_.showProgress != 0; }
  void DisplayAccess(std::uint32_t address, std::uint32_t data_out,
                     std::uint32_t data_in) override;
  void DisplayDataIn(std::uint32_t data_in) override;
  // The status box: "Executing Command File: 3 of 40 commands".
  void DisplayCount(int done, int total) override;

 private:
  // Refuses an access with the MemMap method: it has no window here, and
  // nothing may be accessed through a missing one. 0 when the method is usable.
  int RefuseMemMap(const char* what);
  Bit3Space AdaptorSpace() const;
  void Refresh();

  DirectVmeValues values_;
  std::vector<std::string> history_;
  DirectVmeView* view_ = nullptr;
  FileRunControl* control_ = nullptr;
};

// The one Direct VME Access object of the process (main thread only).
DirectVmeAccess& TheDirectVmeAccess();
