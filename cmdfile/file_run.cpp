/*
 * Follows one file run at a time: Begin and End bracket a run, CommandDone and Sleep report
 * progress and give the poll a turn, and Abort and Shutdown set atomic flags and interrupt the
 * shared sleeper so that a pause ends early. Begin and End clear an abort, so it lasts for one
 * run, but they return early once shutdown is set, so a shutdown stays for every later run and
 * pause.
 */
#include "cmdfile/file_run.h"

#include <algorithm>

#include "util/number.h"

bool FileRunControl::Abort() {
  if (!running_) return false;
  abort_ = true;
  sleeper_.Interrupt();
  return true;
}

void FileRunControl::Shutdown() {
  shutdown_ = true;
  sleeper_.Interrupt();
}

void FileRunControl::Begin(int total) {
  total_ = total;
  running_ = true;
  if (shutdown_) return;
  abort_ = false;
  sleeper_.Resume();
}

void FileRunControl::End() {
  running_ = false;
  if (progress_) progress_(kRunEnded, total_);
  if (shutdown_) return;
  // The waits after the run (a dialog's answer wait) are real again.
  abort_ = false;
  sleeper_.Resume();
}

void FileRunControl::Sleep(std::uint32_t ms) {
  std::uint32_t left = ms;
  while (left > 0 && !stopping()) {
    // At most kPollSliceMs per slice: 120 ms sleeps 50, 50 and 20 with a poll after each, and a
    // stop set meanwhile ends the loop after the current slice.
    const std::uint32_t slice = std::min<std::uint32_t>(left, kPollSliceMs);
    sleeper_.SleepMs(static_cast<int>(slice));
    left -= slice;
    PollNow();
  }
}

void FileRunControl::PollNow() {
  if (poll_) poll_();
}

void FileRunControl::CommandDone(int done) {
  // A file that calls others may do more than its own text promised.
  if (total_ < done) total_ = done;
  if (progress_) progress_(done, total_);
  PollNow();
}

FileRunControl::Progress FileRunControl::SetProgress(Progress progress) {
  std::swap(progress, progress_);
  return progress;
}

FileRunControl::Poll FileRunControl::SetPoll(Poll poll) {
  std::swap(poll, poll_);
  return poll;
}

std::string ProgressText(int done, int total) {
  if (total <= 0) return FormatSigned(done) + " commands";
  return FormatSigned(done) + " of " + FormatSigned(total) + " commands";
}
