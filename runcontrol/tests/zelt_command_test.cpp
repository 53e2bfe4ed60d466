/*
 * Tests ZeltCommand's own pieces. NextToken splits a loaded text into words and one-character
 * delimiters with their positions. SetReply and AppendReply keep a bounded reply. Load resets the
 * token and action lists and the reply target. AllTokens drives NextToken until it yields an empty
 * token, and the reply tests surround the buffer with '#' bytes to catch writes past the capacity
 * plus its terminator.
 */
#include "runcontrol/zelt_command.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "output/show.h"
#include "runcontrol/zelt_language.h"

namespace {

// 31 characters is the longest word a token takes; a 32-character word ends the scan.
const std::string k31(31, 'w');
const std::string k32(32, 'w');

// Every token NextToken gives for text, with its position, until it is empty.
std::vector<std::pair<std::string, int>> AllTokens(ZeltCommand& command, const std::string& text) {
  // No reply buffer is needed just to read tokens.
  command.Load(text.c_str(), nullptr, 0);
  std::vector<std::pair<std::string, int>> tokens;
  char out[zelt::kTokenRoom + 8];
  // The bound stops the loop if NextToken never yields an empty token.
  for (int guard = 0; guard < 100; ++guard) {
    // Refilled with '#' each time, so an unterminated token shows in the check below.
    std::memset(out, '#', sizeof out);
    command.NextToken(out);
    EXPECT_EQ(std::strlen(out), strnlen(out, zelt::kTokenRoom));  // terminated within its room
    if (out[0] == '\0') break;
    tokens.emplace_back(out, command.TokenPosition());
  }
  return tokens;
}

// Positions count from 0 in the text. Each of ( ) - + : . is a token of its own and digits run
// together, so in " x(-2:+3.05)y" the 05 at 9 takes two places and ) is at 11. A 32-character word
// ends the scan, so nothing after it, not even z, is returned.
TEST(ZeltCommand, NextTokenCutsAtBlanksTabsAndDelimiters) {
  output::ScopedCapture cap;
  using Tokens = std::vector<std::pair<std::string, int>>;
  struct Case {
    std::string text;
    Tokens tokens;
  } cases[] = {
      {"", {}},
      {" \t  ", {}},
      {" Start_Run", {{"Start_Run", 1}}},
      {"\tA\t\tB ", {{"A", 1}, {"B", 4}}},
      {" x(-2:+3.05)y", {{"x", 1}, {"(", 2}, {"-", 3}, {"2", 4}, {":", 5}, {"+", 6}, {"3", 7},
                         {".", 8}, {"05", 9}, {")", 11}, {"y", 12}}},
      {" a\r\nb c", {{"a\r\nb", 1}, {"c", 6}}},  // line ends belong to the word
      {" " + k31 + " z", {{k31, 1}, {"z", 33}}},
      {" " + k31, {{k31, 1}}},
      {" " + k32 + " z", {}},  // too long: the scan ends there
      {" a " + k32, {{"a", 1}}},
      {" a " + k31 + "(", {{"a", 1}, {k31, 3}, {"(", 34}}},
  };
  ZeltCommand command;
  for (const Case& c : cases) EXPECT_EQ(AllTokens(command, c.text), c.tokens) << '"' << c.text << '"';
}

// SetReply writes from the start and AppendReply after the current end; both stop at capacity and
// drop the rest. With capacity 8, abc plus defghij gives abcdefgh, and the k after it is lost. A
// null append is ignored.
TEST(ZeltCommand, ReplyStaysWithinCapacity) {
  output::ScopedCapture cap;
  struct Case {
    int capacity;
    std::vector<std::pair<char, const char*>> steps;  // 'S' SetReply, 'A' AppendReply
    std::string reply;
  } cases[] = {
      {200, {}, ""},
      {200, {{'S', "<TrgMgr Set Ignore Brisk>"}, {'A', "<Done>"}}, "<TrgMgr Set Ignore Brisk><Done>"},
      {20, {{'S', "<TrgMgr Set Ignore Brisk>"}, {'A', "<Done>"}}, "<TrgMgr Set Ignore B"},
      {20, {{'A', "0123456789"}, {'A', "0123456789"}, {'A', "x"}}, "01234567890123456789"},
      {8, {{'A', "abc"}, {'A', "defghij"}, {'A', "k"}}, "abcdefgh"},
      {8, {{'A', "abcdefgh"}, {'S', "xy"}, {'A', "z"}}, "xyz"},  // SetReply replaces
      {8, {{'S', ""}, {'A', "abc"}}, "abc"},
      {0, {{'S', "abc"}, {'A', "d"}}, ""},
      {3, {{'A', nullptr}, {'S', "abcd"}}, "abc"},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(static_cast<std::size_t>(c.capacity) + 1 + 16, '#');
    ZeltCommand command;
    command.Load("", buffer.data(), c.capacity);
    for (const auto& [op, text] : c.steps) {
      if (op == 'S') {
        command.SetReply(text);
      } else {
        command.AppendReply(text);
      }
    }
    EXPECT_EQ(std::string(buffer.data()), c.reply) << "capacity " << c.capacity;
    EXPECT_EQ(command.ReplyLength(), static_cast<int>(c.reply.size()));
    EXPECT_STREQ(command.Reply(), c.reply.c_str());
    for (std::size_t i = static_cast<std::size_t>(c.capacity) + 1; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], '#') << "written past capacity + 1 at " << i;
    }
  }
}

// Load empties the given reply at once. Loading with no text and no reply clears both lists and
// drops the old buffer, which keeps the abc written before. A negative capacity also leaves no
// reply, and none of this writes console lines.
TEST(ZeltCommand, LoadStartsOverAndToleratesMissingReply) {
  output::ScopedCapture cap;
  ZeltCommand command;
  char reply[16] = "stale";
  command.Load(" a", reply, 15);
  EXPECT_STREQ(reply, "");
  command.Tokens().AddEntry({1, zelt::kKeyword}, 20);
  command.Actions().AddEntry(ActionRecord{20}, 0);
  command.AppendReply("abc");

  command.Load(nullptr, nullptr, 200);  // no text, no reply: nothing to write
  EXPECT_EQ(command.Tokens().Count(), 0);
  EXPECT_EQ(command.Actions().Count(), 0);
  command.SetReply("xyz");
  command.AppendReply("xyz");
  EXPECT_STREQ(command.Reply(), "");
  EXPECT_EQ(command.ReplyLength(), 0);
  EXPECT_STREQ(reply, "abc");  // the earlier buffer is no longer touched

  command.Load("x", reply, -1);  // a negative capacity keeps no reply either
  command.SetReply("xyz");
  EXPECT_STREQ(reply, "abc");
  EXPECT_TRUE(cap.Texts().empty());
}

}  // namespace
