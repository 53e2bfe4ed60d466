/*
 * Keeps a command file's symbols as a singly linked list owned through unique_ptr, newest at the
 * head, with names matched without regard to case. FindSymbol checks a one-entry cache,
 * last_found_, before walking from the head. AddSymbol refuses duplicates through FindSymbol and
 * points the cache at the new head. RemoveAllSymbols clears the cache so it never points at a
 * freed node, and copying rebuilds the list through CopySymbols.
 */
#include "cmdfile/csymbol_set.h"

#include <strings.h>

#include "output/show.h"

namespace {

// Lengths are compared first, so "$AB" matches "$ab" but "$A" never matches "$AB" by its prefix.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

CSymbolSet::~CSymbolSet() { RemoveAllSymbols(); }

CSymbolSet::CSymbolSet(const CSymbolSet& other) { CopySymbols(other); }

CSymbolSet& CSymbolSet::operator=(const CSymbolSet& other) {
  CopySymbols(other);
  return *this;
}

CSymbol* CSymbolSet::FindSymbol(const std::string& name) {
  if (last_found_ != nullptr && SameName(last_found_->name, name)) return last_found_;
  for (CSymbol* s = newest_.get(); s != nullptr; s = s->next.get()) {
    if (SameName(s->name, name)) {
      last_found_ = s;
      return s;
    }
  }
  return nullptr;
}

int CSymbolSet::AddSymbol(const std::string& name, std::int32_t value) {
  if (FindSymbol(name) != nullptr) {
    ShowInternal(std::string(" Internal Error/CSymbolSet::AddSymbol:") +
                 " Symbol already exists <" + name + ">");
    return 1;
  }
  auto symbol = std::make_unique<CSymbol>();
  symbol->name = name;
  symbol->value = value;
  symbol->next = std::move(newest_);
  newest_ = std::move(symbol);
  ++count_;
  // A symbol just added is often looked up next, so it becomes the cached hit.
  last_found_ = newest_.get();
  return 0;
}

int CSymbolSet::ModifySymbol(const std::string& name, std::int32_t value) {
  CSymbol* symbol = FindSymbol(name);
  if (symbol == nullptr) {
    ShowInternal(std::string(" Internal Error/CSymbolSet::ModifySymbol:") +
                 " Symbol doesn't exist <" + name + ">");
    return 1;
  }
  symbol->value = value;
  return 0;
}

void CSymbolSet::RemoveAllSymbols() {
  // One by one, so that a long list is not freed by deep recursion.
  while (newest_ != nullptr) newest_ = std::move(newest_->next);
  count_ = 0;
  last_found_ = nullptr;
}

void CSymbolSet::CopySymbols(const CSymbolSet& other) {
  if (&other == this) return;
  RemoveAllSymbols();
  // Each symbol is added in front while other is walked from its newest, so the copy holds them in
  // the opposite order; names are unique, so lookups give the same results.
  for (const CSymbol* s = other.newest_.get(); s != nullptr; s = s->next.get()) {
    AddSymbol(s->name, s->value);
  }
}
