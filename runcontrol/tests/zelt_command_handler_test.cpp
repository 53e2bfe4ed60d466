/*
 * Tests the ZELT command handler, which tokenizes and parses a command text, runs its actions
 * through trigger-manager operations and writes a bounded reply. HandlerTest hands texts to the
 * handler with a reply area of a chosen capacity followed by a guard zone of '#' bytes, so any
 * write past the capacity plus its terminator is seen. Console lines are captured with their
 * colour prefixes. Further tests check ZeltExecutor against a recording operations object, show
 * how a not-implemented action id rewrites the reply and how the layered operation classes add
 * their output, and run thousands of generated texts to check the reply invariants.
 */
#include "runcontrol/zelt_command_handler.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/show.h"
#include "runcontrol/zelt_language.h"

namespace {

using Lines = std::vector<std::string>;

// The full replies of the two trigger-manager commands, a status part followed by a Done part:
// kIgnoreDone has 31 characters and kIncludeDone 32, sizes the capacities of the fuzz test
// straddle.
const char kIgnoreDone[] = "<TrgMgr Set Ignore Brisk><Done>";
const char kIncludeDone[] = "<TrgMgr Set Include Brisk><Done>";

class HandlerTest : public ::testing::Test {
 protected:
  // Handles text with a reply area of capacity characters plus a terminator,
  // followed by a guard zone that must stay untouched.
  int Handle(const std::string& text, int capacity) {
    // Capacity 0 still gets one byte for the terminator. Every byte starts as '#', so Reply only
    // reads the intended string if the handler wrote a terminator within the first capacity + 1
    // bytes.
    area_.assign(static_cast<std::size_t>(capacity) + 1 + kGuard, '#');
    return handler_.Handle(text.c_str(), area_.data(), capacity);
  }
  std::string Reply() const { return area_.data(); }
  bool GuardIntact(int capacity) const {
    // Starts after index capacity, since the terminator may land exactly there.
    for (std::size_t i = static_cast<std::size_t>(capacity) + 1; i < area_.size(); ++i) {
      if (area_[i] != '#') return false;
    }
    return true;
  }

