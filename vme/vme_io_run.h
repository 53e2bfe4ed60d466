// VmeIoRun: what the VME IO executor asks of the tool that started a file
// run: the starting settings and options going in, the progress of its
// accesses coming out. The Direct VME Access object implements it; a run
// without a tool (the resynch procedure) passes none.
//
// Called on the thread that runs the file (the main thread).
#pragma once

#include <cstdint>

class VmeIoRun {
 public:
  virtual ~VmeIoRun() = default;

  // Starting settings of a file, in the file's own values.
  virtual int StartAdaptor() const = 0;       // 0..7
  virtual int StartAddressSpace() const = 0;  // 32, 24, 16 or 0 (DPM)
  virtual int StartDataSize() const = 0;      // 32, 16 or 8

  // Options, read at each access.
  virtual bool InvertDataOut() const = 0;
  virtual bool ReadAfterWrite() const = 0;
  virtual bool ShowDetails() const = 0;
  virtual bool ShowProgress() const = 0;

  // Shows an access: the address, data out and data in, then refreshes.
  virtual void DisplayAccess(std::uint32_t address, std::uint32_t data_out,
                             std::uint32_t data_in) = 0;
  // Shows a new data in, then refreshes.
  virtual void DisplayDataIn(std::uint32_t data_in) = 0;
  // Shows how far the file is: done of total IO commands (total 0: not
  // known), then refreshes. Called after each IO command with "Show Progress".
  virtual void DisplayCount(int done, int total) = 0;
};
