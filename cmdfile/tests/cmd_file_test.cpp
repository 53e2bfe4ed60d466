/*
 * Tests the command-file reader, its symbol set and its run control by writing small files into a
 * temporary drive, reading them with handlers that record each call, and comparing the recorded
 * calls with the captured output lines. ReaderTest resets the CmdFile and reinstalls the recording
 * handlers before each file, and each table case clears the capture and the call list first, so
 * one case's results never leak into the next. The later tests attach a FileRunControl to the
 * CmdFile to check aborts, shutdowns, sliced sleeps and command counting.
 */
#include "cmdfile/cmd_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmdfile/file_run.h"
#include "output/show.h"
#include "testing/scoped_env.h"
#include "testing/temp_drive.h"

namespace {

using cmdfile::CmdKey;
using test_support::ScopedEnv;
using Calls = std::vector<std::string>;

// Records "<row>=<value or text>" for each handler call in the user record.
template <CmdKey K>
int Record(CmdFile& file, void* user, void*) {
  // The entry starts with the key's row number; a Number key then records its parsed value in
  // decimal ("0x10" becomes "16"), and a text key records the text the file holds at the time of
  // the call.
  std::string entry = std::to_string(static_cast<int>(K)) + "=";
  switch (cmdfile::KindOf(K)) {
    case cmdfile::CmdKind::Number: entry += std::to_string(file.Value(K)); break;
    case cmdfile::CmdKind::Description: entry += file.description; break;
    case cmdfile::CmdKind::Download: entry += file.downloadFile; break;
    case cmdfile::CmdKind::Target: entry += file.targetName; break;
  }
  static_cast<Calls*>(user)->push_back(entry);
  return 0;
}

std::string Call(CmdKey key, const std::string& value) {
  return std::to_string(static_cast<int>(key)) + "=" + value;
}

// Returning 1 makes the reader treat the handler as failed.
int Fail(CmdFile&, void* user, void*) {
  static_cast<Calls*>(user)->push_back("fail");
  return 1;
}
int EndMark(CmdFile&, void* user, void*) {
  static_cast<Calls*>(user)->push_back("end");
  return 0;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.made());
    InstallHandlers();
  }
  void InstallHandlers() {
    // ResetCmdFile sets every handler to IllegalKeywordHandler, so any key not listed below fails
    // with "Keyword Illegal in this context".
    ResetCmdFile(&file_);
    file_.Handler(CmdKey::Slot) = &Record<CmdKey::Slot>;
    file_.Handler(CmdKey::Chip) = &Record<CmdKey::Chip>;
    file_.Handler(CmdKey::ToChip) = &Record<CmdKey::ToChip>;
    file_.Handler(CmdKey::WriteValue) = &Record<CmdKey::WriteValue>;
    file_.Handler(CmdKey::SourceDescription) = &Record<CmdKey::SourceDescription>;
    file_.Handler(CmdKey::ZeltJornMsg) = &Record<CmdKey::ZeltJornMsg>;
    file_.Handler(CmdKey::CallSelfMsg) = &Record<CmdKey::CallSelfMsg>;
  }
  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  int Read(const std::string& name) {
    // The leading backslash makes the name a drive path, which is found in the temporary drive
    // whose host path is dir_.
    file_.fileName = "\\" + name;
    return ReadCommandFile(&file_, &calls_, nullptr);
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& line : cap_.Texts()) {
      // Error lines start with "E$" and the symbol set's internal lines with "B$"; info lines
      // ("I$") are left out.
      if (line.rfind("E$", 0) == 0 || line.rfind("B$", 0) == 0) errors.push_back(line);
    }
    return errors;
  }
  long CountLines(const std::string& prefix) const {
    const auto texts = cap_.Texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  }

  test_support::TempDrive drive_{"cmdfile-reader"};
  // dir_ is initialized from drive_, which is declared before it, so the drive exists when its
  // path is read.
  const std::string dir_ = drive_.path();
  output::ScopedCapture cap_;
  CmdFile file_;
  Calls calls_;
};

// One file, its result, its error line (if any), the line of the done line
// and the handler calls in order.
struct Case {
  const char* title;
  std::string content;
  int result;
  std::string error;
  int doneLine;
  Calls calls;
};

