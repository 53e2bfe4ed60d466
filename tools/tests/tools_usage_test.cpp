// The command lines of the four tools: help on standard output with exit 0,
// anything not understood named on standard error with exit 64, and never a
// wait for a host that is really a misread option.
#include <chrono>
#include <csignal>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::Clock;

// text holds only the one stream that was kept.
struct ToolRun {
  int status;
  std::string text;
};

// Each line gets a newline, so no lines at all give "", which the checks on the discarded stream
// rely on.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

// Runs a tool with one of its streams (1 standard output, 2 standard error)
// on our pipe and the other thrown away.
ToolRun Tool(const std::string& tool, const std::vector<std::string>& args, int stream) {
  // "sh" becomes $0 and the tool with its arguments becomes "$@"; exec makes the exit status the
  // tool's own, and in "2>&1 >/dev/null" standard error is pointed at the pipe before standard
  // output is discarded.
  std::vector<std::string> shell_args{
      "-c", stream == 1 ? "exec \"$@\" 2>/dev/null" : "exec \"$@\" 2>&1 >/dev/null", "sh",
      test_support::BuildProgram("tools/" + tool)};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  ChildProcess child("/bin/sh", shell_args);
  EXPECT_TRUE(child.started());
  // Closed so a tool that reads standard input cannot hang.
  child.CloseStdin();
  const int status = child.Wait(10s);
  return {status, Joined(child.Lines())};
}

TEST(ToolsCommandLine, HelpOnStandardOutputAndBadWordsNamedWithExit64) {
  struct Case {
    std::string tool;
    std::vector<std::string> help_words;  // options and defaults the help names
  };
  const Case tools[] = {
      {"teq-send", {"--raw", "--timeout", "default 10", "52165", "Exit status", "64"}},
      {"tavo-console", {"--colour", "52166", "Exit status", "64"}},
      {"l1tcc-sim", {"--port", "--reply", "--silent", "--delay", "52160", "Exit status", "64"}},
      {"tavo-log", {"--since", "--errors", "-f", "Exit status", "64"}},
  };
  for (const Case& c : tools) {
    for (const char* help : {"-h", "--help"}) {
      SCOPED_TRACE(c.tool + " " + help);
      const auto begin = Clock::now();
      const ToolRun out = Tool(c.tool, {help}, 1);
      // Under five seconds shows help is printed without trying to reach a host.
      EXPECT_LT(Clock::now() - begin, 5s);
      EXPECT_EQ(out.status, 0);
      // rfind from position 0 tests that the text begins with "usage: " and the tool name.
      EXPECT_EQ(out.text.rfind("usage: " + c.tool, 0), 0u) << out.text;
      for (const std::string& word : c.help_words)
        EXPECT_NE(out.text.find(word), std::string::npos) << word << " in\n" << out.text;
      // Help must leave standard error empty.
      EXPECT_EQ(Tool(c.tool, {help}, 2).text, "");
    }
  }

  struct Bad {
    std::string tool;
    std::vector<std::string> args;
    std::string named;  // what the complaint must quote
  };
  // Bad values, out-of-range ports, options missing their value, conflicting options and a missing
  // HOST each get exit 64; for "--timeout 0" the complaint must quote the value as "<0>".
  const Bad bad[] = {
      {"teq-send", {"-x", "localhost"}, "-x"},
      {"teq-send", {"--timeout", "5x", "localhost"}, "5x"},
      {"teq-send", {"--timeout", "0", "localhost"}, "<0>"},
      {"teq-send", {"--timeout"}, "--timeout"},
      {"teq-send", {}, "HOST"},
      {"teq-send", {"localhost:99999", "x"}, "localhost:99999"},
      {"tavo-console", {"--verbose", "localhost"}, "--verbose"},
      {"tavo-console", {}, "HOST"},
      {"tavo-console", {"localhost", "extra"}, "extra"},
      {"tavo-console", {"host:port"}, "host:port"},
      {"l1tcc-sim", {"--port", "70000"}, "70000"},
      {"l1tcc-sim", {"--port"}, "--port"},
      {"l1tcc-sim", {"--delay", "-5"}, "-5"},
      {"l1tcc-sim", {"--delay", "1s"}, "1s"},
      {"l1tcc-sim", {"--silent", "--reply", "x"}, "--silent"},
      {"l1tcc-sim", {"--bogus"}, "--bogus"},
      {"tavo-log", {"--bogus"}, "--bogus"},
      {"tavo-log", {"--tag", "XY"}, "XY"},
  };
  for (const Bad& b : bad) {
    std::string line = b.tool;
    for (const std::string& arg : b.args) line += " " + arg;
    SCOPED_TRACE(line);
    const auto begin = Clock::now();
    const ToolRun err = Tool(b.tool, b.args, 2);
    EXPECT_LT(Clock::now() - begin, 5s);
    EXPECT_EQ(err.status, 64);
    // The complaint must start with the tool's name and a colon.
    EXPECT_EQ(err.text.rfind(b.tool + ": ", 0), 0u) << err.text;
    EXPECT_NE(err.text.find(b.named), std::string::npos) << err.text;
    // A rejected command line must print nothing on standard output.
    EXPECT_EQ(Tool(b.tool, b.args, 1).text, "");
  }
}

// The viewer says once whom it waits for, and then keeps waiting quietly.
TEST(ToolsCommandLine, TavoConsoleSaysOnceWhomItWaitsFor) {
  // Both streams go to the pipe, so the waiting notice is seen wherever it is written.
  ChildProcess child("/bin/sh", {"-c", "exec \"$@\" 2>&1", "sh",
                                 test_support::BuildProgram("tools/tavo-console"),
                                 "localhost:1"});
  ASSERT_TRUE(child.started());
  EXPECT_TRUE(child.WaitForLine("tavo-console: waiting for localhost:1", 5s).has_value());
  std::this_thread::sleep_for(1500ms);  // three connection attempts
  // The viewer keeps waiting by itself, so it is ended by signal and its status is not checked.
  child.Signal(SIGTERM);
  child.Wait(5s);
  // After several attempts exactly one "waiting for" line may appear.
  int waiting = 0;
  for (const std::string& line : child.Lines())
    if (line.find("waiting for") != std::string::npos) ++waiting;
  EXPECT_EQ(waiting, 1) << Joined(child.Lines());
}

}  // namespace
