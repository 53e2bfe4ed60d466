// KeywordTable: the command keywords of run control with their numeric ids.
//
// A TList keyed by keyword text. Lookups ignore letter case, walk from the
// tail and remember the last entry found or added, so a repeated keyword is
// found without a walk.
//
// Not thread safe: filled once by the ZeltParser and then read by the one
// thread that handles commands.
#pragma once

#include <string>

#include "runcontrol/tlist.h"

class KeywordTable : public TList<std::string, int> {
 public:
  // Entry whose key equals text ignoring letter case (ASCII), nullptr when none
  // does or text is null. A hit becomes the last-found entry; a miss leaves it.
  Entry* FindEntry(const char* text);

  // Appends key with its id and makes it the last-found entry: 0. When the key
  // is already there (ignoring case), writes the internal-error line and
  // returns 1 without adding.
  int AddEntry(const std::string& key, const int& value) override;

  // Empties the table and forgets the last-found entry.
  void DeleteAllEntries() override;

 private:
  Entry* last_found_ = nullptr;
};
