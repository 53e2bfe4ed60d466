// FileRunControl: how the station follows and stops the command files it
// reads. One exists for the station; the tools that start files (Direct VME
// Access, self messages, the resynch) hand it to the reader through the
// CmdFile, which then
//   - sleeps "MilliSecond_Sleep:" through it, so that a stop ends the pause,
//   - stops the file before its next keyword once a stop was asked for,
//   - lets the tool's window take its Abort click between commands and
//     during pauses (the poll), and
//   - reports "n of N commands" to whoever follows the run (the progress).
//
// Abort and Shutdown may be called from any thread (the signal thread, the
// user-interface thread inside a poll); everything else belongs to the thread
// that reads the files (the main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sleeper.h"

class FileRunControl {
 public:
  // The longest stretch of a pause without a poll, so that a window stays
  // painted and its Abort button answers.
  static constexpr int kPollSliceMs = 50;

  // done of total commands done; done is kRunEnded once the run is over.
  using Progress = std::function<void(int done, int total)>;
  static constexpr int kRunEnded = -1;
  using Poll = std::function<void()>;

  // The operator's Abort: the file in progress stops after the command it is
  // doing, its pause (if any) ends now. Nothing happens when no file runs.
  // true when a file was running.
  bool Abort();
  // The station is leaving: as Abort, for the file in progress and for every
  // file and pause after it.
  void Shutdown();

  // The file in progress is to stop (Abort or Shutdown).
  bool stopping() const { return abort_ || shutdown_; }
  bool shutting_down() const { return shutdown_; }
  // A file run is in progress (between Begin and End).
  bool running() const { return running_; }

  // A tool starts a file run of total commands (0 when not known): an Abort
  // left from an earlier run is forgotten. End: the run is over.
  void Begin(int total);
  void End();
  int total() const { return total_; }

  // The reader's "MilliSecond_Sleep:": sleeps ms milliseconds in slices with
  // a poll after each, and returns early when the run is to stop.
  void Sleep(std::uint32_t ms);
  // Lets the follower of the run keep its window live (between commands).
  void PollNow();
  // A command of the run is done: done of the run's total.
  void CommandDone(int done);

  // Who follows the runs: set by the session on the main thread (none: the
  // progress and the poll go nowhere). The previous one is returned.
  Progress SetProgress(Progress progress);
  Poll SetPoll(Poll poll);

  // The pauses of the station's waits for answers (self messages, the
  // resynch): real time, cut short once the station is leaving or a run is
  // aborted.
  platform::Sleeper& sleeper() { return sleeper_; }

 private:
  platform::InterruptibleSleeper sleeper_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> running_{false};
  int total_ = 0;
  Progress progress_;
  Poll poll_;
};

// "3 of 40 commands" (just "3 commands" when the total is not known).
std::string ProgressText(int done, int total);