TEST_F(ReaderTest, ReadsOneFile) {
  const std::string l130(130 - 9, 'x');  // "Slot: 1 !" + 121 = 130 characters
  // Worked values: "0x10" reads as 16 and "0b101" as 5; a 130-character line passes while 131
  // fails with "Line too long"; on success the done line is one past the last newline-ended line
  // ("ten lines" ends at 11, an empty file at 1), and on failure it is the failing line.
  const Case cases[] = {
      {"two pairs on a line, in order", "Slot: 5 Chip: 0x10\n", 0, "", 2,
       {Call(CmdKey::Slot, "5"), Call(CmdKey::Chip, "16")}},
      {"comments, blank lines, tabs", "! note\n\n \t \n\tSlot:\t1 ! rest\n", 0, "", 5,
       {Call(CmdKey::Slot, "1")}},
      {"aliases and case", "card_slot: 4 CHIP_ADDRESS: 0b101\n", 0, "", 2,
       {Call(CmdKey::Slot, "4"), Call(CmdKey::Chip, "5")}},
      {"keyword without value", "Slot: 1\nSlot:\n", 1,
       "E$_ Unexpected end of line after <Slot:> at Line #2", 2, {Call(CmdKey::Slot, "1")}},
      {"value is a comment", "Write_Value: !5\n", 1,
       "E$_ Unexpected end of line after <Write_Value:> at Line #1", 1, {}},
      {"blank before the colon", "Slot : 5\n", 1, "E$_ Unknown Keyword <Slot> at Line #1", 1, {}},
      {"unknown keyword", "Chip: 1 Bogus: 2 Slot: 3\n", 1,
       "E$_ Unknown Keyword <Bogus:> at Line #1", 1, {Call(CmdKey::Chip, "1")}},
      {"symbol names ignore case", "$BASE= 0x100\nSlot: $base\n", 0, "", 3,
       {Call(CmdKey::Slot, "256")}},
      {"undeclared symbol", "$BASE= 0x100\nSlot: $BASS\n", 1,
       "E$_ Undeclared Symbol <$BASS> at Line #2", 2, {}},
      {"definition without =", "$BASE 5\n", 1,
       "E$_ Missing '=' for Symbol definition <$BASE> at Line #1", 1, {}},
      {"redefinition", "$A= 1\n$a= 2\nSlot: $A\n", 0, "", 4, {Call(CmdKey::Slot, "2")}},
      {"quoted text with blanks, scanning goes on", "Send_Msg_To_Self: \"L2Script go 5\"Slot: 3\n",
       0, "", 2, {Call(CmdKey::ZeltJornMsg, "L2Script go 5"), Call(CmdKey::Slot, "3")}},
      {"quoted value of a number keyword is 0", "Slot: \"12\"\n", 0, "", 2,
       {Call(CmdKey::Slot, "0")}},
      {"missing end quote", "Call_Self_Msg: \"abc def\n", 1,
       "E$_ Missing end quote after string for <Call_Self_Msg:> at Line #1", 1, {}},
      {"missing string after quote", "Call_Self_Msg: \"\n", 1,
       "E$_ Missing string after quote for <Call_Self_Msg:> at Line #1", 1, {}},
      {"descriptions are joined", "Source_Description: \"a b\"\nSource_Description: c\n", 0, "",
       3, {Call(CmdKey::SourceDescription, "a b"), Call(CmdKey::SourceDescription, "a b\nc")}},
      {"keyword without handler", "Vertical_Master: 1\n", 1,
       "E$_ Keyword Illegal in this context at Line #1", 1, {}},
      {"line of 130 characters", "Slot: 1 !" + l130 + "\n", 0, "", 2, {Call(CmdKey::Slot, "1")}},
      {"line of 131 characters", "Slot: 1\nSlot: 2 !" + l130 + "x\n", 1,
       "E$_ Line too long at Line #2", 2, {Call(CmdKey::Slot, "1")}},
      {"last line of 131 without line end", "Slot: 2 !" + l130 + "x", 1,
       "E$_ Line too long at Line #1", 1, {}},
      {"CRLF reads like LF", "Slot: 5\r\nChip: 6 !" + l130 + "\r\n", 0, "", 3,
       {Call(CmdKey::Slot, "5"), Call(CmdKey::Chip, "6")}},
      {"ten lines", std::string(10, '\n'), 0, "", 11, {}},
      {"empty file", "", 0, "", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    cap_.Clear();
    calls_.clear();
    InstallHandlers();
    Write("f.vio", c.content);
    EXPECT_EQ(Read("f.vio"), c.result);
    const auto errors = Errors();
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, that is when errors is
      // not empty, so front() is never called on an empty vector.
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors.front(), c.error);
    }
    const auto texts = cap_.Texts();
    ASSERT_FALSE(texts.empty());
    // Every read, failing or not, begins with the opened line and ends with the done line.
    EXPECT_EQ(texts.front(), "I$% File opened <" + Path("f.vio") + ">");
    EXPECT_EQ(texts.back(),
              "I$_ Done Reading <" + Path("f.vio") + "> at Line #" + std::to_string(c.doneLine));
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(ReaderTest, SymbolDefinitionLines) {
  Write("f.vio", "$BASE= 0x100\n$base= -1\n");
  EXPECT_EQ(Read("f.vio"), 0);
  const auto texts = cap_.Texts();
  // Four lines: the opened line, one line per definition, and the done line.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "I$_ Symbol Defined: <$BASE> = 256, at Line #1");
  // The second definition differs only in case, so it modifies $BASE and Count stays 1, while the
  // line keeps the spelling as written; -1 is shown as its unsigned 32-bit value, though the
  // stored value stays -1.
  EXPECT_EQ(texts[2], "I$_ Symbol Defined: <$base> = 4294967295, at Line #2");
  EXPECT_EQ(file_.symbols.Count(), 1);
  EXPECT_EQ(file_.symbols.FindSymbol("$Base")->value, -1);
}

TEST_F(ReaderTest, IncludeSharesTheContextCallWorksOnACopy) {
  Write("inc.vio", "$INC= 1\nChip: 2\nSource_Description: inc\n");
  Write("call.vio", "$CALL= 3\nTo_Chip: 4\nSlot: $INC\nSource_Description: call\n");
  Write("main.vio", "Include_File: \\inc.vio Call_File: \\call.vio\nSlot: $CALL\n");
  EXPECT_EQ(Read("main.vio"), 1);

  // What the included file set stays; what the called file set is gone.
  EXPECT_NE(file_.symbols.FindSymbol("$inc"), nullptr);
  EXPECT_EQ(file_.symbols.FindSymbol("$call"), nullptr);
  EXPECT_EQ(file_.Value(CmdKey::Chip), 2);
  EXPECT_EQ(file_.Value(CmdKey::ToChip), UNSET);
  EXPECT_EQ(file_.description, "inc");
  // The called file saw the caller's symbols and handlers.
  EXPECT_EQ(calls_, (Calls{Call(CmdKey::Chip, "2"), Call(CmdKey::SourceDescription, "inc"),
                           Call(CmdKey::ToChip, "4"), Call(CmdKey::Slot, "1"),
                           Call(CmdKey::SourceDescription, "inc\ncall")}));
  // Back in the main file, its own name and line number are reported.
  EXPECT_EQ(Errors(), (std::vector<std::string>{"E$_ Undeclared Symbol <$CALL> at Line #2"}));
  EXPECT_EQ(cap_.Texts().back(), "I$_ Done Reading <" + Path("main.vio") + "> at Line #2");
  const auto texts = cap_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "I$_ Include_File: <\\inc.vio>, at Line #1"),
            texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "I$_ Call_File: <\\call.vio>, at Line #1"),
            texts.end());
}

