#include "cmdfile/cmd_file.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "cmdfile/file_run.h"
#include "cmdfile/file_utils.h"
#include "util/number.h"
#include "output/show.h"
#include "platform/drive.h"

using cmdfile::CmdKey;
using cmdfile::CmdKind;

namespace {

std::string AtLine(const CmdFile& file) { return " at Line #" + FormatSigned(file.lineNumber); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\0' || c == '\n'; }

bool SameWord(std::string_view a, const char* b) {
  const std::size_t n = std::strlen(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// The next blank-separated word at p (p moves past it); empty at the line end.
std::string_view NextWord(const char*& p) {
  while (IsBlank(*p)) ++p;
  const char* start = p;
  while (!IsLineEnd(*p) && !IsBlank(*p)) ++p;
  return {start, static_cast<std::size_t>(p - start)};
}

const cmdfile::KeywordEntry* FindKeyword(std::string_view word) {
  for (const auto& entry : cmdfile::kKeywordTable) {
    if (SameWord(word, entry.word)) return &entry;
  }
  return nullptr;
}

// A value as the reader evaluated it.
struct Value {
  std::string text;
  std::uint32_t number = 0;
};

// Evaluates the value after keyword at p (p moves past it). 0, or 1 after
// writing the error line.
int EvaluateValue(CmdFile& file, std::string_view keyword, const char*& p, Value& value) {
  while (IsBlank(*p)) ++p;
  if (IsLineEnd(*p) || *p == cmdfile::kCommentMark) {
    ShowError("_ Unexpected end of line after <" + std::string(keyword) + ">" + AtLine(file));
    return 1;
  }
  if (*p == cmdfile::kSymbolMark) {
    const std::string word(NextWord(p));
    const CSymbol* symbol = file.symbols.FindSymbol(word);
    if (symbol == nullptr) {
      ShowError("_ Undeclared Symbol <" + word + ">" + AtLine(file));
      return 1;
    }
    value.text = word;
    value.number = static_cast<std::uint32_t>(symbol->value);
    return 0;
  }
  if (*p == cmdfile::kQuote) {
    ++p;
    if (IsLineEnd(*p)) {
      ShowError("_ Missing string after quote for <" + std::string(keyword) + ">" + AtLine(file));
      return 1;
    }
    const char* close = std::strchr(p, cmdfile::kQuote);
    if (close == nullptr) {
      ShowError("_ Missing end quote after string for <" + std::string(keyword) + ">" +
                AtLine(file));
      return 1;
    }
    value.text.assign(p, close);
    value.number = 0;
    p = close + 1;
    return 0;
  }
  value.text = std::string(NextWord(p));
  value.number = ParseNumber(value.text);
  return 0;
}

int DefineSymbol(CmdFile& file, std::string_view keyword, const Value& value) {
  if (keyword.back() != cmdfile::kDefineMark) {
    ShowError("_ Missing '=' for Symbol definition <" + std::string(keyword) + ">" + AtLine(file));
    return 1;
  }
  const std::string name(keyword.substr(0, keyword.size() - 1));
  const auto number = static_cast<std::int32_t>(value.number);
  const int status = file.symbols.FindSymbol(name) != nullptr
                         ? file.symbols.ModifySymbol(name, number)
                         : file.symbols.AddSymbol(name, number);
  ShowText("_ Symbol Defined: <" + name + "> = " + FormatNumber(value.number) + "," +
           AtLine(file));
  return status;
}

// A file read inside this one must not go deeper than the nesting limit, so
// that a file that includes or calls itself ends instead of exhausting the
// process.
int CheckNesting(const CmdFile& file, const std::string& name) {
  if (file.nesting < cmdfile::kMaxFileNesting) return 0;
  ShowError("_ Files nested deeper than " + FormatSigned(cmdfile::kMaxFileNesting) + " at <" +
            name + ">," + AtLine(file));
  return 1;
}

int IncludeFile(CmdFile& file, const Value& value, void* user, void* caller) {
  ShowText("_ Include_File: <" + value.text + ">," + AtLine(file));
  if (CheckNesting(file, value.text) != 0) return 1;
  const std::string name = file.fileName;
  const std::int32_t line = file.lineNumber;
  file.fileName = value.text;
  const int status = ReadCommandFile(&file, user, caller);
  file.fileName = name;
  file.lineNumber = line;
  return status;
}

int CallFile(CmdFile& file, const Value& value, void* user, void* caller) {
  ShowText("_ Call_File: <" + value.text + ">," + AtLine(file));
  if (CheckNesting(file, value.text) != 0) return 1;
  // The called file works on a copy: nothing it defines or changes comes back.
  CmdFile called = file;
  called.fileName = value.text;
  called.lineNumber = 0;
  return ReadCommandFile(&called, user, caller);
}

int StoreAndHandle(CmdFile& file, CmdKey key, const Value& value, void* user, void* caller) {
  switch (cmdfile::KindOf(key)) {
    case CmdKind::Number:
      file.Value(key) = static_cast<std::int32_t>(value.number);
      break;
    case CmdKind::Description:
      if (file.description.empty()) {
        file.description = value.text;
      } else {
        file.description += "\n" + value.text;
      }
      break;
    case CmdKind::Download:
      file.downloadFile = value.text.substr(0, cmdfile::kDownloadFileMax);
      break;
    case CmdKind::Target:
      file.targetName = value.text;
      break;
  }
  KeywordHandler handler = file.Handler(key);
  return handler != nullptr ? handler(file, user, caller) : 0;
}

int ActOnKeyword(CmdFile& file, std::string_view keyword, const Value& value, void* user,
                 void* caller) {
  if (keyword.front() == cmdfile::kSymbolMark) return DefineSymbol(file, keyword, value);
  if (SameWord(keyword, cmdfile::kIncludeFile)) return IncludeFile(file, value, user, caller);
  if (SameWord(keyword, cmdfile::kCallFile)) return CallFile(file, value, user, caller);
  if (SameWord(keyword, cmdfile::kMilliSecondSleep)) {
    // The value is unsigned: -1 asks for some seven weeks. Through the
    // station's control a stop ends the pause; without one it is slept out.
    if (file.control != nullptr) {
      file.control->Sleep(value.number);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(value.number));
    }
    return 0;
  }
  const cmdfile::KeywordEntry* entry = FindKeyword(keyword);
  if (entry == nullptr) {
    ShowError("_ Unknown Keyword <" + std::string(keyword) + ">" + AtLine(file));
    return 1;
  }
  return StoreAndHandle(file, entry->key, value, user, caller);
}

// Every pair of one line, in order. 0, or the first nonzero status.
int ReadPairs(CmdFile& file, const char* line, void* user, void* caller) {
  const char* p = line;
  for (;;) {
    const std::string_view keyword = NextWord(p);
    if (keyword.empty() || keyword.front() == cmdfile::kCommentMark) return 0;
    // A stop asked for while the last command ran (or slept) ends the file
    // before the next one starts.
    if (file.control != nullptr && file.control->stopping()) {
      ShowError(kAbortedLine + FormatSigned(file.lineNumber));
      return 1;
    }
    Value value;
    if (EvaluateValue(file, keyword, p, value) != 0) return 1;
    const int status = ActOnKeyword(file, keyword, value, user, caller);
    if (status != 0) return status;
  }
}

// Reads the open file line by line. 0 at its end, 1 on failure.
int ReadLines(CmdFile& file, platform::TextFile& text, void* user, void* caller) {
  char line[cmdfile::kLineRead + 1];
  file.lineNumber = 0;
  for (;;) {
    ++file.lineNumber;
    if (!text.ReadLine(line, sizeof line)) {
      if (text.Error()) {
        ShowError("_ IO Error Reading Line " + FormatSigned(file.lineNumber));
        return 1;
      }
      if (text.Eof()) return 0;
      ShowInternal("_ Unknown IO Error Reading Line " + FormatSigned(file.lineNumber));
      return 1;
    }
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') --length;
    // The line end does not count: a line of 130 characters is read, one of
    // 131 is too long, also when it is the last line of a file without a
    // final line end.
    if (length > static_cast<std::size_t>(cmdfile::kLineMax)) {
      ShowError("_ Line too long" + AtLine(file));
      return 1;
    }
    if (ReadPairs(file, line, user, caller) != 0) return 1;
  }
}

// CountFileCommands for one file at depth: the pairs of each line as the
// reader takes them, without evaluating anything.
int CountIn(const std::string& file_name, std::initializer_list<CmdKey> keys, int depth) {
  if (depth >= cmdfile::kMaxFileNesting) return 0;
  std::string path;
  if (LocateFileQuietly(file_name, path) != 0 || path.empty()) return 0;
  platform::TextFile text;
  if (!text.Open(path)) return 0;
  int count = 0;
  char line[cmdfile::kLineRead + 1];
  while (text.ReadLine(line, sizeof line)) {
    const char* p = line;
    for (;;) {
      const std::string_view keyword = NextWord(p);
      if (keyword.empty() || keyword.front() == cmdfile::kCommentMark) break;
      while (IsBlank(*p)) ++p;
      std::string value;
      if (*p == cmdfile::kQuote) {
        const char* close = std::strchr(p + 1, cmdfile::kQuote);
        if (close == nullptr) break;
        value.assign(p + 1, close);
        p = close + 1;
      } else {
        value = std::string(NextWord(p));
      }
      if (SameWord(keyword, cmdfile::kIncludeFile) || SameWord(keyword, cmdfile::kCallFile)) {
        count += CountIn(value, keys, depth + 1);
        continue;
      }
      const cmdfile::KeywordEntry* entry = FindKeyword(keyword);
      if (entry != nullptr && std::find(keys.begin(), keys.end(), entry->key) != keys.end()) {
        ++count;
      }
    }
  }
  text.Close();
  return count;
}

}  // namespace

int CountFileCommands(const std::string& file_name, std::initializer_list<CmdKey> keys) {
  return CountIn(file_name, keys, 0);
}

int ResetCmdFile(CmdFile* file) {
  if (file == nullptr) return 1;
  // The trigger-tower rows start unset too, like every other value.
  file->values.fill(UNSET);
  file->description.clear();
  file->downloadFile.clear();
  file->targetName.clear();
  file->onBegin = nullptr;
  file->onEnd = nullptr;
  file->handlers.fill(&IllegalKeywordHandler);
  return 0;
}

int IllegalKeywordHandler(CmdFile& file, void* /*user*/, void* /*caller*/) {
  ShowError("_ Keyword Illegal in this context" + AtLine(file));
  return 1;
}

int ReadCommandFile(CmdFile* file, void* user, void* caller) {
  if (file == nullptr) return 1;

  // Where the file is.
  std::string path;
  if (LocateFile(file->fileName, path) != 0) return 1;
  if (path.empty()) {
    ShowError("% Could not locate file <" + file->fileName + ">");
    return 1;
  }

  // Open it.
  platform::TextFile text;
  if (!text.Open(path)) {
    ShowError("% Could not open file <" + path + ">");
    return 1;
  }
  ShowText("% File opened <" + path + ">");

  struct NestingGuard {
    int& n;
    explicit NestingGuard(int& depth) : n(depth) { ++n; }
    ~NestingGuard() { --n; }
  } guard(file->nesting);

  // The begin handler, then every line.
  file->lineNumber = 0;
  bool failed = false;
  if (file->onBegin != nullptr && file->onBegin(*file, user, caller) != 0) {
    failed = true;
  } else if (ReadLines(*file, text, user, caller) != 0) {
    failed = true;
  }

  // Also after a failure: the done line, the end handler, closing.
  ShowText("_ Done Reading <" + path + ">" + AtLine(*file));
  if (file->onEnd != nullptr && file->onEnd(*file, user, caller) != 0) failed = true;
  if (!text.Close()) {
    ShowError("_ The file didn't close correctly ");
    failed = true;
  }
  return failed ? 1 : 0;
}