  static constexpr int kGuard = 32;
  output::ScopedCapture cap_;
  ZeltCommandHandler handler_;
  std::vector<char> area_;
};

// Char # counts from the start of the text, so after the leading blank the keyword sits at 1. In "
// TrgMgr_Ignore_Brisk Foo" the 19-character keyword fills 1 to 19, a blank takes 20 and Foo starts
// at 21. Repeating Ignore and Include on one handler shows that nothing of one call leaks into the
// next. Short capacities cut only the reply: at 20 it reads "<TrgMgr Set Ignore B", at 26 the
// status part fits exactly and Done is dropped, and at 30 four characters of Done fit.
TEST_F(HandlerTest, CommandTable) {
  struct Case {
    std::string text;
    int capacity;
    int result;
    std::string reply;
    Lines console;
  } cases[] = {
      {" TrgMgr_Ignore_Brisk", 200, 0, kIgnoreDone, {"S$<TrgMgr Set Ignore Brisk>", "I$<Done>"}},
      {" TrgMgr_Include_Brisk", 200, 0, kIncludeDone, {"S$<TrgMgr Set Include Brisk>", "I$<Done>"}},
      {" TrgMgr_Include_Brisk", 200, 0, kIncludeDone, {"S$<TrgMgr Set Include Brisk>", "I$<Done>"}},
      {" TrgMgr_Ignore_Brisk", 200, 0, kIgnoreDone, {"S$<TrgMgr Set Ignore Brisk>", "I$<Done>"}},
      {" L2Script Apex_Crate anything", 200, 0, "", {}},
      {" Start_Run", 200, 1, "<Keyword Illegal at Start of Command at Char #1 in Command String>",
       {"E$<Keyword Illegal at Start of Command at Char #1 in Command String>"}},
      {" TrgMgr_Ignore_Brisk Foo", 200, 1, "<Unkonwn Keyword [Foo] at Char #21 in Command String>",
       {"E$<Unkonwn Keyword [Foo] at Char #21 in Command String>"}},
      {"", 200, 1, zelt::kNoCommand, {std::string("E$") + zelt::kNoCommand}},
      // A short reply area cuts the reply, never the console lines.
      {" TrgMgr_Ignore_Brisk", 20, 0, "<TrgMgr Set Ignore B", {"S$<TrgMgr Set Ignore Brisk>", "I$<Done>"}},
      {" TrgMgr_Include_Brisk", 26, 0, "<TrgMgr Set Include Brisk>", {"S$<TrgMgr Set Include Brisk>", "I$<Done>"}},
      {" TrgMgr_Include_Brisk", 30, 0, "<TrgMgr Set Include Brisk><Don", {"S$<TrgMgr Set Include Brisk>", "I$<Done>"}},
      {" TrgMgr_Ignore_Brisk", 0, 0, "", {"S$<TrgMgr Set Ignore Brisk>", "I$<Done>"}},
      {" Start_Run", 10, 1, "<Keyword I",
       {"E$<Keyword Illegal at Start of Command at Char #1 in Command String>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE('"' + c.text + "\" capacity " + std::to_string(c.capacity));
    // Cleared per case, so each case checks only its own console lines.
    cap_.Clear();
    EXPECT_EQ(Handle(c.text, c.capacity), c.result);
    EXPECT_EQ(Reply(), c.reply);
    EXPECT_TRUE(GuardIntact(c.capacity));
    EXPECT_EQ(cap_.Texts(), c.console);
  }
}

// The S$ status line is shown in bright magenta and the I$ Done line in the normal colour.
TEST_F(HandlerTest, StatusLineInStatusColour) {
  EXPECT_EQ(Handle(" TrgMgr_Ignore_Brisk", 200), 0);
  auto lines = cap_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].colour, platform::Colour::BrightMagenta);
  EXPECT_EQ(lines[1].colour, platform::Colour::Normal);
}

// An operations object that records which slots were called.
class RecordingOperations : public TrgMgrOperations {
 public:
  // 3050 and 3055 are the action ids the parser gives TrgMgr_Ignore_Brisk and
  // TrgMgr_Include_Brisk. These overrides record the call and return result without writing any
  // reply or console line.
  int TrgMgrIgnoreBrisk(ZeltCommand* command) override { calls.push_back(3050); return result; }
  int TrgMgrIncludeBrisk(ZeltCommand* command) override { calls.push_back(3055); return result; }
  std::vector<int> calls;
  int result = 0;
};

// Actions run in list order. An id with no operation writes a Not implemented reply and error
// line, goes on to the next action and makes the result 1; otherwise the result is that of the
// last action. With script action 2000 first in the list nothing runs, not even the 3050 after it.
TEST_F(HandlerTest, ExecuteRunsEveryActionAndReportsUnknownIds) {
  struct Case {
    std::vector<int> actions;
    int op_result;
    int result;
    std::vector<int> calls;
    std::string reply;
    Lines console;
  } cases[] = {
      {{}, 0, 0, {}, "", {}},
      {{2000, 3050}, 0, 0, {}, "", {}},  // a script command runs nothing
      {{3050, 3055}, 0, 0, {3050, 3055}, "", {}},
      {{3050}, 7, 7, {3050}, "", {}},  // the last action's result
      {{3050, 77, 3055}, 0, 1, {3050, 3055}, "<TrgMgr Command Not implemented ID =77>",
       {"E$<TrgMgr Command Not implemented ID =77>"}},
      {{3055, -5}, 0, 1, {3055}, "<TrgMgr Command Not implemented ID =-5>",
       {"E$<TrgMgr Command Not implemented ID =-5>"}},
      {{3055, 3050}, 1, 1, {3055, 3050}, "", {}},
  };
  for (const Case& c : cases) {
    cap_.Clear();
    // "stale" shows that Load empties the reply before anything runs; capacity 63 leaves the 64th
    // byte for the terminator.
    char reply[64] = "stale";
    ZeltCommand command;
    command.Load("", reply, 63);
    for (int id : c.actions) command.Actions().AddEntry(ActionRecord{id}, 0);
    RecordingOperations ops;
    ops.result = c.op_result;
    ZeltExecutor executor;
    EXPECT_EQ(executor.Execute(command, ops), c.result);
    EXPECT_EQ(ops.calls, c.calls);
    EXPECT_STREQ(reply, c.reply.c_str());
    EXPECT_EQ(cap_.Texts(), c.console);
  }
}

// handler_ serves as the command and as both operation arguments, and as operations it writes the
// status and Done replies. The Not implemented reply for id 1 replaces the Ignore reply written
// before it, while the Include reply is appended after it. The console still shows every line in
// order.
TEST_F(HandlerTest, NotImplementedReplacesEarlierReplies) {
  char reply[128];
  handler_.Load("", reply, 127);
  handler_.Actions().AddEntry(ActionRecord{3050}, 0);
  handler_.Actions().AddEntry(ActionRecord{1}, 0);
  handler_.Actions().AddEntry(ActionRecord{3055}, 0);
  EXPECT_EQ(handler_.Execute(handler_, handler_), 1);
  EXPECT_STREQ(reply, "<TrgMgr Command Not implemented ID =1><TrgMgr Set Include Brisk><Done>");
  EXPECT_EQ(cap_.Texts(), (Lines{"S$<TrgMgr Set Ignore Brisk>", "I$<Done>",
                                 "E$<TrgMgr Command Not implemented ID =1>",
                                 "S$<TrgMgr Set Include Brisk>", "I$<Done>"}));
}

// The three operation classes stack: the plain one does nothing, the status one writes the status
// reply and its S$ line, and the done one adds Done. Given no command, each still writes its
// console lines, so every case expects its lines twice.
TEST_F(HandlerTest, OperationChainLayers) {
  char reply[64];
  ZeltCommand command;
  struct Case {
    TrgMgrOperations* ops;
    std::string ignore_reply;
    Lines ignore_lines;
  };
  TrgMgrOperations plain;
  TrgMgrStatusReport status;
  TrgMgrDoneReport done;
  Case cases[] = {
      {&plain, "", {}},
      {&status, "<TrgMgr Set Ignore Brisk>", {"S$<TrgMgr Set Ignore Brisk>"}},
      {&done, kIgnoreDone, {"S$<TrgMgr Set Ignore Brisk>", "I$<Done>"}},
  };
  for (const Case& c : cases) {
    cap_.Clear();
    // Reloading per case empties the reply, so each case sees only its own.
    command.Load("", reply, 63);
    EXPECT_EQ(c.ops->TrgMgrIgnoreBrisk(&command), 0);
    EXPECT_EQ(std::string(reply), c.ignore_reply);
    EXPECT_EQ(c.ops->TrgMgrIgnoreBrisk(nullptr), 0);  // no command: lines only
    Lines twice = c.ignore_lines;
    twice.insert(twice.end(), c.ignore_lines.begin(), c.ignore_lines.end());
    EXPECT_EQ(cap_.Texts(), twice);
  }
}

// Random and mutated command texts: whatever arrives, the answer is 0 or 1,
// the reply stays within its capacity and terminated, and nothing outside the
// text or the reply area is touched (run under AddressSanitizer to see it).
TEST_F(HandlerTest, FuzzKeepsReplyInvariants) {
  // A fixed seed makes every run produce the same 4000 texts, so a failing round can be repeated
  // by its number.
  std::mt19937 rng(20260213u);
  // Gives 0 to n - 1 by taking the remainder of the generator's output.
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> seeds = {
      " TrgMgr_Ignore_Brisk", " TrgMgr_Include_Brisk", " L2Script Apex_Crate 12abc ++--",
      " Start_Run -2:5 3.25 (Value) +-", " Prescale_Ratio 2:-7 .5 :5 -( Foo",
      " " + std::string(31, 'k') + " " + std::string(32, 'k'),
  };
  // Pieces the lexer takes, and pieces that end it one way or another.
  const std::vector<std::string> good = {
      " ", " ", "\t", "-", "+", ".", ":", "(", ")", "0", "7", "05", "4294967296",
      "99999999999999999999", "Start_Run", "trgmgr_include_brisk", "VALUE",
  };
  const std::vector<std::string> odd = {
      "Foo", "L2Script", "\r\n", "\x7f", "\xff\xfe", std::string(31, 'z'), std::string(32, 'z'),
      std::string(1, '\x01'), "12abc",
  };
  const std::string starts[] = {"", " Start_Run", " TrgMgr_Ignore_Brisk", " L2Script"};
  // Capacities around the sizes that matter: 0 leaves room only for the terminator, 20 cuts the
  // Ignore status part, and 31 holds kIgnoreDone whole but cuts kIncludeDone by one character.
  const int capacities[] = {0, 1, 19, 20, 31, 200};

  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Rounds cycle through four kinds of text by round % 4.
    switch (round % 4) {
      case 0:  // random bytes (no terminator inside)
        // Bytes run from 1 to 255, never 0, so the only terminator is the one added below.
        for (int n = pick(300); n > 0; --n) text += static_cast<char>(1 + pick(255));
        break;
      case 1:  // a keyword, mostly, then random runs of language pieces
        text = starts[static_cast<std::size_t>(pick(4))];
        for (int n = pick(40); n > 0; --n) {
          // About one piece in twelve is taken from odd, the rest from good.
          const std::vector<std::string>& from = pick(12) == 0 ? odd : good;
          text += from[static_cast<std::size_t>(pick(static_cast<int>(from.size())))];
        }
        break;
      case 2: {  // a known command with a few bytes changed, inserted or removed
        text = seeds[static_cast<std::size_t>(pick(static_cast<int>(seeds.size())))];
        for (int n = 1 + pick(4); n > 0; --n) {
          const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1));
          // Half of the changes use the bytes the lexer cares about most.
          const char byte = pick(2) ? " \t+-.:()09"[pick(11)] : static_cast<char>(1 + pick(255));
          switch (pick(3)) {
            case 0: if (at < text.size()) text[at] = byte; break;
            case 1: text.insert(at, 1, byte); break;
            default: if (at < text.size()) text.erase(at, 1); break;
          }
        }
        break;
      }
      default:  // long texts: a long run of one piece
        text = " Start_Run";
        // The piece changes every four rounds. A piece of two or more characters makes the run
        // longer than 10000, and resize cuts it, possibly in the middle of a piece. A
        // one-character piece gives 5010 characters, and resize fills the rest with zero bytes, so
        // the handler's text ends there.
        for (int n = 10000 / 2; n > 0; --n) text += good[static_cast<std::size_t>(round / 4 % good.size())];
        text.resize(10000);
        break;
    }

    // The text in an allocation of exactly its size, so a read past its
    // terminator is seen.
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    const int capacity = capacities[pick(6)];
    area_.assign(static_cast<std::size_t>(capacity) + 1 + kGuard, '#');
    // Called directly rather than through Handle, so the handler reads the exact-size copy of the
    // text.
    const int result = handler_.Handle(exact.data(), area_.data(), capacity);

    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(result == 0 || result == 1) << result;
    // strnlen is bounded by the whole area, so a missing terminator still gives a length to
    // compare.
    ASSERT_LE(strnlen(area_.data(), area_.size()), static_cast<std::size_t>(capacity));
    ASSERT_TRUE(GuardIntact(capacity));
    const std::string reply = Reply();
    if (result == 0) {
      // Accepted: a script command (no reply) or one of the two trigger-manager answers.
      const bool known = reply.empty() || std::string(kIgnoreDone).substr(0, capacity) == reply ||
                         std::string(kIncludeDone).substr(0, capacity) == reply;
      ASSERT_TRUE(known) << reply;
    } else if (capacity > 0) {
      // Every refusal reply starts with '<' once at least one character fits.
      ASSERT_EQ(reply[0], '<');
    }
    // Tokens point into the text, in order.
    int last = -1;
    // Positions must rise strictly and stay inside the text, so no token may come from beyond the
    // terminator or out of order.
    for (auto* e = handler_.Tokens().First(); e; e = TokenList::Next(e)) {
      ASSERT_GT(e->key.position, last);
      ASSERT_LT(e->key.position, static_cast<int>(text.size()));
      last = e->key.position;
    }
    // Clearing now and then keeps the captured console from growing over all 4000 rounds.
    if (round % 256 == 0) cap_.Clear();
  }
}

}  // namespace
