// ZeltCommand: one run-control command while it is handled: its text, its
// token and action lists, and the caller's reply buffer.
//
// The command record is reused for every command; Load empties the lists of
// the previous one. Not thread safe: used by the one thread that handles
// commands, one command at a time.
#pragma once

#include <cstdint>

#include "runcontrol/action_record.h"
#include "runcontrol/tlist.h"

// Key of a token: where it stands in the command text and what it is.
struct TokenKey {
  int position = 0;  // characters from the text start, counted from 0
  int kind = 0;      // zelt::TokenKind
};

using TokenList = TList<TokenKey, std::uint32_t>;
using ActionList = TList<ActionRecord, int>;

class ZeltCommand {
 public:
  ZeltCommand() = default;
  ZeltCommand(const ZeltCommand&) = delete;
  ZeltCommand& operator=(const ZeltCommand&) = delete;

  // Starts a new command: empties both lists, scans text (null reads as empty)
  // from its start and makes the reply empty. reply must hold capacity + 1
  // characters; a null reply or a negative capacity means no reply is kept.
  void Load(const char* text, char* reply, int capacity);

  // Copies the next token into out (room for zelt::kTokenRoom characters,
  // terminator included) and moves the scan position past it. out is empty
  // when only blanks and tabs remain or the word is 32 characters or longer.
  void NextToken(char* out);

  // Position of the current token: characters from the text start.
  int TokenPosition() const { return static_cast<int>(token_start_ - text_start_); }

  // The reply becomes the first capacity characters of text.
  void SetReply(const char* text);
  // Appends as much of text as still fits in the capacity.
  void AppendReply(const char* text);

  TokenList& Tokens() { return tokens_; }
  ActionList& Actions() { return actions_; }
  // The reply text so far ("" when no reply is kept) and its length.
  const char* Reply() const { return reply_ != nullptr ? reply_ : ""; }
  int ReplyLength() const { return reply_length_; }

 private:
  TokenList tokens_;
  ActionList actions_;
  const char* text_start_ = "";
  const char* scan_ = "";         // just after the current token
  const char* token_start_ = "";  // first character of the current token
  char* reply_ = nullptr;
  int reply_length_ = 0;
  int reply_capacity_ = 0;
};