TEST_F(ReaderTest, FailureInNestedFileStopsTheOuterFile) {
  Write("inc.vio", "Chip: 1\nBogus: 1\n");
  Write("main.vio", "Include_File: \\inc.vio\nSlot: 1\n");
  EXPECT_EQ(Read("main.vio"), 1);
  EXPECT_EQ(calls_, Calls{Call(CmdKey::Chip, "1")});
  EXPECT_EQ(Errors(), (std::vector<std::string>{"E$_ Unknown Keyword <Bogus:> at Line #2"}));
  EXPECT_EQ(CountLines("I$_ Done Reading <"), 2);
}

TEST_F(ReaderTest, FileThatReadsItselfStopsAtTheNestingLimit) {
  for (const char* keyword : {"Include_File:", "Call_File:"}) {
    SCOPED_TRACE(keyword);
    cap_.Clear();
    Write("self.vio", std::string(keyword) + " \\self.vio\n");
    EXPECT_EQ(Read("self.vio"), 1);
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "E$_ Files nested deeper than 16 at <\\self.vio>, at Line #1"}));
    // Each level opens and closes the file once before the level past the limit fails, and nesting
    // is back at 0 once every level has unwound.
    EXPECT_EQ(CountLines("I$% File opened <"), cmdfile::kMaxFileNesting);
    EXPECT_EQ(CountLines("I$_ Done Reading <"), cmdfile::kMaxFileNesting);
    EXPECT_EQ(file_.nesting, 0);
  }
}

