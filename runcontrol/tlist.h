// TList: the keyed doubly linked list that holds every list of the command
// handler (keywords, tokens, actions).
//
// Entries are only ever appended at the tail and the list is emptied as a
// whole. Each entry owns a copy of its key and of its value.
//
// Not thread safe: a list belongs to the command handler, which is entered by
// one thread at a time.
#pragma once

#include "output/show.h"

namespace tlist_text {
inline constexpr char kKeyExists[] = " Internal Error/TList::AddEntry: Key already exists";
inline constexpr char kNotEnough[] =
    " Internal Error/TList::DeleteAllEntries: not enough Entries in linked list";
inline constexpr char kTooMany[] =
    " Internal Error/TList::DeleteAllEntries: too many Entries in linked list";
}  // namespace tlist_text

template <typename Key, typename Value>
class TList {
 public:
  struct Entry {
    Key key;
    Value value;
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };

  TList() = default;
  virtual ~TList() { TList::DeleteAllEntries(); }
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  // Appends copies of key and value at the tail. Returns 0.
  virtual int AddEntry(const Key& key, const Value& value) {
    Append(key, value);
    return 0;
  }

  // Removes and frees every entry. Walks count entries back from the tail and
  // writes an internal-error line when the links hold fewer or more entries
  // than the count says; the list is empty afterwards in every case.
  virtual void DeleteAllEntries() {
    if (tail_ != nullptr) {
      Entry* current = tail_;
      for (int i = 0; i < count_; ++i) {
        if (current == nullptr) {
          ShowInternal(tlist_text::kNotEnough);
          Reset();
          return;
        }
        Entry* prev = current->prev;
        delete current;
        current = prev;
      }
      if (current != nullptr) {
        ShowInternal(tlist_text::kTooMany);
        // The entries beyond the count are still ours: free them rather than
        // leak them with every command.
        while (current != nullptr) {
          Entry* prev = current->prev;
          delete current;
          current = prev;
        }
      }
    }
    Reset();
  }

  // Head and tail entry, nullptr when the list is empty.
  Entry* First() const { return head_; }
  Entry* Last() const { return tail_; }
  // Neighbours of an entry, nullptr at either end.
  static Entry* Next(const Entry* entry) { return entry->next; }
  static Entry* Prev(const Entry* entry) { return entry->prev; }
  int Count() const { return count_; }

 protected:
  // Appends without any check and returns the new entry.
  Entry* Append(const Key& key, const Value& value) {
    Entry* entry = new Entry{key, value, tail_, nullptr};
    if (tail_ != nullptr) {
      tail_->next = entry;
    } else {
      head_ = entry;
    }
    tail_ = entry;
    ++count_;
    return entry;
  }

  void Reset() {
    head_ = nullptr;
    tail_ = nullptr;
    count_ = 0;
  }

  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  int count_ = 0;
};
