// The command-file reader: one reader for every kind of operator command file.
//
// An executor resets a CmdFile, installs a KeywordHandler for each keyword it
// accepts (every other keyword answers "_ Keyword Illegal in this context"),
// sets its defaults, names the file and calls ReadCommandFile. The reader
// stores each keyword's value in the context and calls its handler.
//
// Not thread safe: a context is used by the one thread that reads the file,
// which it blocks for the whole file ("MilliSecond_Sleep:" included). With a
// FileRunControl in the context, the run can be followed and stopped from
// outside (cmdfile/file_run.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <initializer_list>

#include "cmdfile/cmd_keywords.h"
#include "cmdfile/csymbol_set.h"

class FileRunControl;

struct CmdFile;

// Called for a keyword after its value is stored, and at the begin and end of
// a file. 0 = go on; anything else stops the file with failure. user and
// caller are the two records given to ReadCommandFile, passed unchanged.
using KeywordHandler = int (*)(CmdFile& file, void* user, void* caller);

// A value slot that holds no value.
inline constexpr std::int32_t UNSET = -1;

// The reading context of one command file.
struct CmdFile {
  std::string fileName;  // as the caller wrote it ("%CONFIG%\x.vio" allowed)
  std::int32_t lineNumber = 0;
  std::array<std::int32_t, cmdfile::kValueSlots> values{};
  std::string description;   // "Source_Description:" texts joined by "\n"
  std::string downloadFile;  // "Download_File:", at most 132 characters
  std::string targetName;    // text of the last of the seven target keywords
  KeywordHandler onBegin = nullptr;
  std::array<KeywordHandler, cmdfile::kHandlerSlots> handlers{};
  KeywordHandler onEnd = nullptr;
  CSymbolSet symbols;
  // Files being read in this context and the ones it was called from.
  int nesting = 0;
  // The station's control of its file runs; none: the file runs to its end
  // and sleeps as long as it asks.
  FileRunControl* control = nullptr;

  // Value slot of a number row (key must store a number).
  std::int32_t& Value(cmdfile::CmdKey key) { return values[cmdfile::ValueSlotOf(key)]; }
  std::int32_t Value(cmdfile::CmdKey key) const { return values[cmdfile::ValueSlotOf(key)]; }
  KeywordHandler& Handler(cmdfile::CmdKey key) { return handlers[cmdfile::HandlerSlotOf(key)]; }
};

// Every value UNSET, the three texts empty, onBegin and onEnd none, every
// keyword handler IllegalKeywordHandler; the file name and the symbols stay.
// 0; 1 when file is null.
int ResetCmdFile(CmdFile* file);

// Reads the file named in file->fileName with the values, symbols and
// handlers in the context. 0 when read to its end without failure, 1 on
// failure (every failure has written its line; the "_ Done Reading <" line is
// written after failures too). Blocks the calling thread until done.
int ReadCommandFile(CmdFile* file, void* user, void* caller);

// The number of keywords of the rows keys in the file named file_name and in
// the files it includes or calls (as far as their names are written out):
// the total of a run's progress. Writes nothing; 0 when the file is not found.
int CountFileCommands(const std::string& file_name, std::initializer_list<cmdfile::CmdKey> keys);

// The line a file ends with when its run was stopped from outside.
inline constexpr char kAbortedLine[] = "_ Command File Aborted at Line #";

// The handler of keywords that the executor does not accept: writes
// "_ Keyword Illegal in this context at Line #n" and returns 1.
int IllegalKeywordHandler(CmdFile& file, void* user, void* caller);
