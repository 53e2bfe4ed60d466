/*
 * Tests ZeltParser's two stages on a loaded ZeltCommand. Tokenize turns the text into a list of
 * tokens, each a kind, a position and a value. Parse goes on to turn the leading keyword into
 * actions and to check what follows it. Each table case reloads the command with the reply
 * capacity the ZELT server gives the handler. It then checks the result, the reply, the token or
 * action list, and that an error writes exactly one console line. A last test shows that both
 * lists last until the next Load.
 */
#include "runcontrol/zelt_parser.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "output/show.h"
#include "runcontrol/zelt_language.h"

namespace {

using namespace zelt;

// (kind, position, value) of one token.
using Token = std::tuple<int, int, std::uint32_t>;
using Tokens = std::vector<Token>;

// The reply capacity the ZELT server gives the handler.
constexpr int kReplyCapacity = 200;

const std::string k31(31, 'q');
const std::string k32(32, 'q');

// Builds the common error ending: At("<X", 11) gives "<X at Char #11 in Command String>".
std::string At(const std::string& message, int position) {
  return message + " at Char #" + std::to_string(position) + " in Command String>";
}

class ParserTest : public ::testing::Test {
 protected:
  Tokens TokensOf() {
    Tokens tokens;
    // Collects the tokens in stored order as (kind, position, value).
    for (auto* e = command_.Tokens().First(); e; e = TokenList::Next(e)) {
      tokens.emplace_back(e->key.kind, e->key.position, e->value);
    }
    return tokens;
  }
  std::vector<int> ActionsOf() {
    std::vector<int> actions;
    for (auto* e = command_.Actions().First(); e; e = ActionList::Next(e)) {
      actions.push_back(e->key.keyword_id);
      // Every action is expected to carry 0 as its value.
      EXPECT_EQ(e->value, 0);
    }
    return actions;
  }

