// ZeltParser: turns the text of a run-control command into tokens and decides
// whether the command is one this system accepts.
//
// Holds the KeywordTable, filled once at construction. Not thread safe: used
// by the one thread that handles commands, one command at a time.
#pragma once

#include <string>

#include "runcontrol/keyword_table.h"
#include "runcontrol/zelt_command.h"

class ZeltParser {
 public:
  // Fills the keyword table: the general keywords, then the trigger-manager
  // ones.
  ZeltParser();
  ZeltParser(const ZeltParser&) = delete;
  ZeltParser& operator=(const ZeltParser&) = delete;

  // Tokenises the loaded command into its token list. 0 when the whole text
  // was read (or reading stopped after "L2Script"); 1 after an error, whose
  // message is then written as an error line and held in the reply.
  int Tokenize(ZeltCommand& command);

  // Tokenises, then applies the acceptance rule, recording the command's
  // action. 0 accepted; 1 refused, with the message in the reply.
  int Parse(ZeltCommand& command);

  KeywordTable& Keywords() { return keywords_; }

 private:
  // Writes message as an error line, makes it the reply and returns 1.
  static int Refuse(ZeltCommand& command, const std::string& message);
  // message, " at Char #", position, " in Command String>".
  static std::string AtChar(const std::string& message, int position);

  KeywordTable keywords_;
};
