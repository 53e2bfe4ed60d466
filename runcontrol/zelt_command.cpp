#include "runcontrol/zelt_command.h"

#include <cstring>

#include "util/text_scan.h"
#include "runcontrol/zelt_language.h"

void ZeltCommand::Load(const char* text, char* reply, int capacity) {
  tokens_.DeleteAllEntries();
  actions_.DeleteAllEntries();
  if (text == nullptr) text = "";
  text_start_ = text;
  scan_ = text;
  token_start_ = text;
  if (reply == nullptr || capacity < 0) {
    reply_ = nullptr;
    reply_capacity_ = 0;
  } else {
    reply_ = reply;
    reply_capacity_ = capacity;
    reply_[0] = '\0';
  }
  reply_length_ = 0;
}

void ZeltCommand::NextToken(char* out) {
  out[0] = '\0';
  const char* start = SkipBlanks(scan_);
  if (start == nullptr) {
    // Only blanks are left: stay at the end so later calls stay empty.
    scan_ += std::strlen(scan_);
    return;
  }
  token_start_ = start;
  int length = TokenLength(start);
  // A word of 32 characters or more has no length: the token is empty and
  // the scan stays in front of it.
  if (length <= 0 || length >= zelt::kTokenRoom) {
    scan_ = start;
    return;
  }
  std::memcpy(out, start, static_cast<std::size_t>(length));
  out[length] = '\0';
  scan_ = start + length;
}

void ZeltCommand::SetReply(const char* text) {
  if (reply_ == nullptr) return;
  reply_length_ = 0;
  reply_[0] = '\0';
  AppendReply(text);
}

void ZeltCommand::AppendReply(const char* text) {
  if (reply_ == nullptr || text == nullptr) return;
  int room = reply_capacity_ - reply_length_;
  int n = 0;
  while (n < room && text[n] != '\0') ++n;
  std::memmove(reply_ + reply_length_, text, static_cast<std::size_t>(n));
  reply_length_ += n;
  reply_[reply_length_] = '\0';
}