  output::ScopedCapture cap_;
  ZeltParser parser_;
  ZeltCommand command_;
  // One byte beyond the capacity for the terminator, zeroed so it starts as an empty string.
  char reply_[kReplyCapacity + 1] = {};
};

struct TokenizeCase {
  std::string text;
  int result;
  std::string reply;  // also the one error line, when result is 1
  Tokens tokens;      // checked when result is 0, and for the tokens kept after an error
};

TEST_F(ParserTest, TokenizeTable) {
  // Keywords match without regard to case and carry their ids as values: 3050 for
  // TrgMgr_Ignore_Brisk, 20 for Start_Run and 2000 for L2Script. Positions are offsets from the
  // text's start, and a number's position is that of its first digit, so "+5" after the keyword
  // sits at 12. Nothing after L2Script is tokenized. A 32-character word ends tokenizing with
  // result 0, so a later Foo is never checked.
  const TokenizeCase cases[] = {
      // What a command must start with.
      {"", 1, kNoCommand, {}},
      {" \t  ", 1, kNoCommand, {}},
      {" Foo", 1, kNoStartKeyword, {}},
      {" 12", 1, kNoStartKeyword, {}},
      {" -", 1, kNoStartKeyword, {}},
      {" Start_Run\r\n", 1, kNoStartKeyword, {}},  // the line end is part of the word
      {" " + k31, 1, kNoStartKeyword, {}},
      {" " + k32, 1, kNoCommand, {}},
      {" trgmgr_ignore_brisk", 0, "", {{kKeyword, 1, 3050}}},
      {" TRGMGR_IGNORE_BRISK", 0, "", {{kKeyword, 1, 3050}}},
      {"\tStart_Run\t5", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 5}}},
      // Keywords later in the text.
      {" TrgMgr_Ignore_Brisk Foo", 1, "<Unkonwn Keyword [Foo] at Char #21 in Command String>",
       {{kKeyword, 1, 3050}}},
      {" Start_Run 5 Stop_Run", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 5}, {kKeyword, 13, 25}}},
      {" Start_Run \xE9t\x01", 1, At("<Unkonwn Keyword [\xE9t\x01]", 11), {{kKeyword, 1, 20}}},
      {" Start_Run " + k31, 1, At("<Unkonwn Keyword [" + k31 + "]", 11), {{kKeyword, 1, 20}}},
      {" Start_Run 5 " + k32 + " Foo", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 5}}},
      {" Start_Run - Stop_Run", 1,
       "<Unexpected Syntax before Keyword [Stop_Run] at Char #13 in Command String>", {{kKeyword, 1, 20}}},
      {" Start_Run 3. Stop_Run", 1, At("<Unexpected Syntax before Keyword [Stop_Run]", 14),
       {{kKeyword, 1, 20}, {kNumber, 11, 3}}},
      {" Start_Run L2Script ++-- 12abc", 0, "", {{kKeyword, 1, 20}, {kKeyword, 11, 2000}}},
      {" L2Script 12abc ++--", 0, "", {{kKeyword, 1, 2000}}},
      // Numbers.
      {" Start_Run 12abc", 1, "<Missing Space After Number at Char #11 in Command String>", {{kKeyword, 1, 20}}},
      {" Start_Run 5\n", 1, At(kMissingSpace, 11), {{kKeyword, 1, 20}}},
      {" Start_Run 0 4294967295 4294967296 99999999999999999999999999999", 0, "",
       {{kKeyword, 1, 20}, {kNumber, 11, 0}, {kNumber, 13, 4294967295u}, {kNumber, 24, 4294967295u},
        {kNumber, 35, 4294967295u}}},
      {" Start_Run +5 -6 - 7", 0, "",
       {{kKeyword, 1, 20}, {kNumber, 12, 5}, {kNegativeNumber, 15, 6}, {kNegativeNumber, 19, 7}}},
      {" Start_Run - -5", 0, "", {{kKeyword, 1, 20}, {kNegativeNumber, 14, 5}}},
      // Signs.
      {" Start_Run +-5", 1, "<Unexpected Syntax Before Minus Sign at Char #12 in Command String>",
       {{kKeyword, 1, 20}}},
      {" Start_Run -+5", 1, "<Unexpected Syntax Before Plus Sign at Char #12 in Command String>",
       {{kKeyword, 1, 20}}},
      {" Start_Run ++5", 0, "", {{kKeyword, 1, 20}, {kNumber, 13, 5}}},
      // Decimal points.
      {" Start_Run .5", 1,
       "<Expected Explicit Positive Value Before Decimal Point at Char #11 in Command String>",
       {{kKeyword, 1, 20}}},
      {" Start_Run -3.5", 1, At(kNoValueBeforePoint, 13), {{kKeyword, 1, 20}, {kNegativeNumber, 12, 3}}},
      {" Start_Run 3.25", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 3}, {kFraction, 13, 25}}},
      {" Start_Run 3.05", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 3}, {kFraction, 13, 5}}},
      {" Start_Run 3 - .5", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 3}, {kFraction, 16, 5}}},
      {" Start_Run 3.-5", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 3}, {kNegativeNumber, 14, 5}}},
      {" Start_Run 3.+5", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 3}, {kNumber, 14, 5}}},
      // Ranges.
      {" Start_Run 2:-7", 0, "", {{kKeyword, 1, 20}, {kRangeLow, 11, 2}, {kNegativeRangeHigh, 14, 7}}},
      {" Start_Run -2:5", 0, "", {{kKeyword, 1, 20}, {kNegativeRangeLow, 12, 2}, {kRangeHigh, 14, 5}}},
      {" Start_Run 2:+5", 0, "", {{kKeyword, 1, 20}, {kRangeLow, 11, 2}, {kRangeHigh, 14, 5}}},
      {" Start_Run 2:+-5", 0, "", {{kKeyword, 1, 20}, {kRangeLow, 11, 2}, {kNegativeRangeHigh, 15, 5}}},
      {" Start_Run 2:-+5", 1, At(kBeforePlus, 14), {{kKeyword, 1, 20}, {kRangeLow, 11, 2}}},
      {" Start_Run :5", 1,
       "<Expected Integer Value for Lower Bound in Range at Char #11 in Command String>", {{kKeyword, 1, 20}}},
      {" Start_Run 2:5:6", 1, At(kNoLowerBound, 14),
       {{kKeyword, 1, 20}, {kRangeLow, 11, 2}, {kRangeHigh, 13, 5}}},
      // Parentheses.
      {" Start_Run (5)", 0, "",
       {{kKeyword, 1, 20}, {kOpenParenthesis, 11, 0}, {kNumber, 12, 5}, {kCloseParenthesis, 13, 0}}},
      {" Start_Run -(", 1, "<Unexpected Syntax Before Open Parenthesis at Char #12 in Command String>",
       {{kKeyword, 1, 20}}},
      {" Start_Run (+)", 1, At(kBeforeClose, 13), {{kKeyword, 1, 20}, {kOpenParenthesis, 11, 0}}},
      // Whatever is pending at the end is no error.
      {" Start_Run 5 -", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 5}}},
      {" Start_Run 5 +", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 5}}},
      {" Start_Run 5.", 0, "", {{kKeyword, 1, 20}, {kNumber, 11, 5}}},
      {" Start_Run 5:", 0, "", {{kKeyword, 1, 20}, {kRangeLow, 11, 5}}},
  };
  // Values past 32 bits stay at 4294967295 instead of wrapping, so 4294967296 is kept as
  // 4294967295 rather than 0.
  for (const TokenizeCase& c : cases) {
    SCOPED_TRACE('"' + c.text + '"');
    cap_.Clear();
    command_.Load(c.text.c_str(), reply_, kReplyCapacity);
    // A minus before a number, even with a blank between, makes a negative number at the digit. A
    // second plus is accepted, but +- and -+ are refused at the second sign.
    EXPECT_EQ(parser_.Tokenize(command_), c.result);
    EXPECT_EQ(std::string(reply_), c.reply);
    // A colon turns the number before it into a range low and the next one into a range high, with
    // its sign: "2:-7" gives low 2 at 11 and a negative high 7 at 14. After an error, the tokens
    // made so far stay in the list.
    EXPECT_EQ(TokensOf(), c.tokens);
    // Only a refused text writes to the console, and then one line: the reply with an E$ prefix.
    EXPECT_EQ(cap_.Texts(), c.result == 0 ? std::vector<std::string>{}
                                          : std::vector<std::string>{"E$" + c.reply});
  }
}

