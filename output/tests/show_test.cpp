#include "output/show.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "output/remote_console.h"
#include "testing/eventually.h"
#include "testing/files.h"

namespace {

using platform::Colour;
using Lines = std::vector<std::string>;

TEST(ShowText, TagsCutsAndNewlineSplits) {
  struct Case {
    std::string text;
    const char* tag;
    Lines expected;
  } cases[] = {
      {"abc", nullptr, {"I$abc"}},
      {"", nullptr, {"I$"}},
      {"abc\n", nullptr, {"I$abc", "-$"}},
      {"\nabc", nullptr, {"I$", "-$abc"}},
      {"one\ntwo\nthree", nullptr, {"I$one", "-$two", "-$three"}},
      {"a\n\nb", "S$", {"S$a", "-$", "-$b"}},
      {"abc", "XYZ", {"XYabc"}},  // only two characters of a tag count
      {std::string(200, 'x'), nullptr, {"I$" + std::string(156, 'x')}},
      // The cut comes before the split: the text after the newline loses its tail.
      {std::string(150, 'a') + "\n" + std::string(10, 'b'), nullptr,
       {"I$" + std::string(150, 'a'), "-$" + std::string(5, 'b')}},
      // A newline beyond the cut is never seen.
      {std::string(156, 'a') + "\nb", nullptr, {"I$" + std::string(156, 'a')}},
  };
  for (const Case& c : cases) {
    output::ScopedCapture cap;
    EXPECT_EQ(ShowText(c.text.c_str(), c.tag), 0);
    EXPECT_EQ(cap.Texts(), c.expected) << c.text.substr(0, 20);
  }
}

TEST(ColouredWriters, ColourTheirLinesAndRestoreTheNormalColour) {
  struct Case {
    int (*writer)(const char*);
    const char* tag;
    Colour colour;
  } cases[] = {
      {ShowError, "E$", Colour::BrightRed},      {ShowWarning, "W$", Colour::BrightWhite},
      {ShowStatus, "S$", Colour::BrightMagenta}, {ShowMsg, "M$", Colour::BrightYellow},
      {ShowInternal, "B$", Colour::BrightBlue},
  };
  for (const Case& c : cases) {
    output::ScopedCapture cap;
    EXPECT_EQ(c.writer("x\ny"), 0);
    const auto lines = cap.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(c.tag) + "x");
    EXPECT_EQ(lines[1].text, "-$y");
    EXPECT_EQ(lines[0].colour, c.colour);
    EXPECT_EQ(lines[1].colour, c.colour);  // a continuation keeps its first line's colour
    EXPECT_EQ(cap.sink().CurrentColour(), Colour::Normal);
  }
  output::ScopedCapture cap;
  ShowText("plain");
  EXPECT_EQ(cap.Lines().at(0).colour, Colour::Normal);
}

TEST(TagColour, ReadsBackTheColourEachWriterShowedItsLinesIn) {
  // Whatever the writers show on the console, TagColour must give again from
  // the lines alone, continuations included.
  output::ScopedCapture cap;
  int (*const writers[])(const char*) = {ShowError, ShowWarning, ShowStatus, ShowMsg, ShowInternal};
  for (auto writer : writers) writer("a\nb");
  ShowText("c\nd");
  ShowText("e", "Q$");
  const auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 13u);
  Colour previous = Colour::BrightRed;  // a leading "-$" would keep it
  for (const auto& line : lines) {
    previous = output::TagColour(line.text, previous);
    EXPECT_EQ(previous, line.colour) << line.text;
  }
  EXPECT_EQ(output::TagColour("", Colour::BrightBlue), Colour::Normal);
  EXPECT_EQ(output::TagColour("-$", Colour::BrightBlue), Colour::BrightBlue);
}

TEST(ShowText, AFailedWriteIsReported) {
  output::ScopedCapture cap;
  cap.sink().FailWrites(true);
  EXPECT_EQ(ShowText("x"), 1);
  EXPECT_EQ(ShowError("x"), 1);
  cap.sink().FailWrites(false);
  EXPECT_EQ(ShowText("x"), 0);
}

TEST(ShowText, NoConsoleMeansFailureButTheLineStillReachesTheRemoteConsole) {
  struct Recorder : RemoteConsoleTarget {
    int SendLine(const char* line) override {
      lines.push_back(line);
      return 0;
    }
    Lines lines;
  } recorder;
  output::SetConsoleFactory([] { return std::unique_ptr<platform::ConsoleSink>(); });
  output::SetRemoteConsoleTarget(&recorder);
  EXPECT_EQ(ShowError("lost\nline"), 1);
  output::SetRemoteConsoleTarget(nullptr);
  output::SetConsoleFactory(nullptr);
  CloseConsole();
  EXPECT_EQ(recorder.lines, (Lines{"E$lost", "-$line"}));
}

TEST(ShowText, LinesOfConcurrentWritersKeepTheirOwnColour) {
  output::ScopedCapture cap;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        if (t % 2 == 0) ShowError("error\nmore");
        else ShowStatus("status\nmore");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 4u * 300u * 2u);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    // A whole call stays together: its continuation follows it at once.
    const bool error = lines[i].text == "E$error";
    ASSERT_TRUE(error || lines[i].text == "S$status") << lines[i].text;
    const Colour colour = error ? Colour::BrightRed : Colour::BrightMagenta;
    EXPECT_EQ(lines[i].colour, colour);
    EXPECT_EQ(lines[i + 1].text, "-$more");
    EXPECT_EQ(lines[i + 1].colour, colour);
  }
}

// The state letter of a process in /proc ("Z" for a zombie), empty when
// there is no such process.
std::string ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() ? "" : text.substr(paren + 2, 1);
}

// When the operator closes the console window, the next line opens a new
// one, and the ended terminal is reaped. A stand-in terminal speaks xterm's
// -S protocol: it reports its pid as the window and keeps what it is shown.
TEST(ConsoleWindow, AClosedWindowIsReplacedByTheNextLineAndTheOldOneReaped) {
  test_support::TempDir dir("tavo-console-window");
  ASSERT_TRUE(dir.made());
  const std::string program = dir.path() + "/terminal";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
              "printf '%x\\n' $$ >&3\n"
              "exec cat <&3 >'" << dir.path() << "'/window-$$\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  output::SetConsoleFactory([program] { return platform::MakeXtermSink(platform::kConsoleTitle, program); });
  struct Restore {
    ~Restore() {
      CloseConsole();
      output::SetConsoleFactory(nullptr);
    }
  } restore;

  ASSERT_EQ(OpenConsole(), 0);
  const pid_t first = static_cast<pid_t>(FindConsoleWindow());
  ASSERT_GT(first, 0);
  EXPECT_EQ(ShowText("in the first window"), 0);
  EXPECT_TRUE(test_support::Eventually([&] {
    return test_support::ReadFile(dir.path() + "/window-" + std::to_string(first)).find("I$in the first window") !=
           std::string::npos;
  }));
  ASSERT_EQ(::kill(first, SIGKILL), 0);  // the operator closes the window
  ASSERT_TRUE(test_support::Eventually([&] { return ProcessState(first) == "Z"; }));

  EXPECT_EQ(ShowText("in the second window"), 0);
  const pid_t second = static_cast<pid_t>(FindConsoleWindow());
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(ProcessState(first), "");  // reaped: no zombie left
  EXPECT_TRUE(test_support::Eventually([&] {
    return test_support::ReadFile(dir.path() + "/window-" + std::to_string(second)).find("I$in the second window") !=
           std::string::npos;
  }));
}

}  // namespace
