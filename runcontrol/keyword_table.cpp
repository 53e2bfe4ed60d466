#include "runcontrol/keyword_table.h"

namespace {

// ASCII letters fold; every other byte, those above 127 included, must match
// exactly. No locale is consulted, so the same command always finds the same
// keyword.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(const std::string& key, const char* text) {
  std::string::size_type i = 0;
  for (; i < key.size(); ++i) {
    if (text[i] == '\0' || Fold(key[i]) != Fold(text[i])) return false;
  }
  return text[i] == '\0';
}

}  // namespace

KeywordTable::Entry* KeywordTable::FindEntry(const char* text) {
  if (text == nullptr) return nullptr;
  if (last_found_ != nullptr && SameIgnoringCase(last_found_->key, text)) return last_found_;
  for (Entry* entry = Last(); entry != nullptr; entry = Prev(entry)) {
    if (SameIgnoringCase(entry->key, text)) {
      last_found_ = entry;
      return entry;
    }
  }
  return nullptr;
}

int KeywordTable::AddEntry(const std::string& key, const int& value) {
  if (FindEntry(key.c_str()) != nullptr) {
    ShowInternal(tlist_text::kKeyExists);
    return 1;
  }
  last_found_ = Append(key, value);
  return 0;
}

void KeywordTable::DeleteAllEntries() {
  last_found_ = nullptr;
  TList::DeleteAllEntries();
}