struct ParseCase {
  std::string text;
  int result;
  std::string reply;
  std::vector<int> actions;
};

TEST_F(ParserTest, ParseTable) {
  // 21 is the first character after " TrgMgr_Ignore_Brisk ": the blank is 0, the keyword fills 1
  // to 19 and a blank takes 20.
  const std::string token_after = At(kTokenAfterCommand, 21);
  // Script commands are accepted with no actions, whatever follows. Each trigger-manager command
  // gives one action with its id and must stand alone, though a sign left pending at the end is
  // accepted. Start_Run and Abort are recognised, and their ids stay in the action list even
  // though the command is refused. Foo fails while tokenizing, before any action is made.
  const ParseCase cases[] = {
      {" L2Script", 0, "", {}},
      {" L2Script Delta anything at all", 0, "", {}},
      {" l2script", 0, "", {}},
      {" TrgMgr_Ignore_Brisk", 0, "", {3050}},
      {" TrgMgr_Include_Brisk", 0, "", {3055}},
      {" trgmgr_include_brisk\t", 0, "", {3055}},
      {" Start_Run", 1, "<Keyword Illegal at Start of Command at Char #1 in Command String>", {20}},
      {" Start_Run 5", 1, "<Keyword Illegal at Start of Command at Char #11 in Command String>", {20}},
      {" Abort Stop_Run 5", 1, At(kKeywordIllegal, 7), {50}},
      {" TrgMgr_Ignore_Brisk Start_Run", 1,
       "<Unexpected Token after Command at Char #21 in Command String>", {3050}},
      {" TrgMgr_Ignore_Brisk 5", 1, token_after, {3050}},
      {" TrgMgr_Ignore_Brisk L2Script whatever", 1, token_after, {3050}},
      {" TrgMgr_Include_Brisk (", 1, At(kTokenAfterCommand, 22), {3055}},
      {" TrgMgr_Ignore_Brisk -", 0, "", {3050}},
      {" TrgMgr_Ignore_Brisk +", 0, "", {3050}},
      {" TrgMgr_Ignore_Brisk Foo", 1, "<Unkonwn Keyword [Foo] at Char #21 in Command String>", {}},
      {"   ", 1, kNoCommand, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE('"' + c.text + '"');
    cap_.Clear();
    command_.Load(c.text.c_str(), reply_, kReplyCapacity);
    EXPECT_EQ(parser_.Parse(command_), c.result);
    EXPECT_EQ(std::string(reply_), c.reply);
    EXPECT_EQ(ActionsOf(), c.actions);
    EXPECT_EQ(cap_.Texts(), c.result == 0 ? std::vector<std::string>{}
                                          : std::vector<std::string>{"E$" + c.reply});
  }
}

// The tokens and actions of a command stay until the next one is loaded.
TEST_F(ParserTest, ListsLastUntilNextLoad) {
  // Four tokens and one action are made before Parse refuses the text, and both lists stay for
  // inspection after the failure.
  command_.Load(" Start_Run 1 2 3", reply_, kReplyCapacity);
  EXPECT_EQ(parser_.Parse(command_), 1);
  EXPECT_EQ(command_.Tokens().Count(), 4);
  EXPECT_EQ(ActionsOf(), std::vector<int>{20});
  // A new Load empties the reply and replaces both lists with those of the new text.
  command_.Load(" TrgMgr_Include_Brisk", reply_, kReplyCapacity);
  EXPECT_STREQ(reply_, "");
  EXPECT_EQ(parser_.Parse(command_), 0);
  EXPECT_EQ(TokensOf(), (Tokens{{kKeyword, 1, 3055}}));
  EXPECT_EQ(ActionsOf(), std::vector<int>{3055});
}

}  // namespace
