// The symbols of a command file: "$NAME= value" defines one, "$NAME" as a
// value stands for it.
//
// Not thread safe: a symbol set belongs to the one command-file context that
// is being read on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One symbol; the name keeps its leading "$".
struct CSymbol {
  std::string name;
  std::int32_t value = 0;
  std::unique_ptr<CSymbol> next;  // the next older symbol
};

// A list of symbols, newest first. Names match without regard to case.
class CSymbolSet {
 public:
  CSymbolSet() = default;
  ~CSymbolSet();
  // A copy holds every symbol of other (see CopySymbols).
  CSymbolSet(const CSymbolSet& other);
  CSymbolSet& operator=(const CSymbolSet& other);

  // The symbol named name, or nullptr. Remembers a hit as the last found,
  // which is checked first next time.
  CSymbol* FindSymbol(const std::string& name);
  // Adds a new symbol in front. 0; 1 when the name exists already (internal
  // line written, nothing changed).
  int AddSymbol(const std::string& name, std::int32_t value);
  // Sets the value of an existing symbol. 0; 1 when there is none (internal
  // line written).
  int ModifySymbol(const std::string& name, std::int32_t value);
  // Deletes every symbol.
  void RemoveAllSymbols();
  // Removes all, then adds every symbol of other, walking it from its newest.
  void CopySymbols(const CSymbolSet& other);

  int Count() const { return count_; }

 private:
  std::unique_ptr<CSymbol> newest_;
  int count_ = 0;
  CSymbol* last_found_ = nullptr;
};