TEST_F(ReaderTest, BeginAndEndHandlers) {
  Write("f.vio", "Slot: 1\nBogus: 2\n");
  // onEnd runs after a failing line too, so "end" follows the recorded Slot call.
  file_.onEnd = &EndMark;
  EXPECT_EQ(Read("f.vio"), 1);
  EXPECT_EQ(calls_, (Calls{Call(CmdKey::Slot, "1"), "end"}));

  // A failing begin handler reads no line, but the file still ends properly.
  calls_.clear();
  cap_.Clear();
  file_.onBegin = &Fail;
  EXPECT_EQ(Read("f.vio"), 1);
  EXPECT_EQ(calls_, (Calls{"fail", "end"}));
  EXPECT_EQ(cap_.Texts().back(), "I$_ Done Reading <" + Path("f.vio") + "> at Line #0");

  // An end handler's failure fails a file that read well.
  calls_.clear();
  Write("g.vio", "Slot: 1\n");
  file_.onBegin = nullptr;
  file_.onEnd = &Fail;
  EXPECT_EQ(Read("g.vio"), 1);
}

TEST_F(ReaderTest, FilesThatCannotBeRead) {
  // Not found: the reader says so.
  EXPECT_EQ(Read("missing.vio"), 1);
  EXPECT_EQ(cap_.Texts(), std::vector<std::string>{"E$% Could not locate file <\\missing.vio>"});

  // Undefined variable: LocateFile's own line only.
  cap_.Clear();
  ScopedEnv undefined("TAVO_NO_SUCH_DIR", nullptr);
  file_.fileName = "%TAVO_NO_SUCH_DIR%\\x.vio";
  EXPECT_EQ(ReadCommandFile(&file_, &calls_, nullptr), 1);
  ASSERT_EQ(cap_.Texts().size(), 1u);
  // The single line is LocateFile's; the reader adds no "Could not locate" line of its own.
  EXPECT_EQ(cap_.Texts().front().rfind("E$Undefined Environment Variable <", 0), 0u);

  // Through a variable, as "%CONFIG%\x.vio" is written.
  cap_.Clear();
  std::filesystem::create_directory(dir_ + "/Cfg");
  std::ofstream(dir_ + "/Cfg/x.vio") << "Slot: 9\n";
  ScopedEnv cfg("TAVO_TEST_CFG", "\\Cfg");
  // The lower-case variable name is upper-cased and then matched without regard to case, and x.vio
  // is found in the Cfg directory the variable names.
  file_.fileName = "%tavo_test_cfg%\\x.vio";
  EXPECT_EQ(ReadCommandFile(&file_, &calls_, nullptr), 0);
  EXPECT_EQ(calls_, Calls{Call(CmdKey::Slot, "9")});

  // Null pointers are refused with 1 by both the reader and the reset.
  EXPECT_EQ(ReadCommandFile(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(ResetCmdFile(nullptr), 1);
}

TEST_F(ReaderTest, MilliSecondSleepBlocksTheReader) {
  Write("f.vio", "MilliSecond_Sleep: 30 Slot: 1\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read("f.vio"), 0);
  // No control is attached here, so the sleep is a plain pause of at least 30 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(calls_, Calls{Call(CmdKey::Slot, "1")});
}

TEST(CmdFileReset, ValuesTextsAndHandlers) {
  CmdFile file;
  file.values.fill(7);
  file.description = "d";
  file.targetName = "t";
  file.onEnd = &EndMark;
  ASSERT_EQ(ResetCmdFile(&file), 0);
  for (auto v : file.values) EXPECT_EQ(v, UNSET);
  for (auto h : file.handlers) EXPECT_EQ(h, &IllegalKeywordHandler);
  EXPECT_TRUE(file.description.empty());
  EXPECT_TRUE(file.targetName.empty());
  EXPECT_EQ(file.onEnd, nullptr);
}

TEST(CSymbolSetTest, AddModifyCopy) {
  output::ScopedCapture cap;
  CSymbolSet set;
  EXPECT_EQ(set.AddSymbol("$A", 1), 0);
  EXPECT_EQ(set.AddSymbol("$B", 2), 0);
  // "$a" matches "$A" without regard to case, so the add is refused with 1 and a "B$" line, and
  // "$b" below modifies "$B".
  EXPECT_EQ(set.AddSymbol("$a", 3), 1);
  EXPECT_EQ(set.ModifySymbol("$b", 5), 0);
  EXPECT_EQ(set.ModifySymbol("$C", 5), 1);
  EXPECT_EQ(cap.Texts(),
            (std::vector<std::string>{
                "B$ Internal Error/CSymbolSet::AddSymbol: Symbol already exists <$a>",
                "B$ Internal Error/CSymbolSet::ModifySymbol: Symbol doesn't exist <$C>"}));

  CSymbolSet copy;
  copy.AddSymbol("$OLD", 9);
  // CopySymbols first removes $OLD, then adds $A and $B.
  copy.CopySymbols(set);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.FindSymbol("$OLD"), nullptr);
  EXPECT_EQ(copy.FindSymbol("$B")->value, 5);
  copy.ModifySymbol("$A", 8);
  // The copy holds its own nodes, so changing it leaves set unchanged.
  EXPECT_EQ(set.FindSymbol("$A")->value, 1);  // the copy is independent
  set.RemoveAllSymbols();
  EXPECT_EQ(set.Count(), 0);
  EXPECT_EQ(set.FindSymbol("$A"), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Runs under the station's control.

// A handler that asks the control to abort at its nth call (as the
// operator's Abort click, which comes in between two commands).
struct AbortAt {
  FileRunControl* control;
  int at;
  Calls calls;
};
int AbortingRecord(CmdFile& file, void* user, void*) {
  auto* abort = static_cast<AbortAt*>(user);
  abort->calls.push_back(Call(CmdKey::Slot, std::to_string(file.Value(CmdKey::Slot))));
  // Abort is called inside the handler after the command is recorded, as a click would come
  // between two commands.
  if (static_cast<int>(abort->calls.size()) == abort->at) abort->control->Abort();
  return 0;
}

TEST_F(ReaderTest, AnAbortStopsTheFileBeforeItsNextKeyword) {
  struct AbortCase {
    const char* title;
    std::string content;
    int at;  // the handler call that aborts
    int result;
    Calls calls;
    std::string error;
  };
  // In "same line" the second call aborts, so "Slot: 3" is never read. In the include case the
  // second call is the included "Slot: 2", so the included "Slot: 3" and main's "Slot: 9" never
  // run. In the last case nothing follows the abort, so the file reads to its end and returns 0.
  const AbortCase cases[] = {
      {"same line", "Slot: 1 Slot: 2 Slot: 3\n", 2, 1,
       {Call(CmdKey::Slot, "1"), Call(CmdKey::Slot, "2")}, "E$_ Command File Aborted at Line #1"},
      {"next line, in an included file", "Slot: 1\nInclude_File: \\inc.vio\nSlot: 9\n", 2, 1,
       {Call(CmdKey::Slot, "1"), Call(CmdKey::Slot, "2")}, "E$_ Command File Aborted at Line #2"},
      {"after the last command: nothing left to stop", "Slot: 1\nSlot: 2\n", 2, 0,
       {Call(CmdKey::Slot, "1"), Call(CmdKey::Slot, "2")}, ""},
  };
  Write("inc.vio", "Slot: 2\nSlot: 3\n");
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.title);
    cap_.Clear();
    FileRunControl control;
    AbortAt abort{&control, c.at, {}};
    file_.Handler(CmdKey::Slot) = &AbortingRecord;
    file_.control = &control;
    Write("f.vio", c.content);
    file_.fileName = "\\f.vio";
    // Begin comes before the read because Abort returns false and sets nothing while no run is in
    // progress.
    control.Begin(0);
    EXPECT_EQ(ReadCommandFile(&file_, &abort, nullptr), c.result);
    control.End();
    EXPECT_EQ(abort.calls, c.calls);
    EXPECT_EQ(Errors(), c.error.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{c.error});
    // One abort line only, and the reader still says where it stopped.
    EXPECT_EQ(CountLines("I$_ Done Reading <" + Path("f.vio")), 1);
  }
}

TEST_F(ReaderTest, AnAbortIsForgottenByTheNextRunButAShutdownIsNot) {
  Write("f.vio", "Slot: 1\n");
  file_.fileName = "\\f.vio";
  FileRunControl control;
  file_.control = &control;
  EXPECT_FALSE(control.Abort());  // no file runs: nothing to abort
  control.Begin(1);
  EXPECT_TRUE(control.Abort());
  // End clears the abort, so the second run reads "Slot: 1" and returns 0.
  control.End();
  control.Begin(1);
  EXPECT_EQ(ReadCommandFile(&file_, &calls_, nullptr), 0);
  control.End();
  control.Shutdown();
  // Begin returns early once shutdown is set and leaves the flags set, so this run stops before
  // its first keyword and adds no call.
  control.Begin(1);
  EXPECT_EQ(ReadCommandFile(&file_, &calls_, nullptr), 1);
  control.End();
  EXPECT_EQ(calls_, Calls{Call(CmdKey::Slot, "1")});
}

TEST_F(ReaderTest, AShutdownEndsASleepOfMinusOne) {
  // -1 is read as 4294967295 ms: some seven weeks.
  Write("f.vio", "Slot: 1 MilliSecond_Sleep: -1 Slot: 2\n");
  file_.fileName = "\\f.vio";
  FileRunControl control;
  file_.control = &control;
  int polls = 0;
  control.SetPoll([&polls] { ++polls; });
  control.Begin(0);
  // After about 200 ms this thread calls Shutdown, which interrupts the sleeper; Sleep then sees
  // stopping() and returns, and the second Slot is never read.
  std::thread leaving([&control] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    control.Shutdown();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadCommandFile(&file_, &calls_, nullptr), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  leaving.join();
  control.End();
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(calls_, Calls{Call(CmdKey::Slot, "1")});
  EXPECT_EQ(Errors(), std::vector<std::string>{"E$_ Command File Aborted at Line #1"});
  // The pause was sliced, so a window could be kept live meanwhile.
  EXPECT_GT(polls, 1);
}

TEST_F(ReaderTest, CountFileCommandsFollowsIncludedAndCalledFiles) {
  Write("inc.vio", "Slot: 1 ! Slot: 2\nChip: 3 Slot: 4\n");
  Write("call.vio", "Source_Description: \"Slot: 5 in a text\" Slot: 6\n");
  Write("top.vio",
        "Slot: 1\nInclude_File: \\inc.vio\nCall_File: \\call.vio Call_File: \\missing.vio\n");
  // Worked count: top.vio's "Slot: 1" (1), inc.vio's "Slot: 1" and "Slot: 4" but not the commented
  // "Slot: 2" (2), and call.vio's "Slot: 6" but not the quoted text (1) make 4; counting Chip adds
  // inc.vio's "Chip: 3" for 5, and the missing file adds 0.
  EXPECT_EQ(CountFileCommands("\\top.vio", {CmdKey::Slot}), 4);
  EXPECT_EQ(CountFileCommands("\\top.vio", {CmdKey::Slot, CmdKey::Chip}), 5);
  EXPECT_EQ(CountFileCommands("\\missing.vio", {CmdKey::Slot}), 0);
  // Counting writes nothing, not even for a file that is not there.
  EXPECT_TRUE(cap_.Texts().empty());
  // A file that includes itself is counted to the nesting limit, not forever.
  Write("self.vio", "Slot: 1 Include_File: \\self.vio\n");
  // Each level of self.vio holds one Slot, and the levels stop at the nesting limit, so the count
  // equals kMaxFileNesting.
  EXPECT_EQ(CountFileCommands("\\self.vio", {CmdKey::Slot}), cmdfile::kMaxFileNesting);
}
